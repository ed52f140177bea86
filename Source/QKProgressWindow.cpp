#include "QKProgressWindow.h"
#include "QKLog.h"

QKProgressWindow::QKProgressWindow (const String& windowTitle, const String& abortText)
    // No time-out on cancel: JUCE kills a worker that outlives it. The worker ends
    // within one 100 ms wait of the request, which also ends that wait at once.
    : ThreadWithProgressWindow (windowTitle, true, true, -1, String(), nullptr),
      title (windowTitle),
      abortMessage (abortText)
{
    addListener (this);
}

QKProgressWindow::~QKProgressWindow()
{
    // The worker reads this class's fields: it must be gone before they are. It is
    // waited for, never killed.
    signalThreadShouldExit();
    if (! waitForThreadToExit (1000))
    {
        qkLog ("Progress window thread still running 1000 ms after the stop request");
        waitForThreadToExit (-1);
    }
    removeListener (this);
}

void QKProgressWindow::setProgressSt (float newProgress, const String& newStatus)
{
    const ScopedLock sl (lock);
    progress = newProgress;
    status = newStatus;
}

bool QKProgressWindow::closeWindow (int waitMs)
{
    signalThreadShouldExit();
    return waitForThreadToExit (waitMs);
}

void QKProgressWindow::run()
{
    while (! threadShouldExit())
    {
        float p;
        String s;
        {
            const ScopedLock sl (lock);
            p = progress;
            s = status;
        }
        setProgress ((double) p);
        setStatusMessage (s);
        wait (100);
    }
}

void QKProgressWindow::threadComplete (bool userPressedCancel)
{
    if (userPressedCancel)
        AlertWindow::showMessageBoxAsync (MessageBoxIconType::WarningIcon, title, abortMessage);
}
