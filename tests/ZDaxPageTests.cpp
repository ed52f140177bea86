// The ZDax board page against a simulated board that answers on the wire from a namespace of
// its own: what the page shows, what each control queues, what the board then receives, the
// pixel test pattern, the board's DMX output and the firmware button.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "MainComponent.h"
#include "QKCOM.h"
#include "QKFirmware.h"
#include "UXAppDB.h"
#include "UXSetUp.h"
#include "UXZDaxDetailComponent.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "sim/ArtNetPeerNetwork.h"
#include "sim/SimBoardPeer.h"
#include "sim/SimD2XXBus.h"

#include <memory>

namespace
{
    using Bytes = std::vector<uint8>;
    // The tail the page appends after most board settings: a wait, a fresh read of the board, a
    // second wait and an interface table refresh with parameter 500. The firmware update queues
    // the same tail with 1000, and a change of IP address queues a rediscovery instead.
    const char* const W = "WAIT_TO,GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:500";
    const char* const configTitle = "Z-Dax configuration";
    const char* const busyText = "Another firmware update is queued or running";

    // Splits on blanks, drops empty tokens and reads each token as hex, so "00 0B C2" gives {
    // 0x00, 0x0B, 0xC2 }; the byte cast keeps only the low byte of a longer token.
    Bytes hexBytes (const String& text)
    {
        Bytes out;
        for (auto& t : StringArray::fromTokens (text, " ", ""))
            if (t.isNotEmpty())
                out.push_back ((uint8) t.getHexValue32());
        return out;
    }

    // JUCE separates the bytes with a blank, so a failing comparison of two datagrams prints both
    // in the same "00 0B ..." form the expected strings use.
    String hex (const Bytes& b)
    {
        return String::toHexString (b.data(), (int) b.size()).toUpperCase();
    }

    // A queued command written back as text: its steps, then its parameters (texts quoted),
    // so that what the page queued can be compared with what a command string parses to.
    String commandText (const QKFunction& f)
    {
        // Step values index QKFunctionNames. String parameters are quoted, and numbers go through
        // double to int64, so 500 prints as "500". Both sides of every comparison pass through
        // here, so a command built by the page and one parsed from text agree exactly when their
        // steps and values do.
        StringArray steps, params;
        for (auto s : f.functions)
            steps.add (QKFunctionNames[s]);
        for (auto* p : f.parameters)
            params.add (p->value.isString() ? "\"" + p->value.toString() + "\"" : String ((int64) (double) p->value));
        return steps.joinIntoString (",") + (params.isEmpty() ? String() : ":" + params.joinIntoString (","));
    }

    String parsedText (const String& command)
    {
        // fromString may return null for text it cannot read; "(nothing)" then shows up in the
        // expectation diff instead of a crash.
        std::unique_ptr<QKFunction> f (QKFunction::fromString (command));
        return f != nullptr ? commandText (*f) : "(nothing)";
    }

    StringArray queued (QKFunctionHandler& q)
    {
        StringArray out;
        // The queue is read under its own lock, as everywhere a handler may change it.
        const ScopedLock ql (q.queue.getLock());
        for (auto* f : q.queue)
            out.add (commandText (*f));
        return out;
    }

    StringArray parsedAll (const StringArray& commands)
    {
        StringArray out;
        for (auto& c : commands)
            out.add (parsedText (c));
        return out;
    }

    // Runs every message posted so far (clicks, combo box updates) before returning.
    void settleMessages()
    {
        // An ASSERT in a void helper ends only this helper, but gtest still records the fatal
        // failure for the test.
        ASSERT_TRUE (qktest::handlePostedMessages (5000));
    }

    void click (Button& b)
    {
        // triggerClick posts the click as a message, so the button's handler has not run until the
        // posted messages are handled.
        b.triggerClick();
        settleMessages();
    }

    Button* childButton (Component& parent, const String& name)
    {
        // Looks at direct children only and matches by component name; the slider's "+" and "-"
        // buttons are found this way, and a missing button gives null.
        for (auto* c : parent.getChildren())
            if (auto* b = dynamic_cast<Button*> (c); b != nullptr && b->getName() == name)
                return b;
        return nullptr;
    }

    SimZDaxBoard::State boardState()
    {
        // The status the first tests read back: universe 0x0123 shows as "291", version bytes 0x10
        // and 0x0a as "10.0a", clock 25 as slider value 2500, flags 0x21 turn the RGB-aligned
        // toggle on, and model 2 selects the third list entry.
        SimZDaxBoard::State s;
        s.artNetUniverse = 0x0123;
        s.versionHigh = 0x10;
        s.versionLow = 0x0a;
        s.statusFlags = 0x21;
        s.spiClockSpeed = 25;
        s.universesPerPort = 2;
        s.currentDeviceModel = 2;
        return s;
    }

    // Motorola S1 records of 16 bytes each from address 0, then S9.
    String sRecordFile (const Bytes& image)
    {
        // The S0 header is fixed. Each S1 record holds a count byte (data length plus two address
        // bytes and the checksum), a 16-bit address with the high byte first, the data, and the
        // ones' complement of the low byte of the sum of all those bytes. Sixteen bytes at 0x0010
        // give count 0x13 and address 00 10. Only 16-bit addresses are written, which is enough
        // for the 0x2000-byte image used below.
        String text ("S00600004844521B\r\n");
        for (size_t at = 0; at < image.size(); at += 16)
        {
            // The last record is shorter when the size is not a multiple of 16.
            const size_t n = jmin ((size_t) 16, image.size() - at);
            Bytes body { (uint8) (n + 3), (uint8) (at >> 8), (uint8) at };
            body.insert (body.end(), image.begin() + (std::ptrdiff_t) at, image.begin() + (std::ptrdiff_t) (at + n));
            unsigned sum = 0;
            for (auto b : body)
                sum += b;
            body.push_back ((uint8) ~sum);
            text << "S1" << String::toHexString (body.data(), (int) body.size(), 0).toUpperCase() << "\r\n";
        }
        return text + "S9030000FC\r\n";
    }

    // Bytes that never end in 0xFF, so the image keeps its length.
    Bytes counting (size_t n)
    {
        Bytes b (n);
        // Values run from 0 to 250 and wrap, so index 251 is 0 again and no byte is ever 0xFF.
        for (size_t i = 0; i < n; ++i)
            b[i] = (uint8) (i % 251);
        return b;
    }

    // The board found on the wire by the endpoints, the page built on its own; the queues
    // get no executor and nothing polls them, so what the page queued stays there to read.
    struct ZDaxPageTest : qktest::PrivateNetworkTest
    {
        void SetUp() override
        {
            // The base setup runs first; if it fails fatally, the rest is skipped so that no
            // member is used half-built.
            PrivateNetworkTest::SetUp();
            if (HasFatalFailure())
                return;
            net = std::make_unique<PeerNetwork> (72);
            ASSERT_TRUE (net->ok()) << net->error();
            peer = std::make_unique<SimBoardPeer> (*net, boardState());
            ASSERT_TRUE (peer->ok());
            makeDatabase();

            // Both endpoints search, and the pump waits until the board's status, description and
            // model list have been read back before the page is built from them.
            appDB->artNet->findInterfaces();
            appDB->com->findInterfaces();
            ASSERT_TRUE (qktest::pumpUntil ([this] { return fullyRead(); }, 5000));
            board = dynamic_cast<QKZDaxRDMInterface*> (appDB->rdmInterfaces->getInterfaceAtIndex (0));
            ASSERT_NE (board, nullptr);

            // A second interface, to select instead of the board.
            other = appDB->rdmInterfaces->udTolvoInterfaces ("TLV-OTHER");
            // Every interface, the other one included, gets a fresh empty handler replacing
            // whatever discovery left.
            for (auto* intf : *appDB->rdmInterfaces)
                intf->functionHandler = std::make_unique<QKFunctionHandler>();
            // Index 0 is the board; settings are sent only while their board is the selected
            // interface.
            appDB->selectedInterface = 0;

            // Dialogs are scripted before the page exists, so no page action can open a real
            // message box.
            dialogsInPlace = std::make_unique<QKScopedDialogs> (dialogs);
            page = std::make_unique<UXZDaxDetailComponent>();
            page->loadDataToGUI (board);
            // The log is captured only after the first load, so loggedCommands starts with nothing
            // the load wrote.
            log = std::make_unique<qktest::LogCapture>();
        }

        void TearDown() override
        {
            // Teardown runs in reverse of setup. The page goes before the dialogs and the database
            // it refers to, and the database goes before the simulated board and the network it
            // talks to.
            page.reset();
            dialogsInPlace.reset();
            log.reset();
            db.reset();
            peer.reset();
            net.reset();
            PrivateNetworkTest::TearDown();
        }

        static bool fullyRead()
        {
            // The list and the board record are read under their locks because the endpoints fill
            // them from their own threads. The result is true only for exactly one ZDax interface
            // whose status, description and model list are valid and whose short name is "Z-Dax".
            auto& list = *appDB->rdmInterfaces;
            const ScopedLock sl (list.getLock());
            auto* b = list.size() == 1 ? dynamic_cast<QKZDaxRDMInterface*> (list[0]) : nullptr;
            if (b == nullptr)
                return false;
            const ScopedLock nl (b->nodeLock);
            return b->type == RDMIntfZDax && b->statusValid && b->descriptionValid && b->deviceModelsValid
                && b->shortName == "Z-Dax";
        }

        // Every command string logged since the last call that names a known step.
        StringArray loggedCommands()
        {
            StringArray out;
            auto lines = log->lines();
            // logSeen marks what earlier calls consumed. Only lines that QKFunction::fromString
            // accepts count, so other log output is ignored.
            for (int i = logSeen; i < lines.size(); ++i)
                if (std::unique_ptr<QKFunction> (QKFunction::fromString (lines[i])) != nullptr)
                    out.add (lines[i]);
            logSeen = lines.size();
            return out;
        }

        void clearQueues()
        {
            // Also advances logSeen and forgets shown dialogs, so every case starts with no queued
            // commands, no logged ones and no dialogs.
            for (auto* intf : *appDB->rdmInterfaces)
                intf->functionHandler->queue.clear();
            appDB->functionHandler->queue.clear();
            loggedCommands();
            dialogs.shown.clear();
        }

        bool everyQueueEmpty()
        {
            for (auto* intf : *appDB->rdmInterfaces)
                if (! intf->functionHandler->queue.isEmpty())
                    return false;
            return appDB->functionHandler->queue.isEmpty();
        }

        // Output universe u, channel c.
        uint8 out (int u, int c) { return board->outputUniverses[u]->channels[c]; }

        Bytes allOutput()
        {
            // Universe u, channel c lands at u * numChannels + c; with 512 universes of 512
            // channels this matches the 512 * 512 expectations below.
            Bytes b;
            for (auto* u : board->outputUniverses)
                b.insert (b.end(), u->channels, u->channels + DMXUniverse::numChannels);
            return b;
        }

        std::unique_ptr<PeerNetwork> net;
        std::unique_ptr<SimBoardPeer> peer;
        std::unique_ptr<qktest::LogCapture> log;
        qktest::ScriptedDialogs dialogs;
        std::unique_ptr<QKScopedDialogs> dialogsInPlace;
        std::unique_ptr<UXZDaxDetailComponent> page;
        QKZDaxRDMInterface* board = nullptr;
        QKRDMInterface* other = nullptr;
        // How many captured log lines loggedCommands has already returned.
        int logSeen = 0;
    };
}

