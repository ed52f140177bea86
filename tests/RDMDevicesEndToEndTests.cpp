// The RDM devices page with the real 5 ms tick of the main component: a simulated USB line
// with fixtures, found and discovered from the SetUp page, then worked on from the table.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "MainComponent.h"
#include "QuarvelApplication.h"
#include "UXAppDB.h"
#include "UXRDMAutoPatch.h"
#include "UXRDMDetailComponent.h"
#include "UXSetUp.h"
#include "DevicesTableProbe.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "sim/SimD2XXBus.h"
#include "sim/SimRdmLine.h"

#include <cstdlib>

namespace
{
    // Mervane UIDs that part early in the search, so that discovery takes a few branches only.
    SimRdmUid uidOf (int i) { return { 0x4d, 0x56, (uint8_t) (0x20 * i + 0x11), 0x00, 0x10, (uint8_t) (i + 1) }; }

    // A private network, a fresh home, one simulated Tolvo line with the given fixtures,
    // the database and the main component (in a window when asked), found and discovered
    // through the SetUp page's own buttons.
    class DevicesRig
    {
    public:
        explicit DevicesRig (int fixtureCount, bool inWindow = false)
            : netOk (qktest::enterPrivateNetwork())
        {
            home.getFile().createDirectory();
            env = std::make_unique<qktest::ScopedEnv> ("HOME", home.getFile().getFullPathName());
            install = std::make_unique<SimD2XXInstall> (bus);
            const uint16_t footprints[] = { 4, 8, 2, 6, 3, 12, 1, 5 };
            for (int i = 0; i < fixtureCount; ++i)
            {
                auto& f = line.add (uidOf (i));
                f.dmxFootprint = footprints[i % 8];
                f.dmxStartAddress = (uint16_t) (100 + 20 * i);
                f.modelDescription = i % 2 == 0 ? "MV Spot 200" : "MV Wash 120";
                f.deviceModelId = (uint16_t) (0x0200 + i % 2);
                f.softwareVersionId = 0x01020304;
                f.setupValues = { 10, 20, 30, 40, 50, 60, 70 };
                f.personalities = { { f.dmxFootprint, "Std" }, { 1, "Dim" } };
                f.personalityCount = 2;
                f.sensorCount = 1;
                f.sensorPresent = (int16_t) (31 + i);
                f.mcuDeviceId = 0x1234;
            }
            bus.plug ("TLV-PAGE-1").attach (line);
            if (! netOk)
                return;

            db = std::make_unique<AppDB>();
            if (inWindow)
            {
                window = std::make_unique<QuarvelApplication::MainWindow> ("MerVane Quarvel Tool");
                mc = dynamic_cast<MainComponent*> (window->getContentComponent());
            }
            else
            {
                ownMc = std::make_unique<MainComponent>();
                mc = ownMc.get();
            }
        }

        ~DevicesRig()
        {
            window.reset();
            ownMc.reset();
            db.reset();
            install.reset();
            home.getFile().deleteRecursively();
        }

        ::testing::AssertionResult ready() const { return netOk; }

        UXSetUp& setUp() { return *mc->getSetUpPage(); }
        UXRDMDetailComponent& page() { return *setUp().getRDMDetail(); }
        TableListBox& table() { return page().getDevicesList()->getTable(); }
        QKRDMInterface* intf() { return appDB->rdmInterfaces->getInterfaceAtIndex (0); }

        bool idle()
        {
            auto* i = intf();
            return i != nullptr && i->functionHandler != nullptr && i->functionHandler->queue.isEmpty()
                && ! i->isRdmBusy() && appDB->functionHandler->queue.isEmpty();
        }

