#include "QKServedTimer.h"

#include <algorithm>
#include <utility>

namespace
{
    // Every service that exists, the newest last.
    std::vector<QKTickService*>& liveServices()
    {
        static std::vector<QKTickService*> services;
        return services;
    }
}

QKTickService::QKTickService (int tick)
    : tickMs (jmax (1, tick))
{
    JUCE_ASSERT_MESSAGE_THREAD
    liveServices().push_back (this);
}

QKTickService::~QKTickService()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A callback's run would go on over a service that is gone.
    jassert (runDepth == 0);

    auto& services = liveServices();
    services.erase (std::remove (services.begin(), services.end(), this), services.end());

    for (auto& c : clients)
        if (auto* t = c.timer)
        {
            t->service = nullptr;
            t->ownTimer.startTimer (c.periodMs);
        }
}

QKTickService* QKTickService::getCurrent() noexcept
{
    auto& services = liveServices();
    return services.empty() ? nullptr : services.back();
}

bool QKTickService::serves (int periodMs) const noexcept
{
    return periodMs > 0 && periodMs % tickMs == 0;
}

int QKTickService::getPeriodOf (const QKServedTimer& client) const noexcept
{
    for (auto& c : clients)
        if (c.timer == &client)
            return c.periodMs;
    return 0;
}

std::vector<int> QKTickService::getPeriods() const
{
    std::vector<int> periods;
    for (auto& c : clients)
        if (c.timer != nullptr)
            periods.push_back (c.periodMs);
    return periods;
}

void QKTickService::add (QKServedTimer& client, int periodMs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const Client counted { &client, periodMs, lastTickMs + (uint32) periodMs, runDepth == 0 };
    for (auto& c : clients)
        if (c.timer == &client)
        {
            c = counted;
            return;
        }
    clients.push_back (counted);
}

void QKTickService::remove (QKServedTimer& client) noexcept
{
    JUCE_ASSERT_MESSAGE_THREAD
    // During a run the entries stay where they are, so the run's walk is not disturbed.
    for (auto& c : clients)
        if (c.timer == &client)
            c.timer = nullptr;
    if (runDepth == 0)
        dropStopped();
}

void QKTickService::dropStopped() noexcept
{
    clients.erase (std::remove_if (clients.begin(), clients.end(), [] (const Client& c) { return c.timer == nullptr; }),
                   clients.end());
}

void QKTickService::run (uint32 now)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Clients started since the last tick count from it, unless this tick comes a whole tick
    // late or more: then the last tick may lie long before their start, so they count from
    // this one. Settled before any call, so a run nested in a call finds them counted.
    const bool heldUp = ! ticked || now - lastTickMs >= 2u * (uint32) tickMs;
    for (auto& c : clients)
        if (std::exchange (c.startedBetweenTicks, false) && heldUp)
            c.dueMs = now + (uint32) c.periodMs;

    lastTickMs = now;
    ticked = true;
    ++runDepth;
    // By index and read afresh after each call: a callback may add clients, which moves them.
    for (size_t i = 0; i < clients.size(); ++i)
    {
        auto& c = clients[i];
        if (c.timer == nullptr || (int32) (now - c.dueMs) < 0)
            continue;

        // Due times keep the period on average. A client late by a period or more is moved on
        // by whole periods to its first due time after this tick: one call, and its phase stays
        // that of the clients it was called with.
        const auto period = (uint32) c.periodMs;
        c.dueMs += period * ((now - c.dueMs) / period + 1);
        c.timer->timerCallback();
    }
    if (--runDepth == 0)
        dropStopped();
}

//==============================================================================
QKServedTimer::~QKServedTimer()
{
    stopTimer();
}

void QKServedTimer::startTimer (int ms)
{
    periodMs = jmax (1, ms);
    auto* current = QKTickService::getCurrent();
    if (current == nullptr || ! current->serves (periodMs))
        current = nullptr;

    if (service != nullptr && service != current)
    {
        service->remove (*this);
        service = nullptr;
    }

    if (current != nullptr)
    {
        ownTimer.stopTimer();
        service = current;
        service->add (*this, periodMs);
    }
    else
    {
        ownTimer.startTimer (periodMs);
    }
}

void QKServedTimer::stopTimer() noexcept
{
    periodMs = 0;
    ownTimer.stopTimer();
    if (service != nullptr)
    {
        service->remove (*this);
        service = nullptr;
    }
}
