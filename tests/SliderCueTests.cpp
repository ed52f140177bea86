// The channel fader and the cue memory widget, driven headless through their buttons,
// editors and setters with the message loop pumped; the cue's bar read from a rendered image.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "UXSliderComponent.h"
#include "UXCueComponent.h"
#include "TestSupport.h"

namespace
{
    // One onChannelChange as the test saw it: the channel passed and the slider's value at the
    // moment of the call.
    struct ChannelCall { int channel; double value; };

    // A fader on channel 7 that records each onChannelChange with the value it saw.
    struct SliderTest : ::testing::Test
    {
        // Each test gets a new fader titled "8" on channel 7, so a recorded channel of 7 shows the
        // fader passes its channel number, not its title text.
        void SetUp() override
        {
            fader = std::make_unique<UXSliderComponent> ("8", 7);
            fader->onChannelChange = [this] (int ch, Slider* s)
            {
                // Every report must hand back the fader's own slider; reading the value here
                // records what the slider held when the notification ran.
                EXPECT_EQ (s, &fader->getSlider());
                calls.push_back ({ ch, s->getValue() });
            };
        }

        // Runs the message loop for 50 ms so queued notifications arrive; used after a wait to
        // catch any extra, unwanted call.
        void settle() { qktest::pumpMessages (50); }

        // Pumps the loop until at least n calls are recorded, for up to 5000 ms; returns false on
        // timeout, so an ASSERT stops the test before stale values are checked.
        bool waitForCalls (size_t n)
        {
            return qktest::pumpUntil ([&] { return calls.size() >= n; }, 5000);
        }

        // The slider's editable text box as found by qktest::valueBoxOf; it may be null, which
        // tests assert against before use.
        Label* valueBox() { return qktest::valueBoxOf (fader->getSlider()); }

        std::unique_ptr<UXSliderComponent> fader;
        std::vector<ChannelCall> calls;
    };

    // Renders the whole component off screen at scale 1, children included, and reads one pixel,
    // so colours are checked as painted.
    Colour pixel (Component& c, int x, int y)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        return image.getPixelAt (x, y);
    }
}

TEST_F (SliderTest, BuildsItsChildrenWithTheTitleAndLayoutAtAnyHeight)
{
    EXPECT_EQ (fader->getWidth(), 44);
    EXPECT_EQ (fader->getHeight(), 400);
    EXPECT_EQ (fader->channel, 7);
    EXPECT_EQ (fader->getTitle().getText(), "8");
    EXPECT_EQ (fader->getTitle().getBounds(), Rectangle<int> (0, 0, 44, 24));
    EXPECT_EQ (fader->getSlider().getBounds(), Rectangle<int> (2, 20, 40, 311));
    EXPECT_EQ (fader->getFlashButton().getBounds(), Rectangle<int> (0, 344, 44, 24));
    EXPECT_EQ (fader->getInvertButton().getBounds(), Rectangle<int> (0, 376, 44, 24));

    // At height 400 the invert button sits at 400 − 24 = 376 and flash 32 above at 344, leaving
    // the slider 311 tall from y 20; at 209 the buttons move to 185 and 153 and the slider shrinks
    // by the same 191 to 120, so only the slider stretches.
    fader->setSize (44, 209);
    EXPECT_EQ (fader->getTitle().getBounds(), Rectangle<int> (0, 0, 44, 24));
    EXPECT_EQ (fader->getSlider().getBounds(), Rectangle<int> (2, 20, 40, 120));
    EXPECT_EQ (fader->getFlashButton().getBounds(), Rectangle<int> (0, 153, 44, 24));
    EXPECT_EQ (fader->getInvertButton().getBounds(), Rectangle<int> (0, 185, 44, 24));

    auto& s = fader->getSlider();
    EXPECT_EQ (s.getSliderStyle(), Slider::LinearVertical);
    EXPECT_EQ (s.getMinimum(), 0.0);
    EXPECT_EQ (s.getMaximum(), 255.0);
    EXPECT_EQ (s.getInterval(), 1.0);
    EXPECT_EQ (s.getTextBoxPosition(), Slider::TextBoxBelow);
    EXPECT_TRUE (s.isTextBoxEditable());
    EXPECT_EQ (s.findColour (Slider::backgroundColourId), Colour (0xff263228));
    EXPECT_EQ (s.findColour (Slider::thumbColourId), Colour (0xffffc900));
    EXPECT_EQ (s.findColour (Slider::textBoxTextColourId), Colours::black);

    EXPECT_EQ (fader->getFlashButton().getButtonText(), "FLASH");
    EXPECT_EQ (fader->getFlashButton().getTooltip(), "Force Channel to Max Value");
    EXPECT_EQ (fader->getInvertButton().getButtonText(), "INVRT");
    EXPECT_EQ (fader->getInvertButton().getTooltip(), "Invert Channel Value");
    for (auto* b : { &fader->getFlashButton(), &fader->getInvertButton() })
    {
        EXPECT_EQ (b->findColour (TextButton::buttonColourId), Colour (0xffffc900));
        EXPECT_EQ (b->findColour (TextButton::textColourOffId), Colours::black);
    }
    // Pixel (1, 30) lies left of the slider, which starts at x 2, so it shows the fader's own
    // background.
    EXPECT_EQ (pixel (*fader, 1, 30), Colour (0xff505880));
}