        // Find through its button, then the discovery button of row 0.
        ::testing::AssertionResult findAndStartDiscovery()
        {
            setUp().getFindButton()->triggerClick();
            if (! qktest::pumpUntil ([this] { return intf() != nullptr && intf()->functionHandler != nullptr
                                                 && appDB->functionHandler->queue.isEmpty(); }, 10000))
                return ::testing::AssertionFailure() << "Find did not end";

            auto* holder = dynamic_cast<TLBTextButtons*> (setUp().getInterfacesList()->getTable().getCellComponent (3, 0));
            if (holder == nullptr || holder->buttonWithName ("discovery") == nullptr)
                return ::testing::AssertionFailure() << "no discovery button";
            holder->buttonWithName ("discovery")->triggerClick();
            return ::testing::AssertionSuccess();
        }

        // Find, then discovery on row 0, each through its button; then the table sorted by UID.
        ::testing::AssertionResult findAndDiscover (int expected)
        {
            if (auto started = findAndStartDiscovery(); ! started)
                return started;
            if (! qktest::pumpUntil ([this] { return ! intf()->functionHandler->queue.isEmpty(); }, 5000)
                || ! qktest::pumpUntil ([this] { return idle(); }, 120000))
                return ::testing::AssertionFailure() << "discovery did not end";
            if (page().getDevicesList()->getNumRows() != expected)
                return ::testing::AssertionFailure() << page().getDevicesList()->getNumRows() << " rows";

            table().getHeader().setSortColumnId (2, true);
            qktest::pumpMessages (50);
            // Painted once, as on screen: the table adds its setup-parameter columns then.
            (void) table().createComponentSnapshot (table().getLocalBounds());
            qktest::pumpMessages (50);
            return ::testing::AssertionSuccess();
        }

        void click (Button& b)
        {
            b.triggerClick();
            qktest::pumpMessages (30);
        }

        Label* cellLabel (int column, int row) { return dynamic_cast<Label*> (table().getCellComponent (column, row)); }

        // Types into a label cell and ends the edit, with no message between (as fast as can be).
        void typeNow (int column, int row, const String& text)
        {
            auto* label = cellLabel (column, row);
            ASSERT_NE (label, nullptr);
            label->showEditor();
            ASSERT_NE (label->getCurrentTextEditor(), nullptr);
            label->getCurrentTextEditor()->setText (text, false);
            label->hideEditor (false);
        }

        SimRdmFixture& fixture (int i) { return *line.fixtures[(size_t) i]; }

        // The start addresses the fixture was told, in order.
        std::vector<int> addressSets (int i)
        {
            std::vector<int> out;
            for (auto& m : fixture (i).received)
                if (m.commandClass == SimRdm::setCommand && m.pid == SimRdm::pidDmxStartAddress && m.data.size() == 2)
                    out.push_back ((m.data[0] << 8) | m.data[1]);
            return out;
        }

        qktest::LogCapture log;
        SimRdmLine line;
        SimD2XXBus bus;

    private:
        ::testing::AssertionResult netOk;
        TemporaryFile home;
        std::unique_ptr<qktest::ScopedEnv> env;
        std::unique_ptr<SimD2XXInstall> install;
        std::unique_ptr<AppDB> db;
        std::unique_ptr<MainComponent> ownMc;
        std::unique_ptr<QuarvelApplication::MainWindow> window;

    public:
        MainComponent* mc = nullptr;
    };
}

