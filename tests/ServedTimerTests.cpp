// Timers served by a periodic tick, the tick driven with explicit times: periods and due times,
// hold-ups of the tick, clients that start, stop or delete each other during a tick, and the
// JUCE timer a client runs on when no tick serves it.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKServedTimer.h"
#include "TestSupport.h"

#include <memory>
#include <utility>

namespace
{
    struct Client : QKServedTimer
    {
        ~Client() override { stopTimer(); }
        void timerCallback() override
        {
            calls.push_back (*now);
            if (auto f = std::exchange (onNextCall, nullptr))
                f();
        }

        const uint32* now = nullptr;
        std::vector<uint32> calls;
        std::function<void()> onNextCall;
    };

    struct ServedTimerTest : ::testing::Test
    {
        uint32 now = 0;
        QKTickService ticks { 5 };

        void tickAt (uint32 t)
        {
            now = t;
            ticks.run (t);
        }

        void make (Client& c, int periodMs)
        {
            c.now = &now;
            c.startTimer (periodMs);
        }

        // Ticks at every `step` ms up to and including `until`.
        void tickUntil (uint32 until, uint32 step = 5)
        {
            for (uint32 t = now + step; (int32) (until - t) >= 0; t += step)
            {
                now = t;
                ticks.run (t);
            }
        }

        static std::vector<uint32> every (uint32 first, uint32 period, uint32 last)
        {
            std::vector<uint32> v;
            for (uint32 t = first; t <= last; t += period)
                v.push_back (t);
            return v;
        }

        static std::vector<uint32> join (std::initializer_list<std::vector<uint32>> parts)
        {
            std::vector<uint32> v;
            for (auto& p : parts)
                v.insert (v.end(), p.begin(), p.end());
            return v;
        }
    };
}

// Each row: one client started after a tick (1000 unless said), ticks every `step` ms up to
// `last`, except that a held-up tick comes `ms` after the one at `after`.
TEST_F (ServedTimerTest, EachClientIsCalledOnTheFirstTickAtOrAfterItsPeriodIsUp)
{
    struct HoldUp { uint32 after, ms; };
    struct Case
    {
        int period; uint32 step; std::vector<uint32> expected;
        std::vector<HoldUp> holdUps = {};
        uint32 startAfter = 1000;
        uint32 last = 1400;
    };
    const Case cases[] = {
        { 40,  5, every (1040, 40, 1400) },
        { 100, 5, every (1100, 100, 1400) },
        { 5,   5, every (1005, 5, 1400) },
        // Ticks 7 ms apart: each call on the first tick after its due time, the due times
        // 40 ms apart, so the calls keep the period on average.
        { 40,  7, { 1042, 1084, 1126, 1161, 1203, 1245, 1280, 1322, 1364 } },

        // Held up by whole periods or by more: one call on the late tick, then on at the due
        // times of before, so clients whose periods meet still meet (40, 100 and 200 ms at
        // 1800 and 2000 after the 500 ms hold-up).
        { 40,  5, join ({ every (1040, 40, 1080), { 1305 }, every (1320, 40, 2000) }), { { 1105, 200 } }, 1000, 2000 },
        { 40,  5, join ({ every (1040, 40, 1080), { 1308 }, every (1323, 40, 2000) }), { { 1105, 203 } }, 1000, 2000 },
        { 100, 5, join ({ { 1100, 1405 }, every (1500, 100, 2000) }), { { 1105, 300 } }, 1000, 2000 },
        { 100, 5, join ({ { 1100, 1415 }, every (1500, 100, 2000) }), { { 1105, 310 } }, 1000, 2000 },
        { 200, 5, { 1200, 1605, 1800, 2000 }, { { 1205, 400 } }, 1000, 2000 },
        { 40,  5, join ({ every (1040, 40, 1200), { 1705 }, every (1720, 40, 2000) }), { { 1205, 500 } }, 1000, 2000 },
        { 100, 5, { 1100, 1200, 1705, 1800, 1900, 2000 }, { { 1205, 500 } }, 1000, 2000 },
        { 200, 5, { 1200, 1705, 1800, 2000 }, { { 1205, 500 } }, 1000, 2000 },
        // The second hold-up ends on a due time: called on that tick, and not again on the next.
        { 40,  5, join ({ every (1040, 40, 1080), { 1305 }, every (1320, 40, 1400), every (1600, 40, 2000) }),
          { { 1105, 200 }, { 1405, 195 } }, 1000, 2000 },

        // Started while the tick was held up: its first call is a period after the late tick,
        // however long the hold-up and the period.
        { 40,  5, every (1340, 40, 1400), { { 1000, 300 } } },
        { 40,  5, every (1740, 40, 2000), { { 1200, 500 } }, 1200, 2000 },
        { 5,   5, every (1305, 5, 1400), { { 1200, 100 } }, 1200 },
        { 200, 5, { 1550, 1750, 1950 }, { { 1200, 150 } }, 1200, 2000 },
        // One tick missed is a hold-up too.
        { 40,  5, every (1250, 40, 1400), { { 1200, 10 } }, 1200 },
    };
    for (auto& c : cases)
    {
        String trace = String (c.period) + " ms, ticks every " + String (c.step);
        for (auto& h : c.holdUps)
            trace << ", held " << (int) h.ms << " ms after " << (int) h.after;
        SCOPED_TRACE (trace + ", started after " + String (c.startAfter));

        tickAt (1000);
        Client client;
        bool started = false;
        size_t held = 0;
        for (;;)
        {
            if (now == c.startAfter)
            {
                make (client, c.period);
                started = true;
                EXPECT_TRUE (client.isTimerRunning());
                EXPECT_EQ (client.getTimerInterval(), c.period);
                EXPECT_FALSE (client.runsOwnTimer());
                EXPECT_EQ (ticks.getPeriodOf (client), c.period);
            }
            uint32 next = now + c.step;
            for (auto& h : c.holdUps)
                if (h.after == now)
                {
                    next = now + h.ms;
                    ++held;
                }
            if ((int32) (c.last - next) < 0)
                break;
            tickAt (next);
        }
        ASSERT_TRUE (started) << "no tick at the start";
        ASSERT_EQ (held, c.holdUps.size()) << "no tick at a hold-up";
        EXPECT_EQ (client.calls, c.expected);
    }
    EXPECT_TRUE (ticks.getPeriods().empty()) << "a deleted client is no longer served";
}

