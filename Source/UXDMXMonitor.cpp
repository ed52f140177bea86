/*
 * Places three viewer panels across the monitor tab, sizing each as a fraction of the current
 * width. The universe list sits on the left, the channel grid in the middle, and a fixed-height
 * detail panel at the right edge.
 */
#include "UXDMXMonitor.h"
#include "HVDMXUniverseViewer.h"
#include "HVDMXChannelViewer.h"
#include "HVDMXChDetailViewer.h"

UXDMXMonitor::UXDMXMonitor()
{
    universeViewer = std::make_unique<HVDMXUniverseViewer>();
    addAndMakeVisible (universeViewer.get());
    channelViewer = std::make_unique<HVDMXChannelViewer>();
    addAndMakeVisible (channelViewer.get());
    detailViewer = std::make_unique<HVDMXChDetailViewer>();
    addAndMakeVisible (detailViewer.get());
    setSize (600, 400);
}

UXDMXMonitor::~UXDMXMonitor()
{
    detailViewer.reset();
    channelViewer.reset();
    universeViewer.reset();
}

void UXDMXMonitor::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXDMXMonitor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const auto part = [w] (double f) { return roundToInt (w * f); };
    universeViewer->setBounds (0, 4, part (0.2667), h - 4);
    channelViewer->setBounds (part (0.2667) + 8, 4, part (0.51), h - 4);
    // Right-aligned to the edge: at width 600 the channel grid spans 168 to 474 and the detail
    // panel starts at 480.
    detailViewer->setBounds (w - part (0.2), 4, part (0.2), 136);
}