TEST (RDMDevicesEndToEnd, EditsIdentifyAndAutoPatchReachTheFixturesThroughThePass)
{
    DevicesRig rig (3);
    ASSERT_TRUE (rig.ready());
    qktest::ScriptedDialogs dialogs;
    QKScopedDialogs scoped (dialogs);
    ASSERT_TRUE (rig.findAndDiscover (3));

    // Every fixture is listed with what it reported.
    for (int i = 0; i < 3; ++i)
    {
        auto* d = appDB->getSelectedIntfceDeviceAtIndex (i);
        ASSERT_NE (d, nullptr);
        EXPECT_EQ (d->getUidString(), qkUidString (rig.fixture (i).uid.data(), 0));
        EXPECT_EQ (qktest::shownAddress (rig.page(), i), String (100 + 20 * i));
        EXPECT_EQ (d->modelDescription, i % 2 == 0 ? "MV Spot 200" : "MV Wash 120");
        EXPECT_EQ (d->setupPars.size(), 7);
    }
    ASSERT_NE (rig.cellLabel (32, 2), nullptr) << "the parameter columns are there";
    EXPECT_EQ (rig.cellLabel (32, 2)->getText(), "70");

    // One edit: the fixture takes it, and the table shows it after a refresh.
    rig.typeNow (3, 0, "77");
    ASSERT_TRUE (qktest::pumpUntil ([&] { return rig.fixture (0).dmxStartAddress == 77 && rig.idle(); }, 10000));
    // The record forgets it, so only a read from the fixture can show it again.
    appDB->getSelectedIntfceDeviceAtIndex (0)->dmxStartAddress = 1;
    rig.page().rdmDevicesListRefresh();
    ASSERT_EQ (qktest::shownAddress (rig.page(), 0), "1");
    rig.click (*rig.page().getRefreshButton());
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! rig.intf()->functionHandler->queue.isEmpty(); }, 2000));
    ASSERT_TRUE (qktest::pumpUntil ([&] { return rig.idle(); }, 20000));
    EXPECT_EQ (qktest::shownAddress (rig.page(), 0), "77");

    // Three edits typed at once all arrive, in order; a bad one in between sends nothing.
    rig.typeNow (3, 1, "11");
    rig.typeNow (3, 1, "600");
    rig.typeNow (3, 1, "22");
    rig.typeNow (3, 1, "33");
    rig.typeNow (28, 2, "99");
    ASSERT_TRUE (qktest::pumpUntil ([&] { return rig.fixture (1).dmxStartAddress == 33 && rig.idle()
                                               && rig.fixture (2).setupValues[2] == 99; }, 20000));
    EXPECT_EQ (rig.addressSets (1), std::vector<int> ({ 11, 22, 33 }));
    EXPECT_EQ (dialogs.count ("tell"), 1);

    // Identify on, then off, from the row's buttons.
    auto* identify = dynamic_cast<TLBTextButtons*> (rig.table().getCellComponent (4, 2));
    ASSERT_NE (identify, nullptr);
    rig.click (*identify->buttonWithName ("onBtn"));
    ASSERT_TRUE (qktest::pumpUntil ([&] { return rig.fixture (2).identify && rig.idle(); }, 10000));
    identify = dynamic_cast<TLBTextButtons*> (rig.table().getCellComponent (4, 2));
    rig.click (*identify->buttonWithName ("offBtn"));
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! rig.fixture (2).identify && rig.idle(); }, 10000));
    EXPECT_EQ (rig.table().getSelectedRow(), 2);

    // Auto-patch of the three, footprints 4, 8 and 2, from address 1.
    rig.table().selectRow (0);
    rig.click (*rig.page().getAutoPatchButton());
    auto* content = rig.page().getAutoPatch();
    ASSERT_NE (content, nullptr);
    content->getStartSlider()->setValue (1);
    content->getCountSlider()->setValue (3);
    rig.click (*content->getPatchButton());
    ASSERT_TRUE (qktest::pumpUntil ([&] { return rig.fixture (2).dmxStartAddress == 13 && rig.idle(); }, 20000));
    EXPECT_EQ (rig.fixture (0).dmxStartAddress, 1);
    EXPECT_EQ (rig.fixture (1).dmxStartAddress, 5);
    const int patched[] = { 1, 5, 13 };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (qktest::shownAddress (rig.page(), i), String (patched[i])) << i;
}

