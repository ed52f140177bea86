// The RDM devices page built headless in the SetUp page after the database: the fixtures
// table's cells, edits, clicks and sorting, the page's buttons and the auto-patch dialog,
// read from the command strings they queue and from the table itself.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKFunction.h"
#include "UXAppDB.h"
#include "UXRDMAutoPatch.h"
#include "UXRDMDetailComponent.h"
#include "UXSetUp.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"

#include <optional>

namespace
{
    struct FixtureSpec
    {
        int port;
        uint8 serial;
        uint16 address, footprint;
        const char* model;
        int setupPars;
    };

    struct RDMDevicesPageTest : ::testing::Test
    {
        void SetUp() override
        {
            ASSERT_TRUE (qktest::enterPrivateNetwork());
            home.getFile().createDirectory();
            env = std::make_unique<qktest::ScopedEnv> ("HOME", home.getFile().getFullPathName());
            db = std::make_unique<AppDB>();
            setUp = std::make_unique<UXSetUp>();
            setUp->setVisible (true);
            // Wide enough for every column to be drawn.
            setUp->setSize (4000, 700);

            usb = appDB->rdmInterfaces->udTolvoInterfaces ("TLV00077");
            usb->addRDMPort (new QKRDMPort());
            usb->functionHandler = std::make_unique<QKFunctionHandler>();
            logMark = log.lines().size();
        }

        void TearDown() override
        {
            scoped.reset();
            setUp.reset();
            db.reset();
            home.getFile().deleteRecursively();
        }

        QKRDMDevice& add (const FixtureSpec& f)
        {
            auto* port = usb->ports[f.port];
            port->addDeviceIfNew (0x4d, 0x56, 0x00, 0x00, (uint8) f.port, f.serial, 0, 0, 0, 0, 0, 0, 0);
            auto& d = *port->devices.getLast();
            d.dmxStartAddress = f.address;
            d.dmxFootprint = f.footprint;
            d.modelDescription = f.model;
            for (int i = 0; i < f.setupPars; ++i)
                d.setupPars.add (new QKMVSetupPar (qkSetupParName (i), (uint8) (10 * (i + 1) + f.serial)));
            return d;
        }

        // Shows the interface as selecting its row would, then refreshes the table.
        void select()
        {
            appDB->selectedInterface = 0;
            setUp->showInterfaceDetail (usb);
            setUp->rdmDevicesListRefresh();
            logMark = log.lines().size();
        }

        void withScriptedDialogs()
        {
            scoped = std::make_unique<QKScopedDialogs> (dialogs);
        }

        UXRDMDetailComponent& page() { return *setUp->getRDMDetail(); }
        UXRDMDevicesListComponent& list() { return *page().getDevicesList(); }
        TableListBox& table() { return list().getTable(); }

        template <typename T>
        T* cell (int columnId, int row) { return dynamic_cast<T*> (table().getCellComponent (columnId, row)); }

        // Paints the table once, as the screen would, so that it adds its parameter columns.
        void paintTable()
        {
            (void) table().createComponentSnapshot (table().getLocalBounds());
            // The new columns reach the table through the header's posted notice.
            ASSERT_TRUE (qktest::handlePostedMessages());
        }

        // What the page appended since the capture began (the queue logs every string).
        StringArray queued() const
        {
            auto lines = log.lines();
            lines.removeRange (0, logMark);
            StringArray commands;
            for (auto& l : lines)
                if (std::unique_ptr<QKFunction> f { QKFunction::fromString (l) })
                    commands.add (l);
            return commands;
        }

        void click (Button& b)
        {
            b.triggerClick();
            ASSERT_TRUE (qktest::handlePostedMessages());
        }

        // Types into a label cell and presses return.
        void type (int columnId, int row, const String& text)
        {
            auto* label = cell<Label> (columnId, row);
            ASSERT_NE (label, nullptr) << columnId << "/" << row;
            label->showEditor();
            auto* editor = label->getCurrentTextEditor();
            ASSERT_NE (editor, nullptr);
            editor->setText (text, false);
            editor->keyPressed (KeyPress (KeyPress::returnKey));
            ASSERT_TRUE (qktest::pumpUntil ([label] { return ! label->isBeingEdited(); }, 30000));
        }

        // Picks an item of a drop-down cell as the user does; the cell hears of it through a posted notice.
        void choose (int columnId, int row, int index)
        {
            auto* combo = cell<ComboBox> (columnId, row);
            ASSERT_NE (combo, nullptr) << columnId << "/" << row;
            combo->setSelectedItemIndex (index);
            ASSERT_TRUE (qktest::handlePostedMessages());
        }

        // A press and release on a plain cell of the table.
        void clickCell (int row, int columnId)
        {
            auto* rowComp = table().getComponentForRowNumber (row);
            ASSERT_NE (rowComp, nullptr);
            auto& header = table().getHeader();
            const auto r = header.getColumnPosition (header.getIndexOfColumnId (columnId, true));
            mouseDownOn (*rowComp, Point<int> (r.getX() + 10, 18));
            const auto now = Time::getCurrentTime();
            const Point<float> at ((float) r.getX() + 10.0f, 18.0f);
            rowComp->mouseUp (MouseEvent (Desktop::getInstance().getMainMouseSource(), at, ModifierKeys::leftButtonModifier,
                                          MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                          rowComp, rowComp, now, at, now, 1, false));
        }

        void mouseDownOn (Component& target, std::optional<Point<int>> where = {})
        {
            const auto at = where.value_or (target.getLocalBounds().getCentre()).toFloat();
            const auto now = Time::getCurrentTime();
            const MouseEvent down (Desktop::getInstance().getMainMouseSource(), at, ModifierKeys::leftButtonModifier,
                                   MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                   &target, &target, now, at, now, 1, false);
            target.mouseDown (down);
        }

        TemporaryFile home;
        std::unique_ptr<qktest::ScopedEnv> env;
        std::unique_ptr<AppDB> db;
        std::unique_ptr<UXSetUp> setUp;
        QKRDMInterface* usb = nullptr;
        qktest::ScriptedDialogs dialogs;
        std::unique_ptr<QKScopedDialogs> scoped;
        qktest::LogCapture log;
        int logMark = 0;
    };

    const String uid0 = "\"4d:56:00:00:00:01\"";
    const String uid1 = "\"4d:56:00:00:00:02\"";
    const String uid2 = "\"4d:56:00:00:01:03\"";

    const String fwDevice = "RDM_DEVICES_FW_UD_ENTER_BOOT,WAIT_TO,RDM_DEVICES_FW_UD_PORT_INIT,WAIT_TO,"
                            "RDM_DEVICES_FW_UD_PRG,RDM_DEVICES_FW_UD_REBOOT,WAIT_TO:200,";
    const String fwEnd = "RDM_DEVICES_FW_UD_END," + String (RDM_REFRESH_CMD) + "RDM_DEVICES_TABLE_REFRESH:";

    StringArray strings (std::initializer_list<String> items)
    {
        StringArray a;
        for (auto& i : items)
            a.add (i);
        return a;
    }

    File dataFile (const char* name) { return File (QUARVEL_TEST_DATA).getChildFile (name); }
}

