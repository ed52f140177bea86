#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "SimD2XXBus.h"
#include "TestSupport.h"
#include "UXAppDB.h"

// A complete core on a simulated USB bus: a private network, a fresh home folder, the
// application database, and the 5 ms pass driven with explicit times in step with the bus clock.
class TolvoBench
{
public:
    TolvoBench();
    ~TolvoBench();

    // Every bench needs its own network namespace; check this first in each test.
    ::testing::AssertionResult ready() const { return netOk; }

    // Lists the plugged devices as interfaces and opens them, as "Find" does.
    void findInterfaces();

    // Runs the pass `passes` times, 5 ms apart, moving the bus clock along.
    void tick (int passes = 1);
    // Runs passes until the condition holds or maxMs of simulated time have passed.
    bool tickUntil (const std::function<bool()>& condition, uint32 maxMs);

    QKTolvoRDMInterface* tolvoAt (int index) const;

    SimD2XXBus bus;
    uint32 now = 100000;

private:
    ::testing::AssertionResult netOk;
    TemporaryFile home;
    std::unique_ptr<qktest::ScopedEnv> homeEnv;
    std::unique_ptr<SimD2XXInstall> install;
    std::unique_ptr<AppDB> db;
};
