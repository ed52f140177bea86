/*
 * Frames the scrolling universe grid under its title. The viewport takes ownership of the grid and
 * scrolls it vertically only.
 */
#include "HVDMXUniverseViewer.h"
#include "HVDMXUniverseViewerValues.h"

HVDMXUniverseViewer::HVDMXUniverseViewer()
{
    titleLbl = HVDMXGrid::makeTitle (TRANS ("Universes (fps)"));
    addAndMakeVisible (titleLbl.get());

    universesViewPort = std::make_unique<Viewport> ("universesViewPort");
    addAndMakeVisible (universesViewPort.get());
    universesViewPort->setScrollBarsShown (true, false);
    values = new HVDMXUniverseViewerValues();
    universesViewPort->setViewedComponent (values, true);

    setSize (600, 400);
}

HVDMXUniverseViewer::~HVDMXUniverseViewer()
{
    // Cleared before the viewport deletes the grid it owns.
    values = nullptr;
    universesViewPort.reset();   // deletes the grid
    titleLbl.reset();
}

void HVDMXUniverseViewer::paint (Graphics& g)
{
    g.fillAll (HVDMXGrid::background);
}

void HVDMXUniverseViewer::resized()
{
    titleLbl->setBounds (0, 0, 136, 20);
    universesViewPort->setBounds (0, 24, getWidth(), getHeight() - 24);
    // The width follows the viewport so that rows wrap to fit. The height given here is
    // provisional, because the grid resizes itself to its layout.
    values->setSize (universesViewPort->getWidth(), getHeight());   // the grid then sets its own height
}
