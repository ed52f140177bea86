/*
 * Frames the scrolling channel grid under its title. The viewport takes ownership of the grid and
 * scrolls it vertically only.
 */
#include "HVDMXChannelViewer.h"
#include "HVDMXChannelViewerValues.h"
#include "HVDMXUniverseViewerValues.h"

HVDMXChannelViewer::HVDMXChannelViewer()
{
    titleLbl = HVDMXGrid::makeTitle (TRANS ("Channels Value"));
    addAndMakeVisible (titleLbl.get());

    channelsViewPort = std::make_unique<Viewport> ("channelsViewPort");
    addAndMakeVisible (channelsViewPort.get());
    channelsViewPort->setScrollBarsShown (true, false);
    // Kept as a raw pointer because setViewedComponent with true hands ownership to the viewport.
    values = new HVDMXChannelViewerValues();
    channelsViewPort->setViewedComponent (values, true);

    setSize (600, 400);
}

HVDMXChannelViewer::~HVDMXChannelViewer()
{
    // Cleared before the viewport deletes the grid it owns.
    values = nullptr;
    channelsViewPort.reset();   // deletes the grid
    titleLbl.reset();
}

void HVDMXChannelViewer::paint (Graphics& g)
{
    g.fillAll (HVDMXGrid::background);
}

void HVDMXChannelViewer::resized()
{
    titleLbl->setBounds (0, 0, 232, 20);
    channelsViewPort->setBounds (0, 24, getWidth(), getHeight() - 24);
    // The width follows the viewport so that rows wrap to fit. The height given here is
    // provisional.
    values->setSize (channelsViewPort->getWidth(), getHeight());   // the grid then sets its own height
}