TEST (RDMDevicesEndToEnd, FirmwareUpdateOfTwoTickedFixturesRunsToTheEnd)
{
    DevicesRig rig (3);
    ASSERT_TRUE (rig.ready());
    qktest::ScriptedDialogs dialogs;
    QKScopedDialogs scoped (dialogs);
    ASSERT_TRUE (rig.findAndDiscover (3));

    // Tick rows 0 and 2 with their tick boxes (the Spots).
    for (int row : { 0, 2 })
    {
        auto* tick = dynamic_cast<Button*> (rig.table().getCellComponent (99, row));
        ASSERT_NE (tick, nullptr);
        rig.click (*tick);
    }
    dialogs.fileAnswers = { File (QUARVEL_TEST_DATA).getChildFile ("fw_sections.fm8") };
    rig.click (*rig.page().getFirmwareButton());
    ASSERT_EQ (dialogs.count ("open"), 1);
    EXPECT_EQ (dialogs.shown[1].title, "Select firware file for MV Spot 200");

    bool windowSeen = false;
    ASSERT_TRUE (qktest::pumpUntil ([&]
    {
        windowSeen |= rig.mc->getProgressWindow() != nullptr;
        return rig.fixture (0).applicationStarts == 1 && rig.fixture (2).applicationStarts == 1 && rig.idle();
    }, 60000));
    EXPECT_TRUE (windowSeen);
    EXPECT_EQ (rig.mc->getProgressWindow(), nullptr);

    const std::vector<uint8_t> programmed { 0xaa, 0xbb, 0xcc };
    for (int i : { 0, 2 })
    {
        EXPECT_FALSE (rig.fixture (i).inBootloader) << i;
        EXPECT_EQ (std::vector<uint8_t> (rig.fixture (i).flash.begin(), rig.fixture (i).flash.begin() + 3), programmed) << i;
    }
    EXPECT_EQ (rig.fixture (1).applicationStarts, 0);
    EXPECT_TRUE (rig.fixture (1).bootFrames.empty());
    EXPECT_EQ (dialogs.count ("tell"), 0);
    EXPECT_TRUE (rig.log.contains ("RDM_DEVICES_FW_UD:"));
}

// The SetUp tab in a real window with a line of eight fixtures. With QUARVEL_SCREENSHOT set
// to a file name, the screen is saved there (tools/screenshot.sh --devices runs it).
TEST (RDMDevicesScreen, EightSimulatedFixturesOnTheSetUpTab)
{
    DevicesRig rig (8, true);
    ASSERT_TRUE (rig.ready());
    ASSERT_TRUE (rig.findAndDiscover (8));
    rig.setUp().getInterfacesList()->getTable().selectRow (0);
    rig.table().selectRow (2);
    EXPECT_TRUE (rig.page().isShowing());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (appDB->getSelectedIntfceDeviceAtIndex (i)->dmxStartAddress, 100 + 20 * i) << i;

    EXPECT_TRUE (qktest::saveScreenIfAsked (*rig.mc->getTopLevelComponent()));
}

//==============================================================================
// Typing in a cell while the dispatcher waits for the line and refreshes the table every
// 100 ms: what is typed stays in the open editor, and once committed it reaches the fixture.

namespace
{
    // Calls fn once, when the component it listens to first grows from no height: for the
    // table's content, when the first device row is counted.
    struct FirstRows : ComponentListener
    {
        explicit FirstRows (std::function<void()> f) : fn (std::move (f)) {}

        void componentMovedOrResized (Component& c, bool, bool wasResized) override
        {
            if (! fired && wasResized && c.getHeight() > 0)
            {
                fired = true;
                fn();
            }
        }

        std::function<void()> fn;
        bool fired = false;
    };

    // The line holds every frame back while bytes are said to wait in its transmit queue.
    void holdLine (DevicesRig& rig, bool hold)
    {
        rig.bus.find ("TLV-PAGE-1")->setTxQueueBytes (hold ? 1u : 0u);
    }

