// The input-box table cell in a table on a shown window: a double click opens a box over
// the window, the box is answered or cancelled and closed, and the cell hears of it with
// its row and column. Also the box drawn over a window, saved as a picture on request.
#include <gtest/gtest.h>
#include "QKTableCustomComponent.h"
#include "ScriptedDialogs.h"
#include "PeerClick.h"
#include "TestSupport.h"

#include <vector>

namespace
{
    struct Edit { int row, column; Label* label; String text; };

    // Ten rows; column 2 holds input-box cells showing "v<row>".
    class CellModel : public TableListBoxModel
    {
    public:
        int getNumRows() override { return rows; }
        void paintRowBackground (Graphics&, int, int, int, bool) override {}
        void paintCell (Graphics&, int, int, int, int, bool) override {}

        Component* refreshComponentForCell (int row, int column, bool, Component* existing) override
        {
            if (column != 2)
            {
                delete existing;
                return nullptr;
            }
            auto* cell = dynamic_cast<TLBIBEditableTextComponent*> (existing);
            if (cell == nullptr)
            {
                delete existing;
                cell = new TLBIBEditableTextComponent (*table);
                cell->onTextEdited = [this] (int r, int c, Label* l) { edits.push_back ({ r, c, l, l->getText() }); };
            }
            cell->setRowColumnText (row, column, "v" + String (row));
            return cell;
        }

        TableListBox* table = nullptr;
        int rows = 10;
        std::vector<Edit> edits;
    };

    struct Window : public Component
    {
        Window()
        {
            model.table = &table;
            table.getHeader().addColumn ("Name", 1, 200);
            table.getHeader().addColumn ("Value", 2, 200);
            addAndMakeVisible (table);
            setSize (840, 680);
        }
        void paint (Graphics& g) override { g.fillAll (Colour (0xff505880)); }
        void resized() override { table.setBounds (20, 220, 800, 300); }

        CellModel model;
        TableListBox table { "table", &model };
    };

    MouseEvent doubleClickOn (Component& target)
    {
        const Point<float> at (5.0f, 5.0f);
        const auto now = Time::getCurrentTime();
        return MouseEvent (Desktop::getInstance().getMainMouseSource(), at, ModifierKeys::leftButtonModifier,
                           MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                           &target, &target, now, at, now, 2, false);
    }

    class InputBoxCell : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (Desktop::getInstance().getDisplays().displays.isEmpty())
                GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
            window = std::make_unique<Window>();
            window->setTopLeftPosition (40, 40);
            window->addToDesktop (ComponentPeer::windowHasDropShadow);
            window->setVisible (true);
            window->table.updateContent();
            qktest::pumpMessages (50);
            childrenBefore = window->getNumChildComponents();
        }

        void TearDown() override
        {
            window.reset();
            ModalComponentManager::getInstance()->cancelAllModalComponents();
            qktest::pumpMessages (150);   // lets a pending focus step find its cell gone
        }

        TLBIBEditableTextComponent* cell (int row)
        {
            return dynamic_cast<TLBIBEditableTextComponent*> (window->table.getCellComponent (2, row));
        }

        // A double click on the cell, then the focus step.
        QKInputBox* open (TLBIBEditableTextComponent& c)
        {
            static_cast<Component&> (c).mouseDoubleClick (doubleClickOn (c));
            auto* box = c.inputBox.getComponent();
            if (box != nullptr)
                qktest::pumpUntil ([&] { return ! c.isBeingEdited(); }, 2000);
            return box;
        }

        qktest::ScriptedDialogs dialogs;
        QKScopedDialogs seam { dialogs };
        std::unique_ptr<Window> window;
        int childrenBefore = 0;
    };
}