TEST_F (RDMDevicesPageTest, EveryCellOfTwoPortsShowsItsRecord)
{
    auto& a = add ({ 0, 1, 17, 4, "MV Spot", 7 });
    auto& b = add ({ 0, 2, 301, 8, "MV Wash", 3 });
    auto& c = add ({ 1, 3, 9, 2, "MV Bar", 9 });
    a.protocolVersion = 0x0100; a.deviceModelId = 0x1234; a.productCategory = 0x0101;
    a.sensorPresent = -5; a.sensorLowest = -40; a.sensorHighest = 85; a.sensorRecorded = 0x7fff;
    a.softwareVersion[0] = 1; a.softwareVersion[1] = 2; a.softwareVersion[2] = 30; a.softwareVersion[3] = 4;
    a.redHours = 4000000000u; a.greenHours = 2; a.blueHours = 3; a.whiteHours = 4; a.lampHours = 5;
    a.sdOutPolarity = 255; a.redBalance = 65535; a.greenBalance = 7; a.blueBalance = 8;
    a.noDmxMode = 3;
    a.personalities.add (new QKDMXPersonality (3, "RGB"));
    a.personalities.add (new QKDMXPersonality (4, "RGBW"));
    a.currentPersonality = 2;
    a.selected = true;
    b.noDmxMode = 7;          // no item
    b.currentPersonality = 0; // no item
    c.personalities.add (new QKDMXPersonality (1, "Dim"));
    c.currentPersonality = 1;
    select();
    paintTable();

    ASSERT_EQ (list().getNumRows(), 3);

    // Parameter columns follow the widest device painted: the seven default names, then P8, P9.
    auto& header = table().getHeader();
    ASSERT_EQ (header.getNumColumns (false), 26 + 9);
    const char* names[] = { "Gamma", "IPL", "MaxCurrent", "RedCal", "GreenCal", "BlueCal", "WhiteCal", "P8", "P9" };
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (header.getColumnIdOfIndex (26 + i, false), 26 + i);
        EXPECT_EQ (header.getColumnName (26 + i), names[i]);
        EXPECT_EQ (header.getColumnWidth (26 + i), 60);
    }

    // The text cells, as the row paints them: row 2 is the first device of the second port.
    const auto separator = list().getLookAndFeel().findColour (ListBox::backgroundColourId);
    struct Text { int column; String text; bool left; };
    const std::vector<Text> rowA {
        { 1, "1", false }, { 2, "4d:56:00:00:00:01", true }, { 5, "MV Spot", false }, { 6, "256", false },
        { 7, "4660", false }, { 8, "257", false }, { 9, "4", false }, { 10, "-5", false }, { 11, "-40", false },
        { 12, "85", false }, { 13, "32767", false }, { 14, "1.2.30.4", true }, { 15, "4000000000", false },
        { 16, "2", false }, { 17, "3", false }, { 18, "4", false }, { 19, "5", false }, { 20, "255", false },
        { 22, "65535", false }, { 23, "7", false }, { 24, "8", false },
    };
    auto plainRow = [] (const String& n, const String& uid, const String& model, const String& footprint)
    {
        std::vector<Text> t { { 1, n, false }, { 2, uid, true }, { 5, model, false }, { 6, "0", false }, { 7, "0", false },
                              { 8, "0", false }, { 9, footprint, false }, { 14, "0.0.0.0", true } };
        for (int col : { 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 22, 23, 24 })
            t.push_back ({ col, "0", false });
        return t;
    };
    const std::vector<Text> rows[] = { rowA, plainRow ("2", "4d:56:00:00:00:02", "MV Wash", "8"),
                                       plainRow ("3", "4d:56:00:00:01:03", "MV Bar", "2") };
    const int parCount[] = { 7, 3, 9 };

    for (int row = 0; row < 3; ++row)
    {
        auto* rowComp = table().getComponentForRowNumber (row);
        ASSERT_NE (rowComp, nullptr);
        Image shown (Image::ARGB, rowComp->getWidth(), rowComp->getHeight(), true);
        {
            Graphics g (shown);
            rowComp->paint (g);
        }

        auto expected = [&] (const String& changeFirst)
        {
            Image image (Image::ARGB, rowComp->getWidth(), rowComp->getHeight(), true);
            Graphics g (image);
            auto column = [&] (int id) { return header.getColumnPosition (header.getIndexOfColumnId (id, true)).withY (0).withHeight (rowComp->getHeight()); };
            auto separatorAt = [&] (Rectangle<int> r) { g.setColour (separator); g.fillRect (r.getRight() - 1, 0, 1, r.getHeight()); };
            bool first = true;
            for (auto& t : rows[row])
            {
                const auto r = column (t.column);
                g.setColour (Colours::black);
                g.setFont (Font (15.0f, Font::plain));
                g.drawText (first ? t.text + changeFirst : t.text, r.getX() + 5, 0, r.getWidth() - 8, r.getHeight(),
                            t.left ? Justification::topLeft : Justification::centred, true);
                separatorAt (r);
                first = false;
            }
            // Parameter columns the device lacks are empty cells.
            for (int i = parCount[row]; i < 9; ++i)
                separatorAt (column (26 + i));
            return image;
        };

        auto same = [] (const Image& x, const Image& y)
        {
            for (int py = 0; py < x.getHeight(); ++py)
                for (int px = 0; px < x.getWidth(); ++px)
                    if (x.getPixelAt (px, py) != y.getPixelAt (px, py))
                        return false;
            return true;
        };
        EXPECT_TRUE (same (shown, expected ({}))) << "row " << row;
        EXPECT_FALSE (same (shown, expected ("0"))) << "the comparison sees the text";

        // The component cells.
        auto* tick = cell<TLBToggleButton> (99, row);
        ASSERT_NE (tick, nullptr);
        EXPECT_EQ (tick->getToggleState(), row == 0);
        auto* address = cell<TLBEditableTextComponent> (3, row);
        ASSERT_NE (address, nullptr);
        const char* addresses[] = { "17", "301", "9" };
        EXPECT_EQ (address->getText(), addresses[row]);
        for (int i = 0; i < 9; ++i)
        {
            auto* par = cell<TLBEditableTextComponent> (26 + i, row);
            EXPECT_EQ (par != nullptr, i < parCount[row]) << row << "/" << i;
            if (par != nullptr)
            {
                EXPECT_EQ (par->getText(), String (10 * (i + 1) + row + 1)) << row << "/" << i;
            }
        }
        auto* identify = cell<TLBTextButtons> (4, row);
        ASSERT_NE (identify, nullptr);
        ASSERT_EQ (identify->buttons.size(), 2);
        EXPECT_EQ (identify->buttons[0]->getName(), "onBtn");
        EXPECT_EQ (identify->buttons[0]->getButtonText(), "ON");
        EXPECT_EQ (identify->buttons[0]->getBounds(), Rectangle<int> (6, 5, 48, 26));
        EXPECT_EQ (identify->buttons[1]->getName(), "offBtn");
        EXPECT_EQ (identify->buttons[1]->getButtonText(), "OFF");
        EXPECT_EQ (identify->buttons[1]->getBounds(), Rectangle<int> (60, 5, 48, 26));
        EXPECT_EQ (identify->buttons[0]->findColour (TextButton::buttonColourId), Colours::blue);

        auto* noDmx = cell<TLBComboComponent> (21, row);
        ASSERT_NE (noDmx, nullptr);
        ASSERT_EQ (noDmx->getNumItems(), 5);
        const char* modes[] = { "0 - White", "1 - Show", "2 - Grey", "3 - No Action", "4 - Black" };
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ (noDmx->getItemText (i), modes[i]);
            EXPECT_EQ (noDmx->getItemId (i), i + 1);
        }
        const int modeShown[] = { 3, -1, 0 };
        EXPECT_EQ (noDmx->getSelectedItemIndex(), modeShown[row]);

        auto* personality = cell<TLBComboComponent> (25, row);
        ASSERT_NE (personality, nullptr);
        const int personalityShown[] = { 1, -1, 0 };
        EXPECT_EQ (personality->getSelectedItemIndex(), personalityShown[row]);
    }

    auto* pa = cell<TLBComboComponent> (25, 0);
    ASSERT_EQ (pa->getNumItems(), 2);
    EXPECT_EQ (pa->getItemText (0), "RGB - 3ch");
    EXPECT_EQ (pa->getItemText (1), "RGBW - 4ch");
    EXPECT_EQ (pa->getItemId (1), 2);
    EXPECT_EQ (cell<TLBComboComponent> (25, 1)->getNumItems(), 0);
    EXPECT_EQ (cell<TLBComboComponent> (25, 2)->getItemText (0), "Dim - 1ch");

    // Another interface with fewer parameters keeps the columns; none is added or removed.
    auto* other = appDB->rdmInterfaces->udTolvoInterfaces ("TLV00078");
    other->ports[0]->addDeviceIfNew (0x4d, 0x56, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0);
    other->ports[0]->devices[0]->setupPars.add (new QKMVSetupPar ("Gamma", 1));
    appDB->selectedInterface = 1;
    setUp->rdmDevicesListRefresh();
    paintTable();
    EXPECT_EQ (header.getNumColumns (false), 26 + 9);
    EXPECT_EQ (list().getNumRows(), 1);
    EXPECT_EQ (cell<TLBEditableTextComponent> (27, 0), nullptr);
    ASSERT_NE (cell<TLBEditableTextComponent> (26, 0), nullptr);
    EXPECT_EQ (cell<TLBEditableTextComponent> (26, 0)->getText(), "1");
}

