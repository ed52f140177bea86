#pragma once

#include <JuceHeader.h>

class UXAbout : public Component
{
public:
    UXAbout();
    ~UXAbout() override;

    void paint (Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXAbout)
};