TEST_F (InputBoxCell, OpenedByADoubleClickAnsweredWithOkAndClosed)
{
    auto* c = cell (3);
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->inputBox, nullptr) << "no box before the first edit";

    auto* box = open (*c);
    ASSERT_NE (box, nullptr);

    // Over the whole window: a shade and the box, centred across at the top.
    EXPECT_EQ (box->getParentComponent(), window.get());
    EXPECT_EQ (box->getBounds(), Rectangle<int> ((840 - 296) / 2, 0, 296, 144));
    ASSERT_EQ (window->getNumChildComponents(), childrenBefore + 2);
    EXPECT_EQ (window->getChildComponent (childrenBefore)->getBounds(), window->getLocalBounds());
    EXPECT_EQ (dynamic_cast<Label*> (box->getChildComponent (0))->getText(), "Enter Value");
    EXPECT_EQ (box->getTextEditor()->getText(), "v3");

    // The label's own editor has gone; the box's editor has the focus.
    EXPECT_FALSE (c->isBeingEdited());
    EXPECT_EQ (c->getText(), "v3");
    EXPECT_TRUE (qktest::pumpUntil ([&] { return box->getTextEditor()->hasKeyboardFocus (false); }, 2000));
    EXPECT_TRUE (window->model.edits.empty());

    // A range set on the cell reaches the box shown now: 600 is refused, 42 taken.
    c->setInputRange (3, 1, 512);
    EXPECT_EQ (box->inputType, QKInputBox::ibInteger);
    box->getTextEditor()->setText ("600");
    dynamic_cast<Button*> (box->getChildComponent (3))->triggerClick();
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! dialogs.shown.empty(); }, 2000));
    EXPECT_EQ (dialogs.lastText(), "Value out of range! Insert e value between 1 and 512");
    EXPECT_EQ (dialogs.shown.back().title, "Enter Value");
    EXPECT_NE (c->inputBox, nullptr);
    EXPECT_TRUE (window->model.edits.empty());

    box->getTextEditor()->setText ("42");
    dynamic_cast<Button*> (box->getChildComponent (3))->triggerClick();
    ASSERT_TRUE (qktest::pumpUntil ([&] { return c->inputBox == nullptr; }, 2000));
    EXPECT_EQ (c->getText(), "42");
    ASSERT_EQ (window->model.edits.size(), 1u);
    EXPECT_EQ (window->model.edits[0].row, 3);
    EXPECT_EQ (window->model.edits[0].column, 2);
    EXPECT_EQ (window->model.edits[0].label, c);
    EXPECT_EQ (window->model.edits[0].text, "42");
    EXPECT_EQ (window->getNumChildComponents(), childrenBefore) << "box and shade are gone";
    EXPECT_FALSE (c->editWindow->isVisible());

    // Answered with Return and the same text, the cell still hears of it.
    box = open (*c);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getTextEditor()->getText(), "42");
    box->getTextEditor()->keyPressed (KeyPress (KeyPress::returnKey));
    ASSERT_TRUE (qktest::pumpUntil ([&] { return c->inputBox == nullptr; }, 2000));
    EXPECT_EQ (window->model.edits.size(), 2u);
    EXPECT_EQ (c->getText(), "42");
}

TEST_F (InputBoxCell, EscapeCancelAndTheShadeLeaveTheLabelAlone)
{
    auto* c = cell (5);
    ASSERT_NE (c, nullptr);

    for (int way = 0; way < 3; ++way)
    {
        SCOPED_TRACE (way);
        auto* box = open (*c);
        ASSERT_NE (box, nullptr);
        box->getTextEditor()->setText ("999");

        if (way == 0)
            box->getTextEditor()->keyPressed (KeyPress (KeyPress::escapeKey));
        else if (way == 1)
            dynamic_cast<Button*> (box->getChildComponent (2))->triggerClick();
        else
        {
            auto* shade = dynamic_cast<QKComponent*> (window->getChildComponent (childrenBefore));
            ASSERT_NE (shade, nullptr);
            ASSERT_TRUE (qktest::clickThroughPeer (*shade, { 30, 600 }));
        }

        ASSERT_TRUE (qktest::pumpUntil ([&] { return c->inputBox == nullptr; }, 5000));
        EXPECT_EQ (c->getText(), "v5");
        EXPECT_TRUE (window->model.edits.empty());
        EXPECT_EQ (window->getNumChildComponents(), childrenBefore);
    }
}

TEST_F (InputBoxCell, ANewEditReplacesTheOpenWindow)
{
    auto* c = cell (1);
    auto* first = open (*c);
    ASSERT_NE (first, nullptr);
    const Component::SafePointer<Component> firstAlive (first);
    auto* second = open (*c);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (firstAlive, nullptr) << "the replaced window closed its box";
    EXPECT_EQ (c->inputBox, second);
    EXPECT_EQ (window->getNumChildComponents(), childrenBefore + 2);
}

TEST_F (InputBoxCell, AnAnswerBeforeTheFocusStepIsNotUndoneByIt)
{
    auto* c = cell (2);
    static_cast<Component&> (*c).mouseDoubleClick (doubleClickOn (*c));
    auto* box = c->inputBox.getComponent();
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (c->isBeingEdited());

    box->getTextEditor()->setText ("77");
    box->returnEdit();
    EXPECT_EQ (c->getText(), "77");
    qktest::pumpMessages (250);   // past the 100 ms step
    EXPECT_EQ (c->getText(), "77");
    EXPECT_EQ (window->model.edits.size(), 1u);
}

