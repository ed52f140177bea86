#pragma once

#include <JuceHeader.h>

class QKRDMInterface;

// The ZDax board page beside the interfaces table, shown for a board.
class UXZDaxDetailComponent : public Component
{
public:
    UXZDaxDetailComponent();
    ~UXZDaxDetailComponent() override;

    void paint (Graphics& g) override;
    void resized() override;

    void loadDataToGUI (QKRDMInterface* board);

    QKRDMInterface* shownBoard = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXZDaxDetailComponent)
};
