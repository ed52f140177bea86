#include "QKProgressWindow.h"

QKProgressWindow::QKProgressWindow (const String& windowTitle, const String& abortText)
    : ThreadWithProgressWindow (windowTitle, true, true, 10000, String(), nullptr),
      title (windowTitle),
      abortMessage (abortText)
{
    addListener (this);
}

QKProgressWindow::~QKProgressWindow()
{
    // The worker reads this class's fields: it must be gone before they are.
    signalThreadShouldExit();
    stopThread (10000);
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
