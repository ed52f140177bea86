/*
 * The setup tab's left half and the tab itself: a table listing the interfaces of appDB's
 * collection, each row with a discovery button, and UXSetUp, which lays out the Find button, that
 * table and two overlapping detail pages. Clicks never talk to an interface directly. They build
 * comma-separated step chains and put them on a function handler's queue, either the app's or the
 * interface's own, and those steps later call back into tableRefresh and the detail pages. Rows
 * are read through interfaceAt, which gives null when there is no appDB. showInterfaceDetail picks
 * which detail page is visible from the interface's type.
 */
#include "UXSetUp.h"
#include "QKRDMInterface.h"
#include "UXAppDB.h"
#include "QKTableCustomComponent.h"
#include "UXRDMDetailComponent.h"
#include "UXZDaxDetailComponent.h"

namespace
{
    // The Find button's chain, appended at the back of the app's handler; its last steps refresh
    // the interfaces table, which brings new rows into view.
    const char* const findChain =
        "FIND_RDM_INTFCS,FIND_RDM_INTFCS_W,GET_ARTNET_INTFCS_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH,RDM_INTFCS_FCALL_UD:500";

    // The id of the discovery-button column: paintCell draws no text there, and
    // refreshComponentForCell only puts a component in this column.
    constexpr int buttonColumn = 3;

    QKRDMInterface* interfaceAt (int row)
    {
        // Null without appDB; otherwise whatever the collection returns for that index, so callers
        // must handle null.
        return appDB != nullptr ? appDB->rdmInterfaces->getInterfaceAtIndex (row) : nullptr;
    }
}

//==============================================================================
UXRDMInterfacesListComponent::UXRDMInterfacesListComponent()
    : tableListBox ({}, nullptr)
{
    addAndMakeVisible (tableListBox);
    tableListBox.setModel (this);
    tlbStyleTable (tableListBox);

    auto& header = tableListBox.getHeader();
    // Each column's width, minimum and maximum are equal, so no column can be resized; ids 1 to 4
    // are the ones cellText and buttonColumn switch on.
    header.addColumn ({}, 1, 30, 30, 30);
    header.addColumn ("ID/Address", 2, 120, 120, 120);
    header.addColumn ({}, 3, 112, 112, 112);
    header.addColumn ("Step", 4, 40, 40, 40);
}

UXRDMInterfacesListComponent::~UXRDMInterfacesListComponent()
{
    // Detaches the model so the table, a member that outlives this body, makes no further calls
    // into this object while it is being destroyed.
    tableListBox.setModel (nullptr);
}

void UXRDMInterfacesListComponent::resized()
{
    tableListBox.setBounds (getLocalBounds().reduced (4));
}

int UXRDMInterfacesListComponent::getNumRows()
{
    if (appDB == nullptr)
        return 0;
    // The count is read under the collection's lock, but it can change once the lock is released,
    // so paintCell checks the row again and cellText copes with a null interface.
    const ScopedLock sl (appDB->rdmInterfaces->getLock());
    return appDB->rdmInterfaces->size();
}

void UXRDMInterfacesListComponent::paintRowBackground (Graphics& g, int, int, int, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (Colour (0xff80b0e0));
}

String UXRDMInterfacesListComponent::cellText (int row, int columnId)
{
    auto* intf = interfaceAt (row);
    if (intf == nullptr)
        return {};

    switch (columnId)
    {
        // The first column shows a 1-based position: row 0 shows "1".
        case 1: return String (row + 1);
        case 2: return intf->getDescription();
        case 4: return intf->getStep();
        default: return {};
    }
}

