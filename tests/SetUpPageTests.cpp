// The SetUp page built headless after the database: its buttons, the interfaces table's
// clicks, cells and look, and the choice of detail page.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "UXAppDB.h"
#include "UXSetUp.h"
#include "UXRDMDetailComponent.h"
#include "UXZDaxDetailComponent.h"
#include "TestSupport.h"
#include "DevicesTableProbe.h"

namespace
{
    // The log line a Find press writes: its steps joined by commas, then a colon and the single
    // parameter, 500. Each press adds one such line, which log.count checks.
    const char* const findChain =
        "FIND_RDM_INTFCS,FIND_RDM_INTFCS_W,GET_ARTNET_INTFCS_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH,RDM_INTFCS_FCALL_UD:500";

    // The same form for a discovery start. The tests append the row index after the colon.
    const char* const discoveryStart =
        "SELECT_RDM_INTFCE,DISCOVERY_RDM_DEVICES,DISCOVERY_RDM_DEVICES_W,"
        "GET_RDM_DEVICES_INFO,INTERFACES_CMD_W,GET_DEVICE_MODEL_DESCRIPTION,INTERFACES_CMD_W,"
        "GET_DMX_PERSONALITY_DESCRIPTION,INTERFACES_CMD_W,GET_SENSOR_VALUE,INTERFACES_CMD_W,"
        "GET_MV_SD_OUTPOLARITY,INTERFACES_CMD_W,GET_MV_SETUP,INTERFACES_CMD_W,GET_MV_NODMX_MODE,INTERFACES_CMD_W,"
        "DISCOVERY_END,RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:";

    // The steps of a discovery start, in the order the string above lists them, compared with a
    // queued function's functions array.
    const Array<QKFunctionType> startSteps {
        SELECT_RDM_INTFCE, DISCOVERY_RDM_DEVICES, DISCOVERY_RDM_DEVICES_W,
        GET_RDM_DEVICES_INFO, INTERFACES_CMD_W, GET_DEVICE_MODEL_DESCRIPTION, INTERFACES_CMD_W,
        GET_DMX_PERSONALITY_DESCRIPTION, INTERFACES_CMD_W, GET_SENSOR_VALUE, INTERFACES_CMD_W,
        GET_MV_SD_OUTPOLARITY, INTERFACES_CMD_W, GET_MV_SETUP, INTERFACES_CMD_W, GET_MV_NODMX_MODE, INTERFACES_CMD_W,
        DISCOVERY_END, RDM_INTFCS_TABLE_REFRESH, RDM_DEVICES_TABLE_REFRESH
    };

    // A stop has five steps. The first and last three match those of a start, with DISCOVERY_STOP
    // in place of the discovery and read steps.
    const Array<QKFunctionType> stopSteps {
        SELECT_RDM_INTFCE, DISCOVERY_STOP, DISCOVERY_END, RDM_INTFCS_TABLE_REFRESH, RDM_DEVICES_TABLE_REFRESH
    };

    // Gives the single parameter as an int. -12345 stands for any other number of parameters, so a
    // wrong count fails the comparison and nothing out of range is read.
    int onlyIntParameter (const QKFunction& f)
    {
        return f.parameters.size() == 1 ? (int) f.parameters[0]->value : -12345;
    }

    struct SetUpPageTest : ::testing::Test
    {
        void SetUp() override
        {
            // The private network comes first. HOME is then pointed at the temporary directory
            // before AppDB is built, so the database never sees the real home.
            ASSERT_TRUE (qktest::enterPrivateNetwork());
            home.getFile().createDirectory();
            env = std::make_unique<qktest::ScopedEnv> ("HOME", home.getFile().getFullPathName());
            db = std::make_unique<AppDB>();
            // The page is built after the database, as the page reads appDB.
            page = std::make_unique<UXSetUp>();
            page->setVisible (true);
        }