// A refresh of the row while the label's own editor still stands in for the box: the cell
// shows it once that editor has gone, and nothing is reported, since nothing was typed there.
TEST_F (InputBoxCell, ARefreshBeforeTheFocusStepIsShownAndNotReported)
{
    auto* c = cell (4);
    static_cast<Component&> (*c).mouseDoubleClick (doubleClickOn (*c));
    ASSERT_NE (c->inputBox.getComponent(), nullptr);
    ASSERT_TRUE (c->isBeingEdited());

    c->setRowColumnText (4, 2, "v4 new");
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! c->isBeingEdited(); }, 2000));
    qktest::pumpMessages (50);
    EXPECT_EQ (c->getText(), "v4 new");
    EXPECT_TRUE (window->model.edits.empty());
}

TEST_F (InputBoxCell, TheCellDeletedWhileItsBoxIsOpen)
{
    auto* c = cell (4);
    static_cast<Component&> (*c).mouseDoubleClick (doubleClickOn (*c));
    ASSERT_NE (c->inputBox, nullptr);

    // The table drops the row before the focus step runs.
    window->model.rows = 2;
    window->table.updateContent();
    EXPECT_EQ (window->getNumChildComponents(), childrenBefore) << "the cell's window went with it";
    qktest::pumpMessages (250);
    EXPECT_TRUE (window->model.edits.empty());
}

TEST_F (InputBoxCell, ABoxAnswerThatDropsTheRowEndsCleanly)
{
    auto* c = cell (6);
    window->model.edits.clear();
    auto* box = open (*c);
    ASSERT_NE (box, nullptr);
    // The page's handler refreshes the table, which deletes this very cell.
    c->onTextEdited = [this] (int, int, Label*)
    {
        window->model.rows = 1;
        window->table.updateContent();
    };
    box->getTextEditor()->setText ("5");
    box->returnEdit();
    EXPECT_EQ (window->getNumChildComponents(), childrenBefore);
    EXPECT_EQ (window->table.getCellComponent (2, 6), nullptr);
}

//==============================================================================
// An input box slid down over a window: drawn where it should be. With
// QUARVEL_KIT_SNAPSHOT set to a file name, the screen is saved there to look at.
TEST_F (InputBoxCell, APopupBoxDrawnOverTheWindow)
{
    auto b = std::make_unique<QKInputBox> ("DMX Start Address", "1");
    b->setInputRange (3, 1, 512);
    auto* box = b.get();
    QKWindow w (std::move (b), "Value Edit", window.get(), QKWindow::wmChild, QKWindow::wpUpper,
                QKWindow::waFromTop, true, true);
    auto& animator = Desktop::getInstance().getAnimator();
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! animator.isAnimating(); }, 5000));
    const Rectangle<int> where ((840 - 296) / 2, (680 - 144) / 4, 296, 144);
    EXPECT_EQ (box->getBounds(), where);
    box->getTextEditor()->setText ("130");
    qktest::pumpMessages (100);

    const auto img = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (img.getPixelAt (where.getX() + 2, where.getY() + 2).getARGB(), 0xff4f6b78u) << "the box";
    EXPECT_EQ (img.getPixelAt (where.getX() - 3, where.getY() + 2).getARGB(), 0xff505880u) << "the window beside it";
    // The buttons in the shared yellow (the look shades it slightly).
    for (int x : { where.getX() + 30, where.getX() + 260 })
    {
        const auto p = img.getPixelAt (x, where.getY() + 120);
        EXPECT_GE (p.getRed(), 0xf0) << x;
        EXPECT_NEAR (p.getGreen(), 0xc9, 0x10) << x;
        EXPECT_LE (p.getBlue(), 0x30) << x;
    }

    if (const auto* out = std::getenv ("QUARVEL_KIT_SNAPSHOT"))
    {
        const File file (String::fromUTF8 (out));
        window->toFront (true);
        qktest::pumpMessages (300);
        EXPECT_EQ (qktest::run ("import -window root '" + file.getFullPathName() + "'"), 0);
    }

    w.closeWindow();
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! animator.isAnimating(); }, 5000));
    EXPECT_EQ (window->getNumChildComponents(), childrenBefore);
}
