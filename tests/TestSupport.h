#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKLog.h"
#include "UXAppDB.h"

#include <functional>

namespace qktest
{
    // Runs the message loop for a while, so that async clicks, notifications and timers happen.
    void pumpMessages (int milliseconds);

    // Pumps until the condition holds or the time runs out; returns the condition.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

    // Pumps until every message posted before the call (clicks, async notifications) has
    // been handled: the mark that the program had its chance to react. False on time-out.
    bool handlePostedMessages (int timeoutMs = 30000);

    // Lets the main component's 5 ms tick run at least `ticks` times: as many one-step commands
    // on the main queue, each completed on a tick of its own. False on time-out.
    bool runTicks (int ticks, int timeoutMs = 30000);

    // Moves this process into a network namespace of its own (loopback only, up), so that
    // tests that run side by side never see each other's links, ports or broadcasts.
    // Fails the calling test when that is not possible; never falls back to a shared network.
    ::testing::AssertionResult enterPrivateNetwork();

    // An About-link opener that fails the test instead of opening a browser; the test
    // program puts it in place before any test runs.
    std::function<void (const URL&)> refuseLinks();

    // The value box of a slider: the label child its look-and-feel made; null when it has none.
    inline Label* valueBoxOf (Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* box = dynamic_cast<Label*> (child))
                return box;
        return nullptr;
    }

    // Runs a shell command (ip, tshark ...) and returns its exit code.
    int run (const String& command);

    // With QUARVEL_SCREENSHOT set (tools/screenshot.sh), repaints the window, lets it draw and
    // saves the screen there; true when nothing was asked or the screen was saved.
    bool saveScreenIfAsked (Component& window);

    // Collects every log line while it lives.
    class LogCapture
    {
    public:
        LogCapture();
        ~LogCapture();

        StringArray lines() const;
        bool contains (const String& line) const;
        int count (const String& line) const;

    private:
        mutable CriticalSection lock;
        StringArray captured;
    };

    class ScopedEnv;

    // A test in a network of its own with a fresh home folder. The database is made on
    // demand, after the test has built its links, so that its broadcast records see them.
    class PrivateNetworkTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;
        void makeDatabase() { db = std::make_unique<AppDB>(); }

        TemporaryFile home;
        std::unique_ptr<ScopedEnv> env;
        std::unique_ptr<AppDB> db;
    };

    // Sets an environment variable for the life of the object.
    class ScopedEnv
    {
    public:
        ScopedEnv (const char* name, const String& value);
        ~ScopedEnv();

    private:
        std::string name;
        bool hadOld = false;
        std::string oldValue;
    };

    // Keys typed one by one into an editor, as the keyboard delivers them.
    void typeKeys (TextEditor& editor, const char* keys);

    // How the user leaves a label's open editor. The label is modal while it edits: a click
    // anywhere outside it reaches it as an input attempt, which is how the click is given here,
    // so that no window and no keyboard focus on the shared screen is involved.
    enum class Leave { escape, returnKey, clickElsewhere };
    bool leaveEdit (TextEditor& editor, Leave leave);
}