        void TearDown() override
        {
            // The page is destroyed before the database it uses, and only then is the home
            // directory removed.
            page.reset();
            db.reset();
            home.getFile().deleteRecursively();
        }

        // A Tolvo line, a plain node and a board, each with a queue of its own unless told.
        void addThreeInterfaces (bool withQueues = true)
        {
            auto& list = *appDB->rdmInterfaces;
            // One interface of each kind: a Tolvo line (row 0), a plain Art-Net node (row 1) and a
            // ZDax board (row 2). The static_cast takes what udZDaxInterface returns to be a
            // QKZDaxRDMInterface.
            usb = list.udTolvoInterfaces ("TLV00042");
            node = list.udArtNetInterfaces ("198.18.7.2", MACAddress(), 1, "N", "Node", 6454, 0, false);
            board = static_cast<QKZDaxRDMInterface*> (list.udZDaxInterface ("198.18.7.3", MACAddress(), 1));
            {
                // The board's description is written under its nodeLock.
                const ScopedLock sl (board->nodeLock);
                board->description = "ZDax 8 Lobby";
            }
            // With false, every interface keeps a null functionHandler, which
            // ARowWithoutItsOwnQueueQueuesNothing relies on.
            if (withQueues)
                for (auto* intf : list)
                    intf->functionHandler = std::make_unique<QKFunctionHandler>();
            // Without this refresh the table would not show the three new rows.
            page->rdmInterfacesListRefresh();
        }

        TableListBox& table() { return page->getInterfacesList()->getTable(); }

        TLBTextButton* discoveryButton (int row)
        {
            // Null when row's column 3 has no TLBTextButtons holder, for example on a row past the
            // end.
            auto* holder = dynamic_cast<TLBTextButtons*> (table().getCellComponent (3, row));
            return holder != nullptr ? holder->buttonWithName ("discovery") : nullptr;
        }

        void press (int row)
        {
            auto* button = discoveryButton (row);
            ASSERT_NE (button, nullptr);
            button->triggerClick();
            // Runs whatever the click posted, so the queues are complete before the caller checks
            // them. It fails if the posted messages could not be handled.
            ASSERT_TRUE (qktest::handlePostedMessages());
        }

        // A press and release of the left button at a point of the page, delivered to
        // whatever component the mouse would hit there.
        void clickAt (Point<int> pagePoint)
        {
            // getComponentAt returns the deepest visible child at the point. The events are then
            // delivered straight to it, not through the desktop, as a single left click with the
            // same time for press and release.
            auto* target = page->getComponentAt (pagePoint);
            ASSERT_NE (target, nullptr);
            const auto at = target->getLocalPoint (page.get(), pagePoint).toFloat();
            const auto now = Time::getCurrentTime();
            const MouseEvent down (Desktop::getInstance().getMainMouseSource(), at, ModifierKeys::leftButtonModifier,
                                   MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                   target, target, now, at, now, 1, false);
            target->mouseDown (down);
            const MouseEvent up (Desktop::getInstance().getMainMouseSource(), at, ModifierKeys::leftButtonModifier,
                                 MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 target, target, now, at, now, 1, false);
            target->mouseUp (up);
        }

        Point<int> inCell (int row, int columnId, Point<int> offset)
        {
            // true gives the cell relative to the table's own top-left. That point plus the offset
            // is then turned into page coordinates for clickAt.
            const auto cell = table().getCellPosition (columnId, row, true);
            return page->getLocalPoint (&table(), cell.getPosition() + offset);
        }

        TemporaryFile home;
        std::unique_ptr<qktest::ScopedEnv> env;
        std::unique_ptr<AppDB> db;
        std::unique_ptr<UXSetUp> page;
        QKRDMInterface* usb = nullptr;
        QKRDMInterface* node = nullptr;
        QKZDaxRDMInterface* board = nullptr;
    };
}

