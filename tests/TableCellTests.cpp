/*
 * Tests cell widgets that carry a row and a column inside a TableListBox: a holder of text
 * buttons, a tick box, an editable label and a combo box. Each cell gets its row and column
 * through a setter that changes its content without any notification. It reports user actions
 * through callbacks with the row and column it holds at that moment. A ten-row model makes rows
 * selectable, hand-built mouse events drive the handlers headless, and the message loop is pumped
 * for clicks and notifications that arrive later. The last test covers table refreshes that arrive
 * while a label is being typed in.
 */
#include <gtest/gtest.h>
#include "QKTableCustomComponent.h"

#include <vector>

namespace
{
    // Ten rows make rows 2 to 8 valid for selectRow; painting does nothing, as only the cell
    // widgets are tested.
    class TenRows : public TableListBoxModel
    {
    public:
        int getNumRows() override { return 10; }
        void paintRowBackground (Graphics&, int, int, int, bool) override {}
        void paintCell (Graphics&, int, int, int, int, bool) override {}
    };

    // A click report plus the button's toggle state read inside the callback, which shows whether
    // the toggle flipped before the call.
    struct ClickCall { int column; int row; Button* button; bool toggleState; };
    // An edit report in the order the label callback gives it, row first, with the widget kept as
    // an untyped pointer for comparison.
    struct CellCall { int row; int column; void* widget; };

    // Counts labelTextChanged calls, to prove the row setter reaches no Label listener.
    class LabelSpy : public Label::Listener
    {
    public:
        void labelTextChanged (Label*) override { ++changes; }
        int changes = 0;
    };

    class TableCells : public ::testing::Test
    {
    protected:
        // Runs the message loop for ms milliseconds so posted clicks and queued notifications are
        // delivered.
        void pump (int ms = 50) { MessageManager::getInstance()->runDispatchLoopUntil (ms); }

        // Builds a mouse event at (5, 5) with target as both event and original component, stamped
        // now, with the given modifiers and click count; a count of 2 makes a double click.
        MouseEvent mouseEventOn (Component& target, ModifierKeys mods = {}, int clicks = 1)
        {
            const Point<float> at (5.0f, 5.0f);
            const auto now = Time::getCurrentTime();
            return MouseEvent (Desktop::getInstance().getMainMouseSource(), at, mods,
                               MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                               &target, &target, now, at, now, clicks, false);
        }

        // Lets the table read its row count from the model before tests select rows.
        void SetUp() override { table.updateContent(); }

        TenRows model;
        // Declared after model, so the model it points at is built first.
        TableListBox table { "table", &model };
    };
}

TEST_F (TableCells, ButtonsReportColumnFirstAndTheHoldersCurrentRow)
{
    // The holder takes the raw new buttons; HolderDeletesItsButtons shows that it deletes them.
    TLBTextButtons holder (table);
    auto* on = new TLBTextButton (table, "onBtn");
    auto* off = new TLBTextButton (table, "offBtn");
    holder.addComponent (on);
    holder.addComponent (off);

    EXPECT_EQ (on->getButtonText(), "onBtn");
    // Child order follows the order added: the second button is index 1, so it paints above the
    // first.
    EXPECT_EQ (holder.getIndexOfChildComponent (off), 1);   // later button on top
    EXPECT_TRUE (on->isVisible() && off->isVisible());

    std::vector<ClickCall> calls;
    for (auto* b : { on, off })
        b->onCellClick = [&calls] (int column, int row, Button* button)
        { calls.push_back ({ column, row, button, button->getToggleState() }); };

    // One setter hands every button in the holder the same row and column; each click then reports
    // column before row.
    holder.setRowColumnAll (4, 2);
    EXPECT_EQ (holder.row, 4);
    EXPECT_EQ (holder.column, 2);

    on->triggerClick();
    off->triggerClick();
    pump();

    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0].column, 2);
    EXPECT_EQ (calls[0].row, 4);
    EXPECT_EQ (calls[0].button, on);
    EXPECT_EQ (calls[1].column, 2);
    EXPECT_EQ (calls[1].row, 4);
    EXPECT_EQ (calls[1].button, off);

    // Reused for another row, a toggling button has changed state before the call.
    calls.clear();
    // A toggling button flips its state before onCellClick runs, so the callback sees true on this
    // first click.
    holder.setRowColumnAll (8, 2);
    on->setClickingTogglesState (true);
    on->triggerClick();
    pump();

    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].row, 8);
    EXPECT_TRUE (calls[0].toggleState);
}

