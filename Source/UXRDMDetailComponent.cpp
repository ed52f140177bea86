/*
 * Shows the RDM devices of the selected interface in a table and turns each edit or click into a
 * text command appended to that interface's own function queue. The list component reads rows
 * through the global appDB at paint time. For the non-text columns it builds editable labels,
 * identify buttons, combos and ticks, reusing or deleting the old cell components the table hands
 * back. The detail component around it holds the toolbar: refresh, select all, invert, the
 * AutoPatch dialog, and a firmware update that collects the ticked devices, asks for an image per
 * model, then queues the update steps. Refresh, sorting, AutoPatch and firmware update are held
 * back while the interface is busy with RDM.
 */
#include "UXRDMDetailComponent.h"
#include "QKDialogs.h"
#include "QKTableCustomComponent.h"
#include "QKFirmware.h"
#include "QKFunction.h"
#include "QKValidate.h"
#include "UXAppDB.h"
#include "UXRDMAutoPatch.h"
#include "UXZDaxDetailComponent.h"

namespace
{
    // Column ids matching the header table below; setup-parameter columns follow from
    // setupParColumn on.
    constexpr int addressColumn = 3;
    constexpr int identifyColumn = 4;
    constexpr int noDmxColumn = 21;
    constexpr int personalityColumn = 25;

    // Each setting waits for its own request, so the next one finds the port free.
    const char* const waitForRequest = ",INTERFACES_CMD_W:";

    // Null when there is no appDB; otherwise whatever the selected interface lists at that row.
    QKRDMDevice* deviceAt (int row)
    {
        return appDB != nullptr ? appDB->getSelectedIntfceDeviceAtIndex (row) : nullptr;
    }

    // The own queue of the selected interface, or null (no interface, or no queue yet).
    QKFunctionHandler* selectedQueue()
    {
        auto* intf = appDB != nullptr ? appDB->getSelectedInterface() : nullptr;
        return intf != nullptr ? intf->functionHandler.get() : nullptr;
    }

    // An edit goes only to the device it was typed for: the row may show another one now
    // (another interface selected, or the list changed) before the table has been refreshed.
    bool typedForDeviceAt (int row, Label* label)
    {
        auto* device = deviceAt (row);
        auto* cell = dynamic_cast<TLBEditableTextComponent*> (label);
        // Cells that are not editable labels carry no UID key, so for them only the device's
        // presence is checked.
        return device != nullptr && (cell == nullptr || cell->key == device->getUidString());
    }

    // What an editable cell shows for the device: its address, or one of its setup values.
    std::optional<String> editableText (const QKRDMDevice& device, int columnId)
    {
        // The address is read before the lock, since only the setup values need setupPars held.
        if (columnId == addressColumn)
            return String ((uint32) device.dmxStartAddress);

        const ScopedLock sl (device.setupPars.getLock());
        // Columns from setupParColumn on map to parameter indexes from 0, so setupParColumn + 2
        // reads parameter 2. A device with fewer parameters than the header has columns gets
        // nullopt for the extra ones.
        const int par = columnId - UXRDMDevicesListComponent::setupParColumn;
        if (! isPositiveAndBelow (par, device.setupPars.size()))
            return std::nullopt;
        return String ((uint32) device.setupPars.getUnchecked (par)->value);
    }

    bool appendToSelected (const String& command)
    {
        auto* q = selectedQueue();
        // When there is no queue, the command is dropped and false is returned; the edit handlers
        // check selectedQueue first so they can restore the cell.
        if (q == nullptr)
            return false;
        q->addFunctionFromString (command);
        return true;
    }

    // Gives only the sign, so DataSorter can flip the order by multiplying by its direction.
    int compareNumbers (int a, int b) { return a == b ? 0 : (a > b ? 1 : -1); }

    void styleButton (TextButton& b)
    {
        b.setColour (TextButton::buttonColourId, Colour (0xffffc900));
        b.setColour (TextButton::textColourOffId, Colours::black);
    }

    void warn (const String& title, const String& text)
    {
        QKDialogs::get().tell (MessageBoxIconType::WarningIcon, title, text);
    }