TEST_F (SetUpPageTest, EachFindPressAppendsTheFindChainAndLogsIt)
{
    qktest::LogCapture log;
    auto& q = *appDB->functionHandler;
    // A command queued beforehand shows that Find presses append behind it and never go in front.
    q.addFunctionFromString ("SELECT_RDM_DEVICE:1");

    for (int press = 1; press <= 2; ++press)
    {
        page->getFindButton()->triggerClick();
        // The queue holds the preloaded command plus one chain for each press handled so far.
        ASSERT_TRUE (qktest::pumpUntil ([&] { return q.queue.size() == 1 + press; }, 30000)) << press;
    }
    // Both clicks have been handled: nothing more may be queued.
    ASSERT_TRUE (qktest::handlePostedMessages());
    // Exactly three entries: the preloaded command first, then one find chain for each press.
    ASSERT_EQ (q.queue.size(), 3);
    EXPECT_EQ (q.queue[0]->getFunction(), SELECT_RDM_DEVICE);
    const Array<QKFunctionType> findSteps { FIND_RDM_INTFCS, FIND_RDM_INTFCS_W, GET_ARTNET_INTFCS_INFO, WAIT_TO,
                                            RDM_INTFCS_TABLE_REFRESH, RDM_INTFCS_FCALL_UD };
    for (int i : { 1, 2 })
    {
        EXPECT_EQ (q.queue[i]->functions, findSteps);
        // Each chain carries exactly one parameter, 500, and is marked sync.
        EXPECT_EQ (onlyIntParameter (*q.queue[i]), 500);
        EXPECT_TRUE (q.queue[i]->sync);
    }
    EXPECT_EQ (log.count (findChain), 2);
}

TEST_F (SetUpPageTest, ARowClickPutsTheSelectCommandInFrontOfTheMainQueue)
{
    addThreeInterfaces();
    auto& q = *appDB->functionHandler;
    // A find chain is queued first, so each select must land in front of it.
    q.addFunctionFromString (findChain);
    qktest::LogCapture log;

    // Beside the button in column 3 the holder takes the click.
    struct Case { int row, column; Point<int> offset; bool queued; };
    // Clicks on rows 0 to 2 in columns 1, 2 and 4. The last case lands at the corner of the
    // discovery cell, outside its button, and queues nothing.
    const Case cases[] = {
        { 2, 2, { 60, 18 }, true },
        { 0, 1, { 15, 18 }, true },
        { 1, 4, { 20, 30 }, true },
        { 1, 2, { 10, 10 }, true },   // the selected row: reported on the release
        { 2, 3, { 2, 2 },   false },
    };

    for (auto& c : cases)
    {
        // The size and front entry are taken again for each case, because every queued select
        // pushes the earlier ones one place back.
        const int before = q.queue.size();
        auto* previousFront = q.queue[0];
        clickAt (inCell (c.row, c.column, c.offset));

        if (! c.queued)
        {
            EXPECT_EQ (q.queue.size(), before) << c.row << "/" << c.column;
            continue;
        }
        ASSERT_EQ (q.queue.size(), before + 1) << c.row << "/" << c.column;
        EXPECT_EQ (q.queue[0]->functions, Array<QKFunctionType> ({ SELECT_RDM_INTFCE, RDM_DEVICES_TABLE_REFRESH }));
        // The select carries the clicked row as its only parameter.
        EXPECT_EQ (onlyIntParameter (*q.queue[0]), c.row);
        EXPECT_TRUE (q.queue[0]->sync);
        // The earlier front entry moved back by one place and was neither replaced nor dropped.
        EXPECT_EQ (q.queue[1], previousFront);
        EXPECT_EQ (table().getSelectedRow(), c.row);
    }
    // After every case the find chain is still last: selects only ever go in front.
    EXPECT_EQ (q.queue.getLast()->getFunction(), FIND_RDM_INTFCS);
    EXPECT_EQ (table().getNumSelectedRows(), 1);
    // Row clicks are never written to the log.
    for (auto& line : log.lines())
        EXPECT_FALSE (line.contains ("SELECT_RDM_INTFCE")) << line;
}

