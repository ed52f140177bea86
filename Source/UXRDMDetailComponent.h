#pragma once

#include <JuceHeader.h>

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

    // Counts of the hooks, for the page's own tests until the devices table exists.
    int refreshCount = 0;
    int deselectCount = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXRDMDetailComponent)
};
