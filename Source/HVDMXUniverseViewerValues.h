#pragma once

#include <JuceHeader.h>
#include "QKServedTimer.h"

// What the monitor's grids and detail share: colours, the text font and the cell layout.
namespace HVDMXGrid
{
    constexpr int numCells = 512;
    constexpr int cellWidth = 30, cellHeight = 14;

    const Colour background (0xff404060);
    const Colour darkGreen (0xff006400);
    const Colour darkGrey (0xff555555);
    const Colour grey (0xff808080);
    const Colour blanchedAlmond (0xffffebcd);

    Font textFont();
    // A viewer's title label ("titleLbl"): 18 points bold italic, light grey, top left.
    std::unique_ptr<Label> makeTitle (const String& text);
    String number (int value);   // at least three digits, leading zeros

    // Lays numCells cells out in rows for a grid `width` wide; returns the grid's height.
    int layOut (OwnedArray<Rectangle<int>>& cells, int width);

    // The cell that holds the point, or -1 (between cells, in the label column).
    int cellAt (const OwnedArray<Rectangle<int>>& cells, Point<int> p);

    // The white frame around a chosen cell; nothing for an index that is not a cell.
    void drawSelection (Graphics& g, const OwnedArray<Rectangle<int>>& cells, int index);

    // The row label of a cell that begins a row.
    void drawRowLabel (Graphics& g, const OwnedArray<Rectangle<int>>& cells, int index, int label);
}

// The grid of the 512 received universes with each one's frame rate; a click chooses one.
class HVDMXUniverseViewerValues : public Component,
                                  private QKServedTimer
{
public:
    HVDMXUniverseViewerValues();
    ~HVDMXUniverseViewerValues() override;

    void paint (Graphics& g) override;
    void resized() override;
    void mouseDown (const MouseEvent& e) override;

    const OwnedArray<Rectangle<int>>& getCells() const noexcept { return cells; }

private:
    void timerCallback() override;

    OwnedArray<Rectangle<int>> cells;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVDMXUniverseViewerValues)
};