TEST_F (SetUpPageTest, DiscoveryStartAppendsItsChainAndABusyRowQueuesTheStopInFront)
{
    addThreeInterfaces();
    auto& mainQ = *appDB->functionHandler;
    qktest::LogCapture log;

    // Start on each row: appended to that row's queue with the row's index, and logged.
    for (int row : { 0, 2 })
    {
        // Rows 0 and 2 are the line and the board. Each starts idle, showing "Discovery Start"
        // with its toggle off.
        auto* intf = appDB->rdmInterfaces->getInterfaceAtIndex (row);
        auto* button = discoveryButton (row);
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getButtonText(), "Discovery Start");
        EXPECT_FALSE (button->getToggleState());
        press (row);

        auto& q = intf->functionHandler->queue;
        // Appended to that row's own queue, with the row index as its parameter. The main queue is
        // left alone, as checked after the loop.
        ASSERT_EQ (q.size(), 1) << row;
        EXPECT_EQ (q[0]->functions, startSteps);
        EXPECT_EQ (onlyIntParameter (*q[0]), row);
        EXPECT_TRUE (log.contains (discoveryStart + String (row))) << row;
        EXPECT_EQ (table().getSelectedRow(), row);
    }
    EXPECT_TRUE (mainQ.queue.isEmpty());

    // Once a refresh has seen row 0 busy, its press puts the stop in front.
    usb->discoveryStart (Time::getMillisecondCounter());
    page->rdmInterfacesListRefresh();
    EXPECT_EQ (discoveryButton (0)->getButtonText(), "Discovery Stop");
    EXPECT_TRUE (discoveryButton (0)->getToggleState());
    EXPECT_EQ (discoveryButton (2)->getButtonText(), "Discovery Start");

    const int logged = log.lines().size();
    press (0);
    auto& q0 = usb->functionHandler->queue;
    // Two entries: the stop at the front and the earlier start behind it, each with row 0 as its
    // parameter.
    ASSERT_EQ (q0.size(), 2);
    EXPECT_EQ (q0[0]->functions, stopSteps);
    EXPECT_EQ (onlyIntParameter (*q0[0]), 0);
    EXPECT_EQ (q0[1]->functions, startSteps);
    // The log line count is the same as before the press, so no line was written for the stop.
    EXPECT_EQ (log.lines().size(), logged) << "the stop is not logged";
    EXPECT_EQ (discoveryButton (0)->getButtonText(), "Discovery Stop");
    // A click does not turn the toggle off. Its state comes from the refresh.
    EXPECT_TRUE (discoveryButton (0)->getToggleState()) << "a click does not flip it";

    // Busy since the last refresh but still showing "Discovery Start", on a row not yet
    // selected: what the button showed decides, so another start goes behind the first.
    board->ports[0]->busy = true;
    ASSERT_NE (table().getSelectedRow(), 2);
    EXPECT_EQ (discoveryButton (2)->getButtonText(), "Discovery Start");
    press (2);
    auto& q2 = board->functionHandler->queue;
    ASSERT_EQ (q2.size(), 2);
    // The button's shown text decides what is queued, so a second start goes behind the first, and
    // no stop is put in front.
    EXPECT_EQ (q2[0]->functions, startSteps) << "no stop in front";
    EXPECT_EQ (q2[1]->functions, startSteps);
    EXPECT_EQ (discoveryButton (2)->getButtonText(), "Discovery Stop") << "the press refreshes the table";

    // Idle since the last refresh but still showing "Discovery Stop", on a row not yet
    // selected: the stop goes in front, nothing is appended.
    usb->ports[0]->busy = false;
    // Both ports are cleared and refreshed. The line is then shown busy and its port cleared again
    // without a refresh, so row 0 still shows "Discovery Stop" while idle.
    board->ports[0]->busy = false;
    page->rdmInterfacesListRefresh();
    usb->ports[0]->busy = true;
    page->rdmInterfacesListRefresh();
    usb->ports[0]->busy = false;
    ASSERT_NE (table().getSelectedRow(), 0);
    ASSERT_EQ (discoveryButton (0)->getButtonText(), "Discovery Stop");
    press (0);
    // A third entry, the new stop, is put at the front and nothing is appended: two stops, then
    // the first start.
    ASSERT_EQ (q0.size(), 3);
    EXPECT_EQ (q0[0]->functions, stopSteps);
    EXPECT_EQ (q0[1]->functions, stopSteps);
    EXPECT_EQ (q0[2]->functions, startSteps);
    // The press refreshes the table, and the now idle line shows "Discovery Start" again.
    EXPECT_EQ (discoveryButton (0)->getButtonText(), "Discovery Start") << "the press refreshes the table";
    EXPECT_TRUE (mainQ.queue.isEmpty());
}