TEST_F (RDMDevicesPageTest, EditsClicksAndChoicesQueueTheirCommandWithTheQuotedUid)
{
    withScriptedDialogs();
    add ({ 0, 1, 17, 4, "MV Spot", 7 }).personalities.add (new QKDMXPersonality (3, "RGB"));
    usb->ports[0]->devices[0]->personalities.add (new QKDMXPersonality (4, "RGBW"));
    usb->ports[0]->devices[0]->currentPersonality = 1;
    add ({ 0, 2, 301, 8, "MV Wash", 3 });
    add ({ 1, 3, 9, 2, "MV Bar", 7 });
    select();
    paintTable();

    struct Case { String what; std::function<void()> act; StringArray expected; int selectedRow; };
    const Case cases[] = {
        { "address", [&] { type (3, 0, "100"); }, { "SET_RDM_DEVICE_ADDRESS,INTERFACES_CMD_W:" + uid0 + ",100" }, -2 },
        { "address, second port", [&] { type (3, 2, "512"); }, { "SET_RDM_DEVICE_ADDRESS,INTERFACES_CMD_W:" + uid2 + ",512" }, -2 },
        { "address with blanks and a zero", [&] { type (3, 1, " 007 "); }, { "SET_RDM_DEVICE_ADDRESS,INTERFACES_CMD_W:" + uid1 + ",7" }, -2 },
        { "setup parameter", [&] { type (28, 0, "5"); }, { "SET_MV_SETUP_PAR,INTERFACES_CMD_W:" + uid0 + ",2,5" }, -2 },
        { "setup parameter P7", [&] { type (32, 2, "255"); }, { "SET_MV_SETUP_PAR,INTERFACES_CMD_W:" + uid2 + ",6,255" }, -2 },
        { "setup parameter zero", [&] { type (26, 1, "0"); }, { "SET_MV_SETUP_PAR,INTERFACES_CMD_W:" + uid1 + ",0,0" }, -2 },
        { "identify on", [&] { click (*cell<TLBTextButtons> (4, 2)->buttonWithName ("onBtn")); },
          { "IDENTIFY_ON,INTERFACES_CMD_W:" + uid2 }, 2 },
        { "identify off", [&] { click (*cell<TLBTextButtons> (4, 1)->buttonWithName ("offBtn")); },
          { "IDENTIFY_OFF,INTERFACES_CMD_W:" + uid1 }, 1 },
        { "no-DMX mode", [&] { choose (21, 0, 3); },
          { "SET_MV_NODMX_MODE,INTERFACES_CMD_W:" + uid0 + ",3" }, -2 },
        { "no-DMX mode 4", [&] { choose (21, 2, 4); },
          { "SET_MV_NODMX_MODE,INTERFACES_CMD_W:" + uid2 + ",4" }, -2 },
        { "no-DMX mode 0", [&] { choose (21, 2, 0); },
          { "SET_MV_NODMX_MODE,INTERFACES_CMD_W:" + uid2 + ",0" }, -2 },
        { "personality", [&] { choose (25, 0, 1); },
          { "SET_DMX_PERSONALITY,INTERFACES_CMD_W:" + uid0 + ",2" }, -2 },
        { "mouse-down on an address", [&] { mouseDownOn (*cell<Component> (3, 1)); }, { "SELECT_RDM_DEVICE:1" }, 1 },
        { "mouse-down on a parameter", [&] { mouseDownOn (*cell<Component> (27, 2)); }, { "SELECT_RDM_DEVICE:2" }, 2 },
        { "click on a plain cell", [&] { clickCell (0, 5); }, { "SELECT_RDM_DEVICE:0" }, 0 },
        { "click on the row number", [&] { clickCell (2, 1); }, { "SELECT_RDM_DEVICE:2" }, 2 },
        { "tick", [&] { click (*cell<Button> (99, 1)); }, {}, -2 },
    };

    auto& q = usb->functionHandler->queue;
    for (auto& c : cases)
    {
        const int before = q.size();
        const int logged = queued().size();
        c.act();
        StringArray now = queued();
        now.removeRange (0, logged);
        EXPECT_EQ (now, c.expected) << c.what;
        EXPECT_EQ (q.size(), before + c.expected.size()) << c.what;
        if (c.selectedRow != -2)
        {
            EXPECT_EQ (list().getSelectedRow(), c.selectedRow) << c.what;
        }
    }
    EXPECT_TRUE (appDB->functionHandler->queue.isEmpty());
    EXPECT_TRUE (usb->ports[0]->devices[1]->selected) << "the tick writes the flag";
    EXPECT_EQ (dialogs.shown.size(), 0u);

    // Parsed as the dispatcher reads them: the UID loses its quotes, the numbers stay numbers.
    auto* first = q[0];
    EXPECT_EQ (first->functions, Array<QKFunctionType> ({ SET_RDM_DEVICE_ADDRESS, INTERFACES_CMD_W }));
    ASSERT_EQ (first->parameters.size(), 2);
    EXPECT_EQ (first->parameters[0]->value.toString(), "4d:56:00:00:00:01");
    EXPECT_EQ ((int) first->parameters[1]->value, 100);
}

TEST_F (RDMDevicesPageTest, ATypedValueOutOfItsRangeQueuesNothingSaysWhyAndShowsTheFixturesValueAgain)
{
    withScriptedDialogs();
    add ({ 0, 1, 17, 4, "MV Spot", 7 });
    select();
    paintTable();

    struct Case { int column; String typed; const char* title; const char* shownAgain; };
    const Case cases[] = {
        { 3, "", "DMX Address", "17" },       { 3, "abc", "DMX Address", "17" },   { 3, "-1", "DMX Address", "17" },
        { 3, "0", "DMX Address", "17" },      { 3, "513", "DMX Address", "17" },   { 3, "600", "DMX Address", "17" },
        { 3, "65553", "DMX Address", "17" },  { 3, "1.5", "DMX Address", "17" },   { 3, "12x", "DMX Address", "17" },
        { 3, "+5", "DMX Address", "17" },
        { 28, "300", "Setup Parameter", "31" }, { 28, "256", "Setup Parameter", "31" },
        { 28, "-1", "Setup Parameter", "31" },  { 28, "", "Setup Parameter", "31" },
        { 28, "0x10", "Setup Parameter", "31" },
    };
    for (auto& c : cases)
    {
        const auto shownBefore = dialogs.shown.size();
        type (c.column, 0, c.typed);
        EXPECT_TRUE (queued().isEmpty()) << c.typed;
        EXPECT_TRUE (usb->functionHandler->queue.isEmpty()) << c.typed;
        ASSERT_EQ (dialogs.shown.size(), shownBefore + 1) << c.typed;
        EXPECT_EQ (dialogs.shown.back().kind, "tell");
        EXPECT_EQ (dialogs.shown.back().title, c.title) << c.typed;
        EXPECT_TRUE (dialogs.shown.back().text.contains (c.column == 3 ? "1 to 512" : "0 to 255")) << dialogs.shown.back().text;
        EXPECT_EQ (cell<Label> (c.column, 0)->getText(), c.shownAgain) << c.typed;
    }
}

//==============================================================================
// A refresh that brings a new address while the user types in the cell: the cell keeps it,
// shows it when the edit ends without a commit, and a commit is compared with it. What the
// user commits is queued for the fixture it was typed for, and only when it differs from
// what the fixture holds; a row that shows another fixture meanwhile ends the edit.

