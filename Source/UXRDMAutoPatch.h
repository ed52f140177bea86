#pragma once

#include <JuceHeader.h>

class UXRDMDevicesListComponent;

// The content of the "Devices AutoPatch" dialog: consecutive start addresses for a run of
// devices, from the selected row of the devices table on.
class UXRDMAutoPatch : public Component,
                       public Slider::Listener
{
public:
    explicit UXRDMAutoPatch (UXRDMDevicesListComponent* devicesTable);
    ~UXRDMAutoPatch() override;

    void paint (Graphics& g) override;
    void resized() override;
    void sliderValueChanged (Slider* slider) override;

    // The address commands for count devices from firstRow on, start given to the first;
    // a device whose footprint would pass address 512 ends the run, it and the rest left out.
    struct Plan
    {
        StringArray commands;
        int leftOut = 0;
    };
    static Plan makePlan (int firstRow, int start, int count);

    // The box text when the selected interface has no own queue yet.
    static const char* const notReadyText;

    TextButton* getPatchButton() const noexcept { return patchBtn.get(); }
    TextButton* getCancelButton() const noexcept { return cancelBtn.get(); }
    Slider* getStartSlider() const noexcept { return startAdrSld.get(); }
    Slider* getCountSlider() const noexcept { return totDeviceSld.get(); }
    Label* getStartLabel() const noexcept { return startAdrLbl.get(); }
    Label* getCountLabel() const noexcept { return totDeviceLbl.get(); }

private:
    void patchClicked();
    void closeDialog();

    UXRDMDevicesListComponent* devicesList = nullptr;
    std::unique_ptr<TextButton> patchBtn;
    std::unique_ptr<TextButton> cancelBtn;
    std::unique_ptr<Label> startAdrLbl;
    std::unique_ptr<Label> totDeviceLbl;
    std::unique_ptr<Slider> startAdrSld;
    std::unique_ptr<Slider> totDeviceSld;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXRDMAutoPatch)
};
