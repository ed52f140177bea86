/*
 * Implements the grid helpers that the universe and channel grids share, together with the
 * universe grid itself. layOut rebuilds the cell rectangles whenever a grid is resized. paint,
 * cellAt, drawSelection and drawRowLabel all read that same cell array, so the cells mean nothing
 * until they have been laid out. The universe grid copies each universe's frame rate while the
 * list's lock is held, then draws one cell per universe: green with the rate, or grey with dashes
 * when the rate is not positive. A click stores the clicked index as the selected universe.
 */
#include "HVDMXUniverseViewerValues.h"
#include "UXAppDB.h"

Font HVDMXGrid::textFont()
{
    return Font (14.0f, Font::plain).withTypefaceStyle ("Regular");
}

std::unique_ptr<Label> HVDMXGrid::makeTitle (const String& text)
{
    auto l = std::make_unique<Label> ("titleLbl", text);
    l->setFont (Font (18.0f, Font::bold | Font::italic));
    l->setJustificationType (Justification::topLeft);
    l->setEditable (false, false, false);
    l->setColour (Label::textColourId, Colour (0xffc1c1c1));
    return l;
}

String HVDMXGrid::number (int value)
{
    // Pads to three digits, so 7 gives "007" and 42 gives "042". Wider values such as 1000 keep
    // all of their digits.
    return String::formatted ("%03i", value);
}

int HVDMXGrid::layOut (OwnedArray<Rectangle<int>>& cells, int width)
{
    // Cells from the previous layout are deleted first, so afterwards the array holds exactly
    // numCells entries.
    cells.clearQuick (true);
    int x = 36, y = 2, height = y + 16;
    for (int i = 0; i < numCells; ++i)
    {
        cells.add (new Rectangle<int> (x, y, cellWidth, cellHeight));
        x += 32;
        // Cells sit on a 32×16 pitch starting at x 36, which leaves the left column for row
        // labels. A row wraps once the next cell would reach the width. For a width of 600 this
        // gives 17 cells per row and 31 rows, with height 2 + 30×16 + 16 = 498.
        if (x + 32 >= width)
        {
            x = 36;
            y += 16;
            height = y + 16;
        }
    }
    return height;
}

int HVDMXGrid::cellAt (const OwnedArray<Rectangle<int>>& cells, Point<int> p)
{
    // Linear search over the cells. Points in the 2-pixel gaps or in the label column give -1.
    for (int i = 0; i < cells.size(); ++i)
        if (cells.getUnchecked (i)->contains (p))
            return i;
    return -1;
}

void HVDMXGrid::drawSelection (Graphics& g, const OwnedArray<Rectangle<int>>& cells, int index)
{
    // The chosen index comes from the database and may be anything.
    if (index < 0 || index >= numCells || index >= cells.size())
        return;
    const auto& c = *cells.getUnchecked (index);
    g.setColour (Colours::white);
    // Drawn one pixel outside the 30×14 cell, over the gap between cells.
    g.drawRect (c.getX() - 1, c.getY() - 1, 32, 16, 1);
}

void HVDMXGrid::drawRowLabel (Graphics& g, const OwnedArray<Rectangle<int>>& cells, int index, int label)
{
    const auto& c = *cells.getUnchecked (index);
    // Only the first cell of each row, the one at the left margin's x, gets a label.
    if (c.getX() != cells.getUnchecked (0)->getX())
        return;
    g.setColour (Colours::white);
    g.drawText (number (label), 0, c.getY(), cellWidth, cellHeight, Justification::centred, false);
}

HVDMXUniverseViewerValues::HVDMXUniverseViewerValues()
{
    setSize (600, 400);
    startTimer (200);
}

HVDMXUniverseViewerValues::~HVDMXUniverseViewerValues()
{
    stopTimer();
}

void HVDMXUniverseViewerValues::paint (Graphics& g)
{
    using namespace HVDMXGrid;
    g.fillAll (background);
    g.setFont (textFont());

    // The receive thread writes the rates: copy them under the list's lock, draw from the copy.
    int rates[numCells];
    int count = 0;
    if (appDB != nullptr && appDB->dmxUniverses != nullptr)
    {
        auto& list = *appDB->dmxUniverses;
        const ScopedLock sl (list.getLock());
        // Bounded by the received universes, the stack array and the laid-out cells, so neither
        // the copy nor the drawing loop reads past any of them.
        count = jmin (list.size(), (int) numCells, cells.size());
        for (int i = 0; i < count; ++i)
            rates[i] = list.getUnchecked (i)->fps;
    }

    for (int i = 0; i < count; ++i)
    {
        // Universe labels use the 0-based index itself, while the channel grid labels from 1.
        drawRowLabel (g, cells, i, i);
        const auto& c = *cells.getUnchecked (i);
        // A rate of zero or less marks a universe with no incoming frames.
        if (rates[i] <= 0)
        {
            g.setColour (darkGrey);
            g.fillRect (c);
            g.setColour (Colours::black);
            g.drawText ("---", c, Justification::centred, false);
        }
        else
        {
            g.setColour (darkGreen);
            g.fillRect (c);
            g.setColour (Colours::white);
            g.drawText (number (rates[i]), c, Justification::centred, false);
        }
    }

    if (appDB != nullptr)
        drawSelection (g, cells, appDB->selectedUniverse);
}

void HVDMXUniverseViewerValues::resized()
{
    const int height = HVDMXGrid::layOut (cells, getWidth());
    if (height != getHeight())
        setSize (getWidth(), height);   // lays out again with the same width: same cells
}

void HVDMXUniverseViewerValues::mouseDown (const MouseEvent& e)
{
    const int cell = HVDMXGrid::cellAt (cells, e.position.toInt());
    if (cell >= 0 && appDB != nullptr)
        appDB->selectedUniverse = cell;
}

void HVDMXUniverseViewerValues::timerCallback()
{
    repaint();
}