TEST_F (SetUpPageTest, ARowWithoutItsOwnQueueQueuesNothing)
{
    addThreeInterfaces (false);
    qktest::LogCapture log;
    // The node row and then the line row. Each press still selects its row, but there is no queue
    // of its own to add to.
    for (int row : { 1, 0 })
    {
        press (row);
        EXPECT_EQ (table().getSelectedRow(), row);
        EXPECT_EQ (appDB->rdmInterfaces->getInterfaceAtIndex (row)->functionHandler, nullptr);
    }
    // Nothing reaches the main queue and nothing is logged.
    EXPECT_TRUE (appDB->functionHandler->queue.isEmpty());
    EXPECT_TRUE (log.lines().isEmpty());
}

TEST_F (SetUpPageTest, TheTableShowsRowNumberDescriptionAndStepForEachKind)
{
    addThreeInterfaces();
    auto& header = table().getHeader();
    // The separator drawn on the right edge of each cell takes the list's background colour.
    const auto separator = page->getInterfacesList()->getLookAndFeel().findColour (ListBox::backgroundColourId);

    // What a cell of the table shows: its text in black, 15 px plain, in (5, 0, w - 8, h),
    // and the separator on its right edge.
    auto drawCell = [&] (Graphics& g, Rectangle<int> cell, const String& text, Justification j)
    {
        g.setColour (Colours::black);
        g.setFont (Font (15.0f, Font::plain));
        // Text is drawn 5 px in from the left edge and 8 px narrower than the cell, over the
        // cell's full height.
        g.drawText (text, cell.getX() + 5, 0, cell.getWidth() - 8, cell.getHeight(), j, true);
        g.setColour (separator);
        g.fillRect (cell.getRight() - 1, 0, 1, cell.getHeight());
    };

    struct Case { int row; String number, description; };
    // Column 1 shows the row number counted from 1. Column 2 shows the description: the serial for
    // the line, the address for the node and the set description for the board.
    const Case cases[] = {
        { 0, "1", "TLV00042" },
        { 1, "2", "198.18.7.2" },
        { 2, "3", "ZDax 8 Lobby" },
    };

    for (auto& c : cases)
    {
        // getComponentForRowNumber gives the row's own component. Painting it alone leaves out the
        // button cell that lies on top.
        auto* rowComp = table().getComponentForRowNumber (c.row);
        ASSERT_NE (rowComp, nullptr);
        // The row's own painting, without the button cell on top.
        Image shown (Image::ARGB, rowComp->getWidth(), rowComp->getHeight(), true);
        {
            Graphics g (shown);
            rowComp->paint (g);
        }

        auto expected = [&] (const String& number, const String& description, const String& step)
        {
            Image image (Image::ARGB, rowComp->getWidth(), rowComp->getHeight(), true);
            Graphics g (image);
            // Each column's rectangle comes from its position in the header, moved to the top of
            // the row and given the row's height.
            auto column = [&] (int id) { return header.getColumnPosition (header.getIndexOfColumnId (id, true)).withY (0).withHeight (rowComp->getHeight()); };
            drawCell (g, column (1), number, Justification::centred);
            drawCell (g, column (2), description, Justification::topLeft);
            // The expected image has no column 3, since that cell is drawn by its own component.
            drawCell (g, column (4), step, Justification::centred);
            return image;
        };

        // Images match only if their bounds are equal and every pixel is equal.
        auto same = [] (const Image& a, const Image& b)
        {
            if (a.getBounds() != b.getBounds())
                return false;
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        return false;
            return true;
        };

        // Step column shows "0" on every row of each kind.
        EXPECT_TRUE (same (shown, expected (c.number, c.description, "0"))) << c.row;
        // These two checks are expected to fail, which shows that the pixel comparison is
        // sensitive to the text of the step and number columns.
        EXPECT_FALSE (same (shown, expected (c.number, c.description, "1"))) << "the comparison sees the text";
        EXPECT_FALSE (same (shown, expected (c.number + "0", c.description, "0")));
    }
}

