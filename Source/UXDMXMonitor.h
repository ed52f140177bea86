#pragma once

#include <JuceHeader.h>

class HVDMXUniverseViewer;
class HVDMXChannelViewer;
class HVDMXChDetailViewer;

// The DMX Monitor tab: the received universes' rates, the chosen universe's channel values
// and the chosen channel's detail, each repainting on its own timer.
class UXDMXMonitor : public Component
{
public:
    UXDMXMonitor();
    ~UXDMXMonitor() override;

    void paint (Graphics& g) override;
    void resized() override;

    HVDMXUniverseViewer* getUniverseViewer() const noexcept { return universeViewer.get(); }
    HVDMXChannelViewer* getChannelViewer() const noexcept { return channelViewer.get(); }
    HVDMXChDetailViewer* getDetailViewer() const noexcept { return detailViewer.get(); }

private:
    std::unique_ptr<HVDMXUniverseViewer> universeViewer;
    std::unique_ptr<HVDMXChannelViewer> channelViewer;
    std::unique_ptr<HVDMXChDetailViewer> detailViewer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXDMXMonitor)
};
