#pragma once

#include <JuceHeader.h>
#include "QKServedTimer.h"

// The grid of the 512 channel values of the chosen universe; a click chooses a channel.
class HVDMXChannelViewerValues : public Component,
                                 private QKServedTimer
{
public:
    HVDMXChannelViewerValues();
    ~HVDMXChannelViewerValues() override;

    void paint (Graphics& g) override;
    void resized() override;
    void mouseDown (const MouseEvent& e) override;

    const OwnedArray<Rectangle<int>>& getCells() const noexcept { return cells; }

private:
    void timerCallback() override;

    OwnedArray<Rectangle<int>> cells;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVDMXChannelViewerValues)
};