//==============================================================================
TEST_F (ZDaxPageTest, EveryFieldShowsTheBoardsStatus)
{
    auto& p = *page;
    EXPECT_EQ (p.shownInterface, board);
    EXPECT_EQ (p.nameTxt->getText(), "Z-Dax 4 Port Pixel Controller");
    EXPECT_EQ (p.macAdrTxt->getText(), "02-5a-44-41-58-01");
    // The address field shows the address the simulated board answers from.
    EXPECT_EQ (p.ipAdrTxt->getText(), net->peerAddress);
    EXPECT_EQ (p.netMaskAdrTxt->getText(), "255.255.255.0");
    // 0x0123 shown in decimal is 1 * 256 + 2 * 16 + 3 = 291.
    EXPECT_EQ (p.anUniverseTxt->getText(), "291");
    EXPECT_EQ (p.univPerPortTxt->getText(), "2");
    // The high version byte shows in hex as it is and the low one as two hex digits: 0x10 and 0x0a
    // give "10.0a", and 1 and 5 give "1.05".
    EXPECT_EQ (p.swVerLbl->getText(), "10.0a");
    // The slider shows the board's clock speed times 100, so 25 gives 2500.
    EXPECT_EQ (p.spiClockSpeedSld->getValue(), 2500.0);
    EXPECT_TRUE (p.rgbAlignedUnivTgl->getToggleState());
    ASSERT_EQ (p.devModelCmb->getNumItems(), 4);
    const char* const items[] = { "00 - WS2811", "01 - WS2812B", "02 - SK6812 RGBW", "03 - APA102" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (p.devModelCmb->getItemText (i), items[i]);
        // Item ids run one above the index because a ComboBox id of 0 means no item.
        EXPECT_EQ (p.devModelCmb->getItemId (i), i + 1);
    }
    // currentDeviceModel 2 selects index 2, "02 - SK6812 RGBW".
    EXPECT_EQ (p.devModelCmb->getSelectedItemIndex(), 2);
    EXPECT_FALSE (p.dmxEngagedBtn->getToggleState());
    EXPECT_EQ (p.dmxEngagedBtn->getButtonText(), "DMX Ignition");
}

TEST_F (ZDaxPageTest, LoadingTakesEachFieldAsTheBoardHoldsIt)
{
    struct Case
    {
        String description, longName;
        uint8 high, low, spi, flags, perPort, current;
        bool statusValid, modelsValid;
        StringArray models;
        bool engaged;
        // shown
        const char* name; const char* version; double spiShown; bool aligned; const char* perPortShown;
        int items, selected; const char* dmxText;
    };
    // An empty description falls back to the long name. Clock 0 shows the slider's floor of 100,
    // and 50 is held at 4000. Universes per port shows blank while the status is invalid. Only bit
    // 0x20 of the flags sets the RGB-aligned toggle, so 0x20 turns it on and 0xdf leaves it off. A
    // model number past the list, such as 3 of three, selects nothing, and an invalid model list
    // shows no items.
    const Case cases[] = {
        { "Lobby", "Long", 1, 5, 0, 0x00, 7, 3, true, true, { "A", "B", "C" }, false,
          "Lobby", "1.05", 100, false, "7", 3, -1, "DMX Ignition" },
        { "", "Long name", 0x10, 0x0a, 50, 0x20, 0, 0, false, false, { "A" }, true,
          "Long name", "10.0a", 4000, true, "", 0, -1, "DMX Engaged" },
        { "B", "L", 0, 0, 40, 0xdf, 255, 0, true, true, { "M" }, false,
          "B", "0.00", 4000, false, "255", 1, 0, "DMX Ignition" },
    };
    for (auto& c : cases)
    {
        {
            // Record fields are written under nodeLock, as the endpoints write them; dmxEngaged is
            // set outside it.
            const ScopedLock nl (board->nodeLock);
            board->description = c.description;
            board->longName = c.longName;
            board->versionHigh = c.high;
            board->versionLow = c.low;
            board->spiClockSpeed = c.spi;
            board->statusFlags = c.flags;
            board->universesPerPort = c.perPort;
            board->currentDeviceModel = c.current;
            board->statusValid = c.statusValid;
            board->deviceModelsValid = c.modelsValid;
            board->deviceModels = c.models;
        }
        board->dmxEngaged = c.engaged;
        page->loadDataToGUI (board);
        page->loadDataToGUI (nullptr);   // changes nothing

        SCOPED_TRACE (c.name);
        EXPECT_EQ (page->nameTxt->getText(), c.name);
        EXPECT_EQ (page->swVerLbl->getText(), c.version);
        EXPECT_EQ (page->spiClockSpeedSld->getValue(), c.spiShown);
        EXPECT_EQ (page->rgbAlignedUnivTgl->getToggleState(), c.aligned);
        EXPECT_EQ (page->univPerPortTxt->getText(), c.perPortShown);
        EXPECT_EQ (page->devModelCmb->getNumItems(), c.items);
        EXPECT_EQ (page->devModelCmb->getSelectedItemIndex(), c.selected);
        EXPECT_EQ (page->dmxEngagedBtn->getToggleState(), c.engaged);
        EXPECT_EQ (page->dmxEngagedBtn->getButtonText(), c.dmxText);
    }
    board->dmxEngaged = false;
}

TEST_F (ZDaxPageTest, LoadingAndPumpingTheMessageLoopQueuesNothing)
{
    // Every value the load sets differs from what the controls show before it.
    {
        // The first load sets values that all differ from the later ones, so the second load
        // changes every control. If loading sent change notifications, this would queue commands.
        const ScopedLock nl (board->nodeLock);
        board->spiClockSpeed = 7;
        board->statusFlags = 0x00;
        board->currentDeviceModel = 0;
    }
    page->loadDataToGUI (board);
    {
        const ScopedLock nl (board->nodeLock);
        board->spiClockSpeed = 30;
        board->statusFlags = 0x20;
        board->currentDeviceModel = 3;
    }
    page->loadDataToGUI (board);
    // Pumping and settling lets any asynchronous notification from the combo box or the slider run
    // before the checks.
    qktest::pumpMessages (300);
    settleMessages();

    // Clock 30 shows as 3000.
    EXPECT_EQ (page->spiClockSpeedSld->getValue(), 3000.0);
    EXPECT_EQ (page->devModelCmb->getSelectedItemIndex(), 3);
    EXPECT_TRUE (everyQueueEmpty());
    EXPECT_TRUE (loggedCommands().isEmpty());
    EXPECT_TRUE (dialogs.shown.empty());
}

