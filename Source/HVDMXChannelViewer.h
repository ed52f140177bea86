#pragma once

#include <JuceHeader.h>

class HVDMXChannelViewerValues;

// "Channels Value": a titled frame around the scrolling channel grid.
class HVDMXChannelViewer : public Component
{
public:
    HVDMXChannelViewer();
    ~HVDMXChannelViewer() override;

    void paint (Graphics& g) override;
    void resized() override;

    Label* getTitle() const noexcept { return titleLbl.get(); }
    Viewport* getViewport() const noexcept { return channelsViewPort.get(); }
    HVDMXChannelViewerValues* getValues() const noexcept { return values; }

private:
    std::unique_ptr<Label> titleLbl;
    std::unique_ptr<Viewport> channelsViewPort;
    HVDMXChannelViewerValues* values = nullptr;   // owned by the viewport

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVDMXChannelViewer)
};