void UXRDMInterfacesListComponent::paintCell (Graphics& g, int row, int columnId, int width, int height, bool)
{
    // The table may ask for a row the collection no longer has; such cells are left blank.
    if (row >= getNumRows())
        return;

    // Only the description column is drawn top-left; the other text columns are centred.
    if (columnId != buttonColumn)
        drawTextWithColor (g, cellText (row, columnId), font, Colours::black, width, height,
                           columnId == 2 ? Justification::topLeft : Justification::centred);

    // Every cell, the button column included, gets a 1 px line at its right edge in the list's
    // background colour, which separates the columns.
    g.setColour (getLookAndFeel().findColour (ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

void UXRDMInterfacesListComponent::drawTextWithColor (Graphics& g, const String& text, const Font& f, Colour colour,
                                                      int width, int height, Justification justification)
{
    g.setColour (colour);
    g.setFont (f);
    // Text starts 5 px in and ends 3 px before the right edge; text that is too long is cut with
    // an ellipsis.
    g.drawText (text, 5, 0, width - 8, height, justification, true);
}

Component* UXRDMInterfacesListComponent::refreshComponentForCell (int row, int columnId, bool, Component* existing)
{
    if (columnId != buttonColumn)
    {
        // Only button holders are ever created, so any component the table hands back must be one
        // of them.
        jassert (existing == nullptr || dynamic_cast<TLBTextButtons*> (existing) != nullptr);
        return nullptr;
    }

    auto* holder = dynamic_cast<TLBTextButtons*> (existing);
    // The holder and its button are built once and reused on later refreshes; the button's name is
    // how buttonWithName finds it again.
    if (holder == nullptr)
    {
        holder = new TLBTextButtons (tableListBox);
        auto* button = new TLBTextButton (tableListBox, "discovery");
        button->setButtonText (TRANS ("Discovery Start"));
        button->setColour (TextButton::buttonColourId, Colour (0xffffc900));
        button->setColour (TextButton::textColourOffId, Colours::black);
        button->setBounds (6, 5, 100, 26);
        button->setToggleable (true); // shows the busy state of the last refresh; a click does not flip it
        // The button reports its column, its row and itself, which discoveryClicked uses to pick
        // the interface and read the state shown.
        button->onCellClick = [this] (int column, int r, Button* b) { discoveryClicked (column, r, b); };
        holder->addComponent (button);
    }

    auto* intf = interfaceAt (row);
    if (auto* button = holder->buttonWithName ("discovery"); intf != nullptr && button != nullptr)
    {
        // Each refresh sets the text and toggle from the interface's busy state without
        // notification, so a repaint never starts or stops discovery.
        const bool busy = intf->isRdmBusy();
        button->setButtonText (busy ? TRANS ("Discovery Stop") : TRANS ("Discovery Start"));
        button->setToggleState (busy, dontSendNotification);
    }

    // The table reuses cell components across rows, so the holder is told which row and column it
    // now serves before it is returned.
    holder->setRowColumnAll (row, columnId);
    return holder;
}

void UXRDMInterfacesListComponent::cellClicked (int row, int, const MouseEvent&)
{
    if (appDB == nullptr)
        return;
    // Inserted at the front, so the selection and device-table refresh run before steps already
    // waiting; the row index follows the colon.
    if (auto* f = QKFunction::fromString ("SELECT_RDM_INTFCE,RDM_DEVICES_TABLE_REFRESH:" + String (row)))
        appDB->functionHandler->queue.insert (0, f);
}

void UXRDMInterfacesListComponent::discoveryClicked (int, int row, Button* button)
{
    auto* intf = interfaceAt (row);
    // What the button showed decides: selecting a row refreshes every row's buttons.
    const bool shownBusy = button != nullptr && button->getToggleState();
    // Selects the clicked row alone, scrolling to it if needed.
    tableListBox.selectRow (row, false, true);

    if (intf != nullptr && intf->functionHandler != nullptr && button != nullptr)
    {
        const String index (row);
        // A stop goes to the front of that interface's queue so it runs ahead of whatever is
        // already waiting there.
        if (shownBusy)
        {
            if (auto* f = QKFunction::fromString ("SELECT_RDM_INTFCE,DISCOVERY_STOP,DISCOVERY_END,"
                                                  "RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:" + index))
                intf->functionHandler->queue.insert (0, f);
        }
        else
        {
            // A start is appended at the back. RDM_REFRESH_CMD is joined straight before
            // DISCOVERY_END, so it must be empty or end with its own comma for the chain to split
            // into steps.
            intf->functionHandler->addFunctionFromString ("SELECT_RDM_INTFCE,DISCOVERY_RDM_DEVICES,DISCOVERY_RDM_DEVICES_W,"
                                                          + String (RDM_REFRESH_CMD)
                                                          + "DISCOVERY_END,RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:"
                                                          + index);
        }
    }

    // Repaints at once; the button's text changes only when isRdmBusy does, which the queued steps
    // and their table refresh bring about.
    tableRefresh();
}

void UXRDMInterfacesListComponent::tableRefresh()
{
    // updateContent asks again for the row count and the cell components; repaint redraws the text
    // cells.
    tableListBox.updateContent();
    tableListBox.repaint();
}

//==============================================================================
UXSetUp::UXSetUp()
{
    // Children added in this order are painted in this order, so the list and the Find button sit
    // above the two detail pages where they overlap.
    zDaxDetail = std::make_unique<UXZDaxDetailComponent>();
    addAndMakeVisible (zDaxDetail.get());
    rdmDetail = std::make_unique<UXRDMDetailComponent>();
    addAndMakeVisible (rdmDetail.get());
    rdmInterfacesList = std::make_unique<UXRDMInterfacesListComponent>();
    rdmInterfacesList->setName ("rdmInterfacesList");
    addAndMakeVisible (rdmInterfacesList.get());
    findRDMIntfceBtn = std::make_unique<TextButton> ("findRDMIntfceBtn");
    addAndMakeVisible (findRDMIntfceBtn.get());

    findRDMIntfceBtn->setButtonText (TRANS ("Find RDM Interfaces"));
    findRDMIntfceBtn->setColour (TextButton::buttonColourId, Colour (0xffffc900));
    findRDMIntfceBtn->setColour (TextButton::textColourOffId, Colours::black);
    // The lambda captures nothing and checks appDB on every click.
    findRDMIntfceBtn->onClick = []
    {
        if (appDB != nullptr)
            appDB->functionHandler->addFunctionFromString (findChain);
    };

    // Both pages stay hidden until showInterfaceDetail chooses one.
    zDaxDetail->setVisible (false);
    rdmDetail->setVisible (false);
    setSize (800, 400);
}

UXSetUp::~UXSetUp()
{
    // Releases the detail pages before the list and the button.
    zDaxDetail.reset();
    rdmDetail.reset();
    rdmInterfacesList.reset();
    findRDMIntfceBtn.reset();
}

void UXSetUp::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXSetUp::resized()
{
    const int w = getWidth(), h = getHeight();
    findRDMIntfceBtn->setBounds (87, 8, 150, 30);
    // The list starts below the Find button, which ends at y 38, and its 320 px width reaches 2 px
    // into the RDM page at x 320.
    rdmInterfacesList->setBounds (2, 40, 320, h - 49);
    rdmDetail->setBounds (320, 2, w - 320, h - 6);
    // The Z-Dax page is 8 px further right than the RDM page and leaves a 4 px margin on the
    // right; only one of the two is visible at a time.
    zDaxDetail->setBounds (328, 2, w - 332, h - 6);
}

void UXSetUp::showInterfaceDetail (QKRDMInterface* intf)
{
    if (intf == nullptr)
        return;

    // Switching on an int lets any type value outside the named cases reach default.
    switch ((int) intf->type)
    {
        case RDMIntfTolvo:
            zDaxDetail->setVisible (false);
            rdmDetail->setVisible (true);
            break;
        case RDMIntfZDax:
            zDaxDetail->setVisible (true);
            rdmDetail->setVisible (false);
            // The cast yields null for an interface that is not a QKZDaxRDMInterface, and
            // loadDataToGUI then changes nothing.
            zDaxDetail->loadDataToGUI (dynamic_cast<QKZDaxRDMInterface*> (intf));
            break;
        // Any other type hides both pages, leaving only the table.
        default:
            zDaxDetail->setVisible (false);
            rdmDetail->setVisible (false);
            break;
    }
}

// The three refresh calls only forward to the table and the RDM page that this tab owns.
void UXSetUp::rdmInterfacesListRefresh() { rdmInterfacesList->tableRefresh(); }
void UXSetUp::rdmDevicesListRefresh()    { rdmDetail->rdmDevicesListRefresh(); }
void UXSetUp::rdmDevicesListDeselect()   { rdmDetail->rdmDevicesListDeselect(); }
