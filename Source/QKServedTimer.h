#pragma once

#include <JuceHeader.h>
#include <vector>

class QKServedTimer;

// Runs the timers that ask for it from one periodic tick, each on the tick at which its period
// is up: one wake-up of the message thread serves them all. Left to themselves such timers
// drift out of step with the tick (each one restarts its count when it is served, late by a
// little each time) and wake the thread again. A client counts its period from a tick (the
// first one for a client started before it, the current one for a client started during a
// run, else the last one), so clients whose periods meet are called on the same tick and their
// repaints come together. A client started while the tick was held up (the next tick a whole
// tick late or more) counts from the next tick, so that its first call does not come early.
// A client that falls behind keeps its phase: one call on the late tick, then on at its due
// times as before. Message thread only.
class QKTickService
{
public:
    // The owner calls run() every tickMs with the tick's time.
    explicit QKTickService (int tickMs);
    // The clients still served go on at their periods, each on a timer of its own. Never from
    // inside its own run.
    ~QKTickService();

    // The period at which the owner runs it.
    int getTickMs() const noexcept { return tickMs; }

    // The service that timers started from now on go to: the last one made that still exists.
    static QKTickService* getCurrent() noexcept;

    // A period is served here when it is a whole number of ticks.
    bool serves (int periodMs) const noexcept;

    // The period at which the client is served here; 0 when it is not.
    int getPeriodOf (const QKServedTimer& client) const noexcept;
    // The periods of all clients served here, in the order they were started.
    std::vector<int> getPeriods() const;

    // One tick: calls every client whose period is up. A client may start, stop or delete
    // itself or another client from its callback.
    void run (uint32 now);

private:
    friend class QKServedTimer;
    void add (QKServedTimer& client, int periodMs);
    void remove (QKServedTimer& client) noexcept;
    // Drops the entries of clients stopped during a run.
    void dropStopped() noexcept;

    struct Client
    {
        QKServedTimer* timer;   // null once stopped during a run; dropped after it
        int periodMs;
        uint32 dueMs;
        bool startedBetweenTicks;   // its count is settled by the next tick
    };
    std::vector<Client> clients;
    const int tickMs;
    uint32 lastTickMs = 0;
    bool ticked = false;
    int runDepth = 0;   // runs nest when a callback runs a modal loop

    JUCE_DECLARE_NON_COPYABLE (QKTickService)
};

// A timer that asks the current tick service to serve it, and when there is none (a page on
// its own, or made before the main component) runs on a plain JUCE timer. Start and stop mean
// what they say either way: a stopped timer gets no more calls. One started while no service
// existed keeps its own timer until it is started again. Message thread only.
class QKServedTimer
{
public:
    QKServedTimer() = default;
    virtual ~QKServedTimer();

    virtual void timerCallback() = 0;

    // Starts (or restarts the count of) the timer at the period, at least 1 ms.
    void startTimer (int periodMs);
    void stopTimer() noexcept;

    bool isTimerRunning() const noexcept { return periodMs > 0; }
    // The period; 0 when stopped.
    int getTimerInterval() const noexcept { return periodMs; }
    // True while a JUCE timer of its own runs it, false when stopped or served by a tick.
    bool runsOwnTimer() const noexcept { return ownTimer.isTimerRunning(); }

private:
    friend class QKTickService;

    struct OwnTimer : Timer
    {
        explicit OwnTimer (QKServedTimer& o) : owner (o) {}
        void timerCallback() override { owner.timerCallback(); }
        QKServedTimer& owner;
    };

    OwnTimer ownTimer { *this };
    QKTickService* service = nullptr;
    int periodMs = 0;

    JUCE_DECLARE_NON_COPYABLE (QKServedTimer)
};