TEST_F (SliderTest, InvertMirrorsTheValueAndReportsIt)
{
    // Inversion maps v to 255 − v, so the ends swap and 100 becomes 155; each case starts from a
    // silently set value, so only the click's report is counted.
    const struct { double from, to; } cases[] = { { 0, 255 }, { 255, 0 }, { 100, 155 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.from);
        fader->setChannelValue (c.from, dontSendNotification);
        calls.clear();
        // triggerClick delivers the click through the message loop, so the report is waited for,
        // not checked straight away.
        fader->getInvertButton().triggerClick();
        ASSERT_TRUE (waitForCalls (1));
        // Settling after the first call lets a duplicate report show up in the size check.
        settle();
        EXPECT_EQ (fader->getChannelValue(), (uint8) c.to);
        ASSERT_EQ (calls.size(), 1u);
        EXPECT_EQ (calls[0].channel, 7);
        EXPECT_EQ (calls[0].value, c.to);
    }
}

TEST_F (SliderTest, FlashHoldsFullWhileDownAndRestoresTheValueBefore)
{
    fader->setChannelValue (40, dontSendNotification);
    auto& flash = fader->getFlashButton();

    // buttonOver is reached as the mouse enters, before buttonDown; only the down state starts a
    // flash.
    flash.setState (Button::buttonOver);       // hovering is no press
    settle();
    EXPECT_FALSE (fader->flashActive);
    EXPECT_EQ (fader->getChannelValue(), 40);

    // The press records the earlier value at once; the jump to 255 and its report arrive later
    // through the loop.
    flash.setState (Button::buttonDown);
    EXPECT_TRUE (fader->flashActive);
    EXPECT_EQ (fader->valueBeforeFlash, 40.0);
    ASSERT_TRUE (waitForCalls (1));
    EXPECT_EQ (fader->getChannelValue(), 255);
    EXPECT_EQ (calls.back().value, 255.0);

    // Moving the fader while held does not change what the release restores.
    fader->setChannelValue (80, sendNotificationAsync);
    ASSERT_TRUE (waitForCalls (2));
    // Leaving the down state is the release: the flag clears at once, and the stored 40, not the
    // 80 set meanwhile, is restored and reported as the third call.
    flash.setState (Button::buttonOver);
    EXPECT_FALSE (fader->flashActive);
    ASSERT_TRUE (waitForCalls (3));
    settle();
    EXPECT_EQ (fader->getChannelValue(), 40);
    EXPECT_EQ (calls.back().value, 40.0);

    flash.setState (Button::buttonNormal);     // leaving after the release changes nothing
    settle();
    // Three calls in all: the flash to 255, the 80 set while held, and the restore to 40.
    EXPECT_EQ (calls.size(), 3u);
    EXPECT_EQ (fader->getChannelValue(), 40);
}

