/*
 * Draws the 512 channel values of the selected universe, filling each cell from the left in
 * proportion to its value, and stores a clicked cell as the selected channel. Values are copied
 * while the universe list's lock is held. The grid is dimmed when the universe's frame rate is not
 * positive.
 */
#include "HVDMXChannelViewerValues.h"
#include "HVDMXUniverseViewerValues.h"
#include "UXAppDB.h"

HVDMXChannelViewerValues::HVDMXChannelViewerValues()
{
    setSize (600, 400);
    startTimer (200);
}

HVDMXChannelViewerValues::~HVDMXChannelViewerValues()
{
    stopTimer();
}

void HVDMXChannelViewerValues::paint (Graphics& g)
{
    using namespace HVDMXGrid;
    g.fillAll (background);
    if (appDB == nullptr || appDB->dmxUniverses == nullptr)
        return;

    auto& list = *appDB->dmxUniverses;
    const int universe = appDB->selectedUniverse;

    // The receive thread writes the values: copy them under the list's lock, draw from the copy.
    uint8 values[numCells];
    int rate = -1;
    {
        const ScopedLock sl (list.getLock());
        if (universe < 0 || universe >= list.size() || universe >= numCells)
            return;
        const auto* u = list.getUnchecked (universe);
        rate = u->fps;
        std::memcpy (values, u->channels, sizeof (values));
    }

    g.setFont (textFont());
    // A positive frame rate means the universe is receiving, and it is drawn green with light
    // text. Otherwise it is drawn grey.
    const auto bar = rate > 0 ? darkGreen : darkGrey;
    const auto text = rate > 0 ? blanchedAlmond : grey;

    const int count = jmin ((int) numCells, cells.size());
    for (int i = 0; i < count; ++i)
    {
        // Channels are labelled from 1, so with 17 cells per row the row starting at index 17
        // reads "018".
        drawRowLabel (g, cells, i, i + 1);
        const auto& c = *cells.getUnchecked (i);
        g.setColour (bar);
        // The bar scales 0–255 onto the 30-pixel cell. For example, 128 gives 30×128/255 = 15
        // pixels, and 255 gives the full width.
        g.fillRect (c.getX(), c.getY(), cellWidth * values[i] / 255, cellHeight);
        g.setColour (text);
        g.drawText (number (values[i]), c, Justification::centred, false);
    }

    drawSelection (g, cells, appDB->selectedChannel);
}

void HVDMXChannelViewerValues::resized()
{
    const int height = HVDMXGrid::layOut (cells, getWidth());
    // Resizing to the laid-out height lets the viewport scroll over all rows. The re-entered
    // resized lays out the same cells and stops there.
    if (height != getHeight())
        setSize (getWidth(), height);
}

void HVDMXChannelViewerValues::mouseDown (const MouseEvent& e)
{
    const int cell = HVDMXGrid::cellAt (cells, e.position.toInt());
    // A click outside every cell leaves the selection unchanged.
    if (cell >= 0 && appDB != nullptr)
        appDB->selectedChannel = cell;
}

void HVDMXChannelViewerValues::timerCallback()
{
    repaint();
}