TEST_F (ZDaxPageTest, EachSettingQueuesItsCommandStringsOnTheBoardsQueue)
{
    auto& p = *page;
    // Returns a step that types the text without notification and then clicks the button; the
    // editor and button are captured by reference and the text by value.
    auto typeAndClick = [] (TextEditor& e, const String& text, Button& b)
    {
        return [&e, text, &b] { e.setText (text, false); click (b); };
    };

    struct Case { const char* name; std::function<void()> act; StringArray expected; };
    // The cases run in order on one page, and only the queues are cleared between them, so some
    // depend on the case before. The "+" button raises 2000 to 2100, queued as 21, and "-" brings
    // it back to 20. The two RGB clicks first turn the toggle off from the board's on state, then
    // on again. Combo id 2 queues model 1. A new IP address is queued normalised, with no blanks
    // or leading zeros, and is followed by rediscovery rather than W.
    const std::vector<Case> cases = {
        { "refresh", [&] { click (*p.refreshBtn); }, { "GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:500" } },
        { "address with blanks and leading zeros", typeAndClick (*p.ipAdrTxt, " 198.018.072.009 ", *p.ipAdrUDBtn),
          { "SET_ZDAX_IP_ADDRESS:\"198.18.72.9\"",
            "FIND_RDM_INTFCS,FIND_RDM_INTFCS_W,GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:500" } },
        { "address with a blank inside a part", typeAndClick (*p.ipAdrTxt, "1. 2.3.4", *p.ipAdrUDBtn),
          { "SET_ZDAX_IP_ADDRESS:\"1.2.3.4\"",
            "FIND_RDM_INTFCS,FIND_RDM_INTFCS_W,GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:500" } },
        { "netmask", typeAndClick (*p.netMaskAdrTxt, "255.255.000.0", *p.netmaskAdrUDBtn),
          { "SET_ZDAX_NETMASK:\"255.255.0.0\"", W } },
        { "universe 32767", typeAndClick (*p.anUniverseTxt, "32767", *p.anUniverseUDBtn),
          { "SET_ZDAX_ARTNET_UNIVERSE:32767", W } },
        { "universe 0", typeAndClick (*p.anUniverseTxt, " 0 ", *p.anUniverseUDBtn),
          { "SET_ZDAX_ARTNET_UNIVERSE:0", W } },
        { "universes per port 0", typeAndClick (*p.univPerPortTxt, "0", *p.universePerPortBtn),
          { "SET_ZDAX_UNIVERSES_PER_PORT:0", W } },
        { "universes per port 255", typeAndClick (*p.univPerPortTxt, "255", *p.universePerPortBtn),
          { "SET_ZDAX_UNIVERSES_PER_PORT:255", W } },
        { "SPI clock to 2000", [&] { p.spiClockSpeedSld->setValue (2000, sendNotificationSync); },
          { "SET_ZDAX_SPI_CLOCK_SPEED:20", W } },
        { "SPI clock increment", [&] { click (*childButton (*p.spiClockSpeedSld, "+")); },
          { "SET_ZDAX_SPI_CLOCK_SPEED:21", W } },
        { "SPI clock decrement", [&] { click (*childButton (*p.spiClockSpeedSld, "-")); },
          { "SET_ZDAX_SPI_CLOCK_SPEED:20", W } },
        { "RGB aligned off", [&] { click (*p.rgbAlignedUnivTgl); }, { "SET_ZDAX_RGB_ALIGNED_UNIVERSES:0", W } },
        { "RGB aligned on", [&] { click (*p.rgbAlignedUnivTgl); }, { "SET_ZDAX_RGB_ALIGNED_UNIVERSES:1", W } },
        { "device model 01", [&] { p.devModelCmb->setSelectedId (2, sendNotificationAsync); settleMessages(); },
          { "SET_ZDAX_DEVICE_MODEL:1", W } },
        { "device model 00", [&] { p.devModelCmb->setSelectedId (1, sendNotificationAsync); settleMessages(); },
          { "SET_ZDAX_DEVICE_MODEL:0", W } },
        { "play show 7", [&] { p.showNumSld->setValue (7, dontSendNotification); click (*p.playBtn); },
          { "ZDAX_SHOW_PLAY:7" } },
        { "stop show 29", [&] { p.showNumSld->setValue (29, dontSendNotification); click (*p.stopBtn); },
          { "ZDAX_SHOW_STOP:29" } },
        { "record show 3", [&] { p.showNumSld->setValue (3, dontSendNotification); click (*p.recBtn); },
          { "ZDAX_SHOW_RECORD:3" } },
        { "the name's and the More buttons", [&] { click (*p.nameUDBtn); click (*p.sdMoreBtn); }, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearQueues();
        c.act();
        EXPECT_EQ (loggedCommands(), c.expected);
        // The log text and the board's queue must agree once both are parsed the same way.
        EXPECT_EQ (queued (*board->functionHandler), parsedAll (c.expected));
        EXPECT_TRUE (other->functionHandler->queue.isEmpty());
        EXPECT_TRUE (appDB->functionHandler->queue.isEmpty());
        // Only show record asks for confirmation; the scripted answer lets it queue, and the other
        // cases show no dialog.
        const bool record = String (c.name).startsWith ("record");
        ASSERT_EQ ((int) dialogs.shown.size(), record ? 1 : 0);
        if (record)
        {
            EXPECT_EQ (dialogs.shown[0].kind, "ask");
            EXPECT_EQ (dialogs.shown[0].title, "Show Record");
            EXPECT_EQ (dialogs.shown[0].text, "Confirm show recording ?");
            EXPECT_EQ (dialogs.shown[0].icon, MessageBoxIconType::WarningIcon);
            EXPECT_EQ (dialogs.shown[0].buttons, "Continue/Abort");
        }
    }
}

//==============================================================================
// A reload while the SPI clock's value box is typed in: the box keeps the board's new value,
// shows it when the edit ends without a commit, and a commit is compared with it: only a
// value that differs from the board's is queued. Another board shown ends the edit, keeping
// nothing typed for the board before.

TEST_F (ZDaxPageTest, AReloadWhileTheSpiClockBoxIsTypedInIsHeldAndTheCommitIsComparedWithIt)
{
    auto& p = *page;
    // A second board with clock 40, which the "another board shown" case shows as 4000.
    auto* second = dynamic_cast<QKZDaxRDMInterface*> (appDB->rdmInterfaces->udZDaxInterface ("198.18.72.77", MACAddress(), 1));
    ASSERT_NE (second, nullptr);
    second->functionHandler = std::make_unique<QKFunctionHandler>();
    {
        const ScopedLock nl (second->nodeLock);
        second->spiClockSpeed = 40;
    }
    // Sets the board record's clock under its lock, as a status reply would.
    auto setSpi = [this] (uint8 speed)
    {
        const ScopedLock nl (board->nodeLock);
        board->spiClockSpeed = speed;
    };

    // The slider's text box, whose showEditor opens an editor for typing.
    auto* box = qktest::valueBoxOf (*p.spiClockSpeedSld);
    ASSERT_NE (box, nullptr);

    struct Case
    {
        const char* name;
        bool otherBoard;     // the page shows another board while the box is open
        const char* typed;   // then typed and committed; null: escape
        double value;
        StringArray expected;
        bool typesFirst = true;   // before the reload; else the box is left as it opened
    };
    // The board is at 30 after the reload. Escape shows 3000. Committing 2500 differs from 30, so
    // 25 is queued. Committing 3000 equals the board's value and queues nothing. A box opened but
    // never typed in, then returned, holds its opening text "2500" through the reload, yet it
    // shows 3000 and queues nothing.
    const Case cases[] = {
        { "escape", false, nullptr, 3000.0, {} },
        { "the old value committed", false, "2500", 2500.0, { "SET_ZDAX_SPI_CLOCK_SPEED:25", W } },
        { "the new value committed", false, "3000", 3000.0, {} },
        { "another board shown", true, nullptr, 4000.0, {} },
        { "nothing typed, return", false, "", 3000.0, {}, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from clock 25 loaded and clean queues, then opens the box.
        setSpi (25);
        page->loadDataToGUI (board);
        clearQueues();
        box->showEditor();
        ASSERT_NE (box->getCurrentTextEditor(), nullptr);
        if (c.typesFirst)
            box->getCurrentTextEditor()->setText ("9", false);
        // The text the held box must still show after the reload: what was typed, or else the text
        // it opened with.
        const String first = c.typesFirst ? "9" : "2500";

        // The board's answer to a refresh reloads the page.
        setSpi (30);
        // The reload to 30 must leave the open box and its text alone.
        page->loadDataToGUI (board);
        ASSERT_TRUE (box->isBeingEdited()) << "the reload closed the value box";
        EXPECT_EQ (box->getCurrentTextEditor()->getText(), first);

        if (c.otherBoard)
        {
            page->loadDataToGUI (second);
            // Showing another board closes the editor, so the block below finds no editor and
            // sends no key.
            EXPECT_FALSE (box->isBeingEdited()) << "the edit for the board before stays open";
        }
        if (auto* editor = box->getCurrentTextEditor())
        {
            if (c.typed != nullptr && c.typesFirst)
                editor->setText (c.typed, false);
            // Return commits the text and Escape discards it.
            editor->keyPressed (KeyPress (c.typed != nullptr ? KeyPress::returnKey : KeyPress::escapeKey));
        }
        // The editor may close only after the key has been handled, so the loop pumps until it
        // has.
        ASSERT_TRUE (qktest::pumpUntil ([box] { return ! box->isBeingEdited(); }, 5000));
        settleMessages();

        EXPECT_EQ (p.spiClockSpeedSld->getValue(), c.value);
        // The box text is the value rounded, for example "3000".
        EXPECT_EQ (box->getText(), String (roundToInt (c.value)));
        EXPECT_EQ (loggedCommands(), c.expected);
        EXPECT_EQ (queued (*board->functionHandler), parsedAll (c.expected));
        EXPECT_TRUE (other->functionHandler->queue.isEmpty());
        EXPECT_TRUE (appDB->functionHandler->queue.isEmpty());
    }
    // Leaves the page loaded from the board rather than from the second one.
    page->loadDataToGUI (board);
}

//==============================================================================
// A key that changes nothing in a board field starts no edit: the next reload shows the
// board's value there at once. A key that changes the text holds reloads as before.

TEST_F (ZDaxPageTest, AKeyThatChangesNothingInABoardFieldStartsNoEditThatHoldsReloads)
{
    auto& p = *page;
    auto& field = *p.ipAdrTxt;
    auto setIp = [this] (const char* text)
    {
        const ScopedLock nl (board->nodeLock);
        board->nodeIP = IPAddress (text);
    };
    // Command+X with nothing selected is one of the keys that leaves the text as it was.
    const KeyPress home (KeyPress::homeKey), end (KeyPress::endKey), backspace (KeyPress::backspaceKey),
                   del (KeyPress::deleteKey), cut ('x', ModifierKeys::commandModifier, 0);

    struct Case
    {
        const char* name;
        std::vector<KeyPress> keys;   // after a click that leaves nothing selected
        const char* shownAfterReload;
    };
    // Keys that leave the text unchanged start no edit, so the reload shows .20. Backspace at the
    // end drops the last "0" and Delete at the start drops the first "1"; those edits hold the
    // reload off, so their text stays.
    const Case cases[] = {
        { "Backspace at the start", { home, backspace }, "198.18.72.20" },
        { "Delete at the end", { end, del }, "198.18.72.20" },
        { "Cut with nothing selected", { end, cut }, "198.18.72.20" },
        { "Backspace at the end", { end, backspace }, "198.18.72.1" },
        { "Delete at the start", { home, del }, "98.18.72.10" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setIp ("198.18.72.10");
        page->loadDataToGUI (board);
        clearQueues();
        ASSERT_EQ (field.getText(), "198.18.72.10");
        // An empty highlighted range leaves no selection for the keys to act on.
        field.setHighlightedRegion ({});
        for (auto& k : c.keys)
            field.keyPressed (k);

        // The board's answer to a refresh reloads the page.
        setIp ("198.18.72.20");
        page->loadDataToGUI (board);
        EXPECT_EQ (field.getText(), c.shownAfterReload);

        // Escape ends whatever edit there is; nothing is queued either way.
        field.keyPressed (KeyPress (KeyPress::escapeKey));
        settleMessages();
        EXPECT_EQ (field.getText(), "198.18.72.20");
        EXPECT_EQ (loggedCommands(), StringArray());
        EXPECT_TRUE (board->functionHandler->queue.isEmpty());
    }
}

TEST_F (ZDaxPageTest, ShowRecordQueuesOnlyAfterConfirmationAndOnlyWhileTheBoardIsStillSelected)
{
    // ok is the scripted answer, selectionMoves moves the selection to the other interface before
    // the answer, and queues is the expected outcome.
    struct Case { bool ok; bool selectionMoves; bool queues; };
    const Case cases[] = { { true, false, true }, { false, false, false }, { true, true, false } };
    for (auto& c : cases)
    {
        clearQueues();
        appDB->selectedInterface = 0;
        // A deferred dialog stays open after the click, so the test can check the queues and
        // change the selection before answerPending delivers the answer.
        dialogs.deferred = true;
        dialogs.okAnswers = { c.ok };
        click (*page->recBtn);
        EXPECT_EQ (dialogs.count ("ask"), 1);
        EXPECT_TRUE (everyQueueEmpty()) << "nothing before the answer";
        // The selection is checked again when the answer arrives; once it has moved away, a
        // confirmed record queues nothing.
        if (c.selectionMoves)
            appDB->selectedInterface = 1;
        dialogs.answerPending();
        // The show slider was never moved in this fixture, so show 0 is recorded.
        EXPECT_EQ (queued (*board->functionHandler), c.queues ? StringArray { parsedText ("ZDAX_SHOW_RECORD:0") } : StringArray());
        EXPECT_TRUE (other->functionHandler->queue.isEmpty());
    }
    dialogs.deferred = false;
}

TEST_F (ZDaxPageTest, InvalidValuesShowTheBoxKeepTheTextAndQueueNothing)
{
    auto& p = *page;
    struct Case { TextEditor* editor; Button* button; const char* text; const char* message; };
    const char* const ip = "Invalid IP address";
    const char* const mask = "Invalid netmask";
    const char* const universe = "Art-Net universe must be between 0 and 32767";
    const char* const perPort = "Universes per port must be between 0 and 255";
    const Case cases[] = {
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "198.18.1", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "198.18.1.1.1", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "198..1.1", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "198.18.1.256", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "-1.2.3.4", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "0.0.0.0", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "255.255.255.255", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "127.0.0.1", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "224.0.0.1", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "239.255.255.250", ip },
        { p.ipAdrTxt.get(), p.ipAdrUDBtn.get(), "4294967306.1.1.1", ip },
        { p.netMaskAdrTxt.get(), p.netmaskAdrUDBtn.get(), "255.0.255.0", mask },
        { p.netMaskAdrTxt.get(), p.netmaskAdrUDBtn.get(), "255.255.255.1", mask },
        { p.netMaskAdrTxt.get(), p.netmaskAdrUDBtn.get(), "255.255.0", mask },
        { p.netMaskAdrTxt.get(), p.netmaskAdrUDBtn.get(), "mask", mask },
        { p.anUniverseTxt.get(), p.anUniverseUDBtn.get(), "32768", universe },
        { p.anUniverseTxt.get(), p.anUniverseUDBtn.get(), "+5", universe },
        { p.anUniverseTxt.get(), p.anUniverseUDBtn.get(), "1e3", universe },
        { p.anUniverseTxt.get(), p.anUniverseUDBtn.get(), "-1", universe },
        { p.anUniverseTxt.get(), p.anUniverseUDBtn.get(), "4294967306", universe },
        { p.anUniverseTxt.get(), p.anUniverseUDBtn.get(), "", universe },
        { p.univPerPortTxt.get(), p.universePerPortBtn.get(), "256", perPort },
        { p.univPerPortTxt.get(), p.universePerPortBtn.get(), "4294967306", perPort },
        { p.univPerPortTxt.get(), p.universePerPortBtn.get(), "2.5", perPort },
        { p.univPerPortTxt.get(), p.universePerPortBtn.get(), "", perPort },
    };

    // The check comes before the board's condition: the box shows with another selected too.
    for (int selected : { 0, 1 })
    {
        // Each invalid text is tried both with the board selected and with the other interface
        // selected.
        for (auto& c : cases)
        {
            SCOPED_TRACE (String (c.text) + " selected " + String (selected));
            clearQueues();
            appDB->selectedInterface = selected;
            c.editor->setText (c.text, false);
            click (*c.button);
            ASSERT_EQ (dialogs.shown.size(), 1u);
            EXPECT_EQ (dialogs.shown[0].kind, "tell");
            EXPECT_EQ (dialogs.shown[0].icon, MessageBoxIconType::WarningIcon);
            EXPECT_EQ (dialogs.shown[0].title, configTitle);
            EXPECT_EQ (dialogs.shown[0].text, c.message);
            EXPECT_EQ (c.editor->getText(), c.text);
            EXPECT_TRUE (everyQueueEmpty());
            EXPECT_TRUE (loggedCommands().isEmpty());
        }
    }
}

TEST_F (ZDaxPageTest, WithoutTheBoardsConditionNoActionQueuesOrSaysAnything)
{
    auto& p = *page;
    // All four fields hold valid values, so any refusal here comes from the board's condition
    // rather than from validation, and no warning is expected.
    p.ipAdrTxt->setText ("198.18.72.9", false);
    p.netMaskAdrTxt->setText ("255.255.0.0", false);
    p.anUniverseTxt->setText ("5", false);
    p.univPerPortTxt->setText ("3", false);
    const Bytes before = allOutput();

    struct Case { const char* name; std::function<void()> arrange; };
    // The board counts as unavailable when it is not the selected interface (another one, none, or
    // an index past the list), when its first port is busy, or when it has no command queue.
    const Case cases[] = {
        { "another interface selected", [&] { appDB->selectedInterface = 1; } },
        { "none selected", [&] { appDB->selectedInterface = -1; } },
        { "an index past the end", [&] { appDB->selectedInterface = 7; } },
        { "the board busy", [&] { board->ports[0]->busy = true; } },
        { "the board without a queue", [&] { board->functionHandler.reset(); } },
    };

    ASSERT_GT (board->ports.size(), 0);
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearQueues();
        appDB->selectedInterface = 0;
        c.arrange();
        // Every button on the page is clicked, the firmware button included.
        for (auto* b : { (Button*) p.refreshBtn.get(), (Button*) p.ipAdrUDBtn.get(), (Button*) p.netmaskAdrUDBtn.get(),
                         (Button*) p.anUniverseUDBtn.get(), (Button*) p.universePerPortBtn.get(),
                         (Button*) p.rgbAlignedUnivTgl.get(), (Button*) p.playBtn.get(), (Button*) p.stopBtn.get(),
                         (Button*) p.recBtn.get(), (Button*) p.firmwareUpDateBtn.get() })
            click (*b);
        // Moving the slider by 100 always changes its value, so a notification reaches the page.
        p.spiClockSpeedSld->setValue (p.spiClockSpeedSld->getValue() + 100, sendNotificationSync);
        // Switching between ids 1 and 2 guarantees a real change of model.
        p.devModelCmb->setSelectedId (p.devModelCmb->getSelectedId() == 1 ? 2 : 1, sendNotificationAsync);
        settleMessages();

        EXPECT_TRUE (loggedCommands().isEmpty());
        EXPECT_TRUE (dialogs.shown.empty());
        // The handler is put back so that the queue check and the next case have one to read.
        if (board->functionHandler == nullptr)
            board->functionHandler = std::make_unique<QKFunctionHandler>();
        EXPECT_TRUE (everyQueueEmpty());
        // Busy is cleared after every case, so only the busy case sees it.
        board->ports[0]->busy = false;
    }
    // Only the busy board is still the selected one; its pattern was rewritten (all zero).
    EXPECT_EQ (allOutput(), before);
}

TEST_F (ZDaxPageTest, TheRgbToggleRewritesThePatternEvenWhenTheBoardIsBusy)
{
    auto& p = *page;
    // Pixel size 3 rebuilds three sliders, which then get 10, 20 and 30.
    p.pixelSizeSld->setValue (3, sendNotificationSync);
    ASSERT_EQ (p.pixelSliders.size(), 3);
    for (int k = 0; k < 3; ++k)
        p.pixelSliders[k]->setChannelValue (10 * (k + 1), dontSendNotification);
    p.rgbAlignedUnivTgl->setToggleState (false, dontSendNotification);
    // Unaligned, 170 * 3 = 510, which puts the pixel on channels 510 and 511 of universe 0 and
    // channel 0 of universe 1.
    p.pixStartSld->setValue (171, sendNotificationSync);   // pixel 170
    EXPECT_EQ (out (0, 510), 10);
    EXPECT_EQ (out (0, 511), 20);
    EXPECT_EQ (out (1, 0), 30);

    clearQueues();
    ASSERT_GT (board->ports.size(), 0);
    board->ports[0]->busy = true;
    // The toggle still flips and rewrites the pattern while the board is busy, but nothing is
    // queued.
    click (*p.rgbAlignedUnivTgl);
    board->ports[0]->busy = false;

    EXPECT_TRUE (p.rgbAlignedUnivTgl->getToggleState());
    EXPECT_TRUE (everyQueueEmpty());
    // Aligned, a universe holds 512 / 3 = 170 whole pixels, so pixel 170 moves to channels 0 to 2
    // of universe 1 and its old channels become zero.
    EXPECT_EQ (out (0, 510), 0);
    EXPECT_EQ (out (0, 511), 0);
    EXPECT_EQ (out (1, 0), 10);
    EXPECT_EQ (out (1, 1), 20);
    EXPECT_EQ (out (1, 2), 30);
}

//==============================================================================
// The pattern as a plain function, channel by channel over all 512 output universes.

TEST (PixelPattern, EveryCaseChannelByChannel)
{
    // writePixelPattern writes count pixels from start, each carrying the given channel values,
    // across the universes as one run of channels. It clears every other channel to zero and marks
    // no universe dirty.
    struct Case
    {
        const char* name;
        Bytes pixel;
        int start, count;
        bool aligned;
        std::vector<std::pair<int64, int>> lit;   // first channel of a run and its length, in pixel order
    };
    const Bytes rgb { 10, 20, 30 };
    Bytes wide (600), full (512);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = (uint8) (i % 250 + 1);
    for (size_t i = 0; i < full.size(); ++i) full[i] = (uint8) (i % 200 + 3);

    // Aligned at size 3, a universe fits 170 pixels, so pixel 169 starts at 507, 170 at 512 and
    // 171 at 515. Size 600 cannot fit in a universe and falls back to unaligned. Size 512 from
    // pixel 499 has room only for pixels 499 to 511. At size 3, 87380 * 3 = 262140 and the last
    // channel is 262143, so the second pixel keeps only its first value and the rest are dropped.
    // No sliders writes nothing.
    const Case cases[] = {
        { "size 3, two pixels from the first", rgb, 0, 2, false, { { 0, 3 }, { 3, 3 } } },
        { "size 3 aligned, pixel 170", rgb, 170, 1, true, { { 512, 3 } } },
        { "size 3 unaligned, pixel 170 straddles", rgb, 170, 1, false, { { 510, 3 } } },
        { "size 3 aligned, pixels 169 to 171", rgb, 169, 3, true, { { 507, 3 }, { 512, 3 }, { 515, 3 } } },
        { "size 600 aligned falls back", wide, 0, 2, true, { { 0, 600 }, { 600, 600 } } },
        { "size 512 from 499, cut at the end", full, 499, 20, false,
          { { 499 * 512, 512 }, { 500 * 512, 512 }, { 501 * 512, 512 }, { 502 * 512, 512 }, { 503 * 512, 512 },
            { 504 * 512, 512 }, { 505 * 512, 512 }, { 506 * 512, 512 }, { 507 * 512, 512 }, { 508 * 512, 512 },
            { 509 * 512, 512 }, { 510 * 512, 512 }, { 511 * 512, 512 } } },
        { "size 3 running past the last channel", rgb, 87380, 5, false, { { 262140, 3 }, { 262143, 1 } } },
        { "no sliders", {}, 0, 4096, true, {} },
    };

    // 512 universes of 512 channels, the same shape as a board's output.
    OwnedArray<DMXUniverse, CriticalSection> universes;
    for (int i = 0; i < 512; ++i)
        universes.add (new DMXUniverse());

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every channel starts at 0x55, so any channel the function fails to clear shows up.
        for (auto* u : universes)
            u->fillWith (0x55);   // the last pattern's leftovers

        // Each lit run copies the pixel's values from its first one, so the cut run takes just the
        // first value.
        Bytes expected (512 * 512, 0);
        for (auto& run : c.lit)
            for (int k = 0; k < run.second; ++k)
                expected[(size_t) (run.first + k)] = c.pixel[(size_t) k];

        UXZDaxDetailComponent::writePixelPattern (universes, c.pixel.data(), (int) c.pixel.size(), c.start, c.count, c.aligned);

        // Only the first five mismatches are reported, so one shifted run does not flood the
        // output, while the count still covers them all.
        int differing = 0;
        for (int u = 0; u < 512; ++u)
            for (int ch = 0; ch < 512; ++ch)
                if (universes[u]->channels[ch] != expected[(size_t) (u * 512 + ch)] && differing++ < 5)
                    ADD_FAILURE() << "universe " << u << " channel " << ch << ": " << (int) universes[u]->channels[ch]
                                  << ", expected " << (int) expected[(size_t) (u * 512 + ch)];
        EXPECT_EQ (differing, 0);
        for (auto* u : universes)
            EXPECT_FALSE (u->dirty) << "the pattern marks nothing";
    }
}