TEST_F (SliderTest, FlashOnAFullChannelLeavesItFull)
{
    // Already at 255, the flash and the release both leave 255, so nothing is reported in either
    // direction.
    fader->setChannelValue (255, dontSendNotification);
    fader->getFlashButton().setState (Button::buttonDown);
    settle();
    EXPECT_EQ (fader->getChannelValue(), 255);
    fader->getFlashButton().setState (Button::buttonNormal);
    settle();
    EXPECT_EQ (fader->getChannelValue(), 255);
    EXPECT_TRUE (calls.empty());   // the value never changed
}

TEST_F (SliderTest, SetChannelValueClampsAndRoundsAndNotifiesOnlyWhenAsked)
{
    // Values are clamped to 0..255 and rounded to whole steps: 300 gives 255, −5 gives 0, 12.6
    // gives 13, 12.4 gives 12 and 127.5 gives 128.
    const struct { double in; int out; } cases[] = {
        { 300.0, 255 }, { 12.6, 13 }, { 12.4, 12 }, { -5.0, 0 }, { 0.0, 0 }, { 255.0, 255 }, { 127.5, 128 },
    };
    // Starting from 77 makes each case a real change, so a silent setter that still notified would
    // be caught by the empty check.
    fader->setChannelValue (77, dontSendNotification);
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        fader->setChannelValue (c.in, dontSendNotification);
        EXPECT_EQ (fader->getChannelValue(), (uint8) c.out);
        EXPECT_EQ (fader->getSlider().getValue(), (double) c.out);
    }
    settle();
    EXPECT_TRUE (calls.empty());

    // sendNotificationAsync queues the report, so it is absent right after the call and arrives
    // only once the loop runs.
    fader->setChannelValue (9, sendNotificationAsync);
    EXPECT_TRUE (calls.empty());               // later, not inside the call
    ASSERT_TRUE (waitForCalls (1));
    settle();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].channel, 7);
    EXPECT_EQ (calls[0].value, 9.0);
}

TEST_F (SliderTest, AValueTypedIntoTheBoxIsReported)
{
    auto* box = valueBox();
    ASSERT_NE (box, nullptr);
    // Setting the label's text with a notification is the path a committed typed value takes to
    // the slider; the report is still waited for before the check.
    box->setText ("201", sendNotificationSync);
    ASSERT_TRUE (waitForCalls (1));
    EXPECT_EQ (fader->getChannelValue(), 201);
    EXPECT_EQ (calls.back().value, 201.0);
}

// With no onChannelChange assigned, every path that would report must skip the call; the expected
// 245 is the inverted 10, 255 − 10, after a flash press and release.
TEST (SliderWithoutOwner, WorksWithNoCallbackAssigned)
{
    UXSliderComponent fader ("All", 0);
    EXPECT_EQ (fader.getTitle().getText(), "All");
    fader.setChannelValue (10, sendNotificationAsync);
    fader.getInvertButton().triggerClick();
    fader.getFlashButton().setState (Button::buttonDown);
    fader.getFlashButton().setState (Button::buttonNormal);
    qktest::pumpMessages (100);
    EXPECT_EQ (fader.getChannelValue(), 245);
}

namespace
{
    // Cue memory 5 whose load and save callbacks log the index and the fade time at call time, so
    // the log shows whether the fade text was read before the callback.
    struct CueTest : ::testing::Test
    {
        void SetUp() override
        {
            cue = std::make_unique<UXCueComponent> (5);
            cue->onLoadCue = [this] (int i) { events.add ("load " + String (i) + " " + String (cue->fadeTime)); };
            cue->onSaveCue = [this] (int i) { events.add ("save " + String (i) + " " + String (cue->fadeTime)); };
        }

