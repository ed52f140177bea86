#include "QKTableCustomComponent.h"
#include "QKTyping.h"

namespace
{
    void paintCellSeparator (Component& cell, Graphics& g)
    {
        g.setColour (cell.getLookAndFeel().findColour (ListBox::backgroundColourId));
        g.fillRect (cell.getWidth() - 1, 0, 1, cell.getHeight());
    }
}

//==============================================================================
TLBTextButton::TLBTextButton (TableListBox& owner, const String& name)
    : TextButton (name), TLBItem (owner)
{
    onClick = [this]
    {
        if (onCellClick)
            onCellClick (column, row, this);
    };
}

//==============================================================================
TLBToggleButton::TLBToggleButton (TableListBox& owner, const String& name)
    : ToggleButton (name), TLBItem (owner)
{
    onClick = [this]
    {
        if (onCellClick)
            onCellClick (column, row, this);
    };
}

void TLBToggleButton::setRowColumnChecked (int newRow, int newColumn, bool tick)
{
    setRowAndColumn (newRow, newColumn);
    setToggleState (tick, dontSendNotification);
}

//==============================================================================
TLBTextButtons::~TLBTextButtons()
{
    buttons.clear();
}

void TLBTextButtons::addComponent (TLBTextButton* button)
{
    if (button == nullptr)
        return;

    addAndMakeVisible (button);
    buttons.add (button);
}

void TLBTextButtons::setRowColumnAll (int newRow, int newColumn)
{
    setRowAndColumn (newRow, newColumn);

    for (auto* button : buttons)
        button->setRowAndColumn (newRow, newColumn);
}

TLBTextButton* TLBTextButtons::buttonWithName (const String& name) const
{
    for (auto* button : buttons)
        if (button->getName().equalsIgnoreCase (name))
            return button;

    return nullptr;
}

void TLBTextButtons::paint (Graphics& g)
{
    paintCellSeparator (*this, g);
}

//==============================================================================
TLBEditableTextComponent::TLBEditableTextComponent (TableListBox& owner)
    : QKTypedLabel ({}, {}), TLBItem (owner)
{
    setEditable (false, true, false);
    setJustificationType (Justification::centredLeft);
}

void TLBEditableTextComponent::setRowColumnText (int newRow, int newColumn, const String& text, const String& newKey)
{
    // Setting the text would close the editor and drop what is typed. The cell keeps the
    // row and column the typing is for, so the edit is reported for that row; a cell the
    // table has handed another row meanwhile shows it once the edit is over.
    if (qkIsBeingTyped (*this))
    {
        const bool sameRow = newRow == row && newColumn == column;
        if (sameRow && newKey == key)
        {
            deferred.reset();
            refresh ([this, text] { setText (text, dontSendNotification); });
            return;
        }
        if (! sameRow)
        {
            deferred = Deferred { newRow, newColumn, text, newKey };
            return;
        }

        // The row shows another device now: what is typed was for the one before.
        hideEditor (true);
    }

    deferred.reset();
    setRowAndColumn (newRow, newColumn);
    key = newKey;
    setText (text, dontSendNotification);
}

void TLBEditableTextComponent::editorAboutToBeHidden (TextEditor* editor)
{
    Component::SafePointer<TLBEditableTextComponent> cell (this);
    if (deferred && latestTextOf)
        if (auto latest = latestTextOf (row, column, key))
            hold ([this, text = *latest] { setText (text, dontSendNotification); });
    QKTypedLabel::editorAboutToBeHidden (editor);
    if (cell == nullptr || ! deferred)
        return;

    // Later, after the edit has been reported for its own row.
    MessageManager::callAsync ([cell]
    {
        if (cell == nullptr || ! cell->deferred || cell->isBeingEdited())
            return;
        const auto d = *cell->deferred;
        cell->setRowColumnText (d.row, d.column, d.text, d.key);
    });
}

void TLBEditableTextComponent::paint (Graphics& g)
{
    Label::paint (g);
    paintCellSeparator (*this, g);
}

