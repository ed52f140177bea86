/*
 * Declares the detail panel for the selected universe and channel, which a privately inherited
 * timer repaints so that values update without any notification.
 */
#pragma once

#include <JuceHeader.h>
#include "QKServedTimer.h"

// "Channel Detail": the chosen universe, channel and the channel's value.
class HVDMXChDetailViewer : public Component,
                            private QKServedTimer
{
public:
    HVDMXChDetailViewer();
    ~HVDMXChDetailViewer() override;

    void paint (Graphics& g) override;
    void resized() override;

    Label* getTitle() const noexcept { return titleLbl.get(); }

private:
    void timerCallback() override;

    std::unique_ptr<Label> titleLbl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVDMXChDetailViewer)
};