        // Types text into the fade editor and presses Return there.
        void typeFade (const String& text)
        {
            auto& ed = cue->getFadeEditor();
            // Sets the text without a change notification, so only the Return key below makes the
            // cue read it.
            ed.setText (text, false);
            ed.keyPressed (KeyPress (KeyPress::returnKey));
            qktest::pumpMessages (50);
        }

        void click (Button& b)
        {
            // Waits until a new event is logged, for up to 5000 ms; with no callback the wait just
            // times out, so its result is not checked.
            const int before = events.size();
            b.triggerClick();
            qktest::pumpUntil ([&] { return events.size() > before; }, 5000);
        }

        std::unique_ptr<UXCueComponent> cue;
        StringArray events;
    };
}

TEST_F (CueTest, ANewCueShowsItsIndexAnEmptyBarAndZeroFade)
{
    EXPECT_EQ (cue->getWidth(), 88);
    EXPECT_EQ (cue->getHeight(), 68);
    EXPECT_EQ (cue->cueIndex, 5);
    EXPECT_EQ (cue->fadeTime, 0.0);
    EXPECT_EQ (cue->cueTime, 0.0);
    EXPECT_EQ (cue->startOffsetMs, 0);
    // Every stored channel value starts at 0.
    for (int k = 0; k < DMXUniverse::numChannels; ++k)
        ASSERT_EQ (cue->cueValues.getChannelValue (k), 0);
    EXPECT_EQ (cue->getFadeEditor().getText(), "0.0");
    EXPECT_EQ (cue->getFadeEditor().getTooltip(), "Fade In Time (sec)");
    EXPECT_FALSE (cue->getFadeEditor().isMultiLine());
    EXPECT_FALSE (cue->getFadeEditor().isReadOnly());
    EXPECT_FALSE (cue->getFadeEditor().getReturnKeyStartsNewLine());
    EXPECT_FALSE (cue->getFadeEditor().isPopupMenuEnabled());
    EXPECT_EQ (cue->getFadeLabel().getText(), "Fade");
    EXPECT_EQ (cue->getFadeLabel().findColour (Label::textColourId), Colour (0xffffff00));
    EXPECT_EQ (cue->getFadeLabel().findColour (Label::backgroundColourId), Colour (0xff808080));
    EXPECT_EQ (cue->getLoadButton().getButtonText(), "LOAD");
    EXPECT_EQ (cue->getLoadButton().getTooltip(), "Load Cue to Active Group Channels");
    EXPECT_EQ (cue->getSaveButton().getButtonText(), "SAVE");
    EXPECT_EQ (cue->getSaveButton().getTooltip(), "Save Cue from Active Group Channels");

    // On the 88 × 68 widget the label and editor share the row at y 20 (32 + 55 = 87 wide), and
    // the two 44-wide buttons at y 44 overlap by one pixel at x 43.
    const struct { Component* c; Rectangle<int> r; } places[] = {
        { &cue->getFadeLabel(), { 0, 20, 32, 22 } },
        { &cue->getFadeEditor(), { 32, 20, 55, 22 } },
        { &cue->getLoadButton(), { 0, 44, 44, 24 } },
        { &cue->getSaveButton(), { 43, 44, 44, 24 } },
    };
    for (auto& p : places)
        EXPECT_EQ (p.c->getBounds(), p.r) << p.c->getName();

    // Row 0 of the caption strip lies above the text: background all along.
    for (int x : { 0, 1, 43, 86, 87 })
        EXPECT_EQ (pixel (*cue, x, 0), Colour (0xff505880)) << x;
}