void TLBEditableTextComponent::mouseDown (const MouseEvent& e)
{
    table.selectRowsBasedOnModifierKeys (row, e.mods, false);

    if (onCellMouseDown)
        onCellMouseDown (row, column, e);

    // Label has no press handling of its own; double-click editing follows separately.
    Component::mouseDown (e);
}

void TLBEditableTextComponent::textWasEdited()
{
    if (onTextEdited)
        onTextEdited (row, column, this);
}

//==============================================================================
TLBComboComponent::TLBComboComponent (TableListBox& owner)
    : ComboBox (String()), TLBItem (owner)
{
    onChange = [this]
    {
        if (onItemChanged)
            onItemChanged (row, this);
    };
}

void TLBComboComponent::setRowColumnIndex (int newRow, int newColumn, int index)
{
    setRowAndColumn (newRow, newColumn);
    setSelectedItemIndex (index, dontSendNotification);
}

void TLBComboComponent::mouseDown (const MouseEvent& e)
{
    table.selectRowsBasedOnModifierKeys (row, e.mods, false);

    if (onCellMouseDown)
        onCellMouseDown (row, column, e);

    ComboBox::mouseDown (e);
}

//==============================================================================
TLBIBEditableTextComponent::TLBIBEditableTextComponent (TableListBox& owner)
    : TLBEditableTextComponent (owner)
{
    onEditorShow = [this] { openInputBox(); };
}

TLBIBEditableTextComponent::~TLBIBEditableTextComponent()
{
    onEditorShow = nullptr;
    editWindow.reset();
}

void TLBIBEditableTextComponent::openInputBox()
{
    auto box = std::make_unique<QKInputBox> ("Enter Value", getText());
    box->onReturn = [this] (TextEditor* boxEditor)
    {
        // The window, and so this box, never outlives the cell. A label editor still open
        // (an answer within the focus delay) must not write its old text back later.
        if (isBeingEdited())
            hideEditor (true);

        setText (boxEditor->getText(), dontSendNotification);

        // A copy: the page's handler may refresh the table and so delete this cell.
        if (auto handler = onTextEdited)
            handler (row, column, this);
    };
    inputBox = box.get();

    editWindow = std::make_unique<QKWindow> (std::move (box), "Value Edit", getTopLevelComponent(),
                                             QKWindow::wmChild, QKWindow::wpTop, QKWindow::waNone,
                                             true, true);

    // The label's own editor is modal until it is hidden; then the box takes the focus.
    Timer::callAfterDelay (100, [cell = Component::SafePointer<TLBIBEditableTextComponent> (this)]
    {
        if (cell == nullptr)
            return;

        // Untouched, the label's own editor closes without a commit: a refresh it kept is
        // only shown, not compared with the text the editor opened with.
        auto* editor = cell->getCurrentTextEditor();
        cell->hideEditor (editor != nullptr && editor->getText() == cell->getText());

        if (cell != nullptr && cell->inputBox != nullptr)
            cell->inputBox->getTextEditor()->grabKeyboardFocus();
    });
}

void TLBIBEditableTextComponent::setInputType (QKInputBox::QKInputBoxType type, int maxLength)
{
    if (inputBox != nullptr)
        inputBox->setInputType (type, maxLength);
}

void TLBIBEditableTextComponent::setInputRange (int maxLength, int min, int max)
{
    if (inputBox != nullptr)
        inputBox->setInputRange (maxLength, min, max);
}

void TLBIBEditableTextComponent::setInputRange (int maxLength, double min, double max)
{
    if (inputBox != nullptr)
        inputBox->setInputRange (maxLength, min, max);
}

//==============================================================================
TLBDrawableButton::TLBDrawableButton (TableListBox& owner, const String& name)
    : DrawableButton (name, DrawableButton::ImageRaw), TLBItem (owner)
{
    onClick = [this]
    {
        if (onCellClick)
            onCellClick (column, row, this);
    };
}

void TLBDrawableButton::setRowColumnState (int newRow, int newColumn, bool enabled, bool on)
{
    setRowAndColumn (newRow, newColumn);
    setEnabled (enabled);
    setToggleState (on, dontSendNotification);
}