    // Item i, with id i + 1, is no-DMX mode i, so the combo index is the mode number that gets
    // sent.
    const char* const noDmxItems[] = { "0 - White", "1 - Show", "2 - Grey", "3 - No Action", "4 - Black" };

    struct ColumnSpec { int id; const char* title; int width; bool sortable; };
    // Minimum and maximum widths equal the width, so columns cannot be resized; the sortable ones
    // are exactly those DataSorter compares.
    const ColumnSpec fixedColumns[] = {
        { 99, "", 30, true },             { 1, "", 30, false },            { 2, "UID", 150, true },
        { 3, "DMX Adr", 60, true },       { 4, "Identify", 116, false },   { 5, "Model", 140, true },
        { 6, "Prot.", 60, false },        { 7, "Model ID", 60, false },    { 8, "Prod.Cat", 60, false },
        { 9, "Tot.Ch", 60, false },       { 10, "curTemp", 60, false },    { 11, "minTemp", 60, false },
        { 12, "maxTemp", 60, false },     { 13, "recTemp", 60, false },    { 14, "SWVer", 60, false },
        { 15, "redHr", 60, false },       { 16, "greenHr", 60, false },    { 17, "blueHr", 60, false },
        { 18, "whiteHr", 60, false },     { 19, "lampHr", 60, false },     { 20, "OutPol", 60, false },
        { 21, "NoDmxMode", 100, false },  { 22, "redWB", 60, false },      { 23, "greenWB", 60, false },
        { 24, "blueWB", 60, false },      { 25, "Personality", 100, false },
    };
}

//==============================================================================
int UXRDMDevicesListComponent::DataSorter::compareElements (QKRDMDevice* a, QKRDMDevice* b) const
{
    // Columns without a case compare every pair as equal. direction is 1 or -1: addresses 10 and
    // 20 give -1 forwards and 1 backwards.
    int c = 0;
    switch (columnId)
    {
        case 2:  c = a->getUidString().compareNatural (b->getUidString(), false); break;
        case 3:  c = compareNumbers (a->dmxStartAddress, b->dmxStartAddress); break;
        case 5:  c = a->modelDescription.compareNatural (b->modelDescription, false); break;
        case 99: c = compareNumbers (a->selected ? 1 : 0, b->selected ? 1 : 0); break;
        default: break;
    }
    return direction * c;
}

//==============================================================================
UXRDMDevicesListComponent::UXRDMDevicesListComponent()
    : tableListBox ({}, nullptr)
{
    addAndMakeVisible (tableListBox);
    // The table is built without a model and pointed at this component once the member exists.
    tableListBox.setModel (this);
    tlbStyleTable (tableListBox);

    auto& header = tableListBox.getHeader();
    for (auto& c : fixedColumns)
        header.addColumn (c.title, c.id, c.width, c.width, c.width, c.sortable ? sortableColumnFlags : plainColumnFlags);
}

UXRDMDevicesListComponent::~UXRDMDevicesListComponent()
{
    // Detaches the model so the table makes no calls into a list that is being destroyed.
    tableListBox.setModel (nullptr);
}

void UXRDMDevicesListComponent::resized()
{
    tableListBox.setBounds (getLocalBounds().reduced (4));
}

int UXRDMDevicesListComponent::getNumRows()
{
    // No rows when there is no appDB, so the table asks for no cells.
    return appDB != nullptr ? appDB->getSelectedIntfceDevicesCount() : 0;
}

void UXRDMDevicesListComponent::paintRowBackground (Graphics& g, int, int, int, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (Colour (0xff80b0e0));
}

String UXRDMDevicesListComponent::cellText (const QKRDMDevice& d, int row, int columnId) const
{
    switch (columnId)
    {
        // Row numbers are shown from 1.
        case 1:  return String (row + 1);
        case 2:  return d.getUidString();
        case 5:  return d.modelDescription;
        case 6:  return String ((uint32) d.protocolVersion);
        case 7:  return String ((uint32) d.deviceModelId);
        case 8:  return String ((uint32) d.productCategory);
        case 9:  return String ((uint32) d.dmxFootprint);
        case 10: return String ((int) d.sensorPresent);
        case 11: return String ((int) d.sensorLowest);
        case 12: return String ((int) d.sensorHighest);
        case 13: return String ((int) d.sensorRecorded);
        case 14: return d.getSWVerString();
        case 15: return String (d.redHours);
        case 16: return String (d.greenHours);
        case 17: return String (d.blueHours);
        case 18: return String (d.whiteHours);
        case 19: return String (d.lampHours);
        case 20: return String ((uint32) d.sdOutPolarity);
        case 22: return String ((uint32) d.redBalance);
        case 23: return String ((uint32) d.greenBalance);
        case 24: return String ((uint32) d.blueBalance);
        default: return {};
    }
}