TEST_F (CueTest, TheFadeTextIsReadWhenReturnIsPressed)
{
    // Text is read leniently: unreadable text gives 0, leading space is ignored, and anything past
    // ±maxFadeSeconds, overflowing 1e400 included, saturates; the stored value keeps its precision
    // while the editor shows one decimal, so 2.37 shows as 2.4.
    const struct { const char* typed; double fade; const char* shown; } cases[] = {
        { "abc", 0.0, "0.0" },
        { "-1", -1.0, "-1.0" },
        { "1.5", 1.5, "1.5" },
        { "2.37", 2.37, "2.4" },
        { " 3", 3.0, "3.0" },
        { "1e400", UXCueComponent::maxFadeSeconds, "2147483.6" },
        { "-1e400", -UXCueComponent::maxFadeSeconds, "-2147483.6" },
        { "5000000", UXCueComponent::maxFadeSeconds, "2147483.6" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        typeFade (c.typed);
        EXPECT_EQ (cue->fadeTime, c.fade);
        EXPECT_EQ (cue->getFadeEditor().getText(), c.shown);
    }
    // Reading the fade text never fires load or save.
    EXPECT_TRUE (events.isEmpty());
}

TEST_F (CueTest, SetFadeTimeKeepsItsPrecisionUntilTheTextIsAppliedAgain)
{
    // setFadeTime stores the exact value and rounds only the shown text; reading that text again,
    // by Return or by a save, replaces 2.37 with 2.4.
    cue->setFadeTime (2.37);
    EXPECT_EQ (cue->fadeTime, 2.37);
    EXPECT_EQ (cue->getFadeEditor().getText(), "2.4");
    typeFade (cue->getFadeEditor().getText());
    EXPECT_EQ (cue->fadeTime, 2.4);

    cue->setFadeTime (2.37);
    click (cue->getSaveButton());
    EXPECT_EQ (cue->fadeTime, 2.4);
}

TEST_F (CueTest, SetFadeTimeStoresZeroForNotANumberAndSaturatesTheRest)
{
    const double inf = std::numeric_limits<double>::infinity();
    // NaN is stored as 0, and infinities or huge values saturate at ±maxFadeSeconds; values inside
    // the range keep full precision even when, like 0.0005, they show as 0.0.
    const struct { double in, stored; const char* shown; } cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), 0.0, "0.0" },
        { inf, UXCueComponent::maxFadeSeconds, "2147483.6" },
        { -inf, -UXCueComponent::maxFadeSeconds, "-2147483.6" },
        { 1.0e12, UXCueComponent::maxFadeSeconds, "2147483.6" },
        { 2147483.0, 2147483.0, "2147483.0" },
        { 0.0005, 0.0005, "0.0" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        cue->setFadeTime (c.in);
        EXPECT_EQ (cue->fadeTime, c.stored);
        EXPECT_EQ (cue->getFadeEditor().getText(), c.shown);
    }
}

TEST_F (CueTest, SaveAppliesTheTextFirstAndLoadDoesNot)
{
    // Load leaves the typed 4.5 unread, so its callback logs fade 0; save reads the text first and
    // logs 4.5.
    cue->getFadeEditor().setText ("4.5", false);
    click (cue->getLoadButton());
    EXPECT_EQ (cue->fadeTime, 0.0);
    click (cue->getSaveButton());
    EXPECT_EQ (cue->fadeTime, 4.5);
    EXPECT_EQ (events, StringArray ({ "load 5 0", "save 5 4.5" }));

    // Without callbacks, save must still read the fade text, as the 1.0 read back shows.
    UXCueComponent bare (3);   // no callbacks assigned
    bare.getFadeEditor().setText ("1.0", false);
    bare.getSaveButton().triggerClick();
    bare.getLoadButton().triggerClick();
    qktest::pumpMessages (100);
    EXPECT_EQ (bare.fadeTime, 1.0);
}