TEST_F (ZDaxPageTest, ThePixelControlsWriteTheShownBoardsUniversesOnlyWhileItIsSelected)
{
    auto& p = *page;
    // The page starts with one slider.
    EXPECT_EQ (p.pixelSliders.size(), 1) << "one slider from the start";

    // Pixel size 3 at 10, 20, 30, start 1, total 2.
    p.pixelSizeSld->setValue (3, sendNotificationSync);
    ASSERT_EQ (p.pixelSliders.size(), 3);
    // Unaligned is set without notification, so only the pixel controls below write the pattern.
    p.rgbAlignedUnivTgl->setToggleState (false, dontSendNotification);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (p.pixelSliders[k]->getChannelValue(), 0);
        p.pixelSliders[k]->setChannelValue (10 * (k + 1), sendNotificationSync);
    }
    // Total 2 from start 1 means pixels 0 and 1, which fill channels 0 to 5 with 10, 20, 30, 10,
    // 20, 30.
    p.totPixelsSld->setValue (2, sendNotificationSync);
    Bytes expected (512 * 512, 0);
    for (int i = 0; i < 6; ++i)
        expected[(size_t) i] = (uint8) (10 * (i % 3 + 1));
    EXPECT_TRUE (allOutput() == expected);

    // A new pixel size rebuilds the sliders at 0 and leaves the output as it is.
    p.pixelSizeSld->setValue (4, sendNotificationSync);
    ASSERT_EQ (p.pixelSliders.size(), 4);
    for (auto* s : p.pixelSliders)
        EXPECT_EQ (s->getChannelValue(), 0);
    EXPECT_TRUE (allOutput() == expected);

    // The next change of a pixel control writes the new pattern.
    p.pixelSliders[3]->setChannelValue (99, sendNotificationSync);
    // Size 4 with values 0, 0, 0, 99 for two pixels puts 99 on channels 3 and 7.
    Bytes four (512 * 512, 0);
    four[3] = four[7] = 99;
    EXPECT_TRUE (allOutput() == four);

    // With another interface selected the controls move but the board's output stays.
    appDB->selectedInterface = 1;
    // With the board not selected, the slider takes the value but nothing is written.
    p.pixelSliders[0]->setChannelValue (5, sendNotificationSync);
    p.pixStartSld->setValue (10, sendNotificationSync);
    EXPECT_EQ (p.pixelSliders[0]->getChannelValue(), 5);
    EXPECT_TRUE (allOutput() == four);

    // Queued universe settings rewrite the pattern once they are queued.
    appDB->selectedInterface = 0;
    // Queuing universes per port rewrites the pattern from the current controls. Start 10 is pixel
    // 9, which begins at 9 * 4 = 36 with value 5 and has 99 at 39, while channel 3 of the earlier
    // pattern is cleared.
    p.univPerPortTxt->setText ("3", false);
    click (*p.universePerPortBtn);
    EXPECT_EQ (out (0, 9 * 4), 5);
    EXPECT_EQ (out (0, 9 * 4 + 3), 99);
    EXPECT_EQ (out (0, 3), 0);
}

TEST_F (ZDaxPageTest, SlidersSitSideBySideAndTakeTheViewportsHeight)
{
    auto& p = *page;
    // At 700 by 640 the viewport is 488 by 224.
    p.setSize (700, 640);
    EXPECT_EQ (p.pixelSlidersVP->getBounds(), Rectangle<int> (206, 408, 700 - 212, 640 - 416));
    p.pixelSizeSld->setValue (5, sendNotificationSync);
    auto* content = p.pixelSlidersVP->getViewedComponent();
    ASSERT_NE (content, nullptr);
    ASSERT_EQ (p.pixelSliders.size(), 5);
    for (int k = 0; k < 5; ++k)
    {
        auto* s = p.pixelSliders[k];
        EXPECT_EQ (s->getParentComponent(), content);
        // Sliders are 44 wide on a 48-pixel pitch after a 4-pixel margin, and each is as tall as
        // the viewport.
        EXPECT_EQ (s->getBounds(), Rectangle<int> (4 + 48 * k, 0, 44, 224)) << k;
        EXPECT_EQ (s->channel, k);
    }
    EXPECT_EQ (content->getWidth(), 4 + 48 * 5);
    EXPECT_EQ (content->getHeight(), 224);
    EXPECT_EQ (content->getNumChildComponents(), 5);

    // At 500 high the viewport is 500 - 416 = 84 tall; the sliders and the content follow that
    // height while the width stays.
    p.setSize (700, 500);
    for (auto* s : p.pixelSliders)
        EXPECT_EQ (s->getHeight(), 84);
    EXPECT_EQ (content->getBounds().getHeight(), 84);
    EXPECT_EQ (content->getWidth(), 4 + 48 * 5);
}

