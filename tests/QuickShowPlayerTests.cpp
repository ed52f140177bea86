// The test-sequence player of the Quick Show, driven tick by tick with explicit times:
// fades, skipped cues, completion, loops, and the 32-bit millisecond counter's wrap.
#include "QuickShowSupport.h"
#include "MainComponent.h"

#include <limits>

using qktest::QuickShowTest;

namespace
{
    struct Expect
    {
        uint32 dt;          // ms after the tick that started the sequence
        int ch0, ch1;
        bool playing;
        int cue;
    };

    struct PlayerTest : QuickShowTest
    {
        // Play clicked, then the first tick at `start`.
        void play (uint32 start)
        {
            click (page->getPlayButton());
            ASSERT_TRUE (page->playRequested);
            page->tick (start);
        }

        void check (uint32 start, const Expect& e)
        {
            SCOPED_TRACE ("dt " + String (e.dt));
            page->tick (start + e.dt);
            EXPECT_EQ (live (0), e.ch0);
            EXPECT_EQ (live (1), e.ch1);
            if (e.dt > 0)   // the sliders follow from the first fade step on
            {
                EXPECT_EQ (shown (0), e.ch0);
                EXPECT_EQ (shown (1), e.ch1);
            }
            EXPECT_EQ (page->playing, e.playing);
            EXPECT_EQ (page->currentCue, e.cue);
        }

        // Cues 0, 1 and 2 with fades 2.0, 0 and 1.5 s.
        void workedExample()
        {
            setFade (0, 2.0);
            setFade (1, 0.0);
            setFade (2, 1.5);
            setCueValue (0, 0, 200);
            setCueValue (0, 1, 255);
            setCueValue (1, 0, 7);    // never faded into
            setCueValue (1, 1, 7);
            setCueValue (2, 0, 50);
            setCueValue (2, 1, 0);
        }
    };

    const Expect workedExampleSteps[] = {
        { 0,    0,   0,   true,  0 },
        { 500,  50,  63,  true,  0 },   // 255 x 500 / 2000 = 63.75
        { 1999, 199, 254, true,  0 },
        { 2000, 200, 255, true,  2 },   // cue 0 complete, cue 1 skipped
        { 2700, 130, 136, true,  2 },   // 200 - 150 x 700 / 1500, 255 - 255 x 700 / 1500
        { 3499, 51,  1,   true,  2 },   // the quotients truncate toward zero
        { 3500, 50,  0,   false, 255 },
        { 5000, 50,  0,   false, 255 },
    };

    // The player of the Quick Show page in the main window, the page's timer stopped after the
    // window's first ticks: the window's tick runs on, on real time, between the test's steps.
    struct PlayerInTheWindowTest : PlayerTest
    {
        void SetUp() override
        {
            PlayerTest::SetUp();
            if (HasFatalFailure())
                return;
            page.reset();
            window = std::make_unique<MainComponent>();
            auto* shown = dynamic_cast<UXQuickShow*> (window->getTabbedComponent()->getTabContentComponent (1));
            ASSERT_NE (shown, nullptr);
            page.reset (shown);   // the window's: released, never deleted, in TearDown
            ASSERT_TRUE (qktest::runTicks (10));
            page->stopTimer();
        }

        void TearDown() override
        {
            page.release();
            window.reset();
            PlayerTest::TearDown();
        }

        std::unique_ptr<MainComponent> window;
    };
}

TEST_F (PlayerTest, FadesIntoEachCueWithAFadeTimeInTurnAndStops)
{
    workedExample();
    play (100000);
    EXPECT_EQ (page->getPlayStateLabel().getText(), "Playing");
    EXPECT_EQ (page->getPlayStateLabel().findColour (Label::textColourId), Colour (0xff90ee90));
    EXPECT_EQ (page->cue (0).startOffsetMs, 0);
    EXPECT_EQ (page->cue (1).startOffsetMs, 2000);
    EXPECT_EQ (page->cue (2).startOffsetMs, 2000);
    EXPECT_EQ (page->cue (3).startOffsetMs, 3500);

    for (auto& e : workedExampleSteps)
    {
        check (100000, e);
        if (e.dt == 500)
        {
            EXPECT_EQ (page->getPlayCueLabel().getText(), "MEMORY 0");
            EXPECT_EQ (page->getPlayTimeLabel().getText(), "0.5");
            EXPECT_EQ (page->getShowTimeLabel().getText(), "0.5");
            EXPECT_EQ (page->cue (0).cueTime, 0.5);
        }
        if (e.dt == 2700)
        {
            EXPECT_EQ (page->getPlayCueLabel().getText(), "MEMORY 2");
            EXPECT_EQ (page->getPlayTimeLabel().getText(), "0.7");
            EXPECT_EQ (page->getShowTimeLabel().getText(), "2.7");
            EXPECT_EQ (page->cue (0).cueTime, 2.0);   // its bar full
        }
    }
    EXPECT_EQ (page->getPlayStateLabel().getText(), "Stopped");
    EXPECT_EQ (page->getPlayStateLabel().findColour (Label::textColourId), Colour (0xffbc8f8f));
    EXPECT_EQ (page->cue (2).cueTime, 1.5);
    EXPECT_EQ (page->cue (1).cueTime, 0.0);
}