TEST_F (CueTest, TheBarFollowsTheCueTimeAndStaysWithinTheWidget)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The bar width is cueTime / fadeTime of the 88 pixels, truncated and held within 0..88: 1 of
    // 3 s gives 29.33, so 29, and 7 of 2 s stays 88; a fade of zero or less, a negative time or
    // NaN gives 0, while a tiny fade whose ratio would overflow gives 88.
    const struct { double fade, time; int width; } cases[] = {
        { 2.0, 0.0, 0 },
        { 2.0, 1.0, 44 },
        { 2.0, 0.5, 22 },
        { 3.0, 1.0, 29 },       // 33 % of 88
        { 2.0, 2.0, 88 },
        { 2.0, 7.0, 88 },       // beyond the fade: full, not wider
        { 1.0e-300, 1.0, 88 },  // a tiny fade time: no overflow
        { 0.0, 5.0, 0 },
        { -1.0, 5.0, 0 },
        { 2.0, -1.0, 0 },
        { 2.0, nan, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.fade) + " " + String (c.time));
        cue->setFadeTime (c.fade);
        cue->setCueTime (c.time);
        // NaN never compares equal, so the stored time is checked only for real numbers.
        if (! std::isnan (c.time))
        {
            EXPECT_EQ (cue->cueTime, c.time);
        }
        ASSERT_EQ (cue->getProgressWidth (88), c.width);
        const auto image = cue->createComponentSnapshot (cue->getLocalBounds(), true, 1.0f);
        // The bar fills row 0 of the caption strip: pixels left of the width have the bar colour,
        // the rest the background.
        for (int x = 0; x < 88; ++x)
            ASSERT_EQ (image.getPixelAt (x, 0), x < c.width ? Colour (0xff008000) : Colour (0xff505880)) << x;
        // The area below the strip is never painted by the bar.
        EXPECT_EQ (image.getPixelAt (1, 17), Colour (0xff505880));
    }
}

TEST_F (CueTest, TheCaptionNamesTheCueInWhite)
{
    UXCueComponent wide (123);
    const auto image = wide.createComponentSnapshot (wide.getLocalBounds(), true, 1.0f);
    // Counting white pixels first keeps a blank strip from passing by matching a blank reference.
    int white = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 88; ++x)
            white += image.getPixelAt (x, y) == Colours::white ? 1 : 0;
    EXPECT_GT (white, 20);

    // Text drawn is "MEMORY 123": compare with the same text drawn on the same background.
    Image expected (Image::ARGB, 88, 68, true);
    {
        // The reference uses the same colours, text, 88 × 16 box and centring, so any differing
        // pixel means the caption's text, place or font differs.
        Graphics g (expected);
        g.fillAll (Colour (0xff505880));
        g.setColour (Colours::white);
        g.drawText ("MEMORY 123", 0, 0, 88, 16, Justification::centred, true);
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 88; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), expected.getPixelAt (x, y)) << x << "," << y;
}

TEST (FadeTimeValue, IsReadLenientlyAndAlwaysFitsWholeMillisecondsIn32Bits)
{
    const double inf = std::numeric_limits<double>::infinity();
    // qkReadFadeTime reads a leading number and ignores what follows, so "3s" gives 3; empty,
    // unreadable or "nan" text gives 0, and going past the limit by a thousandth, as 2147483.648
    // does, saturates.
    const struct { const char* text; double seconds; } typed[] = {
        { "1.5", 1.5 }, { " 2", 2.0 }, { "3s", 3.0 }, { "", 0.0 }, { "abc", 0.0 }, { "-0.25", -0.25 },
        { "nan", 0.0 }, { "1e400", qkMaxFadeSeconds }, { "-1e400", -qkMaxFadeSeconds },
        { "2147483.647", 2147483.647 }, { "2147483.648", qkMaxFadeSeconds },
    };
    for (auto& t : typed)
        EXPECT_EQ (qkReadFadeTime (t.text), t.seconds) << t.text;

    // qkLimitFadeTime turns NaN into 0, saturates infinities and huge magnitudes, and keeps small
    // values such as −0.0005 as they are.
    const struct { double in, out; } limited[] = {
        { std::numeric_limits<double>::quiet_NaN(), 0.0 }, { inf, qkMaxFadeSeconds }, { -inf, -qkMaxFadeSeconds },
        { 1.0e300, qkMaxFadeSeconds }, { -0.0005, -0.0005 }, { 0.0, 0.0 },
    };
    for (auto& l : limited)
        EXPECT_EQ (qkLimitFadeTime (l.in), l.out) << l.in;

    // The limit in whole milliseconds is the largest 32-bit signed value.
    EXPECT_EQ ((int64) (qkMaxFadeSeconds * 1000.0), (int64) std::numeric_limits<int32>::max());
}