TEST_F (RDMDevicesPageTest, ARefreshWhileACellIsTypedInIsHeldAndTheCommitIsComparedWithIt)
{
    withScriptedDialogs();
    // More rows than the table shows: scrolled, the table hands the open cell another row.
    for (int i = 0; i < 40; ++i)
        add ({ 0, (uint8) (i + 1), (uint16) (100 + 20 * i), 4, "MV Spot", 0 });

    // Another interface, with fixtures of its own.
    auto* usb2 = appDB->rdmInterfaces->udTolvoInterfaces ("TLV00078");
    usb2->addRDMPort (new QKRDMPort());
    usb2->functionHandler = std::make_unique<QKFunctionHandler>();
    for (int i = 0; i < 3; ++i)
    {
        usb2->ports[0]->addDeviceIfNew (0x4d, 0x56, 0x00, 0x00, 0x09, (uint8) (i + 1), 0, 0, 0, 0, 0, 0, 0);
        usb2->ports[0]->devices.getLast()->dmxStartAddress = (uint16) (400 + i);
    }
    const int usbIndex = appDB->rdmInterfaces->indexOf (usb);
    const int usb2Index = appDB->rdmInterfaces->indexOf (usb2);
    auto& fixture2 = *usb->ports[0]->devices[1];

    int handedRow = -1;
    auto rowShowing = [&] (Component* c)
    {
        for (int r = 0; r < 40; ++r)
            if (table().getCellComponent (3, r) == c)
                return r;
        return -1;
    };

    struct Case
    {
        const char* name;
        std::function<void (Label&)> meanwhile;   // after the refresh, while the cell is open
        const char* typed;                        // then typed and committed; null: escape
        StringArray expected;
        std::function<String()> shownAfter;
    };
    const String setAddress = "SET_RDM_DEVICE_ADDRESS,INTERFACES_CMD_W:" + uid1 + ",";
    auto shows = [] (const char* text) { return [text] { return String (text); }; };
    const Case cases[] = {
        { "escape", [] (Label&) {}, nullptr, {}, shows ("150") },
        { "the old address committed", [] (Label&) {}, "120", { setAddress + "120" }, shows ("120") },
        { "the new address committed", [] (Label&) {}, "150", {}, shows ("150") },
        { "handed another row, the old address committed",
          [&] (Label& label)
          {
              table().getViewport()->setViewPosition (0, 30 * table().getRowHeight());
              handedRow = rowShowing (&label);
              ASSERT_GT (handedRow, 1) << "the scroll did not hand the cell another row";
              ASSERT_TRUE (label.isBeingEdited());
          },
          "120", { setAddress + "120" },
          [&] { return String (100 + 20 * handedRow); } },
        { "handed another row, then its own row refreshed, its latest address committed",
          [&] (Label& label)
          {
              table().getViewport()->setViewPosition (0, 30 * table().getRowHeight());
              handedRow = rowShowing (&label);
              ASSERT_GT (handedRow, 1) << "the scroll did not hand the cell another row";
              // The refresh of its own row no longer reaches the cell.
              fixture2.dmxStartAddress = 170;
              setUp->rdmDevicesListRefresh();
              ASSERT_TRUE (label.isBeingEdited());
          },
          "170", {},
          [&] { return String (100 + 20 * handedRow); } },
        { "another interface shown",
          [&] (Label& label)
          {
              appDB->selectedInterface = usb2Index;
              setUp->showInterfaceDetail (usb2);
              setUp->rdmDevicesListDeselect();
              setUp->rdmDevicesListRefresh();
              EXPECT_FALSE (label.isBeingEdited()) << "the edit for the fixture before stays open";
          },
          nullptr, {}, shows ("401") },
        { "another interface selected, not shown yet",
          [&] (Label&) { appDB->selectedInterface = usb2Index; },
          "77", {}, shows ("401") },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fixture2.dmxStartAddress = 120;
        appDB->selectedInterface = usbIndex;
        table().getViewport()->setViewPosition (0, 0);
        select();
        usb->functionHandler->queue.clear();
        usb2->functionHandler->queue.clear();

        auto* label = cell<Label> (3, 1);
        ASSERT_NE (label, nullptr);
        ASSERT_EQ (label->getText(), "120");
        label->showEditor();
        ASSERT_NE (label->getCurrentTextEditor(), nullptr);
        label->getCurrentTextEditor()->setText ("9", false);

        // A sweep reads the address set at the fixture meanwhile, and the table is refreshed.
        fixture2.dmxStartAddress = 150;
        setUp->rdmDevicesListRefresh();
        ASSERT_TRUE (label->isBeingEdited()) << "the refresh closed the editor";
        EXPECT_EQ (label->getCurrentTextEditor()->getText(), "9");

        c.meanwhile (*label);
        if (HasFatalFailure())
            return;

        if (auto* editor = label->getCurrentTextEditor())
        {
            if (c.typed != nullptr)
                editor->setText (c.typed, false);
            editor->keyPressed (KeyPress (c.typed != nullptr ? KeyPress::returnKey : KeyPress::escapeKey));
        }
        ASSERT_TRUE (qktest::pumpUntil ([label] { return ! label->isBeingEdited(); }, 30000));
        ASSERT_TRUE (qktest::handlePostedMessages());

        EXPECT_EQ (queued(), c.expected);
        EXPECT_EQ (usb->functionHandler->queue.size(), c.expected.size());
        EXPECT_TRUE (usb2->functionHandler->queue.isEmpty());
        EXPECT_EQ (label->getText(), c.shownAfter());
    }
    EXPECT_EQ (dialogs.shown.size(), 0u);
}

// Only what the user typed is committed: an edit left with nothing typed after a held refresh
// ends as Escape does, however it is left; what is typed, even the text it opened with, is
// compared with the fixture's latest address.
TEST_F (RDMDevicesPageTest, AnEditWithNothingTypedSendsNothingAfterAHeldRefreshHoweverItIsLeft)
{
    withScriptedDialogs();
    add ({ 0, 0x01, 100, 4, "MV Spot", 0 });
    auto& fixture2 = add ({ 0, 0x02, 120, 4, "MV Spot", 0 });
    using qktest::Leave;
    struct Case
    {
        const char* name;
        // Typed key by key over the text the editor opened with; null: nothing. Headless, the
        // editor has no keyboard focus, so keys are only followed by a click: the change message
        // that typing posts would commit the edit on its own.
        const char* keys;
        Leave leave;
        StringArray expected;
        const char* shownAfter;
    };
    const String setAddress = "SET_RDM_DEVICE_ADDRESS,INTERFACES_CMD_W:" + uid1 + ",";
    const Case cases[] = {
        { "nothing typed, escape", nullptr, Leave::escape, {}, "150" },
        { "nothing typed, return", nullptr, Leave::returnKey, {}, "150" },
        { "nothing typed, a click elsewhere", nullptr, Leave::clickElsewhere, {}, "150" },
        { "the text it opened with typed, a click elsewhere", "120", Leave::clickElsewhere, { setAddress + "120" }, "120" },
        { "the latest address typed, a click elsewhere", "150", Leave::clickElsewhere, {}, "150" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fixture2.dmxStartAddress = 120;
        select();
        usb->functionHandler->queue.clear();

        auto* label = cell<Label> (3, 1);
        ASSERT_NE (label, nullptr);
        ASSERT_EQ (label->getText(), "120");
        label->showEditor();
        auto* editor = label->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);

        // A sweep reads the address set at the fixture meanwhile, and the table is refreshed.
        fixture2.dmxStartAddress = 150;
        setUp->rdmDevicesListRefresh();
        ASSERT_TRUE (label->isBeingEdited()) << "the refresh closed the editor";
        EXPECT_EQ (editor->getText(), "120");

        // The editor opens with its text selected: the first key replaces it.
        qktest::typeKeys (*editor, c.keys);
        ASSERT_TRUE (qktest::leaveEdit (*editor, c.leave));
        ASSERT_TRUE (qktest::pumpUntil ([label] { return ! label->isBeingEdited(); }, 30000));
        ASSERT_TRUE (qktest::handlePostedMessages());

        EXPECT_EQ (queued(), c.expected);
        EXPECT_EQ (usb->functionHandler->queue.size(), c.expected.size());
        EXPECT_EQ (label->getText(), c.shownAfter);
    }
    EXPECT_EQ (dialogs.shown.size(), 0u);
}

TEST_F (RDMDevicesPageTest, SortingReordersEachPortOnItsOwnAndNotWhileTheInterfaceIsBusy)
{
    // Port 0: addresses 100, 1, 10; port 1: two devices.
    auto& a = add ({ 0, 0x09, 100, 1, "mv Spot 10", 0 });
    auto& b = add ({ 0, 0x02, 1, 1, "MV Spot 9", 0 });
    auto& c = add ({ 0, 0x10, 10, 1, "MV Bar", 0 });
    auto& d = add ({ 1, 0x01, 5, 1, "Zeta", 0 });
    auto& e = add ({ 1, 0x03, 2, 1, "Alpha", 0 });
    b.selected = true;
    e.selected = true;
    select();

    auto order = [&]
    {
        std::vector<QKRDMDevice*> v;
        for (auto* port : usb->ports)
            for (auto* dev : port->devices)
                v.push_back (dev);
        return v;
    };
    auto sortBy = [&] (int column, bool forwards)
    {
        table().getHeader().setSortColumnId (column, forwards);
        // The header tells the table through a posted notice; an arrow put back after a
        // refused click posts one more.
        ASSERT_TRUE (qktest::handlePostedMessages());
        ASSERT_TRUE (qktest::handlePostedMessages());
    };

    struct Case { int column; bool forwards; std::vector<QKRDMDevice*> expected; };
    const Case cases[] = {
        { 3, true,   { &b, &c, &a, &e, &d } },
        { 3, false,  { &a, &c, &b, &d, &e } },
        { 2, true,   { &b, &a, &c, &d, &e } },   // 4d:56:00:00:00:02 < :09 < :10
        { 2, false,  { &c, &a, &b, &e, &d } },
        { 5, true,   { &c, &b, &a, &e, &d } },   // natural, case ignored: "Spot 9" before "spot 10"
        { 5, false,  { &a, &b, &c, &d, &e } },
        { 99, true,  { nullptr, nullptr, &b, &d, &e } },  // unticked first
        { 99, false, { &b, nullptr, nullptr, &e, &d } },
    };
    for (auto& cs : cases)
    {
        sortBy (cs.column, cs.forwards);
        const auto got = order();
        ASSERT_EQ (got.size(), 5u);
        for (size_t i = 0; i < 5; ++i)
        {
            if (cs.expected[i] != nullptr)
            {
                EXPECT_EQ (got[i], cs.expected[i]) << cs.column << (cs.forwards ? " forwards, row " : " backwards, row ") << i;
            }
        }
        EXPECT_EQ (usb->ports[0]->devices.size(), 3) << "never across ports";
        EXPECT_EQ (usb->ports[1]->devices.size(), 2);
        // The table follows the new order.
        EXPECT_EQ (cell<Label> (3, 0)->getText(), String (got[0]->dmxStartAddress));
        EXPECT_EQ (cell<Label> (3, 4)->getText(), String (got[4]->dmxStartAddress));
    }

    // While the interface runs a command, a header click leaves the lists as they are.
    sortBy (3, true);
    const auto before = order();
    usb->ports[1]->busy = true;
    for (int column : { 2, 5, 99 })
    {
        sortBy (column, false);
        EXPECT_EQ (order(), before) << column;
    }
    usb->ports[1]->busy = false;
    sortBy (3, false);
    EXPECT_NE (order(), before);
    EXPECT_TRUE (queued().isEmpty());
}

