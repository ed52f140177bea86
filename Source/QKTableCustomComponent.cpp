#include "QKTableCustomComponent.h"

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
    : Label ({}, {}), TLBItem (owner)
{
    setEditable (false, true, false);
    setJustificationType (Justification::centredLeft);
}

void TLBEditableTextComponent::setRowColumnText (int newRow, int newColumn, const String& text)
{
    setRowAndColumn (newRow, newColumn);
    setText (text, dontSendNotification);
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