    // Waits for n refreshes of the table: each time the device's tick changes in the record
    // only, and the row's tick box shows it once the table was refreshed.
    ::testing::AssertionResult refreshesSeen (DevicesRig& rig, int n, int row)
    {
        for (int k = 0; k < n; ++k)
        {
            auto* d = appDB->getSelectedIntfceDeviceAtIndex (row);
            if (d == nullptr)
                return ::testing::AssertionFailure() << "no device at row " << row;
            d->selected = ! d->selected;
            const bool want = d->selected;
            if (! qktest::pumpUntil ([&]
                {
                    auto* tick = dynamic_cast<Button*> (rig.table().getCellComponent (99, row));
                    return tick != nullptr && tick->getToggleState() == want;
                }, 30000))
                return ::testing::AssertionFailure() << "refresh " << k + 1 << " did not come";
        }
        return ::testing::AssertionSuccess();
    }

    // The user opens a label cell's editor and starts typing; null when no editor opens.
    Label* startTyping (DevicesRig& rig, int column, int row, const String& text)
    {
        auto* label = rig.cellLabel (column, row);
        if (label == nullptr)
            return nullptr;
        label->showEditor();
        if (label->getCurrentTextEditor() == nullptr)
            return nullptr;
        label->getCurrentTextEditor()->setText (text, false);
        return label;
    }

    // An address set at the fixture is read by the page's Refresh while the label in row 1's
    // address cell stays open.
    ::testing::AssertionResult sweepReads (DevicesRig& rig, int target, int address, Label& label)
    {
        auto* device = appDB->getSelectedIntfceDeviceAtIndex (1);
        if (device == nullptr)
            return ::testing::AssertionFailure() << "no device in row 1";
        rig.fixture (target).dmxStartAddress = (uint16_t) address;
        rig.click (*rig.page().getRefreshButton());
        if (! qktest::pumpUntil ([&] { return device->dmxStartAddress == address && rig.idle(); }, 60000))
            return ::testing::AssertionFailure() << "the sweep did not read the new address";
        if (rig.cellLabel (3, 1) != &label)
            return ::testing::AssertionFailure() << "the cell shows another label";
        if (! label.isBeingEdited())
            return ::testing::AssertionFailure() << "a refresh closed the editor";
        return ::testing::AssertionSuccess();
    }

    // The user presses return in the editor of a label cell.
    ::testing::AssertionResult commit (Label& label)
    {
        if (auto* editor = label.getCurrentTextEditor())
            editor->keyPressed (KeyPress (KeyPress::returnKey));
        if (! qktest::pumpUntil ([&] { return ! label.isBeingEdited(); }, 5000))
            return ::testing::AssertionFailure() << "the editor stays open";
        return ::testing::AssertionSuccess();
    }

    int fixtureIndexOf (DevicesRig& rig, const QKRDMDevice& device)
    {
        for (size_t i = 0; i < rig.line.fixtures.size(); ++i)
            if (qkUidString (rig.line.fixtures[i]->uid.data(), 0) == device.getUidString())
                return (int) i;
        return -1;
    }

    // Row 1 shows fixture 2 at its first address; target is its index on the line.
    ::testing::AssertionResult secondRowIsFixture2 (DevicesRig& rig, int& target)
    {
        auto* device = appDB->getSelectedIntfceDeviceAtIndex (1);
        if (device == nullptr)
            return ::testing::AssertionFailure() << "no device in row 1";
        target = fixtureIndexOf (rig, *device);
        if (target < 0)
            return ::testing::AssertionFailure() << "row 1 shows no fixture of the line";
        if (device->dmxStartAddress != 120)
            return ::testing::AssertionFailure() << "row 1 shows address " << (int) device->dmxStartAddress;
        return ::testing::AssertionSuccess();
    }
}