// Clients count from a tick, not from the moment they start: those started before the first
// tick count from it, those started between two ticks from the earlier one, so clients whose
// periods meet are called on the same ticks.
TEST_F (ServedTimerTest, ClientsCountTheirPeriodsFromATickSoThatTheirCallsMeet)
{
    Client fast, slow, between, later;
    make (fast, 40);
    make (slow, 200);
    tickAt (5000);          // the first tick: nobody is due yet
    EXPECT_TRUE (fast.calls.empty());
    make (between, 100);    // after the tick at 5000, before the next
    tickUntil (5195);
    make (later, 40);       // counts from the tick at 5195
    tickUntil (5400);

    EXPECT_EQ (fast.calls, every (5040, 40, 5400));
    EXPECT_EQ (slow.calls, every (5200, 200, 5400));
    EXPECT_EQ (between.calls, every (5100, 100, 5400));
    EXPECT_EQ (later.calls, every (5235, 40, 5400));
}

TEST_F (ServedTimerTest, AStoppedClientGetsNoMoreCallsAndARestartCountsFromItsStart)
{
    tickAt (1000);
    Client client;
    make (client, 40);
    tickUntil (1040);
    client.stopTimer();
    EXPECT_FALSE (client.isTimerRunning());
    EXPECT_EQ (client.getTimerInterval(), 0);
    EXPECT_FALSE (client.runsOwnTimer());
    EXPECT_EQ (ticks.getPeriodOf (client), 0);
    tickUntil (1200);
    EXPECT_EQ (client.calls, (std::vector<uint32> { 1040 }));

    client.startTimer (40);
    tickUntil (1235);
    client.startTimer (40);   // restarted before its period was up: counts from this tick
    tickUntil (1300);
    EXPECT_EQ (client.calls, (std::vector<uint32> { 1040, 1275 }));
    EXPECT_EQ (ticks.getPeriods(), (std::vector<int> { 40 }));
}