void UXRDMDevicesListComponent::addSetupParColumns (const QKRDMDevice& device)
{
    auto& header = tableListBox.getHeader();
    const ScopedLock sl (device.setupPars.getLock());
    const int n = device.setupPars.size();
    // Header columns from setupParColumn on count as parameter columns already present, so only
    // the device's extra parameters are added. With 3 shown and a device holding 5, indexes 3 and
    // 4 are added, named after this device's parameters. None are removed, so the header keeps the
    // most parameters any painted device had.
    for (int i = header.getNumColumns (false) - setupParColumn; i < n; ++i)
        header.addColumn (device.setupPars.getUnchecked (i)->name, setupParColumn + i, 60, 60, 60, plainColumnFlags);
}

void UXRDMDevicesListComponent::paintCell (Graphics& g, int row, int columnId, int width, int height, bool)
{
    auto* device = deviceAt (row);
    if (device == nullptr)
        return;

    // Runs for every painted cell, so new parameter columns appear as soon as a device with more
    // parameters is drawn.
    addSetupParColumns (*device);

    // Only plain text columns are drawn here; every other column is left to the components built
    // in makeCellComponent.
    const bool hasText = (columnId >= 1 && columnId <= 2) || (columnId >= 5 && columnId <= 20)
                      || (columnId >= 22 && columnId <= 24);
    if (hasText)
        drawTextWithColor (g, cellText (*device, row, columnId), font, Colours::black, width, height,
                           columnId == 2 || columnId == 14 ? Justification::topLeft : Justification::centred);

    // A one-pixel line in the list background colour at the right edge separates the columns.
    g.setColour (getLookAndFeel().findColour (ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

void UXRDMDevicesListComponent::drawTextWithColor (Graphics& g, const String& text, const Font& f, Colour colour,
                                                   int width, int height, Justification justification)
{
    g.setColour (colour);
    g.setFont (f);
    // Inset 5 px on the left and 3 px on the right; text too long for the cell ends in an
    // ellipsis.
    g.drawText (text, 5, 0, width - 8, height, justification, true);
}

Component* UXRDMDevicesListComponent::refreshComponentForCell (int row, int columnId, bool isRowSelected,
                                                               Component* existing)
{
    // The table hands over the cell's old component: one that is not given back is ours to delete
    // (a device with fewer parameters, or a row past the end).
    auto* cellComponent = makeCellComponent (row, columnId, isRowSelected, existing);
    if (existing != nullptr && existing != cellComponent)
        delete existing;
    return cellComponent;
}

Component* UXRDMDevicesListComponent::makeCellComponent (int row, int columnId, bool isRowSelected, Component* existing)
{
    auto* device = deviceAt (row);
    // A null result leaves the cell empty, and refreshComponentForCell then deletes any old
    // component.
    if (device == nullptr)
        return nullptr;

    const Colour labelBackground = isRowSelected ? Colours::grey : Colours::lightgrey;

    // Address and setup-parameter cells are editable labels; a parameter column the device lacks
    // gets no label.
    if (columnId == addressColumn || (columnId >= setupParColumn && columnId < tickColumn))
    {
        const auto value = editableText (*device, columnId);
        if (! value)
            return nullptr;

        // A reused label keeps the callbacks it was made with; only its colour, row, column, text
        // and UID key are updated below.
        auto* label = dynamic_cast<TLBEditableTextComponent*> (existing);
        if (label == nullptr)
        {
            label = new TLBEditableTextComponent (tableListBox);
            label->setJustificationType (Justification::centred);
            label->setColour (Label::textColourId, Colours::black);
            if (columnId == addressColumn)
                label->onTextEdited = [this] (int r, int, Label* l) { addressEdited (r, l); };
            else
                label->onTextEdited = [this] (int r, int c, Label* l) { setupParEdited (r, c, l); };
            label->onCellMouseDown = [this] (int r, int, const MouseEvent&) { rowClicked (r); };
            // Lets the label fetch the current value for its cell, but only while the row still
            // shows the device whose UID it holds.
            label->latestTextOf = [] (int r, int c, const String& uid) -> std::optional<String>
            {
                auto* d = deviceAt (r);
                return d != nullptr && d->getUidString() == uid ? editableText (*d, c) : std::nullopt;
            };
        }
        label->setColour (Label::backgroundColourId, labelBackground);
        // The UID stored here is the key that typedForDeviceAt compares before an edit is sent.
        label->setRowColumnText (row, columnId, *value, device->getUidString());
        return label;
    }

    if (columnId == identifyColumn)
    {
        auto* holder = dynamic_cast<TLBTextButtons*> (existing);
        if (holder == nullptr)
        {
            holder = new TLBTextButtons (tableListBox);
            auto add = [&] (const char* name, const String& caption, int x, bool on)
            {
                auto* b = new TLBTextButton (tableListBox, name);
                b->setButtonText (caption);
                b->setColour (TextButton::buttonColourId, Colours::blue);
                b->setBounds (x, 5, 48, 26);
                // Each button reports its row, and on tells identifyClicked which command to send.
                b->onCellClick = [this, on] (int, int r, Button*) { identifyClicked (r, on); };
                holder->addComponent (b);
            };
            add ("onBtn", TRANS ("ON"), 6, true);
            add ("offBtn", TRANS ("OFF"), 60, false);
        }
        holder->setRowColumnAll (row, columnId);
        return holder;
    }

    if (columnId == noDmxColumn || columnId == personalityColumn)
    {
        auto* combo = dynamic_cast<TLBComboComponent*> (existing);
        if (combo == nullptr)
        {
            combo = new TLBComboComponent (tableListBox);
            combo->setColour (ComboBox::backgroundColourId, Colours::lightgrey);
            combo->setColour (ComboBox::textColourId, Colours::black);
            if (columnId == noDmxColumn)
            {
                for (int i = 0; i < (int) std::size (noDmxItems); ++i)
                    combo->addItem (noDmxItems[i], i + 1);
                combo->onItemChanged = [this] (int r, ComboBox* c) { noDmxChosen (r, c); };
            }
            else
            {
                combo->onItemChanged = [this] (int r, ComboBox* c) { personalityChosen (r, c); };
            }
        }

        if (columnId == noDmxColumn)
        {
            // Modes 0 to 4 select their item; any other value leaves nothing selected.
            combo->setRowColumnIndex (row, columnId, device->noDmxMode <= 4 ? (int) device->noDmxMode : -1);
        }
        else
        {
            // Personalities differ from device to device, so the items are rebuilt on every
            // refresh; id i + 1 is the 1-based personality number.
            combo->clear (dontSendNotification);
            {
                const ScopedLock sl (device->personalities.getLock());
                for (int i = 0; i < device->personalities.size(); ++i)
                {
                    auto* p = device->personalities.getUnchecked (i);
                    combo->addItem (p->description + " - " + String ((uint32) p->slots) + "ch", i + 1);
                }
            }
            // currentPersonality is 1-based: personality 3 selects index 2, and 0 gives -1, with
            // nothing selected.
            combo->setRowColumnIndex (row, columnId, (int) device->currentPersonality - 1);
        }
        return combo;
    }

    if (columnId == tickColumn)
    {
        auto* tick = dynamic_cast<TLBToggleButton*> (existing);
        if (tick == nullptr)
        {
            tick = new TLBToggleButton (tableListBox, {});
            tick->setColour (ToggleButton::tickColourId, Colours::blue);
            tick->setColour (ToggleButton::tickDisabledColourId, Colours::black);
            tick->onCellClick = [this] (int, int r, Button* b) { tickClicked (r, b); };
        }
        tick->setRowColumnChecked (row, columnId, device->selected);
        return tick;
    }

    return nullptr;
}

void UXRDMDevicesListComponent::cellClicked (int row, int, const MouseEvent&)
{
    rowClicked (row);
}

void UXRDMDevicesListComponent::rowClicked (int row)
{
    // Clicks on a row and mouse-downs inside its editable labels both select the device on the
    // interface by row index.
    appendToSelected ("SELECT_RDM_DEVICE:" + String (row));
}

void UXRDMDevicesListComponent::refuseEdit (int row, int column, Label* label, const String& title, const String& why)
{
    // An empty reason restores the cell with no message box.
    if (why.isNotEmpty())
        warn (title, why);

    // Show what the fixture holds again, not what was typed.
    if (auto* device = deviceAt (row); device != nullptr && label != nullptr)
        if (auto text = editableText (*device, column))
            label->setText (*text, dontSendNotification);
}

void UXRDMDevicesListComponent::addressEdited (int row, Label* label)
{
    // Refused silently when there is no queue or the row now shows another device than the one the
    // text was typed for.
    if (label == nullptr || selectedQueue() == nullptr || ! typedForDeviceAt (row, label))
        return refuseEdit (row, addressColumn, label, {}, {});

    int address = 0;
    // Text such as 0 or 513 is refused with a message, and the cell shows the device's address
    // again.
    if (! qkParseDmxAddress (label->getText(), address))
        return refuseEdit (row, addressColumn, label, "DMX Address",
                           "\"" + label->getText() + "\" is not a DMX address: type a number from 1 to 512.");

    appendToSelected ("SET_RDM_DEVICE_ADDRESS" + String (waitForRequest) + getUIDatRow (row) + "," + String (address));
}

void UXRDMDevicesListComponent::setupParEdited (int row, int column, Label* label)
{
    if (label == nullptr || selectedQueue() == nullptr || ! typedForDeviceAt (row, label))
        return refuseEdit (row, column, label, {}, {});

    int value = 0;
    if (! qkParseSetupValue (label->getText(), value))
        return refuseEdit (row, column, label, "Setup Parameter",
                           "\"" + label->getText() + "\" is not a setup value: type a number from 0 to 255.");

    // The parameter index sent is the column minus setupParColumn, the same mapping editableText
    // uses.
    appendToSelected ("SET_MV_SETUP_PAR" + String (waitForRequest) + getUIDatRow (row) + ","
                      + String (column - setupParColumn) + "," + String (value));
}

void UXRDMDevicesListComponent::identifyClicked (int row, bool on)
{
    if (appDB == nullptr || appDB->getSelectedInterface() == nullptr)
        return;

    // Selects the clicked row alone, queues the command, then redraws the table.
    tableListBox.selectRow (row, false, true);
    appendToSelected (String (on ? "IDENTIFY_ON" : "IDENTIFY_OFF") + waitForRequest + getUIDatRow (row));
    tableRefresh();
}

void UXRDMDevicesListComponent::noDmxChosen (int row, ComboBox* combo)
{
    if (combo == nullptr || combo->getSelectedItemIndex() < 0)
        return;
    // The item index is sent as the mode, so "0 - White" sends 0.
    appendToSelected ("SET_MV_NODMX_MODE" + String (waitForRequest) + getUIDatRow (row) + ","
                      + String (combo->getSelectedItemIndex()));
}

void UXRDMDevicesListComponent::personalityChosen (int row, ComboBox* combo)
{
    if (combo == nullptr || combo->getSelectedId() <= 0)
        return;
    // The item id, not its index, is sent: the 1-based personality number.
    appendToSelected ("SET_DMX_PERSONALITY" + String (waitForRequest) + getUIDatRow (row) + ","
                      + String (combo->getSelectedId()));
}

void UXRDMDevicesListComponent::tickClicked (int row, Button* button)
{
    if (auto* device = deviceAt (row); device != nullptr && button != nullptr)
        device->selected = button->getToggleState();
}

void UXRDMDevicesListComponent::sortOrderChanged (int columnId, bool isForwards)
{
    // The arrow put back after a refused click reports itself: the lists are in that order.
    if (std::exchange (restoringSortArrow, false) && columnId == sortedColumnId && isForwards == sortedForwards)
        return;

    auto* intf = appDB != nullptr ? appDB->getSelectedInterface() : nullptr;
    if (intf == nullptr || columnId == 0)
        return;

    // A running sweep walks the list by index: reordering it now would skip some devices
    // and read others twice. The header has already moved its arrow: put it back where
    // the order is.
    if (intf->isRdmBusy())
    {
        auto& header = tableListBox.getHeader();
        // The arrow is set back only if it actually moved.
        if (header.getSortColumnId() != sortedColumnId || header.isSortedForwards() != sortedForwards)
        {
            restoringSortArrow = true;
            header.setSortColumnId (sortedColumnId, sortedForwards);
        }
        return;
    }

    // Each port's device list is sorted separately while the ports are locked; false lets equal
    // items change places.
    DataSorter sorter (columnId, isForwards ? 1 : -1);
    {
        const ScopedLock sl (intf->ports.getLock());
        for (auto* port : intf->ports)
            port->devices.sort (sorter, false);
    }
    // Recorded only after a real sort, so a refused click restores the arrow to the order the
    // lists are in.
    sortedColumnId = columnId;
    sortedForwards = isForwards;
    tableRefresh();
}

void UXRDMDevicesListComponent::tableRefresh()
{
    // updateContent re-reads the row count and refreshes the cell components; repaint redraws the
    // text cells.
    tableListBox.updateContent();
    tableListBox.repaint();
}

int UXRDMDevicesListComponent::getSelectedRow()
{
    // Only the first selected row is used; -1 when none is selected.
    return tableListBox.getNumSelectedRows() > 0 ? tableListBox.getSelectedRow (0) : -1;
}

String UXRDMDevicesListComponent::getUIDatRow (int row)
{
    // Quoted for the command strings; a row with no device gives an empty string.
    if (auto* device = deviceAt (row))
        return "\"" + device->getUidString() + "\"";
    return {};
}

//==============================================================================
UXRDMDetailComponent::UXRDMDetailComponent()
{
    rdmDevicesList = std::make_unique<UXRDMDevicesListComponent>();
    rdmDevicesList->setName ("rdmDevicesList");
    addAndMakeVisible (rdmDevicesList.get());

    intfceDetailMsgLbl = std::make_unique<Label> ("intfceDetailMsgLbl", TRANS ("RDM Devices"));
    addAndMakeVisible (intfceDetailMsgLbl.get());
    intfceDetailMsgLbl->setFont (Font (15.0f, Font::plain).withTypefaceStyle ("Regular"));
    intfceDetailMsgLbl->setJustificationType (Justification::centred);
    intfceDetailMsgLbl->setEditable (false, false, false);

    struct ButtonSpec { std::unique_ptr<TextButton>& button; const char* name; const char* caption; Rectangle<int> bounds; };
    // Each entry binds a member by reference, so the loop creates, styles and places the member
    // itself.
    const ButtonSpec buttons[] = {
        { upDateBtn,          "upDateBtn",          "Refresh",   { 96, 6, 64, 30 } },
        { autoPatchBtn,       "autoPatchBtn",       "AutoPatch", { 164, 6, 86, 30 } },
        { selectAllBtn,       "selectAllBtn",       "All",       { 4, 6, 36, 30 } },
        { invertSelectionBtn, "invertSelectionBtn", "Inv",       { 44, 6, 36, 30 } },
        { firmwareUpDateBtn,  "firmwareUpDateBtn",  "FW UpDate", { 254, 6, 90, 30 } },
    };
    for (auto& b : buttons)
    {
        b.button = std::make_unique<TextButton> (b.name);
        addAndMakeVisible (b.button.get());
        b.button->setButtonText (TRANS (b.caption));
        styleButton (*b.button);
        b.button->setBounds (b.bounds);
    }

    upDateBtn->onClick = [this] { refreshClicked(); };
    autoPatchBtn->onClick = [this] { autoPatchClicked(); };
    selectAllBtn->onClick = [this] { selectAllClicked(); };
    invertSelectionBtn->onClick = [this] { invertClicked(); };
    firmwareUpDateBtn->onClick = [this] { firmwareClicked(); };

    setSize (482, 400);
}

UXRDMDetailComponent::~UXRDMDetailComponent()
{
    // The AutoPatch dialog content is held here, not by its window, so it is released with this
    // panel.
    autoPatch.reset();
    rdmDevicesList.reset();
    intfceDetailMsgLbl.reset();
    upDateBtn.reset();
    autoPatchBtn.reset();
    selectAllBtn.reset();
    invertSelectionBtn.reset();
    firmwareUpDateBtn.reset();
}

void UXRDMDetailComponent::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXRDMDetailComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    rdmDevicesList->setBounds (2, 38, w - 5, h - 42);
    intfceDetailMsgLbl->setBounds ((w - 5) / 2 + 106, 6, 136, 24);
}

void UXRDMDetailComponent::rdmDevicesListRefresh()
{
    rdmDevicesList->tableRefresh();
}

void UXRDMDetailComponent::rdmDevicesListDeselect()
{
    // Row -1 clears the selection, after which AutoPatch refuses to open until a row is picked.
    rdmDevicesList->getTable().selectRow (-1, false, true);
}

void UXRDMDetailComponent::selectAllClicked()
{
    // The queue changes the selection on the interface, then refreshes the table; nothing is
    // changed locally.
    appendToSelected ("RDM_DEVICES_SELECT_ALL,RDM_DEVICES_TABLE_REFRESH:");
}

void UXRDMDetailComponent::invertClicked()
{
    appendToSelected ("RDM_DEVICES_INVERT_SELECTION,RDM_DEVICES_TABLE_REFRESH:");
}

void UXRDMDetailComponent::refreshClicked()
{
    auto* intf = appDB != nullptr ? appDB->getSelectedInterface() : nullptr;
    if (intf == nullptr || intf->isRdmBusy())
        return;
    // The command names the selected interface by index, runs the RDM refresh commands, then
    // refreshes both tables.
    appendToSelected ("SELECT_RDM_INTFCE," + String (RDM_REFRESH_CMD)
                      + "RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:" + String (appDB->selectedInterface));
}

void UXRDMDetailComponent::autoPatchClicked()
{
    auto* intf = appDB != nullptr ? appDB->getSelectedInterface() : nullptr;
    if (intf == nullptr || intf->isRdmBusy())
        return;

    // Without its own queue nothing the dialog asks for could be sent.
    if (intf->functionHandler == nullptr)
        return warn ("AutoPatch", UXRDMAutoPatch::notReadyText);

    if (rdmDevicesList->getSelectedRow() < 0)
        return warn ("AutoPatch", "Select first the starting device");

    // showDialog does not own its content, so the dialog component stays in autoPatch until the
    // next one replaces it or the panel is destroyed.
    autoPatch = std::make_unique<UXRDMAutoPatch> (rdmDevicesList.get());
    DialogWindow::showDialog ("Devices AutoPatch", autoPatch.get(), nullptr, Colours::black, true, false, false);
}

void UXRDMDetailComponent::firmwareClicked()
{
    auto* intf = appDB != nullptr ? appDB->getSelectedInterface() : nullptr;
    // Only a non-busy interface of type RDMIntfTolvo that has its queue takes firmware updates.
    if (intf == nullptr || intf->type != RDMIntfTolvo || intf->functionHandler == nullptr || intf->isRdmBusy())
        return;

    // The store is shared by every update: emptying it now would take the image from the
    // job that is queued or running.
    if (UXZDaxDetailComponent::refuseWhileFirmwareJobPending())
        return;

    // Counts ticked devices, not the selected table row.
    if (intf->getSelectedDevicesCount() == 0)
        return warn ("Firmware UpDate", "No device selected");

    // The callback may run after the selection has changed, so the interface is checked again by
    // index and pointer.
    const int interfaceIndex = appDB->selectedInterface;
    SafePointer<UXRDMDetailComponent> safeThis (this);
    QKDialogs::get().askChoice (MessageBoxIconType::WarningIcon, "Firmware UpDate", "Continue Firmware UpDate ?",
                                "Continue", "Abort", [safeThis, interfaceIndex, intf] (bool go)
    {
        // Abort, a destroyed panel, or a different interface at that index ends the update with
        // nothing queued.
        if (! go || safeThis == nullptr || appDB == nullptr
            || appDB->rdmInterfaces->getInterfaceAtIndex (interfaceIndex) != intf)
            return;
        // Another job may have been queued while the box was open.
        if (UXZDaxDetailComponent::refuseWhileFirmwareJobPending())
            return;

        // The devices ticked now are the ones the images are chosen for and the ones updated.
        StringArray uids;
        {
            const ScopedLock sl (intf->ports.getLock());
            for (auto* port : intf->ports)
                for (auto* d : port->devices)
                    if (d->selected)
                        uids.add (d->getUidString());
        }

        safeThis->loadSelectedDeviceFW (intf, [safeThis, interfaceIndex, uids] (bool loaded)
        {
            if (safeThis == nullptr)
                return;
            // A cancelled chooser or an image that cannot be added ends here with a warning, and
            // nothing is queued.
            if (! loaded)
                return warn ("Firmware UpDate", "UpDate process aborted !");
            safeThis->queueFirmwareUpdate (interfaceIndex, uids);
        });
    });
}

void UXRDMDetailComponent::queueFirmwareUpdate (int interfaceIndex, const StringArray& uids)
{
    // Looked up again by index because this runs after the file choosers have closed.
    auto* intf = appDB != nullptr ? appDB->rdmInterfaces->getInterfaceAtIndex (interfaceIndex) : nullptr;
    if (intf == nullptr || intf->functionHandler == nullptr || uids.isEmpty())
        return;

    auto& q = *intf->functionHandler;
    // One start command, then the boot, init, program and reboot steps for each UID in turn, then
    // one end command that also refreshes the devices.
    q.addFunctionFromString ("RDM_DEVICES_FW_UD:");
    for (auto& uid : uids)
        q.addFunctionFromString ("RDM_DEVICES_FW_UD_ENTER_BOOT,WAIT_TO,RDM_DEVICES_FW_UD_PORT_INIT,WAIT_TO,"
                                 "RDM_DEVICES_FW_UD_PRG,RDM_DEVICES_FW_UD_REBOOT,WAIT_TO:200,\"" + uid + "\"");
    q.addFunctionFromString ("RDM_DEVICES_FW_UD_END," + String (RDM_REFRESH_CMD) + "RDM_DEVICES_TABLE_REFRESH:");
}

void UXRDMDetailComponent::loadSelectedDeviceFW (QKRDMInterface* intf, std::function<void (bool)> done)
{
    // Every earlier image is dropped before the new ones are chosen; firmwareClicked has already
    // checked that no firmware job is pending.
    appDB->firmwares->clear();

    // Shared so the list outlives this call and each chooser callback can keep shrinking it; a
    // model ticked on several devices is listed once per device.
    auto models = std::make_shared<StringArray>();
    if (intf != nullptr)
    {
        const ScopedLock sl (intf->ports.getLock());
        for (auto* port : intf->ports)
            for (auto* d : port->devices)
                if (d->selected)
                    models->add (d->modelDescription);
    }
    askForNextModel (models, std::move (done));
}

void UXRDMDetailComponent::askForNextModel (std::shared_ptr<StringArray> models, std::function<void (bool)> done)
{
    // Models that differ only in case share one image: the store's look-up ignores case.
    while (! models->isEmpty() && appDB->firmwares->getFirmwareForDevModel (models->getReference (0)) != nullptr)
        models->remove (0);

    if (models->isEmpty())
        return done (true);

    const String model = models->getReference (0);
    SafePointer<UXRDMDetailComponent> safeThis (this);
    // The chooser opens in the working folder only when that is an absolute path.
    const File start = File::isAbsolutePath (appDB->workingFolder) ? File (appDB->workingFolder) : File();
    QKDialogs::get().chooseFileToOpen ("Select firware file for " + model, start, "*",
                                       [safeThis, models, model, done] (const File& chosen)
    {
        if (safeThis == nullptr || appDB == nullptr)
            return;
        // A cancelled chooser returns an empty File, which aborts the whole update.
        if (chosen == File())
            return done (false);
        // A job queued while the chooser was open owns the store now: this update stops here.
        if (UXZDaxDetailComponent::refuseWhileFirmwareJobPending())
            return;
        // An image that cannot be added for this model aborts the update.
        if (! appDB->firmwares->addFirmwareForDevModel (chosen.getFullPathName(), model))
            return done (false);
        // Moves to the next model; this ends when none is left or a chooser fails.
        safeThis->askForNextModel (models, done);
    });
}