TEST_F (PlayerTest, AWrapOfTheMillisecondCounterChangesNothing)
{
    // Starts just before the wrap, wraps inside cue 0's fade, inside cue 2's, at the very end.
    for (uint32 start : { 0xFFFFFF00u, 0xFFFFF000u - 2000u, 0xFFFFFFFFu - 3500u, 0xFFFFFFFFu })
    {
        SCOPED_TRACE (String::toHexString ((int) start));
        page->liveValues.fillWith (0);
        workedExample();
        play (start);
        if (start != 0xFFFFFF00u)
        {
            EXPECT_EQ (shown (0), 50);   // the last run's end until the first fade step
        }
        for (auto& e : workedExampleSteps)
            check (start, e);
    }
}

TEST_F (PlayerTest, WithEveryFadeTimeZeroPlayNeverShowsPlaying)
{
    setFade (3, -2.0);   // negative fades are never faded into either
    play (5000);
    EXPECT_FALSE (page->playing);
    EXPECT_FALSE (page->playRequested);
    EXPECT_EQ (page->getPlayStateLabel().getText(), "");
    EXPECT_EQ (page->getPlayStateLabel().findColour (Label::textColourId), Colour (0xff81ff00));
    page->tick (5040);
    EXPECT_EQ (page->getPlayStateLabel().getText(), "");
}

TEST_F (PlayerTest, LoopModeStartsOverFromTheLastCompletedValuesUntilStop)
{
    setFade (1, 1.0);
    setFade (3, 1.0);
    setCueValue (1, 0, 100);
    setCueValue (3, 0, 200);
    click (page->getLoopToggle());
    ASSERT_TRUE (page->getLoopToggle().getToggleState());

    const uint32 start = 0xFFFFFFFFu - 2500u;   // the counter wraps during the second pass
    play (start);
    EXPECT_EQ (page->currentCue, 1);
    EXPECT_EQ (page->cue (3).startOffsetMs, 1000);

    const Expect steps[] = {
        { 500,  50,  0, true, 1 },
        { 1000, 100, 0, true, 3 },
        { 1500, 150, 0, true, 3 },
        { 2000, 200, 0, true, 1 },   // wrapped: the clock starts over here
        { 2500, 150, 0, true, 1 },   // from 200 (cue 3) toward 100
        { 3000, 100, 0, true, 3 },
        { 3500, 150, 0, true, 3 },
        { 4000, 200, 0, true, 1 },
    };
    for (auto& e : steps)
        check (start, e);
    EXPECT_EQ (page->getShowTimeLabel().getText(), "1.5");   // shown at 3500: 1.5 s into the second pass

    // Ten more passes: still playing, each one restarting the clock.
    for (uint32 dt = 4040; dt < 24000; dt += 40)
        page->tick (start + dt);
    EXPECT_TRUE (page->playing);
    EXPECT_LT (page->showElapsedMs, 2000);

    click (page->getStopButton());
    EXPECT_FALSE (page->playing);
    const int held = live (0);
    page->tick (start + 24040);
    EXPECT_EQ (page->getPlayStateLabel().getText(), "Stopped");
    EXPECT_EQ (live (0), held);
}

TEST_F (PlayerTest, FadeArithmeticTruncatesTowardZeroAndReachesTheTargetOnlyAtCompletion)
{
    const struct { int from, to; uint32 d; int expected; } cases[] = {
        { 0, 255, 0, 0 },        // the step does not run at d = 0
        { 0, 255, 1, 0 },
        { 0, 255, 500, 127 },    // 127.5
        { 0, 255, 999, 254 },
        { 200, 100, 500, 150 },
        { 200, 100, 999, 101 },  // 100.1 up, not down
        { 255, 0, 999, 1 },
        { 17, 17, 600, 17 },
    };
    click (page->getStartFromCurrentToggle());
    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.from) + " to " + String (c.to) + " at " + String (c.d));
        page->channelSlider (0).setChannelValue (c.from, sendNotificationAsync);
        ASSERT_TRUE (qktest::pumpUntil ([&] { return live (0) == c.from; }, 5000));
        setFade (0, 1.0);
        setCueValue (0, 0, c.to);
        play (7000);
        page->tick (7000 + c.d);
        EXPECT_EQ (live (0), c.expected);
        page->tick (7000 + 1000);
        EXPECT_EQ (live (0), c.to);
        EXPECT_FALSE (page->playing);
    }
}