TEST_F (RDMDevicesPageTest, WithoutASelectedInterfaceOrItsQueueNothingIsQueued)
{
    withScriptedDialogs();
    add ({ 0, 1, 17, 4, "MV Spot", 7 });

    // No interface selected: no rows, and the buttons do nothing.
    setUp->rdmDevicesListRefresh();
    EXPECT_EQ (list().getNumRows(), 0);
    EXPECT_EQ (table().getCellComponent (3, 0), nullptr);
    for (auto* b : { page().getSelectAllButton(), page().getInvertButton(), page().getRefreshButton(),
                     page().getAutoPatchButton(), page().getFirmwareButton() })
        click (*b);
    EXPECT_TRUE (queued().isEmpty());
    EXPECT_TRUE (dialogs.shown.empty());

    // Selected but without its own queue yet: edits and clicks queue nothing, the tick still writes.
    usb->functionHandler.reset();
    select();
    paintTable();
    type (3, 0, "100");
    EXPECT_EQ (cell<Label> (3, 0)->getText(), "17");
    click (*cell<TLBTextButtons> (4, 0)->buttonWithName ("onBtn"));
    choose (21, 0, 2);
    click (*cell<Button> (99, 0));
    EXPECT_TRUE (usb->ports[0]->devices[0]->selected);
    for (auto* b : { page().getSelectAllButton(), page().getInvertButton(), page().getRefreshButton(),
                     page().getFirmwareButton() })
        click (*b);
    EXPECT_TRUE (queued().isEmpty());
    EXPECT_TRUE (dialogs.shown.empty());

    // AutoPatch says why instead of opening a dialog that could not send anything.
    table().selectRow (0);
    click (*page().getAutoPatchButton());
    ASSERT_EQ (dialogs.shown.size(), 1u);
    EXPECT_EQ (dialogs.shown[0].title, "AutoPatch");
    EXPECT_EQ (dialogs.shown[0].text, UXRDMAutoPatch::notReadyText);
    EXPECT_EQ (page().getAutoPatch(), nullptr);
    EXPECT_TRUE (queued().isEmpty());
}

TEST_F (RDMDevicesPageTest, TheButtonsQueueTheirChainsAndRefreshWaitsForAnIdleInterface)
{
    add ({ 0, 1, 17, 4, "MV Spot", 7 });
    select();
    auto& q = usb->functionHandler->queue;

    const String refresh = "SELECT_RDM_INTFCE," + String (RDM_REFRESH_CMD)
                         + "RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:0";
    struct Case { TextButton* button; bool busy; StringArray expected; };
    const Case cases[] = {
        { page().getSelectAllButton(), false, { "RDM_DEVICES_SELECT_ALL,RDM_DEVICES_TABLE_REFRESH:" } },
        { page().getInvertButton(), false, { "RDM_DEVICES_INVERT_SELECTION,RDM_DEVICES_TABLE_REFRESH:" } },
        { page().getRefreshButton(), false, { refresh } },
        { page().getSelectAllButton(), true, { "RDM_DEVICES_SELECT_ALL,RDM_DEVICES_TABLE_REFRESH:" } },
        { page().getInvertButton(), true, { "RDM_DEVICES_INVERT_SELECTION,RDM_DEVICES_TABLE_REFRESH:" } },
        { page().getRefreshButton(), true, {} },
        { page().getAutoPatchButton(), true, {} },
        { page().getFirmwareButton(), true, {} },
    };
    for (auto& c : cases)
    {
        usb->ports[1]->busy = c.busy;
        const int logged = queued().size();
        const int before = q.size();
        click (*c.button);
        StringArray now = queued();
        now.removeRange (0, logged);
        EXPECT_EQ (now, c.expected) << c.button->getButtonText() << (c.busy ? " busy" : "");
        EXPECT_EQ (q.size(), before + c.expected.size());
    }
    EXPECT_EQ (q[2]->functions.getFirst(), SELECT_RDM_INTFCE);
    EXPECT_EQ (q[2]->functions.size(), 17);
    EXPECT_EQ (page().getAutoPatch(), nullptr);
}

TEST_F (RDMDevicesPageTest, FirmwareUpdateAsksOncePerModelAndQueuesOneCommandPerTickedDevice)
{
    withScriptedDialogs();
    const File good = dataFile ("fw_sections.fm8");
    TemporaryFile empty (".fm8");
    ASSERT_TRUE (empty.getFile().replaceWithText ("no records here"));

    auto tickAll = [&] (std::initializer_list<bool> ticks)
    {
        int i = 0;
        for (auto* port : usb->ports)
            for (auto* d : port->devices)
                d->selected = ticks.begin()[i++];
    };
    add ({ 0, 1, 1, 4, "MV Spot", 0 });
    add ({ 0, 2, 5, 4, "MV Wash", 0 });
    add ({ 0, 4, 9, 4, "mv spot", 0 });
    add ({ 1, 3, 13, 4, "MV SPOT", 0 });
    select();

    // Nothing ticked: said, and not asked.
    tickAll ({ false, false, false, false });
    click (*page().getFirmwareButton());
    ASSERT_EQ (dialogs.shown.size(), 1u);
    EXPECT_EQ (dialogs.shown[0].kind, "tell");
    EXPECT_EQ (dialogs.shown[0].title, "Firmware UpDate");
    EXPECT_EQ (dialogs.shown[0].text, "No device selected");
    EXPECT_EQ (dialogs.shown[0].icon, MessageBoxIconType::WarningIcon);

    // Abort at the question: nothing chosen, nothing queued.
    tickAll ({ true, false, true, true });
    dialogs.shown.clear();
    dialogs.okAnswers = { false };
    click (*page().getFirmwareButton());
    ASSERT_EQ (dialogs.shown.size(), 1u);
    EXPECT_EQ (dialogs.shown[0].kind, "ask");
    EXPECT_EQ (dialogs.shown[0].text, "Continue Firmware UpDate ?");
    EXPECT_EQ (dialogs.shown[0].buttons, "Continue/Abort");
    EXPECT_TRUE (queued().isEmpty());

    // Three ticked devices of one model in three spellings: one chooser, five commands.
    dialogs.shown.clear();
    dialogs.fileAnswers = { good };
    click (*page().getFirmwareButton());
    ASSERT_EQ (dialogs.shown.size(), 2u);
    EXPECT_EQ (dialogs.shown[1].kind, "open");
    EXPECT_EQ (dialogs.shown[1].title, "Select firware file for MV Spot");
    EXPECT_EQ (queued(), strings ({ "RDM_DEVICES_FW_UD:", fwDevice + uid0, fwDevice + "\"4d:56:00:00:00:04\"",
                                        fwDevice + uid2, fwEnd }));
    EXPECT_EQ (usb->functionHandler->queue.size(), 5);
    EXPECT_EQ (appDB->firmwares->size(), 1);
    ASSERT_NE (appDB->firmwares->getFirmwareForDevModel ("MV SPOT"), nullptr);

    // Two models: two choosers in table order; the store starts empty each time.
    usb->functionHandler->queue.clear();
    const int logged = queued().size();
    tickAll ({ false, true, false, true });
    dialogs.shown.clear();
    dialogs.fileAnswers = { good, good };
    click (*page().getFirmwareButton());
    ASSERT_EQ (dialogs.shown.size(), 3u);
    EXPECT_EQ (dialogs.shown[1].title, "Select firware file for MV Wash");
    EXPECT_EQ (dialogs.shown[2].title, "Select firware file for MV SPOT");
    StringArray now = queued();
    now.removeRange (0, logged);
    EXPECT_EQ (now, strings ({ "RDM_DEVICES_FW_UD:", fwDevice + uid1, fwDevice + uid2, fwEnd }));
    EXPECT_EQ (appDB->firmwares->size(), 2);

    // A cancelled chooser, or a file without records, aborts with nothing queued.
    struct Case { File answer; };
    for (auto& answer : { File(), empty.getFile() })
    {
        usb->functionHandler->queue.clear();
        const int before = queued().size();
        dialogs.shown.clear();
        dialogs.fileAnswers = { good, answer };
        click (*page().getFirmwareButton());
        ASSERT_EQ (dialogs.shown.size(), 4u) << answer.getFullPathName();
        EXPECT_EQ (dialogs.shown[3].kind, "tell");
        EXPECT_EQ (dialogs.shown[3].title, "Firmware UpDate");
        EXPECT_EQ (dialogs.shown[3].text, "UpDate process aborted !");
        EXPECT_EQ (queued().size(), before);
        EXPECT_TRUE (usb->functionHandler->queue.isEmpty());
    }

    // Not a Tolvo interface, no own queue, or busy: nothing at all.
    dialogs.shown.clear();
    usb->ports[0]->busy = true;
    click (*page().getFirmwareButton());
    usb->ports[0]->busy = false;
    auto queue = std::move (usb->functionHandler);
    click (*page().getFirmwareButton());
    usb->functionHandler = std::move (queue);
    usb->type = RDMIntfZDax;
    click (*page().getFirmwareButton());
    usb->type = RDMIntfTolvo;
    EXPECT_TRUE (dialogs.shown.empty());
}

