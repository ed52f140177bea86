/*
 * Starts and stops the application: the database comes first and the main window after it, and
 * shutdown takes them down in reverse.
 */
#include "QuarvelApplication.h"
#include "MainComponent.h"
#include "UXAppDB.h"

void QuarvelApplication::initialise (const String&)
{
    appDB = new AppDB();
    mainWindow = std::make_unique<MainWindow> ("MerVane Quarvel Tool");
}

void QuarvelApplication::shutdown()
{
    // The window goes first, while the database still exists.
    mainWindow.reset();
    delete appDB;
    appDB = nullptr;
}

void QuarvelApplication::systemRequestedQuit()
{
    // A quit request is never refused or delayed.
    quit();
}

QuarvelApplication::MainWindow::MainWindow (const String& name)
    : DocumentWindow (name,
                      Desktop::getInstance().getDefaultLookAndFeel()
                          .findColour (ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons)
{
    // The window uses the native title bar, owns a MainComponent and keeps a corner resizer. It is
    // centred at the size it already has, which comes from the content.
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void QuarvelApplication::MainWindow::closeButtonPressed()
{
    // Pressing the close button quits the whole application rather than hiding the window.
    JUCEApplication::getInstance()->systemRequestedQuit();
}