TEST_F (SetUpPageTest, TheDetailPageFollowsTheInterfaceKind)
{
    // Before any interface is added there are no rows, no cell component, and neither detail page
    // is shown.
    EXPECT_EQ (page->getInterfacesList()->getNumRows(), 0);
    EXPECT_EQ (table().getCellComponent (3, 0), nullptr);
    auto& rdm = *page->getRDMDetail();
    auto& zdax = *page->getZDaxDetail();
    EXPECT_FALSE (rdm.isVisible() || zdax.isVisible());

    addThreeInterfaces();
    struct Case { QKRDMInterface* intf; bool rdmShown, zdaxShown; };
    // Each kind comes up twice and in a different order, so every switch between kinds is checked.
    // A node shows neither detail page.
    const Case cases[] = {
        { usb, true, false }, { board, false, true }, { node, false, false },
        { board, false, true }, { usb, true, false }, { node, false, false },
    };
    for (auto& c : cases)
    {
        // Cleared before each call, so the check sees only what this call sets: the board for a
        // board, nothing for the other kinds.
        zdax.shownInterface = nullptr;
        page->showInterfaceDetail (c.intf);
        EXPECT_EQ (rdm.isVisible(), c.rdmShown) << (int) c.intf->type;
        EXPECT_EQ (zdax.isVisible(), c.zdaxShown) << (int) c.intf->type;
        EXPECT_EQ (zdax.shownInterface, c.zdaxShown ? c.intf : nullptr) << (int) c.intf->type;
    }

    // The two table hooks reach the devices table of the RDM page.
    usb->ports[0]->addDeviceIfNew (0x4d, 0x56, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0);
    // The devices table shows nothing for the line's device until rdmDevicesListRefresh runs;
    // after it the start address is 17.
    appDB->selectedInterface = 0;
    qktest::moveAddresses (17);
    EXPECT_EQ (qktest::shownAddress (rdm, 0), "");
    page->rdmDevicesListRefresh();
    EXPECT_EQ (qktest::shownAddress (rdm, 0), "17");
    auto& devices = rdm.getDevicesList()->getTable();
    devices.selectRow (0);
    ASSERT_EQ (devices.getSelectedRow(), 0);
    // rdmDevicesListDeselect clears the selection in the RDM page's devices table.
    page->rdmDevicesListDeselect();
    EXPECT_EQ (devices.getSelectedRow(), -1);
}