TEST_F (ZDaxPageTest, LayoutOfTheControls)
{
    auto& p = *page;
    struct Place { Component* c; const char* id; Rectangle<int> at; };
    auto check = [&] (int w, int h)
    {
        // The bounds that use w and h follow the right or bottom edge, and the others are fixed;
        // they are checked at the default size and at a larger one.
        const Place places[] = {
            { p.devModelCmb.get(), "devModelCmb", { 126, 276, 150, 24 } },
            { p.ipAdrTxt.get(), "ipAdrTxt", { 126, 124, 150, 24 } },
            { p.anUniverseLbl.get(), "netMaskAdrLbl", { 0, 200, 124, 24 } },
            { p.univPerPortLbl.get(), "netMaskAdrLbl", { 0, 232, 124, 24 } },
            { p.rgbAlignedUnivTgl.get(), "rgbAlignedUnivTgl", { 358, 200, 112, 24 } },
            { p.firmwareUpDateBtn.get(), "firmwareUpDateBtn", { 90, 6, 90, 30 } },
            { p.pixelSlidersVP.get(), "pixelSlidersVP", { 206, 408, w - 212, h - 416 } },
            { p.dmxEngagedBtn.get(), "dmxEngagedBtn", { 90, h - 76, 78, 42 } },
            { p.ArtNetLed.get(), "ArtNetLed", { 176, h - 64, 18, 18 } },
            { p.swVerStrLbl.get(), "swVerStrLbl", { w - 86, 8, 34, 24 } },
            { p.swVerLbl.get(), "swVerLbl", { w - 54, 8, 48, 24 } },
            { p.sdMoreBtn.get(), "sdMoreBtn", { 432, 354, 44, 24 } },
        };
        for (auto& pl : places)
        {
            EXPECT_EQ (pl.c->getName(), pl.id);
            EXPECT_EQ (pl.c->getBounds(), pl.at) << pl.id << " at " << w << "x" << h;
        }
    };
    // A page built without any load shows the defaults: 500 by 600, 43 children from devModelCmb
    // to sdMoreBtn, a 40 ms timer, clock 100 and show 0.
    UXZDaxDetailComponent fresh;
    EXPECT_EQ (fresh.getWidth(), 500);
    EXPECT_EQ (fresh.getHeight(), 600);
    EXPECT_EQ (fresh.getNumChildComponents(), 43);
    EXPECT_EQ (fresh.getChildComponent (0), fresh.devModelCmb.get());
    EXPECT_EQ (fresh.getChildComponent (42), fresh.sdMoreBtn.get());
    EXPECT_EQ (fresh.getTimerInterval(), 40);
    EXPECT_EQ (fresh.spiClockSpeedSld->getValue(), 100.0);
    EXPECT_EQ (fresh.showNumSld->getValue(), 0.0);
    EXPECT_EQ (fresh.swVerLbl->getText(), "--");
    EXPECT_EQ (fresh.devModelCmb->getTextWhenNoChoicesAvailable(), "(no choices)");
    EXPECT_EQ (fresh.dmxEngagedBtn->getTooltip(), "Enable/Disable DMX Output");
    EXPECT_EQ (fresh.dmxEngagedBtn->getExplicitFocusOrder(), 5);
    EXPECT_TRUE (fresh.macAdrTxt->isReadOnly());
    EXPECT_FALSE (fresh.ipAdrTxt->isReadOnly());
    EXPECT_EQ (fresh.pixelSliders.size(), 1);
    p.setSize (500, 600);
    check (500, 600);
    p.setSize (872, 643);
    check (872, 643);

    // What the page draws where the design puts it: the background and the lamp.
    const Image shot = p.createComponentSnapshot (p.getLocalBounds(), false);
    // One pixel of the page's own drawing, checked at a fixed point.
    EXPECT_EQ (shot.getPixelAt (480, 395).getARGB(), 0xff505880u);
}

//==============================================================================
TEST_F (ZDaxPageTest, TheTimerMarksFourUniversesAPortWhileOutputIsOnAndTheBoardGetsThemAsArtDmx)
{
    auto& p = *page;
    // Indices of the output universes the timer marked dirty, read under the list's lock.
    auto marked = [this]
    {
        std::vector<int> m;
        const ScopedLock ul (board->outputUniverses.getLock());
        for (int i = 0; i < board->outputUniverses.size(); ++i)
            if (board->outputUniverses[i]->dirty)
                m.push_back (i);
        return m;
    };
    auto range = [] (int n) { std::vector<int> r; for (int i = 0; i < n; ++i) r.push_back (i); return r; };
    auto clearMarks = [this] { for (auto* u : board->outputUniverses) u->dirty = false; };

    // With the page's own timer stopped, only the explicit timerTick calls mark universes.
    p.stopTimer();   // the test drives the ticks
    p.pixelSizeSld->setValue (3, sendNotificationSync);
    for (int k = 0; k < 3; ++k)
        p.pixelSliders[k]->setChannelValue (0x11 * (k + 1), sendNotificationSync);
    // 171 pixels of 3 reach past channel 512 whether aligned or not, so the pattern spans more
    // than one universe.
    p.totPixelsSld->setValue (171, sendNotificationSync);   // through channel 512 unaligned, 171 pixels aligned

    struct Case { int perPort; bool engaged; int selected; std::vector<int> expected; };
    // A tick marks 4 times the universes per port: 2 marks 8, 128 marks all 512, and 200 is held
    // at the 512 there are. Zero, output off, or another interface selected marks none.
    const Case cases[] = {
        { 2, true, 0, range (8) },
        { 0, true, 0, {} },
        { 128, true, 0, range (512) },
        { 200, true, 0, range (512) },
        { 2, false, 0, {} },
        { 2, true, 1, {} },
    };
    for (auto& c : cases)
    {
        clearMarks();
        {
            const ScopedLock nl (board->nodeLock);
            board->universesPerPort = (uint8) c.perPort;
        }
        board->dmxEngaged = c.engaged;
        appDB->selectedInterface = c.selected;
        p.timerTick (1000);
        EXPECT_EQ (marked(), c.expected) << c.perPort << " " << c.engaged << " " << c.selected;
    }

    // On the wire: the 5 ms pass sends the marked universes to the board, port address
    // = index + the board's universe, never past 32767.
    struct Wire { uint16 base; int perPort; std::vector<int> portAddresses; };
    std::vector<int> top;
    for (int a = 32760; a <= 32767; ++a)
        top.push_back (a);
    // The port address is the universe index plus the board's base. Base 0x0123 with 2 per port
    // gives 0x123 to 0x12a. Base 32760 with 4 per port marks 16 universes, but only the 8 up to
    // 32767 go out.
    const Wire wires[] = {
        { 0x0123, 2, { 0x123, 0x124, 0x125, 0x126, 0x127, 0x128, 0x129, 0x12a } },
        { 32760, 4, top },
    };
    appDB->selectedInterface = 0;
    board->dmxEngaged = true;
    for (auto& w : wires)
    {
        clearMarks();
        {
            const ScopedLock nl (board->nodeLock);
            board->universesPerPort = (uint8) w.perPort;
            board->artNetUniverse = w.base;
        }
        peer->clearReceived();
        // The tick marks the universes, then the stateHandler pass sends them and clears the
        // marks.
        p.timerTick (2000);
        appDB->rdmInterfaces->stateHandler (2000, nullptr, appDB->artNet.get());
        EXPECT_TRUE (marked().empty()) << "the pass clears what it sent";

        // An ArtTodRequest after the frames, which the board leaves unanswered: once it is
        // in, every frame before it is too.
        appDB->artNet->addOpTodRequestToTXQueue (board);
        ASSERT_TRUE (peer->waitFor ([] (const std::vector<SimBoardPeer::Datagram>& all)
        {
            for (auto& d : all)
                if (d.port == 6454 && d.bytes.size() > 9 && d.bytes[8] == 0x00 && d.bytes[9] == 0x80)
                    return true;
            return false;
        }, 5000));

        std::vector<int> addresses;
        for (auto& d : peer->received (6454))
        {
            if (d.bytes.size() < 10 || d.bytes[8] != 0x00 || d.bytes[9] != 0x50)
                continue;
            // Each ArtDmx datagram is an 18-byte header followed by all 512 channels.
            ASSERT_EQ (d.bytes.size(), 18u + 512u);
            // The port address is little-endian at bytes 14 and 15.
            const int address = d.bytes[14] | (d.bytes[15] << 8);
            const int index = address - w.base;
            addresses.push_back (address);
            // Byte 12 is copied from the datagram itself because the sequence changes from frame
            // to frame.
            Bytes expected = hexBytes ("41 72 74 2D 4E 65 74 00 00 50 00 0E");
            expected.push_back (d.bytes[12]);   // the sequence counts on
            for (auto b : hexBytes ("00"))
                expected.push_back (b);
            expected.push_back ((uint8) (address & 0xff));
            expected.push_back ((uint8) (address >> 8));
            // The length 0x0200 = 512 is sent high byte first, unlike the address.
            expected.push_back (0x02);
            expected.push_back (0x00);
            for (int ch = 0; ch < 512; ++ch)
                expected.push_back (board->outputUniverses[index]->channels[ch]);
            EXPECT_EQ (hex (d.bytes), hex (expected)) << address;
        }
        EXPECT_EQ (addresses, w.portAddresses);
    }
    board->dmxEngaged = false;
}

TEST_F (ZDaxPageTest, TheDmxButtonSwitchesTheSelectedBoardAndTheLampFollowsTheFlag)
{
    auto& p = *page;
    p.stopTimer();

    // Two clicks turn the selected board's flag on and then off, and the text follows.
    click (*p.dmxEngagedBtn);
    EXPECT_TRUE (board->dmxEngaged);
    EXPECT_EQ (p.dmxEngagedBtn->getButtonText(), "DMX Engaged");
    click (*p.dmxEngagedBtn);
    EXPECT_FALSE (board->dmxEngaged);
    EXPECT_EQ (p.dmxEngagedBtn->getButtonText(), "DMX Ignition");

    // With another interface selected the click changes no flag, and the next tick puts
    // the button back.
    appDB->selectedInterface = 1;
    // The button toggles but the board's flag does not change; the next tick then sets the toggle
    // and the text back from the board.
    click (*p.dmxEngagedBtn);
    EXPECT_FALSE (board->dmxEngaged);
    EXPECT_FALSE (other->dmxEngaged);
    EXPECT_EQ (p.dmxEngagedBtn->getButtonText(), "DMX Engaged");
    p.timerTick (0);
    EXPECT_FALSE (p.dmxEngagedBtn->getToggleState());
    EXPECT_EQ (p.dmxEngagedBtn->getButtonText(), "DMX Ignition");

    // The lamp: red while bit 0x80 of the time is set and output is on.
    const Colour red (0xffff0000), off (0x66eb6060);
    struct Case { bool engaged; int selected; uint32 now; Colour lamp; bool toggled; };
    // Red needs output on, the board selected and bit 0x80 of now set: 0x80 and 0x1180 have that
    // bit, and 0x7f and 0x1100 do not.
    const Case cases[] = {
        { true, 0, 0x80, red, true }, { true, 0, 0x7f, off, true }, { true, 0, 0x1180, red, true },
        { true, 0, 0x1100, off, true }, { false, 0, 0x80, off, false }, { true, 1, 0x80, off, false },
    };
    const auto centre = p.ArtNetLed->getBounds().getCentre();
    Colour drawnOff;
    for (auto& c : cases)
    {
        board->dmxEngaged = c.engaged;
        appDB->selectedInterface = c.selected;
        p.timerTick (c.now);
        EXPECT_EQ (p.ArtNetLed->findColour (TextButton::buttonColourId), c.lamp) << (int) c.now;
        // The toggle follows the flag only while the board is selected.
        EXPECT_EQ (p.dmxEngagedBtn->getToggleState(), c.toggled);
        EXPECT_EQ (p.dmxEngagedBtn->getButtonText(), c.toggled ? "DMX Engaged" : "DMX Ignition");

        const auto drawn = p.createComponentSnapshot (p.getLocalBounds(), false).getPixelAt (centre.x, centre.y);
        // The snapshot checks that the lamp is actually drawn red, not only that its colour
        // property is set.
        const bool drawnRed = drawn.getRed() > 200 && drawn.getGreen() < 80 && drawn.getBlue() < 80;
        EXPECT_EQ (drawnRed, c.lamp == red) << drawn.toDisplayString (true);
    }
    board->dmxEngaged = false;
}

