#pragma once

#include <JuceHeader.h>

class UXQuickShow : public Component
{
public:
    UXQuickShow();
    ~UXQuickShow() override;

    void paint (Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXQuickShow)
};