TEST_F (TableCells, ButtonWithNameIgnoresCaseAndWantsTheWholeName)
{
    TLBTextButtons holder (table);
    // With no buttons added, the lookup returns null.
    EXPECT_EQ (holder.buttonWithName ("onBtn"), nullptr);

    auto* on = new TLBTextButton (table, "onBtn");
    auto* off = new TLBTextButton (table, "offBtn");
    auto* onAgain = new TLBTextButton (table, "ONBTN");
    holder.addComponent (on);
    holder.addComponent (off);
    holder.addComponent (onAgain);

    struct Case { const char* name; TLBTextButton* expected; };
    // The match ignores case but not length or spaces: "ONBTN" finds the first-added "onBtn" ahead
    // of the later "ONBTN", while "on", a trailing space and "" find nothing.
    const Case cases[] = { { "onBtn", on }, { "ONBTN", on }, { "offbtn", off },
                           { "on", nullptr }, { "onBtn ", nullptr }, { "", nullptr } };

    for (const auto& c : cases)
        EXPECT_EQ (holder.buttonWithName (c.name), c.expected) << '"' << c.name << '"';
}

TEST_F (TableCells, HolderDeletesItsButtons)
{
    // SafePointer turns null when its component is deleted, so it detects the holder's deletion
    // without touching freed memory.
    Component::SafePointer<TLBTextButton> button;

    {
        TLBTextButtons holder (table);
        button = new TLBTextButton (table, "onBtn");
        holder.addComponent (button.getComponent());
    }

    EXPECT_EQ (button.getComponent(), nullptr);
}

TEST_F (TableCells, TickBoxSetterIsSilentAndClickReportsNewState)
{
    TLBToggleButton tick (table, "selTgl");
    EXPECT_EQ (tick.getName(), "selTgl");

    std::vector<ClickCall> calls;
    tick.onCellClick = [&calls] (int column, int row, Button* button)
    { calls.push_back ({ column, row, button, button->getToggleState() }); };
    int stateChanges = 0;
    tick.onStateChange = [&stateChanges] { ++stateChanges; };

    // Checking the tick through the row setter makes no click report.
    tick.setRowColumnChecked (3, 5, true);
    pump();
    EXPECT_TRUE (tick.getToggleState());
    EXPECT_TRUE (calls.empty());

    // The click flips the state from true to false before the report, so the callback sees false
    // with column 5 and row 3.
    tick.triggerClick();
    pump();

    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].column, 5);
    EXPECT_EQ (calls[0].row, 3);
    EXPECT_EQ (calls[0].button, &tick);
    EXPECT_FALSE (calls[0].toggleState);

    const int before = stateChanges;
    // Setting the same state again for a new row changes neither the reports nor the onStateChange
    // count.
    tick.setRowColumnChecked (4, 5, true);
    pump();
    EXPECT_EQ (calls.size(), 1u);
    EXPECT_EQ (stateChanges, before);
}

TEST_F (TableCells, LabelSetterIsSilent)
{
    // A fresh label cell has no name and no text.
    TLBEditableTextComponent cell (table);
    EXPECT_TRUE (cell.getName().isEmpty());
    EXPECT_TRUE (cell.getText().isEmpty());

    LabelSpy spy;
    cell.addListener (&spy);
    int edits = 0, textChanges = 0;
    cell.onTextEdited = [&edits] (int, int, Label*) { ++edits; };
    cell.onTextChange = [&textChanges] { ++textChanges; };

    // Two silent updates in a row: the last one sets text, row and column, and neither
    // onTextEdited, onTextChange nor a Label listener fires.
    cell.setRowColumnText (2, 3, "Spot 1");
    cell.setRowColumnText (5, 3, "Spot 2");
    pump();

    EXPECT_EQ (cell.getText(), "Spot 2");
    EXPECT_EQ (cell.row, 5);
    EXPECT_EQ (cell.column, 3);
    EXPECT_EQ (edits, 0);
    EXPECT_EQ (textChanges, 0);
    EXPECT_EQ (spy.changes, 0);
    cell.removeListener (&spy);
}

