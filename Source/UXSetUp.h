#pragma once

#include <JuceHeader.h>

class UXSetUp : public Component
{
public:
    UXSetUp();
    ~UXSetUp() override;

    void paint (Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXSetUp)
};