TEST_F (PlayerTest, StartFromCurrentValuesDecidesWhereTheFirstFadeStarts)
{
    setFade (0, 1.0);
    setCueValue (0, 0, 100);
    setCueValue (0, 1, 100);
    for (bool fromCurrent : { false, true })
    {
        SCOPED_TRACE ((int) fromCurrent);
        page->getStartFromCurrentToggle().setToggleState (fromCurrent, dontSendNotification);
        page->getAllSlider().setChannelValue (0, dontSendNotification);
        page->getAllSlider().setChannelValue (200, sendNotificationAsync);
        ASSERT_TRUE (qktest::pumpUntil ([&] { return live (0) == 200 && live (511) == 200; }, 5000));
        click (page->getPlayButton());
        EXPECT_EQ (live (0), fromCurrent ? 200 : 0);
        EXPECT_EQ (shown (0), 200);   // the sliders follow at the first fade step
        page->tick (1000);
        page->tick (1500);
        EXPECT_EQ (live (0), fromCurrent ? 150 : 50);
        EXPECT_EQ (live (511), fromCurrent ? 100 : 0);   // cue 0 keeps 0 there: 200 toward 0, or 0 to 0
        page->tick (2000);
    }
}

TEST_F (PlayerTest, AFadeUnderOneMillisecondCompletesAtOnce)
{
    setFade (0, 0.0005);
    setCueValue (0, 0, 99);
    play (300);
    EXPECT_EQ (live (0), 99);
    EXPECT_FALSE (page->playing);
    EXPECT_EQ (page->getPlayStateLabel().getText(), "");   // never seen playing
}

TEST_F (PlayerTest, AShortFadeReachedLateShowsItsOwnValuesAndCompletesAtTheNextTick)
{
    setFade (0, 1.0);
    setFade (1, 0.010);
    setCueValue (0, 0, 100);
    setCueValue (1, 0, 40);
    play (0);
    page->tick (990);
    EXPECT_EQ (live (0), 99);
    page->tick (1035);           // 25 ms into cue 1's 10 ms window
    EXPECT_EQ (page->currentCue, 1);
    EXPECT_TRUE (page->playing);
    EXPECT_EQ (live (0), 40);
    EXPECT_EQ (page->cue (1).cueTime, 0.035);
    page->tick (1075);
    EXPECT_FALSE (page->playing);
    EXPECT_EQ (live (0), 40);
}

TEST_F (PlayerTest, ANegativeFadeMovesLaterCuesEarlier)
{
    setFade (0, 2.0);
    setFade (1, -1.0);
    setFade (2, 3.0);
    setCueValue (0, 0, 30);
    setCueValue (2, 0, 240);
    play (50);
    EXPECT_EQ (page->cue (2).startOffsetMs, 1000);
    const Expect steps[] = {
        { 2000, 100, 0, true, 2 },    // a third of cue 2's fade has passed: 30 + 210 / 3
        { 3999, 239, 0, true, 2 },
        { 4000, 240, 0, false, 255 },
    };
    for (auto& e : steps)
        check (50, e);
}

TEST_F (PlayerTest, AWindowWhollyInThePastCompletesInsteadOfFreezing)
{
    // Offsets 0, 1000 and -4000: cue 2's window ended before the sequence began.
    setFade (0, 1.0);
    setFade (1, -5.0);
    setFade (2, 1.0);
    setCueValue (0, 0, 10);
    setCueValue (2, 0, 90);
    play (1000);
    EXPECT_EQ (page->cue (2).startOffsetMs, -4000);
    page->tick (2000);
    EXPECT_EQ (page->currentCue, 2);
    EXPECT_EQ (live (0), 90);         // its values at once
    page->tick (2040);
    EXPECT_FALSE (page->playing);
    EXPECT_EQ (live (0), 90);
}

