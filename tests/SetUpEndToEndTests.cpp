// The SetUp page with the real 5 ms tick: two simulated USB lines with a fixture each and a
// real Art-Net node (Debian's olad) in a namespace beside the tool.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "MainComponent.h"
#include "UXAppDB.h"
#include "UXSetUp.h"
#include "UXRDMDetailComponent.h"
#include "TestSupport.h"
#include "DevicesTableProbe.h"
#include "sim/ArtNetPeerNetwork.h"
#include "sim/SimD2XXBus.h"
#include "sim/SimRdmFixture.h"

TEST (SetUpEndToEnd, FindListsBothUsbLinesAndTheNodeAndDiscoveryRunsToTheEndOnEachLine)
{
    // The test is skipped, not failed, when the olad binary is missing, because the node below
    // cannot be started without it.
    if (! File ("/usr/bin/olad").existsAsFile())
        GTEST_SKIP() << "olad (Debian package ola) is not installed";

    // ASSERT ends the test at once if the private network cannot be entered, since every socket
    // opened below depends on it.
    ASSERT_TRUE (qktest::enterPrivateNetwork());
    TemporaryFile home;
    home.getFile().createDirectory();
    // HOME points at a fresh temporary directory for as long as env lives, so the database below
    // starts from an empty home.
    qktest::ScopedEnv env ("HOME", home.getFile().getFullPathName());

    SimD2XXBus bus;
    SimD2XXInstall install (bus);
    // Each line pairs a simulated USB serial with the UID and DMX start address of the one fixture
    // behind it; the addresses are checked after discovery to show that each line read its own
    // fixture.
    struct Line { const char* serial; SimRdmUid uid; uint16 address; };
    const Line lines[] = {
        { "TLV-E2E-1", { 0x4d, 0x56, 0x00, 0x00, 0x00, 0x11 }, 17 },
        { "TLV-E2E-2", { 0x4d, 0x56, 0x00, 0x00, 0x00, 0x22 }, 301 },
    };
    // Held by unique_ptr so that each attached fixture stays at one address however the vector
    // grows.
    std::vector<std::unique_ptr<SimRdmFixture>> fixtures;
    for (auto& l : lines)
    {
        fixtures.push_back (std::make_unique<SimRdmFixture> (l.uid));
        fixtures.back()->dmxStartAddress = l.address;
        bus.plug (l.serial).attach (*fixtures.back());
    }

    PeerNetwork net (44);
    ASSERT_TRUE (net.ok()) << net.error();
    OlaNode ola (net);
    ASSERT_TRUE (ola.ok()) << ola.log();

    qktest::LogCapture log;
    // The database is made before the main component and is destroyed after it at the end. The
    // page and the list are reached through the global appDB.
    auto db = std::make_unique<AppDB>();
    auto mc = std::make_unique<MainComponent>();
    auto& page = *mc->getSetUpPage();
    auto& list = *appDB->rdmInterfaces;
    auto& table = page.getInterfacesList()->getTable();

    // Walks the list under its own lock. It is true only when every interface listed so far has a
    // function handler of its own.
    auto everyInterfaceHasAQueue = [&]
    {
        const ScopedLock sl (list.getLock());
        for (auto* intf : list)
            if (intf->functionHandler == nullptr)
                return false;
        return true;
    };

    page.getFindButton()->triggerClick();
    // Find is over when the main queue is empty and all three interfaces (two lines and the node)
    // are listed, each with its own queue. On timeout the message gives the count and the node's
    // log.
    ASSERT_TRUE (qktest::pumpUntil ([&]
    {
        return appDB->functionHandler->queue.isEmpty() && list.size() == 3 && everyInterfaceHasAQueue();
    }, 10000)) << list.size() << " interfaces\n" << ola.log();

    // One row each; the node may answer olad's own broadcast before the click, so the
    // order of the rows is not fixed.
    auto rowOf = [&] (const String& description)
    {
        for (int row = 0; row < list.size(); ++row)
            if (list.getInterfaceAtIndex (row)->getDescription() == description)
                return row;
        return -1;
    };
    // Rows are found by their description: the node by its peer address, each line by its serial.
    // rowOf gives -1 for a missing one, which the ASSERT_GE checks catch.
    const int nodeRow = rowOf (net.peerAddress);
    const int usbRows[] = { rowOf (lines[0].serial), rowOf (lines[1].serial) };
    ASSERT_GE (nodeRow, 0);
    for (int row : usbRows)
    {
        ASSERT_GE (row, 0);
        EXPECT_EQ ((int) list.getInterfaceAtIndex (row)->type, (int) RDMIntfTolvo);
    }
    EXPECT_EQ ((int) list.getInterfaceAtIndex (nodeRow)->type, (int) RDMIntfArtNet);
    // Rows 0 to 2 have a cell component in column 3 and row 3 has none, so no row was listed
    // twice.
    for (int row = 0; row < 3; ++row)
        EXPECT_NE (table.getCellComponent (3, row), nullptr) << "row " << row << " is shown";
    EXPECT_EQ (table.getCellComponent (3, 3), nullptr);
    EXPECT_TRUE (log.contains ("Added ArtNet Interface: " + net.peerAddress));
    for (auto& l : lines)
        EXPECT_TRUE (log.contains (String (l.serial) + ": Connected"));

    // RDM discovery is not in the tree yet; stand in for it with the fixtures it would find.
    for (int i = 0; i < 2; ++i)
    {
        const auto& u = lines[i].uid;
        // addDeviceIfNew takes the six UID bytes one at a time, followed by seven zero arguments.
        list.getInterfaceAtIndex (usbRows[i])->ports[0]->addDeviceIfNew (u[0], u[1], u[2], u[3], u[4], u[5],
                                                                         0, 0, 0, 0, 0, 0, 0);
    }

    // Both lines are pressed before any pumping, so their two chains are queued side by side.
    for (int row : usbRows)
    {
        auto* holder = dynamic_cast<TLBTextButtons*> (table.getCellComponent (3, row));
        ASSERT_NE (holder, nullptr);
        auto* button = holder->buttonWithName ("discovery");
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getButtonText(), "Discovery Start");
        button->triggerClick();
    }

    // Done when each line's own queue is empty and the list no longer reports RDM busy.
    auto discoveryDone = [&]
    {
        for (int row : usbRows)
            if (! list.getInterfaceAtIndex (row)->functionHandler->queue.isEmpty())
                return false;
        return ! list.isRdmBusy();
    };
    // The logged text of a discovery start. String (RDM_REFRESH_CMD) is spliced in as it stands,
    // and the row index is appended after the colon.
    const String startChain = "SELECT_RDM_INTFCE,DISCOVERY_RDM_DEVICES,DISCOVERY_RDM_DEVICES_W," + String (RDM_REFRESH_CMD)
                            + "DISCOVERY_END,RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:";
    ASSERT_TRUE (qktest::pumpUntil ([&] { return log.contains (startChain + String (usbRows[0]))
                                              && log.contains (startChain + String (usbRows[1])); }, 5000));
    ASSERT_TRUE (qktest::pumpUntil (discoveryDone, 30000));

    // Each line's chain read its own fixture over the line.
    for (int i = 0; i < 2; ++i)
    {
        auto* port = list.getInterfaceAtIndex (usbRows[i])->ports[0];
        // Exactly one device on port 0, with the fixture's start address, and the fixture received
        // a GET of DEVICE_INFO.
        ASSERT_EQ (port->devices.size(), 1) << lines[i].serial;
        EXPECT_EQ (port->devices[0]->dmxStartAddress, lines[i].address) << lines[i].serial;
        bool askedForDeviceInfo = false;
        for (auto& m : fixtures[(size_t) i]->received)
            askedForDeviceInfo |= m.commandClass == SimRdm::getCommand && m.pid == SimRdm::pidDeviceInfo;
        EXPECT_TRUE (askedForDeviceInfo) << lines[i].serial;

        auto* holder = dynamic_cast<TLBTextButtons*> (table.getCellComponent (3, usbRows[i]));
        ASSERT_NE (holder, nullptr);
        EXPECT_EQ (holder->buttonWithName ("discovery")->getButtonText(), "Discovery Start");
    }
    // Either line may be the selected one, because the two chains run side by side.
    EXPECT_TRUE (appDB->selectedInterface == usbRows[0] || appDB->selectedInterface == usbRows[1]);
    EXPECT_TRUE (page.getRDMDetail()->isVisible());
    // The devices table shows the selected line's fixture as the chain's last refresh read it.
    const int shownLine = appDB->selectedInterface == usbRows[0] ? 0 : 1;
    EXPECT_EQ (qktest::shownAddress (*page.getRDMDetail(), 0), String (lines[shownLine].address));
    EXPECT_EQ (page.getRDMDetail()->getDevicesList()->getNumRows(), 1);
    EXPECT_TRUE (appDB->functionHandler->queue.isEmpty());

    // Torn down in reverse order of creation: the component first, then the database.
    mc.reset();
    db.reset();
}
