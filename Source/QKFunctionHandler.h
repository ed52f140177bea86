#pragma once

#include "QKFunction.h"

// A command queue. The queue decides which step runs when; the executor decides what a
// step does and whether it has completed (0 not yet, 1 done, 2 empty the queue).
class QKFunctionHandler
{
public:
    using Executor = std::function<int (QKFunctionType, QKFunction*, uint32, bool*, uint32*, void*)>;

    QKFunctionHandler() = default;
    virtual ~QKFunctionHandler() = default;

    virtual int functionExecute (QKFunctionType step, QKFunction* f, uint32 now,
                                 bool* waitingFlag, uint32* lastDone, void* context);

    // Logs the text, then appends what it parses to; a text with no known step queues nothing.
    void addFunctionFromString (const String& text);
    void addFunction (QKFunction* f);
    QKFunction* addFunction (QKFunctionType step);

    void functionQueuePoll (uint32 now, void* context);

    Executor executor;
    OwnedArray<QKFunction, CriticalSection> queue;
    bool waiting = false;
    uint32 waitStartMs = 0;
    uint32 lastDoneMs = 0;   // 0 until a step completes normally

private:
    // Runs one step with the time the executor measures waits from.
    int executeStep (QKFunctionType step, QKFunction* f, uint32 now, void* context);

    bool stepDone = false;
};
