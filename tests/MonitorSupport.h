#pragma once

// Reading the DMX monitor's grids and detail back from their pixels: each expected cell or
// text is drawn on its own the way the page shows it, and compared pixel for pixel.

#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "UXAppDB.h"
#include "QKDMXUniverse.h"

namespace qktest::monitor
{
    inline const Colour gridBackground { 0xff404060 };
    inline const Colour darkGreen { 0xff006400 };
    inline const Colour darkGrey { 0xff555555 };
    inline const Colour grey { 0xff808080 };
    inline const Colour blanchedAlmond { 0xffffebcd };

    inline Font cellFont() { return Font (14.0f, Font::plain).withTypefaceStyle ("Regular"); }

    inline Image snapshot (Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    // A 30 x 14 cell: background, a bar from the left, centred text.
    inline Image cell (Colour bar, int barWidth, Colour textColour, const String& text,
                       Colour background = gridBackground)
    {
        Image im (Image::ARGB, 30, 14, true);
        Graphics g (im);
        g.fillAll (background);
        g.setColour (bar);
        g.fillRect (0, 0, barWidth, 14);
        g.setColour (textColour);
        g.setFont (cellFont());
        g.drawText (text, 0, 0, 30, 14, Justification::centred, false);
        return im;
    }

    // Text in a box of its own, aligned as given, on the grid background.
    inline Image text (const String& s, int width, int height, Justification j, Colour colour = Colours::white)
    {
        Image im (Image::ARGB, width, height, true);
        Graphics g (im);
        g.fillAll (gridBackground);
        g.setColour (colour);
        g.setFont (cellFont());
        g.drawText (s, 0, 0, width, height, j, false);
        return im;
    }

    inline int count (const Image& im, Rectangle<int> area, Colour c)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += im.getPixelAt (x, y) == c ? 1 : 0;
        return n;
    }

    // Whether the shot shows `expected` with its top-left corner at `at`.
    inline ::testing::AssertionResult shows (const Image& shot, Point<int> at, const Image& expected)
    {
        int differ = 0;
        String first;
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                if (shot.getPixelAt (at.x + x, at.y + y) != expected.getPixelAt (x, y))
                {
                    if (differ++ == 0)
                        first << "first at (" << (at.x + x) << ", " << (at.y + y) << "): "
                              << shot.getPixelAt (at.x + x, at.y + y).toDisplayString (true) << " instead of "
                              << expected.getPixelAt (x, y).toDisplayString (true);
                }
        if (differ == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << differ << " pixels differ; " << first;
    }

    inline bool showsCell (const Image& shot, const Rectangle<int>& c, const Image& expected)
    {
        return shows (shot, c.getPosition(), expected);
    }

    // Sets a received universe's rate and values under the list's lock.
    inline void setReceived (int universe, int fps, std::initializer_list<std::pair<int, int>> values = {})
    {
        auto& list = *appDB->dmxUniverses;
        const ScopedLock sl (list.getLock());
        auto* u = list[universe];
        u->fps = fps;
        for (auto [channel, value] : values)
            u->setChannelValue (channel, value);
    }

    inline String threeDigits (int v) { return String::formatted ("%03i", v); }
}
