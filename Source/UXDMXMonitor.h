#pragma once

#include <JuceHeader.h>

class UXDMXMonitor : public Component
{
public:
    UXDMXMonitor();
    ~UXDMXMonitor() override;

    void paint (Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXDMXMonitor)
};
