#pragma once

#include <JuceHeader.h>
#include <functional>

// The one way a page talks to the user outside its own controls: tell, ask, choose a
// file. The program answers with JUCE's asynchronous boxes and choosers, so nothing
// blocks inside the 5 ms tick; tests put a scripted one in its place.
// Every callback runs later on the message thread; a page must check that it still
// exists (a SafePointer) and re-read any state it relies on.
class QKDialogs
{
public:
    virtual ~QKDialogs() = default;

    // A box with one OK button; done (may be empty) runs once it is closed.
    virtual void tell (MessageBoxIconType icon, const String& title, const String& text,
                       std::function<void()> done = {}) = 0;

    // A box with OK and Cancel; answer gets true for OK.
    virtual void askOkCancel (MessageBoxIconType icon, const String& title, const String& text,
                              std::function<void (bool)> answer) = 0;

    // The same box with its own two captions (first: true); a seam without them asks with OK and Cancel.
    virtual void askChoice (MessageBoxIconType icon, const String& title, const String& text,
                            const String& firstButton, const String& secondButton,
                            std::function<void (bool)> answer)
    {
        juce::ignoreUnused (firstButton, secondButton);
        askOkCancel (icon, title, text, std::move (answer));
    }

    // A chooser for an existing file; chosen gets File() when the user cancels.
    virtual void chooseFileToOpen (const String& title, const File& startFolder, const String& patterns,
                                   std::function<void (const File&)> chosen) = 0;

    // A chooser for a file to write; chosen gets File() when the user cancels.
    virtual void chooseFileToSave (const String& title, const File& startFile, const String& patterns,
                                   std::function<void (const File&)> chosen) = 0;

    // The current seam; JUCE's boxes unless a test has put another in place.
    static QKDialogs& get();

    // Puts a replacement in place (not owned); nullptr restores JUCE's boxes.
    static void set (QKDialogs* replacement);
};

// Puts a replacement seam in place for the life of the object.
class QKScopedDialogs
{
public:
    explicit QKScopedDialogs (QKDialogs& replacement) { QKDialogs::set (&replacement); }
    ~QKScopedDialogs() { QKDialogs::set (nullptr); }
};
