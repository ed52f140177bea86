#include "QKFunctionHandler.h"
#include "QKLog.h"
#include "QKTime.h"

int QKFunctionHandler::functionExecute (QKFunctionType step, QKFunction* f, uint32 now,
                                        bool* waitingFlag, uint32* lastDone, void* context)
{
    if (executor)
        return executor (step, f, now, waitingFlag, lastDone, context);
    return 1;
}

void QKFunctionHandler::addFunctionFromString (const String& text)
{
    qkLog (text);
    addFunction (QKFunction::fromString (text));
}

void QKFunctionHandler::addFunction (QKFunction* f)
{
    if (f != nullptr)
        queue.add (f);
}

QKFunction* QKFunctionHandler::addFunction (QKFunctionType step)
{
    return queue.add (new QKFunction (step, false));
}

int QKFunctionHandler::executeStep (QKFunctionType step, QKFunction* f, uint32 now, void* context)
{
    if (stepDone)
        return functionExecute (step, f, now, &waiting, &lastDoneMs, context);

    // A queue that never completed a step has waited for ever: half the counter back reads
    // as long elapsed at any counter value, where 0 would lie just ahead before the wrap.
    const uint32 longAgo = now - 0x80000000u;
    uint32 since = longAgo;
    const int result = functionExecute (step, f, now, &waiting, &since, context);
    if (since != longAgo)
    {
        lastDoneMs = since;
        stepDone = true;
    }
    return result;
}

void QKFunctionHandler::functionQueuePoll (uint32 now, void* context)
{
    // An empty queue with no wait running has nothing to do; the poll that finds a step
    // takes the wait's start afresh.
    if (queue.isEmpty() && ! waiting)
        return;

    if (! waiting)
        waitStartMs = now;
    else if (qkElapsedMs (now, waitStartMs) > 800)
        waiting = false;

    bool blocked = false;
    bool stop = false;
    int index = 0;

    while (index < queue.size() && ! stop)
    {
        auto* f = queue[index];
        const auto step = f->getFunction();
        int result = 0;

        if (f->sync)
        {
            if (! blocked)
            {
                result = executeStep (step, f, now, context);
                if (result == 0)
                    blocked = true;
                else
                    stop = true;
            }
        }
        else
        {
            if (step == DELETE_SYNC)
            {
                for (int i = queue.size(); --i > index;)
                    if (queue[i]->sync)
                        queue.remove (i);
            }
            else
            {
                executeStep (step, f, now, context);
            }
            result = 1;
        }

        // A step may have emptied or reordered its own queue; never touch a command it deleted.
        if (! queue.contains (f))
            return;

        if (result == 1)
        {
            if (f->functions.size() > 1)
                f->functions.remove (0);
            else
                queue.removeObject (f);
        }
        else if (result == 2)
        {
            queue.clear();
            return;
        }
        else
        {
            ++index;
        }
    }
}
