#pragma once

#include <JuceHeader.h>
#include "QKTableCustomComponent.h"

class QKRDMDevice;
class QKRDMInterface;
class UXRDMAutoPatch;

// The fixtures table: every RDM device on the ports of the selected interface, one row
// each, with its RDM data, in-place edits and a tick box for the firmware update.
class UXRDMDevicesListComponent : public Component,
                                  public TableListBoxModel
{
public:
    UXRDMDevicesListComponent();
    ~UXRDMDevicesListComponent() override;

    void resized() override;

    int getNumRows() override;
    void paintRowBackground (Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                        Component* existingComponentToUpdate) override;
    void cellClicked (int rowNumber, int columnId, const MouseEvent& e) override;
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;

    void tableRefresh();
    int getSelectedRow();
    String getUIDatRow (int row);
    void drawTextWithColor (Graphics& g, const String& text, const Font& f, Colour colour,
                            int width, int height, Justification justification);

    TableListBox& getTable() noexcept { return tableListBox; }

    class DataSorter
    {
    public:
        DataSorter (int column, int sortDirection) : columnId (column), direction (sortDirection) {}
        int compareElements (QKRDMDevice* a, QKRDMDevice* b) const;

        int columnId;
        int direction;
    };

    // The first setup-parameter column; parameter i has the id setupParColumn + i.
    static constexpr int setupParColumn = 26;
    static constexpr int tickColumn = 99;

private:
    String cellText (const QKRDMDevice& device, int row, int columnId) const;
    Component* makeCellComponent (int row, int columnId, bool isRowSelected, Component* existing);
    void addSetupParColumns (const QKRDMDevice& device);
    void rowClicked (int row);
    void addressEdited (int row, Label* label);
    void setupParEdited (int row, int column, Label* label);
    void identifyClicked (int row, bool on);
    void noDmxChosen (int row, ComboBox* combo);
    void personalityChosen (int row, ComboBox* combo);
    void tickClicked (int row, Button* button);
    void refuseEdit (int row, int column, Label* label, const String& title, const String& why);

    TableListBox tableListBox;
    Font font { 15.0f, Font::plain };
    int sortableColumnFlags = 27;
    int plainColumnFlags = 11;

    // The order the lists were last sorted in, where the header's arrow belongs.
    int sortedColumnId = 0;
    bool sortedForwards = true;
    bool restoringSortArrow = false;
};

// The RDM devices page beside the interfaces table, shown for a Tolvo interface.
class UXRDMDetailComponent : public Component
{
public:
    UXRDMDetailComponent();
    ~UXRDMDetailComponent() override;

    void paint (Graphics& g) override;
    void resized() override;

    void rdmDevicesListRefresh();
    void rdmDevicesListDeselect();

    // Empties the firmware store and asks for one image per model among the ticked devices
    // of the interface; done gets false when a choice is cancelled or a file gives no image.
    // The answers come later: done may run after this page has gone (it is then not called).
    void loadSelectedDeviceFW (QKRDMInterface* intf, std::function<void (bool)> done);

    UXRDMDevicesListComponent* getDevicesList() const noexcept { return rdmDevicesList.get(); }
    UXRDMAutoPatch* getAutoPatch() const noexcept { return autoPatch.get(); }
    Label* getTitleLabel() const noexcept { return intfceDetailMsgLbl.get(); }
    TextButton* getRefreshButton() const noexcept { return upDateBtn.get(); }
    TextButton* getAutoPatchButton() const noexcept { return autoPatchBtn.get(); }
    TextButton* getSelectAllButton() const noexcept { return selectAllBtn.get(); }
    TextButton* getInvertButton() const noexcept { return invertSelectionBtn.get(); }
    TextButton* getFirmwareButton() const noexcept { return firmwareUpDateBtn.get(); }

private:
    void selectAllClicked();
    void invertClicked();
    void refreshClicked();
    void autoPatchClicked();
    void firmwareClicked();
    void queueFirmwareUpdate (int interfaceIndex, const StringArray& uids);
    void askForNextModel (std::shared_ptr<StringArray> models, std::function<void (bool)> done);

    std::unique_ptr<UXRDMAutoPatch> autoPatch;
    std::unique_ptr<UXRDMDevicesListComponent> rdmDevicesList;
    std::unique_ptr<Label> intfceDetailMsgLbl;
    std::unique_ptr<TextButton> upDateBtn;
    std::unique_ptr<TextButton> autoPatchBtn;
    std::unique_ptr<TextButton> selectAllBtn;
    std::unique_ptr<TextButton> invertSelectionBtn;
    std::unique_ptr<TextButton> firmwareUpDateBtn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXRDMDetailComponent)
};