TEST_F (TableCells, LabelEditsOnDoubleClickAndReportsRowFirst)
{
    TLBEditableTextComponent cell (table);
    cell.setBounds (0, 0, 80, 20);
    cell.setRowColumnText (6, 3, "001");

    std::vector<CellCall> edits;
    cell.onTextEdited = [&edits] (int row, int column, Label* label) { edits.push_back ({ row, column, label }); };

    // Label keeps its handlers protected; the mouse reaches them as a Component's.
    Component& mouse = cell;

    // A single click does not open the editor.
    mouse.mouseDown (mouseEventOn (cell));
    mouse.mouseUp (mouseEventOn (cell));
    EXPECT_FALSE (cell.isBeingEdited());

    // An edit that leaves the text as it was reports nothing.
    mouse.mouseDoubleClick (mouseEventOn (cell, {}, 2));
    // A double click opens the editor; hiding it with a commit but the text unchanged reports
    // nothing.
    ASSERT_TRUE (cell.isBeingEdited());
    cell.hideEditor (false);
    pump();
    EXPECT_TRUE (edits.empty());

    mouse.mouseDoubleClick (mouseEventOn (cell, {}, 2));
    ASSERT_NE (cell.getCurrentTextEditor(), nullptr);
    cell.getCurrentTextEditor()->setText ("017", false);
    // hideEditor (false) commits, and the report runs inside this call with row first, so it is
    // checked without pumping.
    cell.hideEditor (false);

    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0].row, 6);
    EXPECT_EQ (edits[0].column, 3);
    EXPECT_EQ (edits[0].widget, &cell);
    EXPECT_EQ (cell.getText(), "017");

    // Clicking elsewhere while editing keeps the edited text.
    mouse.mouseDoubleClick (mouseEventOn (cell, {}, 2));
    ASSERT_NE (cell.getCurrentTextEditor(), nullptr);
    cell.getCurrentTextEditor()->setText ("042", false);
    // A click outside while the editor is modal ends editing and commits "042", which is reported
    // as the second edit for row 6.
    mouse.inputAttemptWhenModal();

    EXPECT_FALSE (cell.isBeingEdited());
    EXPECT_EQ (cell.getText(), "042");
    ASSERT_EQ (edits.size(), 2u);
    EXPECT_EQ (edits[1].row, 6);
}

TEST_F (TableCells, MouseDownSelectsTheRowBeforeReporting)
{
    TLBEditableTextComponent label (table);
    TLBComboComponent combo (table);
    combo.setBounds (0, 0, 80, 20);
    combo.addItemList ({ "Mode 1", "Mode 2" }, 1);

    // The label holds row 6 and the combo row 5, neither of them the row 2 selected before each
    // press.
    label.setRowColumnText (6, 3, "x");
    combo.setRowColumnIndex (5, 4, 0);

    struct Seen { int row; int column; int selectedRow; bool popupActive; const MouseEvent* event; };
    std::vector<Seen> seen;

    // Each callback records the table's selected row at call time, which shows that the row was
    // selected before the report.
    label.onCellMouseDown = [&] (int row, int column, const MouseEvent& e)
    { seen.push_back ({ row, column, table.getSelectedRow(), false, &e }); };
    combo.onCellMouseDown = [&] (int row, int column, const MouseEvent& e)
    { seen.push_back ({ row, column, table.getSelectedRow(), combo.isPopupActive(), &e }); };

    table.selectRow (2);
    const auto onLabel = mouseEventOn (label);
    label.mouseDown (onLabel);

    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].row, 6);
    EXPECT_EQ (seen[0].column, 3);
    EXPECT_EQ (seen[0].selectedRow, 6);
    EXPECT_EQ (seen[0].event, &onLabel);

    table.selectRow (2);
    const auto onCombo = mouseEventOn (combo);
    combo.mouseDown (onCombo);

    ASSERT_EQ (seen.size(), 2u);
    EXPECT_EQ (seen[1].row, 5);
    EXPECT_EQ (seen[1].column, 4);
    EXPECT_EQ (seen[1].selectedRow, 5);
    EXPECT_FALSE (seen[1].popupActive);      // reported before the drop-down opens
    EXPECT_EQ (seen[1].event, &onCombo);
    EXPECT_EQ (table.getSelectedRow(), 5);

    // The drop-down is requested; it is not shown, as a menu window cannot open headless.
    EXPECT_TRUE (combo.isPopupActive());
}