TEST_F (SetUpPageTest, LayoutLookAndColumns)
{
    auto* find = page->getFindButton();
    auto* list = page->getInterfacesList();
    EXPECT_EQ (page->getWidth(), 800);
    EXPECT_EQ (page->getHeight(), 400);
    EXPECT_EQ (find->getName(), "findRDMIntfceBtn");
    EXPECT_EQ (find->getButtonText(), "Find RDM Interfaces");
    EXPECT_EQ (find->findColour (TextButton::buttonColourId), Colour (0xffffc900));
    EXPECT_EQ (find->findColour (TextButton::textColourOffId), Colours::black);
    EXPECT_EQ (list->getName(), "rdmInterfacesList");
    // The children, in order: the ZDax page, the RDM page, the list and the Find button.
    EXPECT_EQ (page->getChildren(), (Array<Component*> { page->getZDaxDetail(), page->getRDMDetail(), list, find }));

    struct Size { int w, h; };
    // At each size the Find button stays put. The list, the two detail pages and the table keep
    // their left and top edges and track the page's width and height.
    for (auto s : { Size { 800, 400 }, Size { 832, 645 }, Size { 1200, 900 } })
    {
        page->setSize (s.w, s.h);
        EXPECT_EQ (find->getBounds(), Rectangle<int> (87, 8, 150, 30));
        EXPECT_EQ (list->getBounds(), Rectangle<int> (2, 40, 320, s.h - 49));
        EXPECT_EQ (page->getRDMDetail()->getBounds(), Rectangle<int> (320, 2, s.w - 320, s.h - 6));
        EXPECT_EQ (page->getZDaxDetail()->getBounds(), Rectangle<int> (328, 2, s.w - 332, s.h - 6));
        EXPECT_EQ (table().getBounds(), Rectangle<int> (4, 4, 312, s.h - 57));
    }

    auto& t = table();
    EXPECT_EQ (t.getRowHeight(), 36);
    EXPECT_EQ (t.getHeaderHeight(), 28);
    EXPECT_EQ (t.getOutlineThickness(), 1);
    EXPECT_EQ (t.findColour (ListBox::backgroundColourId), Colours::lightgrey);
    EXPECT_EQ (t.findColour (ListBox::textColourId), Colours::black.withAlpha (0.5f));
    EXPECT_EQ (t.findColour (ListBox::outlineColourId), Colours::black.withAlpha (0.5f));

    // Fixed widths: a resize to anything else is refused.
    auto& header = t.getHeader();
    ASSERT_EQ (header.getNumColumns (true), 4);
    struct Column { int id; String title; int width; };
    const Column columns[] = { { 1, "", 30 }, { 2, "ID/Address", 120 }, { 3, "", 112 }, { 4, "Step", 40 } };
    for (int i = 0; i < 4; ++i)
    {
        const auto& c = columns[i];
        EXPECT_EQ (header.getColumnIdOfIndex (i, true), c.id);
        EXPECT_EQ (header.getColumnName (c.id), c.title);
        // Both a narrower and a wider width are refused: each column keeps its fixed width.
        for (int attempt : { 5, 500 })
        {
            header.setColumnWidth (c.id, attempt);
            EXPECT_EQ (header.getColumnWidth (c.id), c.width) << c.id;
        }
    }

    // The discovery cell.
    appDB->rdmInterfaces->udTolvoInterfaces ("TLV00001");
    page->rdmInterfacesListRefresh();
    auto* holder = dynamic_cast<TLBTextButtons*> (t.getCellComponent (3, 0));
    ASSERT_NE (holder, nullptr);
    // The discovery holder contains exactly one child, the button named "discovery".
    ASSERT_EQ (holder->getNumChildComponents(), 1);
    auto* button = holder->buttonWithName ("discovery");
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getBounds(), Rectangle<int> (6, 5, 100, 26));
    EXPECT_TRUE (button->isToggleable());
    // The button can show a toggle state but clicking does not change it. Its state is set only by
    // the table refresh, as DiscoveryStartAppendsItsChainAndABusyRowQueuesTheStopInFront shows.
    EXPECT_FALSE (button->getClickingTogglesState());
    EXPECT_EQ (button->findColour (TextButton::buttonColourId), Colour (0xffffc900));
    EXPECT_EQ (button->findColour (TextButton::textColourOffId), Colours::black);
}
