#pragma once

#include <JuceHeader.h>
#include <functional>
#include <memory>
#include <optional>

#include "QKInputBox.h"
#include "QKTyping.h"

// What every table cell knows: its table and the row and column it shows now.
// The table reuses cells, so the model sets row and column at each refresh.
// The look both device tables share: outline, row and header heights, colours.
inline void tlbStyleTable (TableListBox& table)
{
    table.setOutlineThickness (1);
    table.setRowHeight (36);
    table.getHeader().setSize (table.getHeader().getWidth(), 28);
    table.setColour (ListBox::backgroundColourId, Colours::lightgrey);
    table.setColour (ListBox::textColourId, Colours::black.withAlpha (0.5f));
    table.setColour (ListBox::outlineColourId, Colours::black.withAlpha (0.5f));
}

class TLBItem
{
public:
    explicit TLBItem (TableListBox& owner) : table (owner) {}

    void setRowAndColumn (int newRow, int newColumn)
    {
        row = newRow;
        column = newColumn;
    }

    int32 row = -1;
    int32 column = -1;
    TableListBox& table;
};

class TLBComponent : public Component, public TLBItem
{
public:
    explicit TLBComponent (TableListBox& owner) : TLBItem (owner) {}
};

class TLBTextButton : public TextButton, public TLBItem
{
public:
    TLBTextButton (TableListBox& owner, const String& name);

    // Column first: the pages' handlers are written for this order.
    std::function<void (int column, int row, Button* button)> onCellClick;
};

class TLBToggleButton : public ToggleButton, public TLBItem
{
public:
    TLBToggleButton (TableListBox& owner, const String& name);

    void setRowColumnChecked (int newRow, int newColumn, bool tick);

    std::function<void (int column, int row, Button* button)> onCellClick;
};

// A row of text buttons in one cell; the caller places each button.
class TLBTextButtons : public TLBComponent
{
public:
    explicit TLBTextButtons (TableListBox& owner) : TLBComponent (owner) {}
    ~TLBTextButtons() override;

    void addComponent (TLBTextButton* button);
    void setRowColumnAll (int newRow, int newColumn);
    TLBTextButton* buttonWithName (const String& name) const;

    void paint (Graphics& g) override;

    OwnedArray<TLBTextButton, CriticalSection> buttons;
};

class TLBEditableTextComponent : public QKTypedLabel, public TLBItem
{
public:
    explicit TLBEditableTextComponent (TableListBox& owner);

    // The key names what the row shows (the device's UID): a refresh of the row being typed
    // in for another key ends the edit, keeping nothing typed.
    void setRowColumnText (int newRow, int newColumn, const String& text, const String& newKey = {});

    // The key of the row and column the cell was last given for itself.
    String key;

    void paint (Graphics& g) override;
    void mouseDown (const MouseEvent& e) override;

    std::function<void (int row, int column, Label* label)> onTextEdited;
    std::function<void (int row, int column, const MouseEvent& event)> onCellMouseDown;
    // What the row holds now for the key, if it still shows it: a cell the table has handed
    // another row while it was typed in no longer hears its own row's refreshes, and compares
    // the commit with this.
    std::function<std::optional<String> (int row, int column, const String& key)> latestTextOf;

protected:
    void textWasEdited() override;
    void editorAboutToBeHidden (TextEditor* editor) override;

private:
    // What a refresh gave the cell while the user was typing in it for another row.
    struct Deferred { int row; int column; String text; String key; };
    std::optional<Deferred> deferred;
};

class TLBComboComponent : public ComboBox, public TLBItem
{
public:
    explicit TLBComboComponent (TableListBox& owner);

    void setRowColumnIndex (int newRow, int newColumn, int index);

    void mouseDown (const MouseEvent& e) override;

    std::function<void (int row, ComboBox* combo)> onItemChanged;
    std::function<void (int row, int column, const MouseEvent& event)> onCellMouseDown;
};

// A label cell that edits its value in an input box laid over the window, not in place.
class TLBIBEditableTextComponent : public TLBEditableTextComponent
{
public:
    explicit TLBIBEditableTextComponent (TableListBox& owner);
    ~TLBIBEditableTextComponent() override;

    // Passed to the box shown now; each edit makes a new box.
    void setInputType (QKInputBox::QKInputBoxType type, int maxLength);
    void setInputRange (int maxLength, int min, int max);
    void setInputRange (int maxLength, double min, double max);

    // Empty before the first edit and once the box's window has closed it.
    Component::SafePointer<QKInputBox> inputBox;
    std::unique_ptr<QKWindow> editWindow;

private:
    void openInputBox();
};

// An image-button cell; the user gives the images.
class TLBDrawableButton : public DrawableButton, public TLBItem
{
public:
    TLBDrawableButton (TableListBox& owner, const String& name);

    void setRowColumnState (int newRow, int newColumn, bool enabled, bool on);

    std::function<void (int column, int row, Button* button)> onCellClick;
};