TEST_F (TableCells, ComboSetterIsSilentAndChangesReportTheReusedRow)
{
    TLBComboComponent combo (table);
    EXPECT_TRUE (combo.getName().isEmpty());
    combo.addItemList ({ "8 ch", "12 ch", "16 ch" }, 1);

    struct Changed { int row; ComboBox* combo; int index; };
    std::vector<Changed> changes;
    // Records the held row and the new index, read from the box inside the callback.
    combo.onItemChanged = [&changes] (int row, ComboBox* box)
    { changes.push_back ({ row, box, box->getSelectedItemIndex() }); };

    // Setting the index through the row setter makes no report, both on the first set and when the
    // cell is reused for another row.
    combo.setRowColumnIndex (3, 4, 1);
    pump();
    EXPECT_EQ (combo.getSelectedItemIndex(), 1);
    EXPECT_TRUE (changes.empty());

    combo.setRowColumnIndex (7, 4, 0);
    pump();
    EXPECT_EQ (combo.getSelectedItemIndex(), 0);
    EXPECT_TRUE (changes.empty());

    // A choice from the list notifies the way the drop-down does.
    combo.setSelectedItemIndex (2);
    // setSelectedItemIndex notifies later through the loop by default, so the loop runs before the
    // check; the report carries row 7, the row last handed to the cell.
    pump();

    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].row, 7);
    EXPECT_EQ (changes[0].combo, &combo);
    EXPECT_EQ (changes[0].index, 2);
}

TEST_F (TableCells, UnsetCallbacksAreSkipped)
{
    TLBTextButton button (table, "b");
    TLBToggleButton tick (table, "t");
    TLBComboComponent combo (table);
    combo.addItemList ({ "a", "b" }, 1);
    TLBEditableTextComponent label (table);

    // No cell here has a callback; each action must run without calling one, and the tick still
    // toggles.
    button.triggerClick();
    tick.triggerClick();
    combo.setSelectedItemIndex (1);
    label.mouseDown (mouseEventOn (label));
    pump();

    EXPECT_TRUE (tick.getToggleState());
}

TEST_F (TableCells, LabelAndHolderDrawTheRightEdgeSeparator)
{
    TLBEditableTextComponent label (table);
    TLBTextButtons holder (table);
    // The separator colour is the ListBox background from the table's look and feel.
    const auto lineColour = table.getLookAndFeel().findColour (ListBox::backgroundColourId);

    for (Component* cell : { static_cast<Component*> (&label), static_cast<Component*> (&holder) })
    {
        cell->setBounds (0, 0, 40, 20);
        // The image starts transparent, so pixels the cell leaves unpainted keep alpha 0.
        Image image (Image::ARGB, 40, 20, true);

        {
            Graphics g (image);
            cell->paintEntireComponent (g, false);
        }

        // The rightmost column, x 39 of 40, carries the line at top, middle and bottom, while x 38
        // stays unpainted.
        for (int y : { 0, 10, 19 })
            EXPECT_EQ (image.getPixelAt (39, y).getARGB(), lineColour.getARGB()) << y;

        EXPECT_EQ (image.getPixelAt (38, 10).getAlpha(), 0);
    }
}

//==============================================================================
// A refresh of the table while the user types in a label cell: what is typed stays, the edit
// is reported for the row it was typed in, and a cell handed another row shows it afterwards.
// The latest refresh of the row typed in is shown when the edit ends without a commit, and
// every way of committing compares what was typed with it.

