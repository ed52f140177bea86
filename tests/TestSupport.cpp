/*
 * Shared helpers for the GUI and network tests. They drive the JUCE message loop until a
 * condition, a posted mark or a number of main-queue ticks is reached, isolate the process in its
 * own network namespace, and run shell commands. They also capture log lines, set environment
 * variables for a scope, and feed keys or leave actions to text editors. PrivateNetworkTest
 * combines the namespace, a temporary HOME and an optional AppDB, and tears them down in the
 * reverse order.
 */
#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sched.h>

namespace qktest
{
    std::function<void (const URL&)> refuseLinks()
    {
        return [] (const URL& u) { ADD_FAILURE() << "a test opened " << u.toString (false); };
    }

    void pumpMessages (int milliseconds)
    {
        MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        // The deadline may wrap past 2^32. The signed cast of the difference still gives the right
        // sign: with end 0xfffffffb and a counter of 5, the difference is 10, so the time is up.
        const auto end = Time::getMillisecondCounter() + (uint32) timeoutMs;
        while (! condition())
        {
            if ((int32) (Time::getMillisecondCounter() - end) >= 0)
                return condition();
            pumpMessages (5);
        }
        return true;
    }

    bool handlePostedMessages (int timeoutMs)
    {
        // The queue is first in, first out: a mark posted now runs after everything before it.
        auto reached = std::make_shared<std::atomic<bool>> (false);
        // The flag is shared, so a mark that runs after a time-out still writes to live memory.
        MessageManager::callAsync ([reached] { *reached = true; });
        return pumpUntil ([reached] { return reached->load(); }, timeoutMs);
    }

    bool runTicks (int ticks, int timeoutMs)
    {
        auto& q = *appDB->functionHandler;
        for (int i = 0; i < ticks; ++i)
            q.addFunction (new QKFunction (NONE, true));   // sync: one completes a poll
        // The queue is empty only once every added command has been taken and completed.
        return pumpUntil ([&q] { return q.queue.isEmpty(); }, timeoutMs);
    }

    ::testing::AssertionResult enterPrivateNetwork()
    {
        // Commands started later through run inherit the new namespace, which is why the loopback
        // command must come after this call.
        if (unshare (CLONE_NEWNET) != 0)
            return ::testing::AssertionFailure() << "cannot create a network namespace for this test (needs root)";
        if (run ("ip link set lo up") != 0)
            return ::testing::AssertionFailure() << "cannot bring up loopback in the test namespace";
        return ::testing::AssertionSuccess();
    }

    bool saveScreenIfAsked (Component& window)
    {
        const auto* out = std::getenv ("QUARVEL_SCREENSHOT");
        if (out == nullptr)
            return true;
        // The half-second pump lets the repaint reach the screen before the capture.
        window.repaint();
        pumpMessages (500);
        // The path is single-quoted for the shell.
        return run ("import -window root '" + String (out) + "'") == 0;
    }

    int run (const String& command)
    {
        const int status = std::system (command.toRawUTF8());
        // A command ended by a signal has no exit code and yields -1.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    LogCapture::LogCapture()
    {
        // The tap captures this object, so the destructor must clear it before the object goes
        // away. The lock guards lines that may arrive from other threads.
        qkSetLogTap ([this] (const String& line)
        {
            const ScopedLock sl (lock);
            captured.add (line);
        });
    }

    LogCapture::~LogCapture()
    {
        qkSetLogTap (nullptr);
    }

    StringArray LogCapture::lines() const
    {
        const ScopedLock sl (lock);
        // The copy is made under the lock, so callers never see a list that is half updated.
        return captured;
    }

    bool LogCapture::contains (const String& line) const
    {
        return count (line) > 0;
    }

    int LogCapture::count (const String& line) const
    {
        const ScopedLock sl (lock);
        int n = 0;
        for (auto& l : captured)
            if (l == line)
                ++n;
        return n;
    }

    void PrivateNetworkTest::SetUp()
    {
        ASSERT_TRUE (enterPrivateNetwork());
        // The temporary file's path is used as a directory that becomes HOME.
        home.getFile().createDirectory();
        env = std::make_unique<ScopedEnv> ("HOME", home.getFile().getFullPathName());
    }

    void PrivateNetworkTest::TearDown()
    {
        // The database is destroyed first, while HOME still names the folder it may use. The
        // folder is deleted last.
        db.reset();
        env.reset();
        home.getFile().deleteRecursively();
    }

    ScopedEnv::ScopedEnv (const char* variable, const String& value)
        : name (variable)
    {
        // The earlier value is kept so that the destructor can restore it. A variable that was
        // absent is removed again instead.
        if (const char* old = std::getenv (variable))
        {
            hadOld = true;
            oldValue = old;
        }
        setenv (variable, value.toRawUTF8(), 1);
    }

    ScopedEnv::~ScopedEnv()
    {
        if (hadOld)
            setenv (name.c_str(), oldValue.c_str(), 1);
        else
            unsetenv (name.c_str());
    }

    void typeKeys (TextEditor& editor, const char* keys)
    {
        // A null pointer types nothing. Each character goes in as both key code and text
        // character.
        for (auto* k = keys; k != nullptr && *k != 0; ++k)
            editor.keyPressed (KeyPress (*k, {}, (juce_wchar) *k));
    }

    bool leaveEdit (TextEditor& editor, Leave leave)
    {
        switch (leave)
        {
            case Leave::escape:    return editor.keyPressed (KeyPress (KeyPress::escapeKey));
            case Leave::returnKey: return editor.keyPressed (KeyPress (KeyPress::returnKey));
            case Leave::clickElsewhere:
            {
                auto* modal = Component::getCurrentlyModalComponent();
                // The editor is left alone, and false is returned, when nothing is modal or the
                // modal component does not contain the editor.
                if (modal == nullptr || ! modal->isParentOf (&editor))
                    return false;
                modal->inputAttemptWhenModal();
                return true;
            }
        }
        return false;
    }
}
