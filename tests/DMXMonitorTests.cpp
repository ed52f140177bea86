/*
 * Checks the DMX monitor page by drawing its parts into snapshots and comparing pixels. The
 * universe and channel grids lay 512 cells of 30 x 14 pixels on a 32 x 16 pitch from (36, 2), with
 * as many cells a row as the width allows and a row label on the left. The detail viewer prints
 * the chosen universe, channel and value. The choice lives in appDB->selectedUniverse and
 * selectedChannel: the tests either set it directly or click through a desktop peer, and
 * setReceived fills the rates and values that each part draws. The fixture's helpers find cells
 * and count the white selection frame.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "UXDMXMonitor.h"
#include "HVDMXUniverseViewer.h"
#include "HVDMXUniverseViewerValues.h"
#include "HVDMXChannelViewer.h"
#include "HVDMXChannelViewerValues.h"
#include "HVDMXChDetailViewer.h"
#include "MainComponent.h"
#include "UXAppDB.h"
#include "TestSupport.h"
#include "PeerClick.h"
#include "MonitorSupport.h"

using namespace qktest::monitor;

namespace
{
    // The base network set-up runs first and makeDatabase after it, so every test builds its grids
    // against a database made for it.
    struct DMXMonitor : qktest::PrivateNetworkTest
    {
        void SetUp() override
        {
            PrivateNetworkTest::SetUp();
            makeDatabase();
        }

        // Gives cell i's rectangle in grid coordinates for either grid type. The reference
        // dynamic_cast throws std::bad_cast for any other component, and i is not range-checked,
        // so callers keep it within 0..511.
        static Rectangle<int> cellOf (const Component& grid, int i)
        {
            if (auto* u = dynamic_cast<const HVDMXUniverseViewerValues*> (&grid))
                return *u->getCells()[i];
            return *dynamic_cast<const HVDMXChannelViewerValues&> (grid).getCells()[i];
        }

        // The white frame (x - 1, y - 1, 32, 16) around a cell, every pixel of its outline.
        static bool framed (const Image& shot, Rectangle<int> c)
        {
            // The frame lies one pixel outside the 30 x 14 cell on every side. For cell 1 of an
            // 8-a-row grid at (68, 2), f covers x 67..98 and y 1..16.
            const Rectangle<int> f (c.getX() - 1, c.getY() - 1, 32, 16);
            for (int x = f.getX(); x < f.getRight(); ++x)
                if (shot.getPixelAt (x, f.getY()) != Colours::white || shot.getPixelAt (x, f.getBottom() - 1) != Colours::white)
                    return false;
            for (int y = f.getY(); y < f.getBottom(); ++y)
                if (shot.getPixelAt (f.getX(), y) != Colours::white || shot.getPixelAt (f.getRight() - 1, y) != Colours::white)
                    return false;
            return true;
        }

        // White pixels between the cells (gap rows and columns right of the labels), where
        // only a selection frame draws: 92 for one frame.
        static int whiteFramePixels (const Image& shot)
        {
            // x starts at 35 so the label column 0..34 is never counted, while column 35, the left
            // side of any first-column frame, is.
            int n = 0;
            for (int y = 0; y < shot.getHeight(); ++y)
                for (int x = 35; x < shot.getWidth(); ++x)
                {
                    // Rows 0 and 1 lie above the first row. After that each 16-pixel row ends in
                    // two gap lines: y 16 and 17 give (y - 2) % 16 = 14 and 15, and y 18 starts
                    // row 1.
                    const bool gapRow = y < 2 || (y - 2) % 16 >= 14;
                    // Adding 32 keeps the operand positive at x = 35, which gives 31 and so counts
                    // as a gap. x 66 and 67 give 30 and 31, and x 68 gives 0, the start of the
                    // second cell.
                    const bool gapColumn = (x - 36 + 32) % 32 >= 30;
                    // A frame's top and bottom lines sit on gap rows and its sides on gap columns,
                    // so all of its outline is counted: 2 x 32 + 2 x 14.
                    n += (gapRow || gapColumn) && shot.getPixelAt (x, y) == Colours::white ? 1 : 0;
                }
            return n;
        }
    };
}

// Both grids follow one rule. A cell at x fits only while x + 32 is less than the width, with at
// least one cell a row, and the height is 2 + 16 x (512 / perRow) + 16. At width 221, for example,
// cells start at 36, 68, 100, 132 and 164, which makes five a row.
TEST_F (DMXMonitor, GridRowsFollowTheWidthAndSetTheHeight)
{
    struct Case { int width; int perRow; int height; };
    // 512 cells; a full last row still opens a new (empty) row, which counts in the height.
    const Case cases[] = {
        { 300, 8, 2 + 64 * 16 + 16 },   // x = 36 ... 260
        { 325, 9, 2 + 56 * 16 + 16 },   // 57 rows, the last one short
        { 324, 8, 2 + 64 * 16 + 16 },   // 292 + 32 reaches the width
        { 221, 5, 2 + 102 * 16 + 16 },  // 103 rows
        { 50, 1, 2 + 512 * 16 + 16 },
    };
    for (const auto& c : cases)
    {
        HVDMXUniverseViewerValues universes;
        HVDMXChannelViewerValues channels;
        for (Component* grid : { (Component*) &universes, (Component*) &channels })
        {
            // The grid keeps the width but sets its own height from the rows, so the 400 asked for
            // is replaced.
            grid->setSize (c.width, 400);
            EXPECT_EQ (grid->getWidth(), c.width);
            EXPECT_EQ (grid->getHeight(), c.height) << c.width;
            for (int i = 0; i < 512; ++i)
            {
                const auto r = cellOf (*grid, i);
                // Cell i sits in column i % perRow and row i / perRow. With 9 a row, cell 511 is
                // in column 7 of row 56, at (260, 898).
                ASSERT_EQ (r, Rectangle<int> (36 + 32 * (i % c.perRow), 2 + 16 * (i / c.perRow), 30, 14))
                    << "width " << c.width << " cell " << i;
            }
        }
    }
}

TEST_F (DMXMonitor, UniverseGridShowsRatesOnGreenAndNoRateOnGrey)
{
    setReceived (1, 40);
    setReceived (9, 1);
    setReceived (10, 1000);
    setReceived (11, 0);
    appDB->selectedUniverse = 1;

    HVDMXUniverseViewerValues grid;
    grid.setSize (300, 400);
    const auto shot = snapshot (grid);
    // The height is 2 + 64 x 16 + 16 at 8 cells a row.
    ASSERT_EQ (shot.getHeight(), 1042);

    const auto noRate = cell (darkGrey, 30, Colours::black, "---");
    // The reference has fewer than 415 dark grey pixels, which proves that it carries its black
    // text. A match therefore says more than "a grey box".
    ASSERT_LT (count (noRate, noRate.getBounds(), darkGrey), 30 * 14 - 5) << "the reference draws its text";
    EXPECT_TRUE (shows (shot, cellOf (grid, 0).getPosition(), noRate)) << "never received";
    EXPECT_TRUE (shows (shot, cellOf (grid, 11).getPosition(), noRate)) << "rate 0";
    EXPECT_TRUE (shows (shot, cellOf (grid, 511).getPosition(), noRate));
    EXPECT_TRUE (shows (shot, cellOf (grid, 1).getPosition(), cell (darkGreen, 30, Colours::white, "040")));
    EXPECT_TRUE (shows (shot, cellOf (grid, 9).getPosition(), cell (darkGreen, 30, Colours::white, "001")));
    // Four digits do not fit: still green, with (cut) white text.
    EXPECT_EQ (shot.getPixelAt (cellOf (grid, 10).getX(), cellOf (grid, 10).getY()), darkGreen);
    // The digits of 1000 overflow the cell but still leave white pixels in it.
    EXPECT_GT (count (shot, cellOf (grid, 10), Colours::white), 5);
    // A wrong digit must fail the match, which shows that the comparison covers the text.
    EXPECT_FALSE (shows (shot, cellOf (grid, 1).getPosition(), cell (darkGreen, 30, Colours::white, "041")));

    // Row labels from 000, only at the start of a row; the gaps keep the background.
    EXPECT_TRUE (shows (shot, { 0, 2 }, text ("000", 30, 14, Justification::centred)));
    // Row 1 starts at y 18 with cell 8, at 8 cells a row.
    EXPECT_TRUE (shows (shot, { 0, 18 }, text ("008", 30, 14, Justification::centred)));
    // The last full row, row 63, starts with cell 504 = 63 x 8, at y 2 + 63 x 16 = 1010.
    EXPECT_TRUE (shows (shot, { 0, 2 + 63 * 16 }, text ("504", 30, 14, Justification::centred)));
    // This is the 36 x 2 strip above the first row: 72 pixels.
    EXPECT_EQ (count (shot, { 0, 0, 36, 2 }, gridBackground), 72);
    // x 66 is a gap column between cells 0 and 1.
    EXPECT_EQ (shot.getPixelAt (66, 8), gridBackground);
    // y 1026 = 2 + 64 x 16 begins the empty 65th row, and every pixel of it is background.
    EXPECT_EQ (count (shot, { 0, 1026, 300, 16 }, gridBackground), 300 * 16) << "the empty last row";

    EXPECT_TRUE (framed (shot, cellOf (grid, 1)));
    EXPECT_FALSE (framed (shot, cellOf (grid, 0)));
    // Only the chosen universe's frame is drawn, which leaves exactly one outline's worth of white
    // in the gaps.
    EXPECT_EQ (whiteFramePixels (shot), 2 * 32 + 2 * 14);
}

TEST_F (DMXMonitor, ChoicesOutsideTheGridsDrawNoFrameAndNoValues)
{
    // Universe 0 runs at 40 fps with channel 0 at 200, so there are cells that must still draw
    // while the other choice is bad.
    setReceived (0, 40, { { 0, 200 } });
    HVDMXUniverseViewerValues universes;
    HVDMXChannelViewerValues channels;
    HVDMXChDetailViewer detail;
    universes.setSize (300, 400);
    channels.setSize (300, 400);
    detail.setSize (200, 136);
    // Tells whether every pixel from row top down is background. The detail viewer's top 24 rows
    // hold its title and are left out.
    const auto blank = [] (const Image& shot, int top)
    {
        return count (shot, { 0, top, shot.getWidth(), shot.getHeight() - top }, gridBackground)
               == shot.getWidth() * (shot.getHeight() - top);
    };

    // Choices outside 0..511, the most negative int included.
    for (int bad : { -1, 512, 100000, std::numeric_limits<int>::min() })
    {
        appDB->selectedUniverse = bad;
        appDB->selectedChannel = 0;
        const auto u = snapshot (universes);
        EXPECT_EQ (whiteFramePixels (u), 0) << bad;
        EXPECT_TRUE (shows (u, cellOf (universes, 0).getPosition(), cell (darkGreen, 30, Colours::white, "040")));
        // With no valid universe the channel grid draws only background, its labels included.
        EXPECT_TRUE (blank (snapshot (channels), 0)) << bad;
        EXPECT_TRUE (blank (snapshot (detail), 24)) << bad;

        appDB->selectedUniverse = 0;
        appDB->selectedChannel = bad;
        const auto c = snapshot (channels);
        EXPECT_EQ (whiteFramePixels (c), 0) << bad;
        // A good universe still fills the channel grid while the channel is bad. Value 200 gives a
        // bar of 30 x 200 / 255 = 23 pixels.
        EXPECT_TRUE (shows (c, cellOf (channels, 0).getPosition(), cell (darkGreen, 23, blanchedAlmond, "200")));
        // A bad channel on its own also blanks the detail.
        EXPECT_TRUE (blank (snapshot (detail), 24)) << bad;
    }
}

TEST_F (DMXMonitor, ChannelGridDrawsBarsAndValuesOfTheChosenUniverse)
{
    setReceived (5, 40, { { 0, 128 }, { 1, 0 }, { 2, 255 }, { 3, 1 }, { 4, 9 }, { 8, 17 }, { 511, 254 } });
    appDB->selectedUniverse = 5;
    appDB->selectedChannel = 2;

    HVDMXChannelViewerValues grid;
    grid.setSize (300, 400);

    // For example, 128 gives 3840 / 255 = 15, 9 gives 1, 17 gives 2 and 254 gives 29. Value 1
    // still prints 001 but has no bar.
    struct Case { int channel; int bar; const char* value; };
    // A bar is 30 x value / 255 pixels wide, in integers.
    const Case cases[] = { { 0, 15, "128" }, { 1, 0, "000" }, { 2, 30, "255" }, { 3, 0, "001" },
                           { 4, 1, "009" }, { 8, 2, "017" }, { 511, 29, "254" } };

    auto shot = snapshot (grid);
    for (const auto& c : cases)
        EXPECT_TRUE (shows (shot, cellOf (grid, c.channel).getPosition(), cell (darkGreen, c.bar, blanchedAlmond, c.value)))
            << "live, channel " << c.channel;
    // The chosen channel's cell carries the only frame.
    EXPECT_TRUE (framed (shot, cellOf (grid, 2)));
    EXPECT_EQ (whiteFramePixels (shot), 2 * 32 + 2 * 14);
    // Labels count channels from 001.
    EXPECT_TRUE (shows (shot, { 0, 2 }, text ("001", 30, 14, Justification::centred)));
    // Row 1 starts with channel index 8, labelled 009.
    EXPECT_TRUE (shows (shot, { 0, 18 }, text ("009", 30, 14, Justification::centred)));

    // Silent: the last values stay, on dark grey bars in grey.
    setReceived (5, -1);
    // fps -1 marks universe 5 silent, and the values set before it stay in place.
    shot = snapshot (grid);
    for (const auto& c : cases)
        EXPECT_TRUE (shows (shot, cellOf (grid, c.channel).getPosition(), cell (darkGrey, c.bar, grey, c.value)))
            << "silent, channel " << c.channel;

    // Another universe shows its own values.
    appDB->selectedUniverse = 6;
    // Universe 6 was never received, so every value is 0, drawn in the silent style with no bar.
    shot = snapshot (grid);
    EXPECT_TRUE (shows (shot, cellOf (grid, 0).getPosition(), cell (darkGrey, 0, grey, "000")));
}

TEST_F (DMXMonitor, DetailShowsUniverseChannelAndValue)
{
    setReceived (3, 40, { { 9, 77 } });
    // Universe 511 is silent, yet its last value still shows in the detail.
    setReceived (511, -1, { { 511, 255 } });
    HVDMXChDetailViewer detail;
    detail.setSize (166, 136);

    struct Case { int universe, channel; const char* u; const char* c; const char* v; };
    // The universe prints as its index, the channel as one more than its index, and the value in
    // three digits. Channel 9 becomes 010 and channel 511 becomes 512.
    const Case cases[] = { { 3, 9, "003", "010", "077" }, { 0, 0, "000", "001", "000" }, { 511, 511, "511", "512", "255" } };
    for (const auto& c : cases)
    {
        appDB->selectedUniverse = c.universe;
        appDB->selectedChannel = c.channel;
        const auto shot = snapshot (detail);
        const struct { const char* label; const char* value; int y; } rows[] = {
            { "Universe:", c.u, 40 }, { "Channel:", c.c, 68 }, { "Value:", c.v, 96 } };
        for (auto& r : rows)
        {
            // Each row has a label 80 wide from x 8 and a value from x 88 to the 166-pixel right
            // edge. The rows lie 28 pixels apart.
            EXPECT_TRUE (shows (shot, { 8, r.y }, text (r.label, 80, 16, Justification::centredLeft))) << r.label;
            EXPECT_TRUE (shows (shot, { 88, r.y }, text (r.value, 78, 16, Justification::centredLeft))) << r.label << " " << r.value;
        }
    }
}

// A new page is 600 x 400 and holds the three viewers in this child order. Each title is a
// read-only label 20 high, in bold italic with font height 18 and all in the same colour. The two
// grids scroll only vertically.
TEST_F (DMXMonitor, TitlesAndFramesAsTheyAreBuilt)
{
    UXDMXMonitor page;
    EXPECT_EQ (page.getBounds(), Rectangle<int> (0, 0, 600, 400));
    auto* uv = page.getUniverseViewer();
    auto* cv = page.getChannelViewer();
    auto* dv = page.getDetailViewer();
    ASSERT_EQ (page.getNumChildComponents(), 3);
    EXPECT_EQ (page.getChildComponent (0), uv);
    EXPECT_EQ (page.getChildComponent (1), cv);
    EXPECT_EQ (page.getChildComponent (2), dv);

    struct Case { Label* title; const char* text; int width; };
    for (const auto& c : { Case { uv->getTitle(), "Universes (fps)", 136 }, Case { cv->getTitle(), "Channels Value", 232 },
                           Case { dv->getTitle(), "Channel Detail", 232 } })
    {
        EXPECT_EQ (c.title->getName(), "titleLbl");
        EXPECT_EQ (c.title->getText(), c.text);
        EXPECT_EQ (c.title->getBounds(), Rectangle<int> (0, 0, c.width, 20));
        EXPECT_FLOAT_EQ (c.title->getFont().getHeight(), 18.0f);
        EXPECT_TRUE (c.title->getFont().isBold());
        EXPECT_TRUE (c.title->getFont().isItalic());
        EXPECT_EQ (c.title->getJustificationType(), Justification::topLeft);
        EXPECT_FALSE (c.title->isEditable());
        EXPECT_EQ (c.title->findColour (Label::textColourId), Colour (0xffc1c1c1));
    }
    EXPECT_EQ (uv->getViewport()->getName(), "universesViewPort");
    EXPECT_EQ (cv->getViewport()->getName(), "channelsViewPort");
    for (auto* vp : { uv->getViewport(), cv->getViewport() })
    {
        EXPECT_TRUE (vp->isVerticalScrollBarShown());
        EXPECT_FALSE (vp->isHorizontalScrollBarShown());
    }
}

TEST_F (DMXMonitor, LayoutAtTheStartSizeAndReflowWhenWidened)
{
    MainComponent main;
    ASSERT_EQ (main.getBounds(), Rectangle<int> (0, 0, 840, 680));
    auto* page = dynamic_cast<UXDMXMonitor*> (main.getTabbedComponent()->getTabContentComponent (2));
    ASSERT_NE (page, nullptr);
    main.getTabbedComponent()->setCurrentTabIndex (2);
    const int w = page->getWidth(), h = page->getHeight();
    EXPECT_GT (w, 800);
    EXPECT_GT (h, 600);
    // On 830 pixels, part(0.2667) is 221.36, rounded to 221. part(0.51) is 423.3, rounded to 423.
    // part(0.2) is 166, so the detail starts at 664.
    const auto part = [&] (double f) { return roundToInt (w * f); };

    auto* uv = page->getUniverseViewer();
    auto* cv = page->getChannelViewer();
    EXPECT_EQ (uv->getBounds(), Rectangle<int> (0, 4, part (0.2667), h - 4));
    // The channel viewer starts at 221 + 8 = 229.
    EXPECT_EQ (cv->getBounds(), Rectangle<int> (part (0.2667) + 8, 4, part (0.51), h - 4));
    EXPECT_EQ (page->getDetailViewer()->getBounds(), Rectangle<int> (w - part (0.2), 4, part (0.2), 136));

    struct Frame { Component* frame; Viewport* vp; Component* grid; };
    const auto check = [] (const Frame& f)
    {
        // The viewport fills the viewer below its 24-pixel title strip.
        EXPECT_EQ (f.vp->getBounds(), Rectangle<int> (0, 24, f.frame->getWidth(), f.frame->getHeight() - 24));
        EXPECT_EQ (f.grid->getWidth(), f.vp->getWidth());
        int perRow = 0;
        // Width 221 gives five cells a row (36 to 164), and width 423 gives twelve.
        for (int x = 36; x + 32 < f.grid->getWidth(); x += 32)
            ++perRow;
        perRow = jmax (1, perRow);
        // A full last row still adds an empty one, hence the trailing + 16.
        EXPECT_EQ (f.grid->getHeight(), 2 + 16 * (512 / perRow) + 16);
        return f.grid->getHeight();
    };
    const Frame u { uv, uv->getViewport(), uv->getValues() };
    const Frame c { cv, cv->getViewport(), cv->getValues() };
    const int uHeight = check (u), cHeight = check (c);

    // The start size as numbers: an 830-pixel page gives 221 and 423 pixel frames.
    EXPECT_EQ (w, 830);
    EXPECT_EQ (u.grid->getWidth(), 221);
    EXPECT_EQ (c.grid->getWidth(), 423);
    EXPECT_EQ (uHeight, 2 + 102 * 16 + 16);   // 5 a row
    EXPECT_EQ (cHeight, 2 + 42 * 16 + 16);    // 12 a row

    // Doubling the window widens the page and both grids. More cells a row then make both grids
    // shorter.
    main.setSize (1640, 680);
    EXPECT_GT (page->getWidth(), w);
    EXPECT_LT (check (u), uHeight);
    EXPECT_LT (check (c), cHeight);
    EXPECT_GT (cellOf (*u.grid, 1).getX(), 36) << "cell 1 stays in the first row";
    // Cell 10 now lies in row 0, so a row holds more than ten cells.
    EXPECT_EQ (cellOf (*u.grid, 10).getY(), 2);
}

// The page goes on the desktop so that clicks pass through its peer. The choices start at 3 and 4
// so that each click's effect shows.
TEST_F (DMXMonitor, ClicksChooseUniverseAndChannel)
{
    setReceived (7, 40, { { 0, 99 }, { 13, 200 } });
    UXDMXMonitor page;
    page.setSize (830, 600);
    page.addToDesktop (0);
    page.setVisible (true);
    auto* ug = page.getUniverseViewer()->getValues();
    auto* cg = page.getChannelViewer()->getValues();
    auto* detail = page.getDetailViewer();
    appDB->selectedUniverse = 3;
    appDB->selectedChannel = 4;

    const auto valueShown = [&] (int y, const char* value)
    {
        return shows (snapshot (*detail), { 88, y }, text (value, detail->getWidth() - 88, 16, Justification::centredLeft));
    };

    // A cell's top-left and bottom-right pixels choose it.
    ASSERT_TRUE (qktest::clickThroughPeer (*ug, cellOf (*ug, 7).getPosition()));
    EXPECT_EQ (appDB->selectedUniverse, 7);
    // getBottomRight is one pixel past the cell, so one is taken off each axis. In the 12-a-row
    // channel grid, cell 13 is at (68, 18) and the click lands on (97, 31).
    ASSERT_TRUE (qktest::clickThroughPeer (*cg, cellOf (*cg, 13).getBottomRight() - Point<int> (1, 1)));
    EXPECT_EQ (appDB->selectedChannel, 13);
    // The detail shows universe 7, channel 13 as 014, and the 200 received on it.
    EXPECT_TRUE (valueShown (40, "007"));
    EXPECT_TRUE (valueShown (68, "014"));
    EXPECT_TRUE (valueShown (96, "200"));

    // Between cells, below the last row and in the label column nothing changes.
    for (auto p : { Point<int> (66, 5), Point<int> (36, 16), Point<int> (10, 5), Point<int> (35, 2) })
    {
        // The points are: (66, 5), a gap column; (36, 16), a gap row under cell 0; (10, 5), in the
        // label column; and (35, 2), just left of cell 0.
        ASSERT_TRUE (qktest::clickThroughPeer (*ug, p));
        ASSERT_TRUE (qktest::clickThroughPeer (*cg, p));
        EXPECT_EQ (appDB->selectedUniverse, 7) << p.toString();
        EXPECT_EQ (appDB->selectedChannel, 13) << p.toString();
    }

    // Cell 0 of each grid: the detail shows 000 after "Universe:" and 001 after "Channel:".
    ASSERT_TRUE (qktest::clickThroughPeer (*ug, { 40, 5 }));
    ASSERT_TRUE (qktest::clickThroughPeer (*cg, { 40, 5 }));
    // Cell 0 of each grid maps to index 0, and only the detail adds one to the channel.
    EXPECT_EQ (appDB->selectedUniverse, 0);
    EXPECT_EQ (appDB->selectedChannel, 0);
    EXPECT_TRUE (valueShown (40, "000"));
    EXPECT_TRUE (valueShown (68, "001"));

    // A scrolled grid takes the click in its own coordinates.
    auto* vp = page.getUniverseViewer()->getViewport();
    // 320 pixels is 20 rows of 16. At 5 cells a row, cell 102 = 5 x 20 + 2 lies in column 2 of row
    // 20, and its centre is given in the grid's own coordinates.
    vp->setViewPosition (0, 16 * 20);
    const auto target = cellOf (*ug, 5 * 20 + 2);
    ASSERT_TRUE (qktest::clickThroughPeer (*ug, target.getCentre()));
    EXPECT_EQ (appDB->selectedUniverse, 102);
    // The page leaves the desktop before it is destroyed at the end of the scope.
    page.removeFromDesktop();
}