TEST_F (ServedTimerTest, ClientsStartStopAndDeleteEachOtherDuringATick)
{
    tickAt (1000);
    Client first, second, third;
    auto fourth = std::make_unique<Client>();
    Client late;
    for (auto* c : { &first, &second, &third, fourth.get() })
        make (*c, 40);
    late.now = &now;

    // All four are due at 1040. The first stops itself and the second; the third deletes the
    // fourth and starts a client that was not served yet.
    first.onNextCall = [&] { first.stopTimer(); second.stopTimer(); };
    third.onNextCall = [&] { fourth.reset(); late.startTimer (40); };
    tickUntil (1200);

    EXPECT_EQ (first.calls, (std::vector<uint32> { 1040 }));
    EXPECT_TRUE (second.calls.empty());
    EXPECT_EQ (third.calls, every (1040, 40, 1200));
    EXPECT_TRUE (fourth == nullptr);
    EXPECT_EQ (late.calls, every (1080, 40, 1200)) << "started during the tick: its period counts from then";
    EXPECT_EQ (ticks.getPeriods(), (std::vector<int> { 40, 40 }));

    // Stopped and started again in one call: served once, at the new count.
    third.onNextCall = [&] { third.stopTimer(); third.startTimer (100); };
    tickUntil (1400);
    EXPECT_EQ (third.calls.back(), 1340u);
    EXPECT_EQ (ticks.getPeriodOf (third), 100);
    EXPECT_EQ (ticks.getPeriods().size(), 2u);
}

TEST_F (ServedTimerTest, ATickRunInsideACallServesEveryClientWhosePeriodIsUp)
{
    // A callback that runs a modal loop: the tick runs again inside it.
    tickAt (1000);
    Client outer, inner, stopped;
    for (auto* c : { &outer, &inner, &stopped })
        make (*c, 40);
    outer.onNextCall = [&]
    {
        stopped.stopTimer();
        tickAt (now + 40);
    };
    tickUntil (1040);
    EXPECT_EQ (outer.calls, (std::vector<uint32> { 1040, 1080 }));
    EXPECT_EQ (inner.calls, (std::vector<uint32> { 1080 }));   // due at 1040, served once by the inner run
    EXPECT_TRUE (stopped.calls.empty());
    EXPECT_EQ (ticks.getPeriods(), (std::vector<int> { 40, 40 }));
}

TEST_F (ServedTimerTest, APeriodThatIsNotAWholeNumberOfTicksRunsOnItsOwnTimer)
{
    tickAt (1000);
    for (int period : { 42, 3, 0 })
    {
        SCOPED_TRACE (period);
        Client client;
        make (client, period);
        EXPECT_TRUE (client.runsOwnTimer());
        EXPECT_EQ (client.getTimerInterval(), jmax (1, period));
        EXPECT_EQ (ticks.getPeriodOf (client), 0);
        tickUntil (now + 200);
        EXPECT_TRUE (client.calls.empty()) << "the tick never calls it";

        // From its own timer to the tick and back.
        client.startTimer (40);
        EXPECT_FALSE (client.runsOwnTimer());
        EXPECT_EQ (ticks.getPeriodOf (client), 40);
        client.startTimer (period);
        EXPECT_TRUE (client.runsOwnTimer());
        EXPECT_EQ (ticks.getPeriodOf (client), 0);
    }
}

TEST (ServedTimerOnItsOwn, WithoutATickServiceAClientRunsOnItsOwnTimerUntilStopped)
{
    ASSERT_EQ (QKTickService::getCurrent(), nullptr);
    uint32 counter = 0;
    Client client;
    client.now = &counter;
    client.startTimer (10);
    EXPECT_TRUE (client.isTimerRunning());
    EXPECT_TRUE (client.runsOwnTimer());
    EXPECT_TRUE (qktest::pumpUntil ([&] { return client.calls.size() >= 2; }, 30000));

    client.stopTimer();
    EXPECT_FALSE (client.runsOwnTimer());
    const auto calls = client.calls.size();
    qktest::pumpMessages (100);
    EXPECT_EQ (client.calls.size(), calls);
}

TEST (ServedTimerOnItsOwn, TheNewestServiceServesAndItsClientsGoOnTheirOwnTimersWhenItGoes)
{
    uint32 counter = 0;
    Client early, served;
    early.now = served.now = &counter;
    early.startTimer (40);   // before any service: its own timer

    QKTickService older (5);
    {
        QKTickService newer (5);
        EXPECT_EQ (QKTickService::getCurrent(), &newer);
        served.startTimer (40);
        EXPECT_EQ (newer.getPeriodOf (served), 40);
        EXPECT_EQ (older.getPeriodOf (served), 0);
        EXPECT_TRUE (early.runsOwnTimer());
    }
    EXPECT_EQ (QKTickService::getCurrent(), &older);
    EXPECT_TRUE (served.runsOwnTimer());
    EXPECT_EQ (served.getTimerInterval(), 40);
    EXPECT_TRUE (qktest::pumpUntil ([&] { return ! served.calls.empty(); }, 30000)) << "still called after its service went";

    served.startTimer (40);
    EXPECT_FALSE (served.runsOwnTimer());
    EXPECT_EQ (older.getPeriodOf (served), 40);
}