TEST (RDMDevicesEndToEnd, AnAddressTypedDuringASweepSurvivesItsRefreshesAndReachesTheFixture)
{
    DevicesRig rig (3);
    ASSERT_TRUE (rig.ready());
    qktest::ScriptedDialogs dialogs;
    QKScopedDialogs scoped (dialogs);

    // From the moment the sweep's first device is listed, the line holds its frames back:
    // every later step of the sweep waits for it, refreshing the table meanwhile.
    ASSERT_TRUE (rig.findAndStartDiscovery());
    FirstRows hold ([&] { holdLine (rig, true); });
    auto* content = rig.table().getViewport()->getViewedComponent();
    content->addComponentListener (&hold);
    ASSERT_TRUE (qktest::pumpUntil ([&] { return hold.fired; }, 60000));
    content->removeComponentListener (&hold);
    ASSERT_FALSE (rig.idle());

    auto* device = appDB->getSelectedIntfceDeviceAtIndex (0);
    ASSERT_NE (device, nullptr);
    const int target = fixtureIndexOf (rig, *device);
    ASSERT_GE (target, 0);

    auto* label = startTyping (rig, 3, 0, "4");
    ASSERT_NE (label, nullptr);

    ASSERT_TRUE (refreshesSeen (rig, 3, 0));
    ASSERT_EQ (rig.cellLabel (3, 0), label);
    ASSERT_TRUE (label->isBeingEdited()) << "a refresh closed the editor";
    EXPECT_EQ (label->getCurrentTextEditor()->getText(), "4");

    label->getCurrentTextEditor()->setText ("42", false);
    ASSERT_TRUE (commit (*label));
    holdLine (rig, false);

    ASSERT_TRUE (qktest::pumpUntil ([&] { return rig.fixture (target).dmxStartAddress == 42 && rig.idle(); }, 60000));
    EXPECT_EQ (rig.addressSets (target), std::vector<int> ({ 42 }));
    EXPECT_EQ (dialogs.count ("tell"), 0);
}

TEST (RDMDevicesEndToEnd, AnEditTypedWhileEarlierEditsWaitSurvivesTheirRefreshesAndReachesTheFixture)
{
    DevicesRig rig (3);
    ASSERT_TRUE (rig.ready());
    qktest::ScriptedDialogs dialogs;
    QKScopedDialogs scoped (dialogs);
    ASSERT_TRUE (rig.findAndDiscover (3));

    // Two edits, each waiting for its own request, which the line holds back.
    holdLine (rig, true);
    rig.typeNow (3, 0, "55");
    rig.typeNow (28, 1, "9");
    ASSERT_TRUE (qktest::pumpUntil ([&] { return rig.intf()->isRdmBusy(); }, 10000));

    auto* label = startTyping (rig, 3, 2, "6");
    ASSERT_NE (label, nullptr);

    ASSERT_TRUE (refreshesSeen (rig, 3, 0));
    ASSERT_TRUE (label->isBeingEdited()) << "a refresh closed the editor";
    EXPECT_EQ (label->getCurrentTextEditor()->getText(), "6");
    EXPECT_EQ (rig.cellLabel (3, 1)->getText(), "120") << "the other cells go on showing the records";

    label->getCurrentTextEditor()->setText ("66", false);
    ASSERT_TRUE (commit (*label));
    EXPECT_TRUE (rig.log.contains ("SET_RDM_DEVICE_ADDRESS,INTERFACES_CMD_W:" + rig.page().getDevicesList()->getUIDatRow (2) + ",66"));
    holdLine (rig, false);

    ASSERT_TRUE (qktest::pumpUntil ([&] { return rig.fixture (2).dmxStartAddress == 66 && rig.idle(); }, 30000));
    EXPECT_EQ (rig.addressSets (2), std::vector<int> ({ 66 }));
}

//==============================================================================
// A Refresh sweep reads an address set at the fixture while the user types in its cell: the
// cell shows the new address when the edit ends without a commit, and what the user commits
// reaches the fixture whenever it differs from what the fixture holds.

