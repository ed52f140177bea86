/*
 * Declares the JUCE application object that owns the main window, whose close button ends the
 * application, and reports the application's name and version to JUCE.
 */
#pragma once

#include <JuceHeader.h>

class QuarvelApplication : public JUCEApplication
{
public:
    QuarvelApplication() = default;

    const String getApplicationName() override { return "Quarvel"; }
    const String getApplicationVersion() override { return "3.0.8"; }
    /* Several copies may run side by side, so nothing is done when another instance starts. */
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const String&) override {}
    void systemRequestedQuit() override;

    class MainWindow : public DocumentWindow
    {
    public:
        explicit MainWindow (const String& name);
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    /* The window stays owned by the application; this is null before initialise and after
       shutdown. */
    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
};
