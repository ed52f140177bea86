/*
 * Tests the about page: its layout at several sizes, where the logo sits in a snapshot, the text
 * and look of the link and owner label, and that a click reaches an injected link opener.
 * ScopedOpener swaps the opener only for the length of one test.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "UXAbout.h"
#include "TestSupport.h"

namespace
{
    // The background colour that snapshot pixels are compared against.
    const Colour page (0xff505880);

    // Restores the guard opener that the test program installs.
    struct ScopedOpener
    {
        explicit ScopedOpener (UXAbout::LinkOpener o) { UXAbout::setLinkOpener (std::move (o)); }
        ~ScopedOpener() { UXAbout::setLinkOpener (qktest::refuseLinks()); }
    };
}

TEST (AboutPage, GeometryFollowsTheSize)
{
    struct Case { int w, h; Rectangle<int> logo, link, owner; };
    // The 601 x 401 case moves the link and label down one pixel but leaves the logo where it is.
    // 800 x 600 moves the logo right 100 and down 90.
    const Case cases[] = {
        { 600, 400, { 120, 97, 360, 83 }, { 225, 196, 150, 24 }, { 120, 220, 360, 100 } },
        { 800, 600, { 220, 187, 360, 83 }, { 325, 294, 150, 24 }, { 220, 318, 360, 100 } },
        { 601, 401, { 120, 97, 360, 83 }, { 225, 197, 150, 24 }, { 120, 221, 360, 100 } },
    };
    for (const auto& c : cases)
    {
        UXAbout about;
        // The 600 case skips setSize, so the size the constructor gives is what gets checked.
        if (c.w != 600)
            about.setSize (c.w, c.h);
        EXPECT_EQ (about.getBounds(), Rectangle<int> (0, 0, c.w, c.h));
        EXPECT_EQ (about.getLogoBox(), c.logo) << c.w;
        EXPECT_EQ (about.getLink()->getBounds(), c.link) << c.w;
        EXPECT_EQ (about.getOwnerLabel()->getBounds(), c.owner) << c.w;
    }
}

TEST (AboutPage, TheLogoIsDrawnScaledAndCentredInItsBox)
{
    UXAbout about;
    ASSERT_TRUE (about.getLogo().isValid());
    EXPECT_EQ (about.getLogo().getWidth(), 240);
    EXPECT_EQ (about.getLogo().getHeight(), 60);
    EXPECT_GT (UXAbout::logo_pngSize, 100);
    EXPECT_EQ (std::memcmp (UXAbout::logo_png, "\x89PNG", 4), 0);

    // The snapshot is taken at scale 1, so its pixels map one to one onto the expected image.
    const auto shot = about.createComponentSnapshot (about.getLocalBounds(), true, 1.0f);
    // 240 x 60 scaled to fit 360 x 83 is 332 x 83, centred: x 134 to 466.
    Image expected (Image::ARGB, 600, 400, true);
    {
        Graphics g (expected);
        g.fillAll (page);
        g.drawImage (about.getLogo(), 134, 97, 332, 83, 0, 0, 240, 60);
    }
    int differ = 0, logoPixels = 0;
    // Only rows above 196, where the link starts, are compared, so the link and label text stay
    // out of the count.
    for (int y = 0; y < 196; ++y)
        for (int x = 0; x < 600; ++x)
        {
            differ += shot.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
            const bool inside = x >= 134 && x < 466 && y >= 97 && y < 180;
            // Outside the 332 x 83 logo rectangle, every pixel must be exactly the background.
            // Inside it, the pixels that differ are counted.
            if (! inside)
                ASSERT_EQ (shot.getPixelAt (x, y), page) << x << ", " << y;
            else
                logoPixels += shot.getPixelAt (x, y) != page ? 1 : 0;
        }
    EXPECT_EQ (differ, 0);
    // Over 2000 of the 27556 logo pixels must differ from the background, so a blank box fails.
    EXPECT_GT (logoPixels, 2000) << "the logo shows";
}

TEST (AboutPage, LinkAndOwnerText)
{
    UXAbout about;
    auto* link = about.getLink();
    EXPECT_EQ (link->getButtonText(), "www.mervane.com");
    EXPECT_EQ (link->getURL().toString (false), "https://www.mervane.com");
    EXPECT_EQ (link->getTooltip(), "https://www.mervane.com");
    EXPECT_EQ (link->findColour (HyperlinkButton::textColourId), Colour (0xff0000ff));

    auto* owner = about.getOwnerLabel();
    const auto lines = StringArray::fromLines (owner->getText());
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (lines[0], "MerVane Quarvel Tool");
    EXPECT_EQ (lines[1], "Version 3.0.8");
    EXPECT_TRUE (owner->getText().contains (String (CharPointer_UTF8 ("\xc2\xa9 MerVane"))));
    EXPECT_FLOAT_EQ (owner->getFont().getHeight(), 15.0f);
    EXPECT_FALSE (owner->getFont().isBold());
    EXPECT_EQ (owner->getFont().getTypefaceStyle(), "Regular");
    EXPECT_EQ (owner->getJustificationType(), Justification::centred);
    EXPECT_FALSE (owner->isEditable());
    EXPECT_EQ (owner->findColour (Label::textColourId), Colour (0xffffff00));
}

// The click goes to the opener in place of the browser; the page stays as it was.
TEST (AboutPage, ClickingTheLinkOpensItsTargetOnly)
{
    StringArray opened;
    // The opener records each URL it is handed, as a string.
    ScopedOpener opener ([&] (const URL& u) { opened.add (u.toString (false)); });
    UXAbout about;
    const auto before = about.createComponentSnapshot (about.getLocalBounds(), true, 1.0f);
    about.getLink()->triggerClick();
    // Messages are pumped until the opener has run. The extra pumping afterwards gives a second,
    // unexpected open time to show up.
    EXPECT_TRUE (qktest::pumpUntil ([&] { return opened.size() > 0; }, 5000));
    qktest::pumpMessages (50);
    EXPECT_EQ (opened, StringArray ("https://www.mervane.com"));
    EXPECT_EQ (about.getLink()->getBounds(), Rectangle<int> (225, 196, 150, 24));
    // Two children, the link and the owner label; the click added none.
    EXPECT_EQ (about.getNumChildComponents(), 2);
}
