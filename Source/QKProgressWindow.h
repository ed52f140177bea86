#pragma once

#include <JuceHeader.h>

// The window of a running firmware job. The job runs on the message thread; the worker only
// copies the job's progress and status into the window, and its end tells the job that the
// user cancelled.
class QKProgressWindow : public ThreadWithProgressWindow,
                         private Thread::Listener
{
public:
    QKProgressWindow (const String& windowTitle, const String& abortText);
    ~QKProgressWindow() override;

    void setProgressSt (float newProgress, const String& newStatus);

    // Asks the worker to stop and waits up to the time given; true when it has ended.
    bool closeWindow (int waitMs = 200);

    void run() override;
    void threadComplete (bool userPressedCancel) override;

    const String title;
    const String abortMessage;

private:
    void exitSignalSent() override { notify(); } // a stop request ends the 100 ms wait at once

    float progress = 0.0f;
    String status;
    CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QKProgressWindow)
};
