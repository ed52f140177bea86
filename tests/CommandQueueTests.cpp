/*
 * Tests for QKFunctionHandler's command queue, where each addFunctionFromString call queues one
 * command made of comma-separated steps, and a step may take a parameter after a colon. Each test
 * drives functionQueuePoll with explicit times and checks which steps reach the executor and what
 * stays queued. Recorder installs an executor that logs every call and returns a result code: 0
 * keeps the step waiting, 1 completes it, and 2 empties the queue. The tests also cover
 * DELETE_SYNC, inserting a command at the front, the 800 ms waiting flag across a counter wrap,
 * and logging of unknown text.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKFunctionHandler.h"
#include "TestSupport.h"

namespace
{
    // Records every executor call; a step completes unless the test holds it back.
    struct Recorder
    {
        // The snapshot is taken when the executor is called, so started shows the flag's value at
        // that moment; firstParam is 0.0 when the step has no parameters.
        struct Call { QKFunctionType step; uint32 now; void* context; int paramCount; double firstParam; bool started; };
        std::vector<Call> calls;
        // When decide is empty, every step returns 1 and completes, so each poll moves the queue
        // on by one step.
        std::function<int (QKFunctionType, QKFunction*, uint32)> decide;

        void install (QKFunctionHandler& q)
        {
            // The lambda captures this, so the Recorder must outlive every poll of q; the waiting
            // flag and the uint32 pointer are ignored here.
            q.executor = [this] (QKFunctionType step, QKFunction* f, uint32 now, bool*, uint32*, void* ctx)
            {
                calls.push_back ({ step, now, ctx, f->parameters.size(),
                                   f->parameters.isEmpty() ? 0.0 : (double) f->parameters[0]->value, f->started });
                return decide ? decide (step, f, now) : 1;
            };
        }

        // Steps are converted to int so the tests can compare them against plain integer lists.
        std::vector<int> steps() const
        {
            std::vector<int> s;
            for (auto& c : calls)
                s.push_back ((int) c.step);
            return s;
        }
    };
}

TEST (CommandQueue, OneStepPerPollInQueueOrder)
{
    QKFunctionHandler q;
    Recorder r;
    r.install (q);
    q.addFunctionFromString ("FIND_RDM_INTFCS,FIND_RDM_INTFCS_W,WAIT_TO");
    q.addFunctionFromString ("RDM_INTFCS_TABLE_REFRESH,QUIT");

    for (uint32 tick = 1; tick <= 5; ++tick)
    {
        // The times run 5, 10 … 25, one poll each for the five steps in the two commands.
        q.functionQueuePoll (tick * 5, nullptr);
        EXPECT_EQ (r.calls.size(), (size_t) tick);
    }
    EXPECT_EQ (r.steps(), (std::vector<int> { 4, 5, 49, 6, 50 }));
    EXPECT_EQ (q.queue.size(), 0);

    // With the queue empty, a sixth poll calls nothing.
    q.functionQueuePoll (30, nullptr);
    EXPECT_EQ (r.calls.size(), 5u);
}

TEST (CommandQueue, AStepThatDoesNotCompleteHoldsBackOnlyItsQueue)
{
    QKFunctionHandler a, b;
    Recorder ra, rb;
    ra.install (a);
    rb.install (b);
    // WAIT_TO returns 0 until now reaches 100, so every poll of a from 0 to 95 hits WAIT_TO again,
    // 20 calls in all.
    ra.decide = [] (QKFunctionType step, QKFunction*, uint32 now) { return step == WAIT_TO && now < 100 ? 0 : 1; };

    a.addFunctionFromString ("WAIT_TO");
    a.addFunctionFromString ("QUIT");
    b.addFunctionFromString ("NONE,NONE,NONE");

    int context = 0;
    for (uint32 now = 0; now < 100; now += 5)
    {
        a.functionQueuePoll (now, nullptr);
        // b gets a context pointer and a gets nullptr, which shows the context is passed through
        // per call.
        b.functionQueuePoll (now, &context);
    }
    EXPECT_EQ (ra.steps(), std::vector<int> (20, 49)) << "QUIT waits behind WAIT_TO";
    EXPECT_EQ (rb.steps(), (std::vector<int> { 0, 0, 0 }));
    EXPECT_EQ (rb.calls.front().context, &context);
    EXPECT_EQ (ra.calls.front().context, nullptr);

    // At 100 WAIT_TO completes, and the poll at 105 runs QUIT.
    a.functionQueuePoll (100, nullptr);
    a.functionQueuePoll (105, nullptr);
    EXPECT_EQ (ra.steps().back(), 50);
    EXPECT_TRUE (a.queue.isEmpty());
}

TEST (CommandQueue, WithoutExecutorDropsOneStepPerPoll)
{
    QKFunctionHandler q;
    q.addFunctionFromString ("NONE,WAIT_TO,QUIT");
    // With no executor the first poll drops NONE, so the only command left now starts at WAIT_TO;
    // the next two polls drop WAIT_TO and then QUIT.
    q.functionQueuePoll (0, nullptr);
    ASSERT_EQ (q.queue.size(), 1);
    EXPECT_EQ (q.queue[0]->getFunction(), WAIT_TO);
    q.functionQueuePoll (5, nullptr);
    q.functionQueuePoll (10, nullptr);
    EXPECT_TRUE (q.queue.isEmpty());
}

TEST (CommandQueue, FrontInsertionInterruptsAndTheFirstCommandResumes)
{
    QKFunctionHandler q;
    Recorder r;
    r.install (q);
    q.addFunctionFromString ("FIND_RDM_INTFCS,FIND_RDM_INTFCS_W,WAIT_TO:7");
    q.functionQueuePoll (0, nullptr);
    // The flag is set by hand so the test can check that it survives the interruption.
    q.queue[0]->started = true;

    // Inserting at index 0 makes the next polls run the new command before the old one.
    q.queue.insert (0, QKFunction::fromString ("SELECT_RDM_INTFCE,RDM_INTFCS_TABLE_REFRESH:2"));
    for (uint32 now = 5; now <= 25; now += 5)
        q.functionQueuePoll (now, nullptr);

    // The first poll ran the original first step, the next two run the inserted command's two
    // steps, and then the original resumes with its remaining two steps.
    EXPECT_EQ (r.steps(), (std::vector<int> { 4, 2, 6, 5, 49 }));
    // The interrupted command kept its parameters and flag.
    EXPECT_EQ (r.calls[3].paramCount, 1);
    // The 7 comes from the ":7" suffix on WAIT_TO.
    EXPECT_DOUBLE_EQ (r.calls[3].firstParam, 7.0);
    EXPECT_TRUE (r.calls[4].started);
    // ":2" attaches to the inserted command's second step.
    EXPECT_DOUBLE_EQ (r.calls[1].firstParam, 2.0);
}

TEST (CommandQueue, DeleteSyncOfANonSyncCommandRemovesLaterSyncCommands)
{
    QKFunctionHandler q;
    Recorder r;
    r.install (q);
    // Every step returns 0, so no step completes on its own.
    r.decide = [] (QKFunctionType, QKFunction*, uint32) { return 0; };

    q.addFunction (DELETE_SYNC);          // not sync
    q.addFunctionFromString ("WAIT_TO");  // sync: removed
    q.addFunction (IDENTIFY_ON);          // not sync: kept and run
    q.addFunctionFromString ("QUIT");     // sync: removed

    q.functionQueuePoll (0, nullptr);
    EXPECT_EQ (r.steps(), (std::vector<int> { 39 })) << "DELETE_SYNC itself never reaches the executor";
    EXPECT_TRUE (q.queue.isEmpty());

    // A sync command's DELETE_SYNC is an ordinary step.
    r.calls.clear();
    r.decide = nullptr;
    q.addFunctionFromString ("DELETE_SYNC");
    q.addFunctionFromString ("QUIT");
    // Once this DELETE_SYNC step completes, the separately queued QUIT command remains.
    q.functionQueuePoll (5, nullptr);
    EXPECT_EQ (r.steps(), (std::vector<int> { 1 }));
    EXPECT_EQ (q.queue.size(), 1);
}

TEST (CommandQueue, ResultTwoEmptiesTheQueueAndOtherResultsMovePast)
{
    QKFunctionHandler q;
    Recorder r;
    r.install (q);
    // QUIT returns 2, NONE returns the unrecognised value 7, and every other step returns 1.
    r.decide = [] (QKFunctionType step, QKFunction*, uint32) { return step == QUIT ? 2 : (step == NONE ? 7 : 1); };

    q.addFunctionFromString ("NONE");
    q.addFunctionFromString ("WAIT_TO");
    q.functionQueuePoll (0, nullptr);
    EXPECT_EQ (r.steps(), (std::vector<int> { 0 })) << "an odd result ends the poll like a completed step";
    EXPECT_EQ (q.queue.size(), 2);

    q.addFunctionFromString ("QUIT");
    // Moving QUIT to the front makes the next poll run it, and its result 2 then clears NONE and
    // WAIT_TO along with it.
    q.queue.move (2, 0);
    q.functionQueuePoll (5, nullptr);
    EXPECT_TRUE (q.queue.isEmpty());
}

TEST (CommandQueue, WaitFlagDropsOnlyAfter800msAcrossACounterWrap)
{
    // The second start value makes t + 400 and t + 800 wrap past the 32-bit limit.
    for (uint32 t : { 1000u, 0xffffff00u })
    {
        SCOPED_TRACE (t);
        QKFunctionHandler q;
        bool raise = true;
        // The executor raises waiting only on the first call and always returns 0, so WAIT_TO
        // stays at the front.
        q.executor = [&raise] (QKFunctionType, QKFunction*, uint32, bool* waiting, uint32*, void*)
        {
            if (raise)
                *waiting = true;
            raise = false;
            return 0;
        };
        q.addFunctionFromString ("WAIT_TO");

        q.functionQueuePoll (t, nullptr);
        EXPECT_TRUE (q.waiting);
        q.functionQueuePoll (t + 400, nullptr);
        q.functionQueuePoll (t + 800, nullptr);
        // At exactly 800 ms the flag is still up; it drops only at 801.
        EXPECT_TRUE (q.waiting);
        q.functionQueuePoll (t + 801, nullptr);
        EXPECT_FALSE (q.waiting);
    }
}

TEST (CommandQueue, WaitFlagLeftByTheLastStepDropsAfter800msWithTheQueueEmpty)
{
    QKFunctionHandler q;
    std::vector<bool> seen;
    q.executor = [&seen] (QKFunctionType step, QKFunction*, uint32, bool* waiting, uint32*, void*)
    {
        // Each entry records the flag as the step saw it on entry.
        seen.push_back (*waiting);
        if (step == WAIT_TO)
            *waiting = true; // and done: the queue is empty with the flag up
        return 1;
    };
    q.addFunctionFromString ("WAIT_TO");

    q.functionQueuePoll (1000, nullptr);
    ASSERT_TRUE (q.queue.isEmpty());
    EXPECT_TRUE (q.waiting);
    q.functionQueuePoll (1800, nullptr);
    EXPECT_TRUE (q.waiting);
    q.functionQueuePoll (1801, nullptr);
    EXPECT_FALSE (q.waiting);

    // The next step finds the flag down.
    q.addFunctionFromString ("RDM_INTFCS_TABLE_REFRESH");
    q.functionQueuePoll (1806, nullptr);
    // Both steps found the flag down: the first before it was raised, the second after it dropped
    // at 1801.
    EXPECT_EQ (seen, (std::vector<bool> { false, false }));
}

TEST (CommandQueue, UnknownTextIsLoggedAndQueuesNothing)
{
    // The capture collects log output for the test, so the unparsed text can be looked for
    // afterwards.
    qktest::LogCapture log;
    QKFunctionHandler q;
    q.addFunctionFromString ("NO_SUCH_STEP:1");
    EXPECT_TRUE (q.queue.isEmpty());
    EXPECT_TRUE (log.contains ("NO_SUCH_STEP:1"));
}

TEST (CommandQueue, AStepThatEmptiesItsOwnQueueEndsThePollSafely)
{
    QKFunctionHandler q;
    q.executor = [&q] (QKFunctionType, QKFunction*, uint32, bool*, uint32*, void*)
    {
        // The executor clears the queue from inside the poll, so the poll must not use the removed
        // command after the call returns.
        q.queue.clear();
        return 1;
    };
    q.addFunctionFromString ("WAIT_TO,QUIT");
    q.addFunctionFromString ("QUIT");
    q.functionQueuePoll (0, nullptr);
    EXPECT_TRUE (q.queue.isEmpty());
}