TEST_F (RDMDevicesPageTest, FirmwareAnswersAfterThePageHasGoneQueueNothing)
{
    withScriptedDialogs();
    add ({ 0, 1, 1, 4, "MV Spot", 0 }).selected = true;
    select();
    dialogs.deferred = true;
    click (*page().getFirmwareButton());
    ASSERT_EQ (dialogs.count ("ask"), 1);
    setUp.reset();
    dialogs.answerPending();
    EXPECT_EQ (dialogs.count ("open"), 0);
    EXPECT_TRUE (usb->functionHandler->queue.isEmpty());
}

TEST_F (RDMDevicesPageTest, LayoutCaptionsAndColumns)
{
    auto& p = page();
    p.setSize (600, 500);
    EXPECT_EQ (p.getChildren(), (Array<Component*> { p.getDevicesList(), p.getTitleLabel(), p.getRefreshButton(),
                                                     p.getAutoPatchButton(), p.getSelectAllButton(),
                                                     p.getInvertButton(), p.getFirmwareButton() }));
    EXPECT_EQ (p.getDevicesList()->getName(), "rdmDevicesList");
    EXPECT_EQ (p.getDevicesList()->getBounds(), Rectangle<int> (2, 38, 595, 458));
    EXPECT_EQ (p.getTitleLabel()->getBounds(), Rectangle<int> (403, 6, 136, 24));
    EXPECT_EQ (p.getTitleLabel()->getText(), "RDM Devices");
    EXPECT_EQ (table().getBounds(), Rectangle<int> (4, 4, 587, 450));

    struct B { TextButton* b; const char* name; const char* caption; Rectangle<int> bounds; };
    const B buttons[] = {
        { p.getSelectAllButton(), "selectAllBtn", "All", { 4, 6, 36, 30 } },
        { p.getInvertButton(), "invertSelectionBtn", "Inv", { 44, 6, 36, 30 } },
        { p.getRefreshButton(), "upDateBtn", "Refresh", { 96, 6, 64, 30 } },
        { p.getAutoPatchButton(), "autoPatchBtn", "AutoPatch", { 164, 6, 86, 30 } },
        { p.getFirmwareButton(), "firmwareUpDateBtn", "FW UpDate", { 254, 6, 90, 30 } },
    };
    for (auto& b : buttons)
    {
        EXPECT_EQ (b.b->getName(), b.name);
        EXPECT_EQ (b.b->getButtonText(), b.caption);
        EXPECT_EQ (b.b->getBounds(), b.bounds);
        EXPECT_EQ (b.b->findColour (TextButton::buttonColourId), Colour (0xffffc900));
        EXPECT_EQ (b.b->findColour (TextButton::textColourOffId), Colours::black);
    }

    // The page's own colour where no child covers it (between the Inv and Refresh buttons).
    const auto image = p.createComponentSnapshot (p.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (88, 20), Colour (0xff505880));

    auto& header = table().getHeader();
    ASSERT_EQ (header.getNumColumns (false), 26);
    const int ids[] = { 99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25 };
    for (int i = 0; i < 26; ++i)
    {
        const int id = ids[i];
        EXPECT_EQ (header.getColumnIdOfIndex (i, false), id);
        const int width = id == 99 || id == 1 ? 30 : id == 2 ? 150 : id == 4 ? 116 : id == 5 ? 140
                        : id == 21 || id == 25 ? 100 : 60;
        EXPECT_EQ (header.getColumnWidth (id), width) << id;
        header.setColumnWidth (id, 333);
        EXPECT_EQ (header.getColumnWidth (id), width) << "fixed " << id;
        EXPECT_EQ (header.getIndexOfColumnId (id, true), i);

    }
    EXPECT_EQ (header.getColumnName (3), "DMX Adr");
    EXPECT_EQ (header.getColumnName (21), "NoDmxMode");
    EXPECT_EQ (table().getRowHeight(), 36);
    EXPECT_EQ (table().getHeaderHeight(), 28);
    EXPECT_EQ (table().findColour (ListBox::backgroundColourId), Colours::lightgrey);
}

//==============================================================================
namespace
{
    struct AutoPatchTest : RDMDevicesPageTest
    {
        // Opens the dialog from the page with the row selected; the dialog's content, or null.
        UXRDMAutoPatch* open (int row)
        {
            table().selectRow (row);
            click (*page().getAutoPatchButton());
            auto* content = page().getAutoPatch();
            if (content == nullptr || content->findParentComponentOfClass<DialogWindow>() == nullptr)
                return nullptr;
            return content;
        }

        bool dialogClosed()
        {
            auto* content = page().getAutoPatch();
            return qktest::pumpUntil ([content] { return content->findParentComponentOfClass<DialogWindow>() == nullptr; }, 3000);
        }

        void patch (UXRDMAutoPatch& content, int start, int count)
        {
            content.getStartSlider()->setValue (start);
            content.getCountSlider()->setValue (count);
            click (*content.getPatchButton());
        }

        static String address (const String& uid, int a)
        {
            return "SET_RDM_DEVICE_ADDRESS,INTERFACES_CMD_W:\"" + uid + "\"," + String (a);
        }
    };

    const String patchRefresh = "RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:";
    const String msgHead = "DMX Address will be assigned at ";
}