TEST_F (PlayerTest, TheLongestFadesNeitherOverflowTheOffsetsNorStopTheSequence)
{
    for (int j = 0; j < UXQuickShow::numCues; ++j)
        setFade (j, 1.0e12);          // saturates at 2147483.647 s
    setFade (200, std::numeric_limits<double>::infinity());
    setFade (201, -std::numeric_limits<double>::infinity());
    setFade (202, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (page->cue (0).fadeTime, 2147483.647);
    EXPECT_EQ (page->cue (201).fadeTime, -2147483.647);
    EXPECT_EQ (page->cue (202).fadeTime, 0.0);
    EXPECT_EQ (UXQuickShow::fadeMs (1.0e12), 2147483647);
    EXPECT_EQ (UXQuickShow::fadeMs (-1.0e300), -2147483647);
    EXPECT_EQ (UXQuickShow::fadeMs (std::numeric_limits<double>::quiet_NaN()), 0);

    uint32 now = 12345;
    play (now);
    const int64 f = 2147483647;
    EXPECT_EQ (page->cue (2).startOffsetMs, 2 * f);
    EXPECT_EQ (page->cue (200).startOffsetMs, 200 * f);
    EXPECT_EQ (page->cue (202).startOffsetMs, 200 * f);   // +f - f
    EXPECT_EQ (page->cue (255).startOffsetMs, 252 * f);   // 203 to 254 add 52 more

    // Ticks 2^31 - 1 ms apart: the sequence passes the counter's period and goes on.
    for (int step = 1; step <= 3; ++step)
    {
        now += (uint32) f;
        page->tick (now);
        EXPECT_EQ (page->currentCue, step);
        EXPECT_EQ (page->showElapsedMs, step * f);
        EXPECT_TRUE (page->playing);
    }
}

TEST_F (PlayerTest, LoadWhilePlayingGoesOnFromThatCueAgainstTheSameStart)
{
    setFade (0, 1.0);
    setFade (1, 1.0);
    setFade (4, 1.0);
    setCueValue (0, 0, 100);
    setCueValue (4, 0, 50);
    setCueValue (1, 0, 250);
    play (0);
    page->tick (500);
    EXPECT_EQ (live (0), 50);
    click (page->cue (1).getLoadButton());
    EXPECT_EQ (page->currentCue, 1);
    EXPECT_EQ (live (0), 250);
    EXPECT_EQ (shown (0), 250);
    EXPECT_TRUE (page->playing);

    // Cue 1's window is 1000 to 2000 on the same clock; at 600 it has not begun.
    page->tick (600);
    EXPECT_EQ (page->currentCue, 1);
    EXPECT_EQ (live (0), 250);
    page->tick (1500);
    EXPECT_EQ (live (0), 0 + (250 - 0) * 500 / 1000);   // from the fade start (0) toward cue 1
    page->tick (2000);
    EXPECT_EQ (page->currentCue, 4);
}

TEST_F (PlayerTest, AMovedSliderHoldsOnlyUntilTheNextFadeStep)
{
    setFade (0, 1.0);
    setCueValue (0, 0, 200);
    play (0);
    page->tick (250);
    EXPECT_EQ (live (0), 50);
    page->channelSlider (0).setChannelValue (9, sendNotificationAsync);
    ASSERT_TRUE (qktest::pumpUntil ([&] { return live (0) == 9; }, 5000));
    page->tick (500);
    EXPECT_EQ (live (0), 100);
    EXPECT_EQ (shown (0), 100);
}

TEST_F (PlayerTest, PlayThenStopBeforeTheTickStillStarts)
{
    setFade (0, 1.0);
    click (page->getPlayButton());
    click (page->getStopButton());
    page->tick (10);
    EXPECT_TRUE (page->playing);
}

TEST_F (PlayerTest, TheCueStripScrollsToTheCurrentCue)
{
    page->setSize (600, 400);           // the cue viewport is 300 wide: half is 150
    setFade (0, 1.0);
    setFade (10, 1.0);
    setFade (11, 1.0);
    setFade (200, 1.0);
    click (page->getLoopToggle());
    auto& view = page->getCuesViewport();
    play (0);
    EXPECT_EQ (view.getViewPositionX(), 0);
    page->tick (1000);                  // cue 10 at x 924: its left edge half a view in
    EXPECT_EQ (page->currentCue, 10);
    EXPECT_EQ (view.getViewPositionX(), 924 - 150);
    page->tick (2000);                  // cue 11 at 1016: 242 into the view, more than half
    EXPECT_EQ (view.getViewPositionX(), 1016 - 150);
    page->tick (3000);                  // cue 200
    EXPECT_EQ (view.getViewPositionX(), 4 + 92 * 200 - 150);
    page->tick (4000);                  // wrapped to cue 0, left of the view: back to the start
    EXPECT_EQ (page->currentCue, 0);
    EXPECT_EQ (view.getViewPositionX(), 0);

    // Far right, the view stops where the strip ends.
    setFade (0, 0.0);
    setFade (10, 0.0);
    setFade (11, 0.0);
    setFade (200, 0.0);
    setFade (255, 1.0);
    play (10000);
    EXPECT_EQ (page->currentCue, 255);
    EXPECT_EQ (view.getViewPositionX(), 23556 - view.getWidth());
}

TEST_F (PlayerInTheWindowTest, WithThePagesTimerStoppedThePlayerGetsOnlyTheStepsItIsGiven)
{
    workedExample();
    play (100000);
    for (auto& e : workedExampleSteps)
    {
        ASSERT_TRUE (qktest::runTicks (20));   // at least two of the page's periods
        check (100000, e);
    }
    EXPECT_EQ (page->getPlayStateLabel().getText(), "Stopped");
}
