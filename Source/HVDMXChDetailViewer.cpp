/*
 * Paints the selected universe number, the 1-based channel number and that channel's current value
 * under a title, and repaints on every timer tick. The value is read while the universe list's
 * lock is held. A selection outside the list or outside the 512-cell range draws only the
 * background.
 */
#include "HVDMXChDetailViewer.h"
#include "HVDMXUniverseViewerValues.h"
#include "UXAppDB.h"

HVDMXChDetailViewer::HVDMXChDetailViewer()
{
    titleLbl = HVDMXGrid::makeTitle (TRANS ("Channel Detail"));
    addAndMakeVisible (titleLbl.get());
    setSize (600, 400);
    // No change notification reaches this panel, so the periodic repaint is what keeps the shown
    // value current.
    startTimer (100);
}

HVDMXChDetailViewer::~HVDMXChDetailViewer()
{
    stopTimer();
}

void HVDMXChDetailViewer::paint (Graphics& g)
{
    using namespace HVDMXGrid;
    g.fillAll (background);
    if (appDB == nullptr || appDB->dmxUniverses == nullptr)
        return;

    auto& list = *appDB->dmxUniverses;
    const int universe = appDB->selectedUniverse;
    const int channel = appDB->selectedChannel;
    if (channel < 0 || channel >= numCells)
        return;

    int value = 0;
    {
        const ScopedLock sl (list.getLock());
        if (universe < 0 || universe >= list.size() || universe >= numCells)
            return;
        value = list.getUnchecked (universe)->getChannelValue (channel);
    }

    g.setColour (Colours::white);
    g.setFont (textFont());
    const int w = getWidth();
    const auto row = [&] (const char* label, int number, int y)
    {
        g.drawText (label, 8, y, w, 16, Justification::centredLeft, false);
        g.drawText (HVDMXGrid::number (number), 88, y, w, 16, Justification::centredLeft, false);
    };
    row ("Universe:", universe, 40);
    // The channel is stored 0-based and shown 1-based, so index 0 reads "001".
    row ("Channel:", channel + 1, 68);
    row ("Value:", value, 96);
}

void HVDMXChDetailViewer::resized()
{
    titleLbl->setBounds (0, 0, 232, 20);
}

void HVDMXChDetailViewer::timerCallback()
{
    repaint();
}