TEST_F (AutoPatchTest, PatchFromTheSelectedRowGivesConsecutiveAddressesAfterTheConfirmation)
{
    withScriptedDialogs();
    add ({ 0, 1, 40, 3, "A", 0 });
    add ({ 0, 2, 41, 4, "B", 0 });
    add ({ 0, 3, 42, 8, "C", 0 });
    add ({ 1, 4, 43, 2, "D", 0 });
    add ({ 1, 5, 44, 0, "E", 0 });
    add ({ 1, 6, 45, 1, "F", 0 });
    select();

    // With no row selected the page says so and opens nothing.
    click (*page().getAutoPatchButton());
    ASSERT_EQ (dialogs.shown.size(), 1u);
    EXPECT_EQ (dialogs.shown[0].title, "AutoPatch");
    EXPECT_EQ (dialogs.shown[0].text, "Select first the starting device");
    EXPECT_EQ (page().getAutoPatch(), nullptr);

    struct Case { int row, start, count; bool yes; StringArray expected; String message; };
    const Case cases[] = {
        // Footprints 4, 8 and 2 from address 1: 1, 5, 13; the second port follows the first.
        { 1, 1, 3, true, { address ("4d:56:00:00:00:02", 1), address ("4d:56:00:00:00:03", 5),
                           address ("4d:56:00:00:01:04", 13), patchRefresh },
          msgHead + "3 devices starting from the selected one.\n\nDMX Address will start from 1.\n\nDo you want to continue?" },
        // Five asked, two there: the message names the two.
        { 4, 100, 5, true, { address ("4d:56:00:00:01:05", 100), address ("4d:56:00:00:01:06", 100), patchRefresh },
          msgHead + "2 devices starting from the selected one.\n\nDMX Address will start from 100.\n\nDo you want to continue?" },
        // NO: only the refresh.
        { 0, 1, 6, false, { patchRefresh },
          msgHead + "6 devices starting from the selected one.\n\nDMX Address will start from 1.\n\nDo you want to continue?" },
        // 505 + 3 and 508 + 4 fit, 512 + 8 would pass 512: two patched, two left out, and said.
        { 0, 505, 4, true, { address ("4d:56:00:00:00:01", 505), address ("4d:56:00:00:00:02", 508), patchRefresh },
          msgHead + "2 devices starting from the selected one.\n\nDMX Address will start from 505.\n\n"
                    "2 devices will be left out: their channels would pass DMX address 512.\n\nDo you want to continue?" },
        // A footprint that ends exactly at 512 fits.
        { 3, 511, 1, true, { address ("4d:56:00:00:01:04", 511), patchRefresh },
          msgHead + "1 devices starting from the selected one.\n\nDMX Address will start from 511.\n\nDo you want to continue?" },
    };

    for (auto& c : cases)
    {
        dialogs.shown.clear();
        dialogs.okAnswers = { c.yes };
        const int logged = queued().size();
        auto* content = open (c.row);
        ASSERT_NE (content, nullptr) << c.row;
        auto* window = content->findParentComponentOfClass<DialogWindow>();
        EXPECT_EQ (window->getName(), "Devices AutoPatch");
        EXPECT_TRUE (window->isCurrentlyModal());
        EXPECT_EQ (content->getWidth(), 300);
        EXPECT_EQ (content->getHeight(), 150);

        patch (*content, c.start, c.count);
        ASSERT_EQ (dialogs.shown.size(), 1u) << c.start;
        EXPECT_EQ (dialogs.shown[0].kind, "ask");
        EXPECT_EQ (dialogs.shown[0].icon, MessageBoxIconType::QuestionIcon);
        EXPECT_EQ (dialogs.shown[0].title, "AutoPatch");
        EXPECT_EQ (dialogs.shown[0].buttons, "YES/NO");
        EXPECT_EQ (dialogs.shown[0].text, c.message);
        StringArray now = queued();
        now.removeRange (0, logged);
        EXPECT_EQ (now, c.expected) << c.start;
        EXPECT_TRUE (dialogClosed());
    }
    EXPECT_TRUE (appDB->functionHandler->queue.isEmpty());
}

TEST_F (AutoPatchTest, NothingThatFitsCancelBusyAndTheDialogsOwnControls)
{
    withScriptedDialogs();
    add ({ 0, 1, 40, 4, "A", 0 });
    add ({ 0, 2, 41, 0, "B", 0 });
    add ({ 0, 3, 42, 1, "C", 0 });
    select();

    // Start 511 with a first footprint of 4: nothing fits; said, nothing queued.
    auto* content = open (0);
    ASSERT_NE (content, nullptr);
    patch (*content, 511, 3);
    ASSERT_EQ (dialogs.shown.size(), 1u);
    EXPECT_EQ (dialogs.shown[0].kind, "tell");
    EXPECT_TRUE (dialogs.shown[0].text.contains ("3 devices will be left out")) << dialogs.shown[0].text;
    EXPECT_TRUE (queued().isEmpty());
    EXPECT_TRUE (dialogClosed());

    // A footprint of 0 gives the next device the same address.
    dialogs.shown.clear();
    content = open (1);
    ASSERT_NE (content, nullptr);
    patch (*content, 200, 2);
    EXPECT_EQ (queued(), strings ({ address ("4d:56:00:00:00:02", 200), address ("4d:56:00:00:00:03", 200), patchRefresh }));
    EXPECT_TRUE (dialogClosed());

    // Cancel appends nothing and closes.
    const int logged = queued().size();
    dialogs.shown.clear();
    content = open (0);
    ASSERT_NE (content, nullptr);
    click (*content->getCancelButton());
    EXPECT_TRUE (dialogClosed());
    EXPECT_EQ (queued().size(), logged);
    EXPECT_TRUE (dialogs.shown.empty());

    // Patch while the interface became busy: closes without asking.
    content = open (0);
    ASSERT_NE (content, nullptr);
    usb->ports[0]->busy = true;
    patch (*content, 1, 3);
    usb->ports[0]->busy = false;
    EXPECT_TRUE (dialogClosed());
    EXPECT_EQ (queued().size(), logged);
    EXPECT_TRUE (dialogs.shown.empty());

    // A new press replaces the content; its controls are as the dialog gives them.
    auto* previous = page().getAutoPatch();
    content = open (2);
    ASSERT_NE (content, nullptr);
    EXPECT_NE (content, previous);
    EXPECT_EQ (content->getPatchButton()->getBounds(), Rectangle<int> (49, 106, 95, 24));
    EXPECT_EQ (content->getCancelButton()->getBounds(), Rectangle<int> (156, 106, 95, 24));
    EXPECT_EQ (content->getPatchButton()->getButtonText(), "Patch");
    EXPECT_EQ (content->getCancelButton()->getButtonText(), "Cancel");
    EXPECT_EQ (content->getStartLabel()->getText(), "Start DMX Address");
    EXPECT_EQ (content->getCountLabel()->getText(), "Devices to patch");
    EXPECT_EQ (content->getStartLabel()->getBounds(), Rectangle<int> (16, 16, 134, 24));
    EXPECT_EQ (content->getCountSlider()->getBounds(), Rectangle<int> (160, 56, 134, 24));
    EXPECT_EQ (content->getStartSlider()->getMinimum(), 1.0);
    EXPECT_EQ (content->getStartSlider()->getMaximum(), 511.0);
    EXPECT_EQ (content->getCountSlider()->getMaximum(), 128.0);
    EXPECT_EQ (content->getStartSlider()->getValue(), 1.0);
    EXPECT_EQ (content->getStartSlider()->getSliderStyle(), Slider::IncDecButtons);

    // Typed into the value boxes: only whole numbers in range, anything else keeps the value.
    struct Typed { Slider* slider; const char* text; double value; };
    content->getStartSlider()->setValue (40);
    content->getCountSlider()->setValue (3);
    const Typed typed[] = {
        { content->getStartSlider(), "300", 300 }, { content->getStartSlider(), "abc", 40 },
        { content->getStartSlider(), "-5", 40 },   { content->getStartSlider(), "600", 40 },
        { content->getStartSlider(), "1e3", 40 },  { content->getCountSlider(), "128", 128 },
        { content->getCountSlider(), "0", 3 },     { content->getCountSlider(), "129", 3 },
    };
    for (auto& t : typed)
        EXPECT_EQ (t.slider->getValueFromText (t.text), t.value) << t.text;
    content->getStartSlider()->setValue (1);
    EXPECT_EQ (content->createComponentSnapshot ({ 0, 0, 300, 150 }).getPixelAt (5, 140), Colour (0xff505880));
    click (*content->getCancelButton());
    EXPECT_TRUE (dialogClosed());
}

//==============================================================================
// The firmware store is shared by every update, and the header's arrow must show the order
// the lists are in.

namespace
{
    // A queue whose steps all finish at once except `holding`, which stays in progress:
    // polled until its first command has reached that step.
    bool runUntilHeldAt (QKFunctionHandler& q, QKFunctionType holding)
    {
        q.executor = [holding] (QKFunctionType step, QKFunction*, uint32, bool*, uint32*, void*)
        {
            return step == holding ? 0 : 1;
        };
        uint32 now = 1000;
        for (int i = 0; i < 100 && (q.queue.isEmpty() || q.queue[0]->getFunction() != holding); ++i)
            q.functionQueuePoll (now += 5, nullptr);
        return ! q.queue.isEmpty() && q.queue[0]->getFunction() == holding;
    }

    void queueFixtureRun (QKFunctionHandler& q, const String& uid)
    {
        q.addFunctionFromString ("RDM_DEVICES_FW_UD:");
        q.addFunctionFromString (fwDevice + uid);
        q.addFunctionFromString (fwEnd);
    }
}

