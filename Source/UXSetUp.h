/*
 * Declares the interfaces table, a TableListBoxModel over the app's interface collection with one
 * discovery button per row, and UXSetUp, the tab that owns that table, the Find button and two
 * detail pages on the right. The tab forwards refresh and deselect calls to its children and shows
 * one detail page for the interface it is given.
 */
#pragma once

#include <JuceHeader.h>
#include "QKTableCustomComponent.h"

// Forward declarations are enough here because the tab only holds these types through pointers.
class QKRDMInterface;
class UXRDMDetailComponent;
class UXZDaxDetailComponent;

// The interfaces table: one row per interface of the collection, with a discovery button.
class UXRDMInterfacesListComponent : public Component,
                                     public TableListBoxModel
{
public:
    UXRDMInterfacesListComponent();
    ~UXRDMInterfacesListComponent() override;

    void resized() override;

    // The count comes from the collection under its lock; it is zero without appDB.
    int getNumRows() override;
    void paintRowBackground (Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                        Component* existingComponentToUpdate) override;
    // A click anywhere on a row queues that interface's selection and a refresh of the devices
    // table.
    void cellClicked (int rowNumber, int columnId, const MouseEvent& e) override;

    void tableRefresh();
    void drawTextWithColor (Graphics& g, const String& text, const Font& f, Colour colour,
                            int width, int height, Justification justification);

    TableListBox& getTable() noexcept { return tableListBox; }

private:
    // Called from the discovery button with its column, its row and the button; the button's
    // toggle decides between start and stop.
    void discoveryClicked (int column, int row, Button* button);
    String cellText (int row, int columnId);

    TableListBox tableListBox;
    Font font { 15.0f, Font::plain };
};

// The first tab: the Find button and interfaces table on the left, one detail page on the right.
class UXSetUp : public Component
{
public:
    UXSetUp();
    ~UXSetUp() override;

    void paint (Graphics& g) override;
    void resized() override;

    // Null is ignored. A Tolvo interface shows the RDM page; a Z-Dax interface shows its page and
    // loads it from the interface; any other type hides both.
    void showInterfaceDetail (QKRDMInterface* intf);
    void rdmInterfacesListRefresh();
    void rdmDevicesListRefresh();
    void rdmDevicesListDeselect();

    UXZDaxDetailComponent* getZDaxDetail() const noexcept { return zDaxDetail.get(); }
    UXRDMDetailComponent* getRDMDetail() const noexcept { return rdmDetail.get(); }
    UXRDMInterfacesListComponent* getInterfacesList() const noexcept { return rdmInterfacesList.get(); }
    TextButton* getFindButton() const noexcept { return findRDMIntfceBtn.get(); }

private:
    // The pages are created in the constructor and released there in the order the destructor
    // lists.
    std::unique_ptr<UXZDaxDetailComponent> zDaxDetail;
    std::unique_ptr<UXRDMDetailComponent> rdmDetail;
    std::unique_ptr<UXRDMInterfacesListComponent> rdmInterfacesList;
    std::unique_ptr<TextButton> findRDMIntfceBtn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXSetUp)
};