//==============================================================================
// A value set while the box is typed in: the box keeps it and shows it when the edit ends
// without a commit; each way of committing compares what was typed with it, so only a value
// that differs is reported.

TEST_F (SliderTest, AValueSetWhileTheBoxIsTypedInIsHeldAndEveryCommitIsComparedWithIt)
{
    // The three ways the box's editor can close: escape discards the typing, while Return and
    // losing focus commit it.
    enum class End { escape, returnKey, focusLost };
    struct Case
    {
        const char* name;
        NotificationType refresh;   // how the value is set meanwhile
        End end;
        const char* typed;
        int value;
        // The values expected in onChannelChange reports, in order.
        std::vector<double> reported;
    };
    // The box starts at 10 and 200 is held: escaping shows 200 with no report unless the set
    // itself notified; committing 10 differs from 200 and is reported, and committing 200 matches
    // and is not.
    const Case cases[] = {
        { "escape", dontSendNotification, End::escape, nullptr, 200, {} },
        { "escape after a value that notifies", sendNotificationAsync, End::escape, nullptr, 200, { 200.0 } },
        { "the old value, return", dontSendNotification, End::returnKey, "10", 10, { 10.0 } },
        { "the new value, return", dontSendNotification, End::returnKey, "200", 200, {} },
        { "the old value, focus lost", dontSendNotification, End::focusLost, "10", 10, { 10.0 } },
        { "the new value, focus lost", dontSendNotification, End::focusLost, "200", 200, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fader->setChannelValue (10, dontSendNotification);
        settle();
        calls.clear();

        auto* box = valueBox();
        ASSERT_NE (box, nullptr);
        box->showEditor();
        auto* editor = box->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        // Typing "9" first lets the checks show that the later set does not overwrite the typing.
        editor->setText ("9", false);

        fader->setChannelValue (200, c.refresh);
        settle();
        ASSERT_TRUE (box->isBeingEdited()) << "the value closed the box";
        EXPECT_EQ (editor->getText(), "9");
        // The label keeps showing 10 during the edit; the held 200 appears only when the edit
        // ends.
        EXPECT_EQ (box->getText(), "10");

        // A null entry keeps the "9" for the escape cases, where it is discarded anyway.
        if (c.typed != nullptr)
            editor->setText (c.typed, false);
        switch (c.end)
        {
            case End::escape:    editor->keyPressed (KeyPress (KeyPress::escapeKey)); break;
            case End::returnKey: editor->keyPressed (KeyPress (KeyPress::returnKey)); break;
            case End::focusLost: editor->focusLost (Component::focusChangedDirectly); break;
        }
        // Waits for the box to leave editing, because closing may finish through the loop.
        ASSERT_TRUE (qktest::pumpUntil ([box] { return ! box->isBeingEdited(); }, 5000));
        settle();

        EXPECT_EQ (fader->getChannelValue(), c.value);
        EXPECT_EQ (box->getText(), String (c.value));
        std::vector<double> seen;
        for (auto& call : calls)
            seen.push_back (call.value);
        EXPECT_EQ (seen, c.reported);
    }
}