TEST (RDMDevicesEndToEnd, AnAddressReadWhileItsCellIsTypedInShowsAfterEscapeAndTheCommitIsComparedWithIt)
{
    struct Case
    {
        const char* name;
        const char* typed;   // committed; null: escape
        int holds;           // the fixture afterwards, and what the cell shows
        std::vector<int> sets;
    };
    const Case cases[] = {
        { "escape", nullptr, 150, {} },
        { "the old address committed", "120", 120, { 120 } },
        { "the new address committed", "150", 150, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DevicesRig rig (3);
        ASSERT_TRUE (rig.ready());
        qktest::ScriptedDialogs dialogs;
        QKScopedDialogs scoped (dialogs);
        ASSERT_TRUE (rig.findAndDiscover (3));

        int target = -1;
        ASSERT_TRUE (secondRowIsFixture2 (rig, target));

        auto* label = startTyping (rig, 3, 1, "4");
        ASSERT_NE (label, nullptr);

        ASSERT_TRUE (sweepReads (rig, target, 150, *label));
        EXPECT_EQ (label->getCurrentTextEditor()->getText(), "4");

        if (c.typed != nullptr)
        {
            label->getCurrentTextEditor()->setText (c.typed, false);
            ASSERT_TRUE (commit (*label));
        }
        else
        {
            label->getCurrentTextEditor()->keyPressed (KeyPress (KeyPress::escapeKey));
            ASSERT_TRUE (qktest::pumpUntil ([&] { return ! label->isBeingEdited(); }, 5000));
        }
        EXPECT_EQ (label->getText(), String (c.holds));

        EXPECT_TRUE (qktest::pumpUntil ([&] { return rig.fixture (target).dmxStartAddress == c.holds && rig.idle(); }, 30000));
        EXPECT_EQ (rig.addressSets (target), c.sets);
        EXPECT_EQ (dialogs.count ("tell"), 0);
    }
}

// The same sweep while the cell is open with nothing typed in it: however the user leaves the
// edit, nothing goes to the fixture and the cell shows the address read; the text the cell
// opened with, typed key by key, is sent as the user's.
TEST (RDMDevicesEndToEnd, AnAddressReadWhileItsCellIsOpenWithNothingTypedSendsNothingHoweverTheEditIsLeft)
{
    using qktest::Leave;
    struct Case
    {
        const char* name;
        const char* keys;   // null: nothing typed
        Leave leave;
        int holds;          // the fixture afterwards, and what the cell shows
        std::vector<int> sets;
    };
    const Case cases[] = {
        { "nothing typed, return", nullptr, Leave::returnKey, 150, {} },
        { "nothing typed, a click elsewhere", nullptr, Leave::clickElsewhere, 150, {} },
        { "the text it opened with typed, a click elsewhere", "120", Leave::clickElsewhere, 120, { 120 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DevicesRig rig (3);
        ASSERT_TRUE (rig.ready());
        qktest::ScriptedDialogs dialogs;
        QKScopedDialogs scoped (dialogs);
        ASSERT_TRUE (rig.findAndDiscover (3));

        int target = -1;
        ASSERT_TRUE (secondRowIsFixture2 (rig, target));

        auto* label = rig.cellLabel (3, 1);
        ASSERT_NE (label, nullptr);
        label->showEditor();
        auto* editor = label->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (editor->getText(), "120");

        ASSERT_TRUE (sweepReads (rig, target, 150, *label));
        ASSERT_EQ (label->getCurrentTextEditor(), editor);

        qktest::typeKeys (*editor, c.keys);
        ASSERT_TRUE (qktest::leaveEdit (*editor, c.leave));
        ASSERT_TRUE (qktest::pumpUntil ([&] { return ! label->isBeingEdited(); }, 5000));
        EXPECT_EQ (label->getText(), String (c.holds));

        EXPECT_TRUE (qktest::pumpUntil ([&] { return rig.fixture (target).dmxStartAddress == c.holds && rig.idle(); }, 30000));
        EXPECT_EQ (rig.addressSets (target), c.sets);
        EXPECT_EQ (dialogs.count ("tell"), 0);
    }
}