TEST_F (TableCells, RefreshesWhileALabelIsTypedInKeepTheTypingAndItsRow)
{
    struct Refresh { int row; const char* text; };
    enum class End { escape, returnKey, focusLost };
    struct Case
    {
        const char* name;
        std::vector<Refresh> refreshes;   // while the editor is open
        const char* typed;
        End end;
        std::vector<CellCall> reported;
        int rowAfter;
        const char* textAfter;
    };
    // Committing "42" reports row 2, the row typed in, even if another row was handed over
    // meanwhile; that row and its text show once the edit ends. Typed text equal to the last
    // refresh of row 2, as "150", is not reported.
    const Case cases[] = {
        { "same row, committed", { { 2, "100" }, { 2, "100" }, { 2, "101" } }, "42", End::returnKey, { { 2, 3, nullptr } }, 2, "42" },
        { "handed row 5, committed", { { 2, "100" }, { 5, "500" } }, "42", End::returnKey, { { 2, 3, nullptr } }, 5, "500" },
        { "handed row 5, escaped", { { 5, "500" } }, "42", End::escape, {}, 5, "500" },
        { "handed row 5 and back, committed", { { 5, "500" }, { 2, "100" } }, "42", End::returnKey, { { 2, 3, nullptr } }, 2, "42" },
        { "same row, escaped", { { 2, "150" } }, "42", End::escape, {}, 2, "150" },
        { "same row, the old text committed", { { 2, "150" } }, "100", End::returnKey, { { 2, 3, nullptr } }, 2, "100" },
        { "same row, the new text committed", { { 2, "150" } }, "150", End::returnKey, {}, 2, "150" },
        { "same row, the old text committed by leaving", { { 2, "150" } }, "100", End::focusLost, { { 2, 3, nullptr } }, 2, "100" },
        { "same row, the new text committed by leaving", { { 2, "150" } }, "150", End::focusLost, {}, 2, "150" },
        { "same row then handed row 5, the old text committed", { { 2, "150" }, { 5, "500" } }, "100", End::returnKey,
          { { 2, 3, nullptr } }, 5, "500" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TLBEditableTextComponent cell (table);
        cell.setBounds (0, 0, 80, 20);
        // Each case starts from a new cell showing "100" on row 2.
        cell.setRowColumnText (2, 3, "100");

        std::vector<CellCall> edits;
        std::vector<String> editedTexts;
        cell.onTextEdited = [&] (int row, int column, Label* label)
        {
            edits.push_back ({ row, column, label });
            editedTexts.push_back (label->getText());
        };

        cell.showEditor();
        ASSERT_NE (cell.getCurrentTextEditor(), nullptr);
        // "4" is typed before any refresh, so the checks below can see that a refresh leaves it
        // alone.
        cell.getCurrentTextEditor()->setText ("4", false);

        for (auto& r : c.refreshes)
        {
            cell.setRowColumnText (r.row, 3, r.text);
            pump (10);
            ASSERT_TRUE (cell.isBeingEdited()) << "the refresh closed the editor";
            EXPECT_EQ (cell.getCurrentTextEditor()->getText(), "4");
            // The row stays 2 while editing, whatever row a refresh names.
            EXPECT_EQ (cell.row, 2);
        }

        auto* editor = cell.getCurrentTextEditor();
        editor->setText (c.typed, false);
        if (c.end == End::focusLost)
            editor->focusLost (Component::focusChangedDirectly);
        else
            editor->keyPressed (KeyPress (c.end == End::returnKey ? KeyPress::returnKey : KeyPress::escapeKey));
        pump();

        EXPECT_FALSE (cell.isBeingEdited());
        // Every case runs, whichever fails.
        EXPECT_EQ (edits.size(), c.reported.size());
        // Compares only as many reports as both lists hold, so a count mismatch still lets row,
        // column, widget and text be checked without reading past either list.
        for (size_t i = 0; i < jmin (edits.size(), c.reported.size()); ++i)
        {
            EXPECT_EQ (edits[i].row, c.reported[i].row);
            EXPECT_EQ (edits[i].column, c.reported[i].column);
            EXPECT_EQ (edits[i].widget, &cell);
            // The label already holds the typed text when onTextEdited runs.
            EXPECT_EQ (editedTexts[i], c.typed);
        }
        EXPECT_EQ (cell.row, c.rowAfter);
        EXPECT_EQ (cell.getText(), c.textAfter);

        // Not being typed in, the cell takes every refresh again.
        cell.setRowColumnText (7, 3, "700");
        EXPECT_EQ (cell.row, 7);
        EXPECT_EQ (cell.getText(), "700");
    }
}