TEST_F (RDMDevicesPageTest, FirmwareUpdateLeavesTheStoreAloneWhileAnotherUpdateIsQueuedOrRunning)
{
    withScriptedDialogs();
    const File good = dataFile ("fw_sections.fm8");
    add ({ 0, 1, 1, 4, "MV Spot", 0 }).selected = true;
    add ({ 1, 3, 13, 4, "MV Wash", 0 }).selected = true;

    // A second USB line and a board, each with its own queue.
    auto* line2 = appDB->rdmInterfaces->udTolvoInterfaces ("TLV00078");
    ASSERT_NE (line2, nullptr);
    line2->functionHandler = std::make_unique<QKFunctionHandler>();
    auto* board = appDB->rdmInterfaces->udZDaxInterface ("198.18.7.3", MACAddress(), 1);
    ASSERT_NE (board, nullptr);
    board->functionHandler = std::make_unique<QKFunctionHandler>();
    select();
    ASSERT_EQ (appDB->getSelectedInterface(), usb);

    auto& store = *appDB->firmwares;
    auto images = [&store]
    {
        std::vector<QKFirmware*> v;
        for (auto* image : store)
            v.push_back (image);
        return v;
    };
    auto queueTexts = [] (QKFunctionHandler& q)
    {
        StringArray out;
        const ScopedLock ql (q.queue.getLock());
        for (auto* f : q.queue)
            out.add (String (QKFunctionNames[f->getFunction()]) + "/" + String (f->functions.size()));
        return out;
    };
    auto clearAll = [&]
    {
        for (auto* intf : { usb, line2, (QKRDMInterface*) board })
        {
            intf->functionHandler->queue.clear();
            intf->functionHandler->executor = nullptr;
            for (auto* port : intf->ports)
                port->busy = false;
        }
        dialogs.shown.clear();
    };
    const String otherUid = "\"4d:56:00:00:07:01\"";

    struct Case { const char* name; std::function<void()> pending; };
    const Case cases[] = {
        { "a fixture update queued on this line", [&] { queueFixtureRun (*usb->functionHandler, otherUid); } },
        { "a fixture update queued on another line", [&] { queueFixtureRun (*line2->functionHandler, otherUid); } },
        { "a fixture update running on another line", [&]
          {
              queueFixtureRun (*line2->functionHandler, otherUid);
              ASSERT_TRUE (runUntilHeldAt (*line2->functionHandler, RDM_DEVICES_FW_UD_PRG));
              line2->ports[0]->busy = true;
          } },
        { "a fixture update between its steps on this line", [&]
          {
              queueFixtureRun (*usb->functionHandler, otherUid);
              ASSERT_TRUE (runUntilHeldAt (*usb->functionHandler, WAIT_TO));
              ASSERT_FALSE (usb->isRdmBusy());
          } },
        { "a board update queued", [&]
          {
              board->functionHandler->addFunctionFromString ("ZDAX_FW_UPDATE:");
              board->functionHandler->addFunctionFromString ("WAIT_TO,GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:1000");
          } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearAll();
        store.clear();
        ASSERT_TRUE (store.addFirmwareForDevModel (good.getFullPathName(), "MV Other"));
        c.pending();
        const auto imagesBefore = images();
        const auto mine = queueTexts (*usb->functionHandler);
        const int logged = queued().size();

        dialogs.fileAnswers = { good, good };
        click (*page().getFirmwareButton());
        ASSERT_EQ (dialogs.shown.size(), 1u);
        EXPECT_EQ (dialogs.shown[0].kind, "tell");
        EXPECT_EQ (dialogs.shown[0].icon, MessageBoxIconType::WarningIcon);
        EXPECT_EQ (dialogs.shown[0].title, "Firmware UpDate");
        EXPECT_EQ (dialogs.shown[0].text, "Another firmware update is queued or running");
        EXPECT_EQ (images(), imagesBefore);
        EXPECT_NE (store.getFirmwareForDevModel ("MV Other"), nullptr);
        EXPECT_EQ (queueTexts (*usb->functionHandler), mine);
        EXPECT_EQ (queued().size(), logged);
    }

    // A job queued while the confirmation box is open: the answer finds it.
    clearAll();
    dialogs.deferred = true;
    click (*page().getFirmwareButton());
    ASSERT_EQ (dialogs.count ("ask"), 1);
    store.clear();
    ASSERT_TRUE (store.addFirmwareForDevModel (good.getFullPathName(), "MV Other"));
    queueFixtureRun (*line2->functionHandler, otherUid);
    auto imagesBefore = images();
    dialogs.answerPending();
    EXPECT_EQ (dialogs.lastText(), "Another firmware update is queued or running");
    EXPECT_EQ (dialogs.count ("open"), 0);
    EXPECT_EQ (images(), imagesBefore);
    EXPECT_TRUE (usb->functionHandler->queue.isEmpty());

    // A job queued, with its own image, while a chooser is open: the chosen file is not loaded.
    clearAll();
    dialogs.fileAnswers = { good, good };
    click (*page().getFirmwareButton());
    dialogs.answerPending();                      // "Continue": the store is emptied, the chooser opens
    ASSERT_EQ (dialogs.count ("open"), 1);
    EXPECT_EQ (store.size(), 0);
    ASSERT_TRUE (store.addFirmwareForDevModel (good.getFullPathName(), "ZDax"));
    board->functionHandler->addFunctionFromString ("ZDAX_FW_UPDATE:");
    imagesBefore = images();
    dialogs.answerPending();
    EXPECT_EQ (dialogs.lastText(), "Another firmware update is queued or running");
    EXPECT_EQ (dialogs.count ("open"), 1);
    EXPECT_EQ (images(), imagesBefore);
    EXPECT_TRUE (usb->functionHandler->queue.isEmpty());
    dialogs.deferred = false;

    // Once nothing is pending the button goes ahead: one chooser per model, the run queued.
    clearAll();
    dialogs.fileAnswers = { good, good };
    click (*page().getFirmwareButton());
    EXPECT_EQ (dialogs.count ("ask"), 1);
    EXPECT_EQ (dialogs.count ("open"), 2);
    EXPECT_EQ (store.size(), 2);
    EXPECT_EQ (usb->functionHandler->queue.size(), 4);
}

TEST_F (RDMDevicesPageTest, AHeaderClickRefusedWhileTheInterfaceIsBusyLeavesTheArrowWhereTheOrderIs)
{
    // The header takes a click only at a point of the screen that shows it.
    if (Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
    setUp->setBounds (0, 0, 1200, 700);
    setUp->addToDesktop (0);

    auto& a = add ({ 0, 0x09, 100, 1, "Bravo", 0 });
    auto& b = add ({ 0, 0x02, 1, 1, "Charlie", 0 });
    auto& c = add ({ 0, 0x10, 10, 1, "Alpha", 0 });
    select();
    auto& header = table().getHeader();

    auto order = [&]
    {
        std::vector<QKRDMDevice*> v;
        for (auto* dev : usb->ports[0]->devices)
            v.push_back (dev);
        return v;
    };
    auto arrow = [&] { return std::make_pair (header.getSortColumnId(), header.isSortedForwards()); };

    // Moves onto the column's title, presses and releases there, as the user does.
    auto clickHeader = [&] (int columnId)
    {
        const auto at = header.getColumnPosition (header.getIndexOfColumnId (columnId, true)).getCentre().toFloat();
        auto event = [&] (ModifierKeys mods)
        {
            const auto now = Time::getCurrentTime();
            return MouseEvent (Desktop::getInstance().getMainMouseSource(), at, mods, MouseInputSource::defaultPressure,
                               0.0f, 0.0f, 0.0f, 0.0f, &header, &header, now, at, now, 1, false);
        };
        ASSERT_TRUE (header.reallyContains (at, true));
        header.mouseMove (event ({}));
        header.mouseDown (event (ModifierKeys::leftButtonModifier));
        header.mouseUp (event (ModifierKeys::leftButtonModifier));
        // The table hears of the click through a posted notice; an arrow put back posts one more.
        ASSERT_TRUE (qktest::handlePostedMessages());
        ASSERT_TRUE (qktest::handlePostedMessages());
    };

    // Refused before any sort: no arrow appears.
    usb->ports[1]->busy = true;
    clickHeader (3);
    EXPECT_EQ (arrow(), std::make_pair (0, true));
    EXPECT_EQ (order(), (std::vector<QKRDMDevice*> { &a, &b, &c }));

    usb->ports[1]->busy = false;
    clickHeader (3);
    const std::vector<QKRDMDevice*> byAddress { &b, &c, &a };
    ASSERT_EQ (order(), byAddress);
    ASSERT_EQ (arrow(), std::make_pair (3, true));

    // Busy: another column, the same one (which would turn it backwards) and the tick column.
    usb->ports[1]->busy = true;
    for (int column : { 5, 3, 99, 2 })
    {
        clickHeader (column);
        EXPECT_EQ (arrow(), std::make_pair (3, true)) << column;
        EXPECT_EQ (order(), byAddress) << column;
        EXPECT_EQ (cell<Label> (3, 0)->getText(), "1") << column;
    }

    // Idle again: each click sorts as its arrow shows.
    usb->ports[1]->busy = false;
    clickHeader (5);
    EXPECT_EQ (arrow(), std::make_pair (5, true));
    EXPECT_EQ (order(), (std::vector<QKRDMDevice*> { &c, &a, &b }));
    clickHeader (5);
    EXPECT_EQ (arrow(), std::make_pair (5, false));
    EXPECT_EQ (order(), (std::vector<QKRDMDevice*> { &b, &a, &c }));
    EXPECT_TRUE (queued().isEmpty());
}