//==============================================================================
TEST_F (ZDaxPageTest, TheFirmwareButtonNeverEmptiesTheStoreWhileAnUpdateIsQueuedOrRunning)
{
    // A 0x100-byte image for the board and a 0x40-byte one kept in the store as a fixture's image.
    auto file = home.getFile().getChildFile ("zdax.mot");
    ASSERT_TRUE (file.replaceWithText (sRecordFile (counting (0x100))));
    auto fixtureFile = home.getFile().getChildFile ("fixture.mot");
    ASSERT_TRUE (fixtureFile.replaceWithText (sRecordFile (counting (0x40))));
    auto& store = *appDB->firmwares;

    // True only while the store holds exactly one image, the one for model.
    auto storeHolds = [&store] (const String& model) { return store.size() == 1 && store.getFirmwareForDevModel (model) != nullptr; };

    struct Case { const char* name; std::function<void()> pending; };
    // Pending work of each kind blocks the button: an update queued on the board, a fixture update
    // on a USB line's queue, a fixture programming step on the main queue, and a board update
    // already running.
    const Case cases[] = {
        { "a board update queued", [&] { board->functionHandler->addFunctionFromString ("ZDAX_FW_UPDATE:"); } },
        { "a fixture update queued on a USB line", [&] { other->functionHandler->addFunctionFromString (
              "RDM_DEVICES_FW_UD,RDM_DEVICES_FW_UD_ENTER_BOOT,RDM_DEVICES_FW_UD_END:\"4d:56:00:00:00:01\""); } },
        { "a fixture update step queued on the main queue", [&] { appDB->functionHandler->addFunctionFromString (
              "NONE,RDM_DEVICES_FW_UD_PRG"); } },
        { "a board update running", [&] { ASSERT_TRUE (appDB->com->startFirmwareUpdate (board, store[0], 1000)); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearQueues();
        store.clear();
        ASSERT_TRUE (store.addFirmwareForDevModel (fixtureFile.getFullPathName(), "Fixture"));
        c.pending();
        // The board queue as it was before the click, which must not change.
        const StringArray before = queued (*board->functionHandler);

        dialogs.fileAnswers = { file };
        click (*page->firmwareUpDateBtn);
        ASSERT_EQ (dialogs.shown.size(), 1u);
        EXPECT_EQ (dialogs.shown[0].kind, "tell");
        EXPECT_EQ (dialogs.shown[0].title, "Firmware UpDate");
        EXPECT_EQ (dialogs.shown[0].text, busyText);
        // The store still holds the fixture's image because the busy check comes before it is
        // emptied.
        EXPECT_TRUE (storeHolds ("Fixture"));
        EXPECT_EQ (queued (*board->functionHandler), before);
        // Cancelling and resetting ends a running update, so the next case starts idle.
        appDB->com->cancelFirmwareUpdate();
        appDB->com->resetFirmwareUpdate();
    }

    // A job queued while the confirmation box is open: the answer finds it.
    clearQueues();
    dialogs.fileAnswers = { file };
    dialogs.deferred = true;
    // The confirmation stays open; a fixture update queued before the answer makes Continue report
    // busy without opening the chooser.
    click (*page->firmwareUpDateBtn);
    ASSERT_EQ (dialogs.count ("ask"), 1);
    EXPECT_EQ (dialogs.shown[0].buttons, "Continue/Abort");
    other->functionHandler->addFunctionFromString ("RDM_DEVICES_FW_UD:\"4d:56:00:00:00:01\"");
    dialogs.answerPending();
    EXPECT_EQ (dialogs.lastText(), busyText);
    EXPECT_EQ (dialogs.count ("open"), 0);
    EXPECT_TRUE (storeHolds ("Fixture"));

    // A job queued (with its own image) while the chooser is open: the chosen file is not loaded.
    clearQueues();
    dialogs.fileAnswers = { file };
    click (*page->firmwareUpDateBtn);
    // At this point the store has already been emptied and the chooser is left open. The test puts
    // the fixture image back and queues its job, and answering the chooser then reports busy
    // without loading the chosen file.
    dialogs.answerPending();                      // "Continue": the store is emptied, the chooser opens
    ASSERT_EQ (dialogs.count ("open"), 1);
    EXPECT_EQ (store.size(), 0);
    ASSERT_TRUE (store.addFirmwareForDevModel (fixtureFile.getFullPathName(), "Fixture"));
    other->functionHandler->addFunctionFromString ("RDM_DEVICES_FW_UD:\"4d:56:00:00:00:01\"");
    dialogs.answerPending();
    EXPECT_EQ (dialogs.lastText(), busyText);
    EXPECT_TRUE (storeHolds ("Fixture"));
    EXPECT_TRUE (board->functionHandler->queue.isEmpty());
    dialogs.deferred = false;
}

TEST_F (ZDaxPageTest, TheFirmwareButtonAsksChoosesLoadsAndQueuesTheUpdate)
{
    auto good = home.getFile().getChildFile ("zdax.mot");
    ASSERT_TRUE (good.replaceWithText (sRecordFile (counting (0x100))));
    auto bad = home.getFile().getChildFile ("broken.mot");
    ASSERT_TRUE (bad.replaceWithText ("S1 not a record\r\n"));
    auto fixtureFile = home.getFile().getChildFile ("fixture.mot");
    ASSERT_TRUE (fixtureFile.replaceWithText (sRecordFile (counting (0x40))));
    auto& store = *appDB->firmwares;

    struct Case { const char* name; bool confirm; File chosen; StringArray shown; int storeSize; bool queues; };
    // Abort stops at the question and leaves the store as it was. A cancelled chooser, an
    // unloadable file or one that has vanished leave the store empty and report that the update
    // was aborted. A good file replaces the store's contents with the board's image and queues the
    // update.
    const Case cases[] = {
        { "Abort", false, good, { "ask" }, 1, false },
        { "chooser cancelled", true, File(), { "ask", "open", "tell" }, 0, false },
        { "a file that does not load", true, bad, { "ask", "open", "tell" }, 0, false },
        { "a file gone meanwhile", true, home.getFile().getChildFile ("gone.mot"), { "ask", "open", "tell" }, 0, false },
        { "a good file", true, good, { "ask", "open" }, 1, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearQueues();
        store.clear();
        ASSERT_TRUE (store.addFirmwareForDevModel (fixtureFile.getFullPathName(), "Fixture"));
        dialogs.okAnswers = { c.confirm };
        dialogs.fileAnswers = { c.chosen };
        click (*page->firmwareUpDateBtn);

        StringArray kinds;
        for (auto& s : dialogs.shown)
            kinds.add (s.kind);
        EXPECT_EQ (kinds, c.shown);
        EXPECT_EQ (dialogs.shown[0].title, "Firmware UpDate");
        EXPECT_EQ (dialogs.shown[0].text, "Continue Firmware UpDate ?");
        EXPECT_EQ (dialogs.shown[0].icon, MessageBoxIconType::WarningIcon);
        if (kinds.size() > 1)
        {
            EXPECT_EQ (dialogs.shown[1].title, "Select firware file for ZDax");
        }
        // In every case that fails after Continue, the last dialog is the abort notice.
        if (kinds[kinds.size() - 1] == "tell")
        {
            EXPECT_EQ (dialogs.shown.back().title, "Firmware UpDate");
            EXPECT_EQ (dialogs.shown.back().text, "UpDate process aborted !");
        }
        EXPECT_EQ (store.size(), c.storeSize);
        if (! c.confirm)
        {
            EXPECT_NE (store.getFirmwareForDevModel ("Fixture"), nullptr) << "Abort changes nothing";
        }
        if (c.queues)
        {
            EXPECT_NE (store.getFirmwareForDevModel ("ZDax"), nullptr);
        }

        // The update is queued with an empty parameter, followed by the read-back tail with 1000.
        const StringArray expected = c.queues ? StringArray { "ZDAX_FW_UPDATE:", "WAIT_TO,GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:1000" }
                                              : StringArray();
        EXPECT_EQ (loggedCommands(), expected);
        EXPECT_EQ (queued (*board->functionHandler), parsedAll (expected));
    }
}

//==============================================================================
// The whole program's SetUp page: the board found with "Find RDM Interfaces", selected
// in the table, then every setting from the page reaching the board on the wire.

namespace
{
    struct ZDaxPageOnTheWire : qktest::PrivateNetworkTest
    {
        // Runs the whole program with executors attached: Find on the SetUp page discovers the
        // board, and a queued selection then shows it on the Z-Dax page.
        void SetUp() override
        {
            PrivateNetworkTest::SetUp();
            if (HasFatalFailure())
                return;
            net = std::make_unique<PeerNetwork> (73);
            ASSERT_TRUE (net->ok()) << net->error();
            peer = std::make_unique<SimBoardPeer> (*net, boardState());
            ASSERT_TRUE (peer->ok());
            makeDatabase();
            dialogsInPlace = std::make_unique<QKScopedDialogs> (dialogs);
            mc = std::make_unique<MainComponent>();

            auto& setUp = *mc->getSetUpPage();
            // Waits until the main queue has run, the board is the only interface, and its queue
            // exists.
            click (*setUp.getFindButton());
            ASSERT_TRUE (qktest::pumpUntil ([this]
            {
                auto& list = *appDB->rdmInterfaces;
                const ScopedLock sl (list.getLock());
                return appDB->functionHandler->queue.isEmpty() && list.size() == 1 && list[0]->functionHandler != nullptr
                    && list[0]->type == RDMIntfZDax;
            }, 10000));
            board = dynamic_cast<QKZDaxRDMInterface*> (appDB->rdmInterfaces->getInterfaceAtIndex (0));
            ASSERT_NE (board, nullptr);

            // What a click on the table's first row queues.
            appDB->functionHandler->queue.insert (0, QKFunction::fromString ("SELECT_RDM_INTFCE,RDM_DEVICES_TABLE_REFRESH:0"));
            zdax = setUp.getZDaxDetail();
            ASSERT_TRUE (qktest::pumpUntil ([this] { return zdax->isVisible() && zdax->shownInterface == board; }, 5000));
            // The name appears only once the board has been read, so the page is fully loaded
            // before the tests start.
            ASSERT_TRUE (qktest::pumpUntil ([this] { return zdax->nameTxt->getText() == "Z-Dax 4 Port Pixel Controller"; }, 5000));
        }

        void TearDown() override
        {
            // The program goes first. Any modal boxes a test left open are cancelled, and the
            // message loop is pumped so their deletion runs before the dialogs' scope and the
            // network go.
            mc.reset();
            ModalComponentManager::getInstance()->cancelAllModalComponents();
            qktest::pumpMessages (50);
            dialogsInPlace.reset();
            db.reset();
            peer.reset();
            net.reset();
            PrivateNetworkTest::TearDown();
        }

        bool boardQueueEmpty()
        {
            // An executor on another thread runs the board's queue, so the queue is read under its
            // lock.
            const ScopedLock ql (board->functionHandler->queue.getLock());
            return board->functionHandler->queue.isEmpty();
        }

        // On the screen, so that a field can hold the keyboard focus.
        bool showOnScreen()
        {
            mc->setTopLeftPosition (40, 40);
            // A field can take keyboard focus only in a window on the desktop, so the pump waits
            // until the page shows and has a peer.
            mc->addToDesktop (ComponentPeer::windowHasDropShadow);
            mc->setVisible (true);
            return qktest::pumpUntil ([this] { return zdax->isShowing() && mc->getPeer() != nullptr; }, 5000);
        }

        SimD2XXBus usbBus;                        // no USB line: Find lists the board only
        SimD2XXInstall usbInstall { usbBus };
        std::unique_ptr<PeerNetwork> net;
        std::unique_ptr<SimBoardPeer> peer;
        qktest::ScriptedDialogs dialogs;
        std::unique_ptr<QKScopedDialogs> dialogsInPlace;
        std::unique_ptr<MainComponent> mc;
        QKZDaxRDMInterface* board = nullptr;
        UXZDaxDetailComponent* zdax = nullptr;
    };
}

TEST_F (ZDaxPageOnTheWire, EverySettingFromThePageReachesTheBoardByteForByte)
{
    auto& p = *zdax;
    EXPECT_EQ (p.anUniverseTxt->getText(), "291");
    EXPECT_EQ (p.macAdrTxt->getText(), "02-5a-44-41-58-01");

    // Settings go to the board's own address, except the address change, which is broadcast.
    const String to = net->peerAddress;
    struct Case { const char* name; std::function<void()> act; int port; const char* bytes; String to; };
    const std::vector<Case> cases = {
        { "refresh", [&] { click (*p.refreshBtn); }, 4150, "00 01 CC", to },
        { "netmask", [&] { p.netMaskAdrTxt->setText ("255.255.0.0", false); click (*p.netmaskAdrUDBtn); },
          4150, "00 0B C2 02 5A 44 41 58 01 FF FF 00 00", to },
        { "universes per port", [&] { p.univPerPortTxt->setText ("3", false); click (*p.universePerPortBtn); },
          4150, "00 03 D2 05 03", to },
        { "device model", [&] { p.devModelCmb->setSelectedId (4, sendNotificationAsync); settleMessages(); },
          4150, "00 04 D2 08 55 03", to },
        { "SPI clock", [&] { p.spiClockSpeedSld->setValue (700, sendNotificationSync); }, 4150, "00 03 D2 07 07", to },
        { "RGB aligned off", [&] { click (*p.rgbAlignedUnivTgl); }, 4150, "00 03 D2 0E 00", to },
        { "play", [&] { p.showNumSld->setValue (3, dontSendNotification); click (*p.playBtn); },
          4150, "00 0F CA 01 00 03 00 00 00 00 00 00 00 00 00 00 00", to },
        { "stop", [&] { click (*p.stopBtn); }, 4150, "00 0F CA 00 00 03 00 00 00 00 00 00 00 00 00 00 00", to },
        { "record", [&] { click (*p.recBtn); }, 4150, "00 0F CA 02 00 03 00 00 00 00 00 00 00 00 00 00 00", to },
        { "address (the same, so the board stays where it is)",
          [&] { p.ipAdrTxt->setText (" 198.18.073.002", false); click (*p.ipAdrUDBtn); },
          4150, "00 0B C0 02 5A 44 41 58 01 C6 12 49 02", "255.255.255.255" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A reload still to come would overwrite what is typed.
        ASSERT_TRUE (qktest::pumpUntil ([this] { return boardQueueEmpty(); }, 10000));
        peer->clearReceived();
        c.act();
        const Bytes expected = hexBytes (c.bytes);
        // Waits for a datagram on the port with exactly these bytes and this destination.
        ASSERT_TRUE (qktest::pumpUntil ([&]
        {
            for (auto& d : peer->received (c.port))
                if (d.bytes == expected && d.to == c.to.toStdString())
                    return true;
            return false;
        }, 5000)) << "not received: " << c.bytes;
    }

    // The universe goes out as ArtAddress: net 1, sub-net 2, universe 3 of port address 0x123.
    ASSERT_TRUE (qktest::pumpUntil ([this] { return boardQueueEmpty(); }, 10000));
    peer->clearReceived();
    p.anUniverseTxt->setText ("803", false);
    click (*p.anUniverseUDBtn);
    // The universe change goes out as a 107-byte datagram on port 6454, recognised by opcode bytes
    // 00 60.
    ASSERT_TRUE (qktest::pumpUntil ([&]
    {
        for (auto& d : peer->received (6454))
            if (d.bytes.size() == 107 && d.bytes[8] == 0x00 && d.bytes[9] == 0x60)
                return true;
        return false;
    }, 5000));
    for (auto& d : peer->received (6454))
    {
        if (d.bytes.size() != 107 || d.bytes[9] != 0x60)
            continue;
        EXPECT_EQ (d.bytes[12], 0x83);    // net 3 of 803 = 0x323
        EXPECT_EQ (d.bytes[100], 0x83);   // universe 3
        EXPECT_EQ (d.bytes[104], 0x82);   // sub-net 2
    }

    // The board's new values come back into the page once the reload has run.
    ASSERT_TRUE (qktest::pumpUntil ([&] { return boardQueueEmpty() && p.univPerPortTxt->getText() == "3"; }, 10000));
    // These values come from the reload after the last setting, which shows that the board applied
    // each one.
    EXPECT_EQ (p.netMaskAdrTxt->getText(), "255.255.0.0");
    EXPECT_EQ (p.devModelCmb->getSelectedItemIndex(), 3);
    EXPECT_EQ (p.spiClockSpeedSld->getValue(), 700.0);
    EXPECT_FALSE (p.rgbAlignedUnivTgl->getToggleState());
    // The only dialog in the run is the record confirmation, answered by the scripted default.
    EXPECT_TRUE (dialogs.shown.size() == 1 && dialogs.shown[0].title == "Show Record");
}

TEST_F (ZDaxPageOnTheWire, AFirmwareUpdateFromThePageFlashesTheBoardWithTheProgressWindow)
{
    // The progress window is a real window, so the test is skipped without a display.
    if (Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";

    // 0x2000 bytes, written as 512 S1 records of 16.
    const Bytes image = counting (0x2000);
    auto file = home.getFile().getChildFile ("zdax.mot");
    ASSERT_TRUE (file.replaceWithText (sRecordFile (image)));
    ASSERT_TRUE (qktest::pumpUntil ([this] { return boardQueueEmpty(); }, 10000));

    dialogs.fileAnswers = { file };
    click (*zdax->firmwareUpDateBtn);
    ASSERT_EQ (dialogs.count ("open"), 1);
    ASSERT_NE (appDB->firmwares->getFirmwareForDevModel ("ZDax"), nullptr);

    bool windowSeen = false;
    // Passes once the progress window with this title has been seen and has closed, and the
    // board's queue is empty.
    ASSERT_TRUE (qktest::pumpUntil ([&]
    {
        if (auto* w = mc->getProgressWindow(); w != nullptr && w->title == "Z-Dax Firmware Update")
            windowSeen = true;
        return windowSeen && mc->getProgressWindow() == nullptr && boardQueueEmpty();
    }, 30000));
    EXPECT_EQ (appDB->com->getFirmwareUpdateState(), (int) fwIdle);

    // The simulated board's bootloader must have validated an image of the same size, flashed byte
    // for byte, with no rejected frames.
    peer->withBoard ([&] (SimZDaxBoard& b)
    {
        EXPECT_TRUE (b.boot.validated);
        EXPECT_EQ (b.boot.imageSize, image.size());
        EXPECT_TRUE (Bytes (b.boot.flash.begin(), b.boot.flash.begin() + (std::ptrdiff_t) image.size()) == image)
            << "the board's flash differs from the image";
        EXPECT_EQ (b.boot.badFrames, 0);
    });
    EXPECT_EQ (dialogs.count ("tell"), 0);
}

//==============================================================================
// A reload of the page while the user types in one of its fields: the typing stays, the
// other fields show the board's new values, and what the user then sends reaches the board.

TEST_F (ZDaxPageOnTheWire, AReloadWhileAFieldIsTypedInKeepsTheTypingAndTheValueReachesTheBoard)
{
    if (Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";

    ASSERT_TRUE (showOnScreen());
    auto& p = *zdax;

    // The slider's text box is its Label child, or null if it has none.
    auto valueBox = [] (Slider& s) -> Label*
    {
        for (auto* child : s.getChildren())
            if (auto* l = dynamic_cast<Label*> (child))
                return l;
        return nullptr;
    };

    struct Case
    {
        const char* name;
        std::array<uint8, 4> newMask;                    // what the reload brings, seen in another field
        uint8 newSpi;
        std::function<void()> startTyping;               // the first keys
        std::function<bool()> stillTyped;                // the field holds them, still open
        std::function<void()> finishAndSend;             // the rest, then the user's own way to send
        const char* bytes;
    };
    // Each case types while a refresh is under way. The reload brings a new mask, which shows in
    // the untouched netmask field, and a new clock, and the typed text must survive it. For
    // universes per port, select-all then "7" then "5" makes 75 = 0x4B; the SPI box commits "900"
    // as 9.
    const Case cases[] = {
        { "universes per port",
          { 255, 255, 240, 0 }, 40,
          [&] { p.univPerPortTxt->grabKeyboardFocus(); p.univPerPortTxt->selectAll(); p.univPerPortTxt->insertTextAtCaret ("7"); },
          [&] { return p.univPerPortTxt->hasKeyboardFocus (true) && p.univPerPortTxt->getText() == "7"; },
          [&] { p.univPerPortTxt->insertTextAtCaret ("5"); click (*p.universePerPortBtn); },
          "00 03 D2 05 4B" },
        { "SPI clock value box",
          { 255, 255, 248, 0 }, 12,
          [&] { auto* box = valueBox (*p.spiClockSpeedSld); box->showEditor(); box->getCurrentTextEditor()->setText ("9", false); },
          [&] { auto* box = valueBox (*p.spiClockSpeedSld);
                return box->isBeingEdited() && box->getCurrentTextEditor()->getText() == "9"; },
          [&] { auto* box = valueBox (*p.spiClockSpeedSld);
                box->getCurrentTextEditor()->setText ("900", false);
                box->getCurrentTextEditor()->keyPressed (KeyPress (KeyPress::returnKey));
                settleMessages(); },
          "00 03 D2 07 09" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NE (valueBox (*p.spiClockSpeedSld), nullptr);
        ASSERT_TRUE (qktest::pumpUntil ([this] { return boardQueueEmpty(); }, 10000));
        // The board's state is changed at the simulated end, so the refresh has to read it over
        // the wire.
        peer->withBoard ([&] (SimZDaxBoard& b) { b.state.netMask = c.newMask; b.state.spiClockSpeed = c.newSpi; });
        const String mask = String (c.newMask[0]) + "." + String (c.newMask[1]) + "." + String (c.newMask[2]) + "." + String (c.newMask[3]);

        // Refresh reads the board and reloads the page; the user types meanwhile.
        click (*p.refreshBtn);
        c.startTyping();
        ASSERT_TRUE (qktest::pumpUntil ([&] { return boardQueueEmpty() && p.netMaskAdrTxt->getText() == mask; }, 10000))
            << "the reload did not come";
        ASSERT_TRUE (c.stillTyped()) << "the reload replaced what was typed";

        peer->clearReceived();
        c.finishAndSend();
        const Bytes expected = hexBytes (c.bytes);
        ASSERT_TRUE (qktest::pumpUntil ([&]
        {
            for (auto& d : peer->received (4150))
                if (d.bytes == expected)
                    return true;
            return false;
        }, 5000)) << "not received: " << c.bytes;

        // Once the user has left the field, reloads show the board's values there again.
        p.refreshBtn->grabKeyboardFocus();
        ASSERT_TRUE (qktest::pumpUntil ([this] { return boardQueueEmpty(); }, 10000));
        peer->withBoard ([] (SimZDaxBoard& b) { b.state.universesPerPort = 6; b.state.spiClockSpeed = 31; });
        click (*p.refreshBtn);
        ASSERT_TRUE (qktest::pumpUntil ([&]
        {
            return boardQueueEmpty() && p.univPerPortTxt->getText() == "6" && p.spiClockSpeedSld->getValue() == 3100.0;
        }, 10000));
    }
}

//==============================================================================
// The page's timer reads the board's universes per port, which the board endpoint's receive
// thread writes whenever a status reply comes in: under the board's lock on both sides (the
// test command runs this family under ThreadSanitizer too).

TEST_F (ZDaxPageTest, TheTimerReadsTheUniversesPerPortThatStatusRepliesWriteMeanwhile)
{
    // The page's own 40 ms timer runs; nothing else on this thread touches the board's status.
    board->dmxEngaged = true;
    appDB->selectedInterface = 0;
    auto marked = [this]
    {
        int n = 0;
        const ScopedLock ul (board->outputUniverses.getLock());
        for (auto* u : board->outputUniverses)
            n += u->dirty ? 1 : 0;
        return n;
    };
    auto clearMarks = [this]
    {
        const ScopedLock ul (board->outputUniverses.getLock());
        for (auto* u : board->outputUniverses)
            u->dirty = false;
    };
    const int universes = [this] { const ScopedLock ul (board->outputUniverses.getLock()); return board->outputUniverses.size(); }();

    for (int perPort : { 1, 3, 5, 4, 1, 6, 2, 7 })
    {
        SCOPED_TRACE (perPort);
        peer->withBoard ([&] (SimZDaxBoard& b) { b.state.universesPerPort = (uint8) perPort; });
        appDB->com->addNodeStatusReqToTXQueue (board);
        // Seen only through what the timer marks: the test itself never reads the field.
        clearMarks();
        ASSERT_TRUE (qktest::pumpUntil ([&]
        {
            clearMarks();
            qktest::pumpMessages (50);
            return marked() == jmin (4 * perPort, universes);
        }, 10000));
    }
    board->dmxEngaged = false;
}

//==============================================================================
// An edit in one of the board fields, from the user's first key: reloads meanwhile are held,
// also while the window is in the background, Escape shows the board's latest value, UpDate
// sends what was typed, and showing another board ends the edit with nothing typed kept.

TEST_F (ZDaxPageOnTheWire, AnEditInABoardFieldHoldsReloadsUntilItEndsAndStaysWithItsBoard)
{
    if (Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";

    ASSERT_TRUE (showOnScreen());
    auto& p = *zdax;
    // Key presses handed to the window's peer reach the focused component as keyboard input would.
    auto& window = *mc->getPeer();

    // A second board on the same link, answered by the same simulated board, which records
    // what is sent to each address (and ignores settings that carry another MAC address).
    const String otherAddress ("198.18.73.3");
    const std::array<uint8, 6> macA { 0x02, 0x5A, 0x44, 0x41, 0x58, 0x01 }, macB { 0x02, 0x5A, 0x44, 0x41, 0x58, 0x02 };
    // The second address is added to the peer's interface, so one simulated board answers on both
    // addresses.
    ASSERT_EQ (net->runInPeer ("ip addr add " + otherAddress + "/24 dev qkb73"), 0);
    auto* boardB = dynamic_cast<QKZDaxRDMInterface*> (appDB->rdmInterfaces->udZDaxInterface (otherAddress, MACAddress (macB.data()), 1));
    ASSERT_NE (boardB, nullptr);
    // It must be row 1 of the table for showRow (1, ...) to select it.
    ASSERT_EQ (appDB->rdmInterfaces->getInterfaceAtIndex (1), boardB);
    boardB->functionHandler = std::make_unique<QKFunctionHandler>();
    // With an executor, boardB's queue runs and sends.
    boardB->functionHandler->executor = mc->makeExecutor();

    // What a click on a row of the interfaces table queues.
    auto showRow = [&] (int row, QKZDaxRDMInterface* shown)
    {
        // Inserted first on the main queue, then awaited until the page shows that interface and
        // the main queue has run.
        appDB->functionHandler->queue.insert (0, QKFunction::fromString ("SELECT_RDM_INTFCE,RDM_DEVICES_TABLE_REFRESH:" + String (row)));
        return qktest::pumpUntil ([&] { return p.shownInterface == shown && appDB->functionHandler->queue.isEmpty(); }, 5000);
    };
    // A click into a window: X hands the focus over in its own time, so the grab is tried again.
    auto focusOn = [] (Component& c)
    {
        // Retries the grab until the component has the focus, for up to five seconds.
        return qktest::pumpUntil ([&]
        {
            if (! c.hasKeyboardFocus (false))
                c.grabKeyboardFocus();
            return c.hasKeyboardFocus (false);
        }, 5000);
    };
    auto typeKeys = [&] (const String& text)
    {
        for (auto ch : text)
            window.handleKeyPress (KeyPress ((int) ch, ModifierKeys(), ch));
    };
    // The board's SPI clock, set anew for every reload, shows that the reload has reached the page.
    uint8 spi = 10;
    auto reload = [&]
    {
        // A new clock for every reload lets the pump tell when the reload's values have reached
        // the page.
        ++spi;
        peer->withBoard ([&] (SimZDaxBoard& b) { b.state.spiClockSpeed = spi; });
        click (*p.refreshBtn);
        return qktest::pumpUntil ([&] { return boardQueueEmpty() && p.spiClockSpeedSld->getValue() == spi * 100.0; }, 10000);
    };

    using Mac = std::array<uint8, 6>;
    struct Field
    {
        const char* name;
        TextEditor& editor;
        Button& upDate;
        std::function<void (SimZDaxBoard::State&, const String&)> setAtBoard;
        std::function<void (QKZDaxRDMInterface&, const String&)> setOnRecord;
        std::function<Bytes (const String&, const Mac&)> frame;   // the setting as the board receives it
        // start is loaded first, atBoard is set at the board after typing, typed is the new text,
        // later is the board's value after the edit ends, and otherBoards is the second board's
        // record.
        String start, atBoard, typed, later, otherBoards;
    };
    auto maskBytes = [] (const String& text)
    {
        auto parts = StringArray::fromTokens (text, ".", "");
        return std::array<uint8, 4> { (uint8) parts[0].getIntValue(), (uint8) parts[1].getIntValue(),
                                      (uint8) parts[2].getIntValue(), (uint8) parts[3].getIntValue() };
    };
    const Field fields[] = {
        { "netmask", *p.netMaskAdrTxt, *p.netmaskAdrUDBtn,
          [&] (SimZDaxBoard::State& s, const String& t) { s.netMask = maskBytes (t); },
          [&] (QKZDaxRDMInterface& b, const String& t) { auto m = maskBytes (t); b.nodeNetMask = IPAddress (m[0], m[1], m[2], m[3]); },
          [&] (const String& t, const Mac& mac)
          {
              Bytes b { 0x00, 0x0B, 0xC2 };
              b.insert (b.end(), mac.begin(), mac.end());
              for (auto m : maskBytes (t))
                  b.push_back (m);
              return b;
          },
          "255.255.255.0", "255.255.240.0", "255.255.0.0", "255.255.248.0", "255.255.252.0" },
        { "universes per port", *p.univPerPortTxt, *p.universePerPortBtn,
          [] (SimZDaxBoard::State& s, const String& t) { s.universesPerPort = (uint8) t.getIntValue(); },
          [] (QKZDaxRDMInterface& b, const String& t) { b.universesPerPort = (uint8) t.getIntValue(); b.statusValid = true; },
          [] (const String& t, const Mac&) { return Bytes { 0x00, 0x03, 0xD2, 0x05, (uint8) t.getIntValue() }; },
          "2", "5", "7", "6", "9" },
    };

    enum class Then { escape, upDate, otherBoard };
    struct Case
    {
        const char* name;
        bool typeTheShownValue;     // what the reload then makes stale, else a new value
        bool inTheBackground;       // the reload comes while the user is in another window
        Then then;
    };
    // In "the stale value typed and sent", typed equals start, which the reload then makes stale,
    // and it must still be sent. "another board shown" skips the reload and switches to boardB in
    // the middle of the edit.
    const Case cases[] = {
        { "Escape after a reload", false, false, Then::escape },
        { "the stale value typed and sent", true, true, Then::upDate },
        { "a reload while the window is in the background", false, true, Then::upDate },
        { "another board shown, then UpDate", false, false, Then::otherBoard },
    };

    for (auto& f : fields)
    {
        for (auto& c : cases)
        {
            SCOPED_TRACE (String (f.name) + ": " + c.name);
            // The focus elsewhere, so that each case starts on its own whatever the last one left.
            p.refreshBtn->grabKeyboardFocus();
            ASSERT_TRUE (qktest::pumpUntil ([this] { return boardQueueEmpty(); }, 10000));
            peer->withBoard ([&] (SimZDaxBoard& b) { f.setAtBoard (b.state, f.start); });
            ASSERT_TRUE (reload());
            ASSERT_EQ (f.editor.getText(), f.start);

            // The user clicks into the field and types over its text.
            ASSERT_TRUE (focusOn (f.editor));
            // Command+A selects all, so the typing replaces the text.
            window.handleKeyPress (KeyPress ('a', ModifierKeys::commandModifier, 0));
            const String typed = c.typeTheShownValue ? f.start : f.typed;
            typeKeys (typed);
            ASSERT_EQ (f.editor.getText(), typed);
            // The board's value changes only now, so the coming reload brings atBoard while the
            // edit is open.
            peer->withBoard ([&] (SimZDaxBoard& b) { f.setAtBoard (b.state, f.atBoard); });

            Component elsewhere;
            elsewhere.setWantsKeyboardFocus (true);
            if (c.inTheBackground)
            {
                // Another window comes to the front and takes the keyboard focus.
                elsewhere.setBounds (700, 500, 200, 100);
                // A second desktop window takes the focus, so the reload arrives while the page is
                // in the background.
                elsewhere.addToDesktop (0);
                elsewhere.setVisible (true);
                ASSERT_TRUE (focusOn (elsewhere));
                ASSERT_FALSE (p.hasKeyboardFocus (true));
            }

            peer->clearReceived();
            if (c.then != Then::otherBoard)
            {
                ASSERT_TRUE (reload()) << "the reload did not come";
                EXPECT_EQ (f.editor.getText(), typed) << "the reload replaced what was typed";
            }
            if (c.inTheBackground)
            {
                elsewhere.removeFromDesktop();
                // Back in the field, the edit continues with the focus restored.
                ASSERT_TRUE (focusOn (f.editor));
            }

            auto receivedTo = [&] (const Bytes& bytes, const String& to)
            {
                for (auto& d : peer->received (4150))
                    if (d.bytes == bytes && d.to == to.toStdString())
                        return true;
                return false;
            };
            switch (c.then)
            {
                case Then::escape:
                {
                    // Escape after a held reload shows atBoard, the latest value, rather than
                    // start.
                    window.handleKeyPress (KeyPress (KeyPress::escapeKey));
                    settleMessages();
                    EXPECT_EQ (f.editor.getText(), f.atBoard) << "Escape shows the board's latest value";

                    // The edit has ended: the next reload shows the board's value there again.
                    peer->withBoard ([&] (SimZDaxBoard& b) { f.setAtBoard (b.state, f.later); });
                    ASSERT_TRUE (reload());
                    EXPECT_EQ (f.editor.getText(), f.later);
                    // None of the datagrams may be the typed setting.
                    for (auto& d : peer->received (4150))
                        EXPECT_NE (d.bytes, f.frame (typed, macA)) << "Escape sent what was typed";
                    break;
                }
                case Then::upDate:
                    click (f.upDate);
                    EXPECT_TRUE (qktest::pumpUntil ([&] { return receivedTo (f.frame (typed, macA), net->peerAddress); }, 5000))
                        << "not received: " << hex (f.frame (typed, macA));
                    break;

                case Then::otherBoard:
                {
                    {
                        const ScopedLock nl (boardB->nodeLock);
                        // boardB's record gets otherBoards, which the page must show for it.
                        f.setOnRecord (*boardB, f.otherBoards);
                    }
                    ASSERT_TRUE (showRow (1, boardB));
                    // Showing boardB ends the edit for the first board and loads boardB's value
                    // into the field.
                    EXPECT_EQ (f.editor.getText(), f.otherBoards) << "the other board's page kept what was typed";
                    click (f.upDate);
                    EXPECT_TRUE (qktest::pumpUntil ([&] { return receivedTo (f.frame (f.otherBoards, macB), otherAddress); }, 5000))
                        << "not received: " << hex (f.frame (f.otherBoards, macB));
                    for (auto& d : peer->received (4150))
                    {
                        // The typed text went to neither board.
                        EXPECT_NE (d.bytes, f.frame (typed, macA)) << "sent to " << d.to;
                        EXPECT_NE (d.bytes, f.frame (typed, macB)) << "sent to " << d.to;
                    }
                    // Waits for boardB's queue to empty before showing the first board again.
                    ASSERT_TRUE (qktest::pumpUntil ([&] { const ScopedLock ql (boardB->functionHandler->queue.getLock());
                                                          return boardB->functionHandler->queue.isEmpty(); }, 10000));
                    // The page shows the first board again for the next case.
                    ASSERT_TRUE (showRow (0, board));
                    break;
                }
            }
        }
    }
}
