/*
 * JuceDialogs answers the seam with JUCE's asynchronous AlertWindow boxes and FileChooser. Each
 * request returns at once and hands the user's choice to the stored callback later. get returns a
 * replacement if one has been set, or else a single JUCE instance that is made on first use and
 * never deleted. set only swaps a pointer, and QKScopedDialogs uses it for the lifetime of a
 * scope.
 */
#include "QKDialogs.h"

namespace
{
    class JuceDialogs : public QKDialogs
    {
    public:
        void tell (MessageBoxIconType icon, const String& title, const String& text,
                   std::function<void()> done) override
        {
            auto options = MessageBoxOptions().withIconType (icon).withTitle (title)
                               .withMessage (text).withButton ("OK");
            // The button index is ignored, so done runs whenever the box closes. An empty done is
            // skipped.
            AlertWindow::showAsync (options, [done] (int) { if (done) done(); });
        }

        void askOkCancel (MessageBoxIconType icon, const String& title, const String& text,
                          std::function<void (bool)> answer) override
        {
            askChoice (icon, title, text, "OK", "Cancel", std::move (answer));
        }

        void askChoice (MessageBoxIconType icon, const String& title, const String& text,
                        const String& firstButton, const String& secondButton,
                        std::function<void (bool)> answer) override
        {
            auto options = MessageBoxOptions().withIconType (icon).withTitle (title)
                               .withMessage (text).withButton (firstButton).withButton (secondButton);
            // Only result 1, the first button, yields true. Any other result, including the second
            // button, yields false.
            AlertWindow::showAsync (options, [answer] (int result) { if (answer) answer (result == 1); });
        }

        void chooseFileToOpen (const String& title, const File& startFolder, const String& patterns,
                               std::function<void (const File&)> chosen) override
        {
            // The open mode lets the user pick only an existing file, as the header promises.
            launch (title, startFolder, patterns,
                    FileBrowserComponent::openMode | FileBrowserComponent::canSelectFiles, std::move (chosen));
        }

        void chooseFileToSave (const String& title, const File& startFile, const String& patterns,
                               std::function<void (const File&)> chosen) override
        {
            // warnAboutOverwriting makes the chooser ask for confirmation before it returns a file
            // that already exists.
            launch (title, startFile, patterns,
                    FileBrowserComponent::saveMode | FileBrowserComponent::canSelectFiles
                        | FileBrowserComponent::warnAboutOverwriting,
                    std::move (chosen));
        }

    private:
        void launch (const String& title, const File& start, const String& patterns, int flags,
                     std::function<void (const File&)> chosen)
        {
            // One chooser at a time; it must outlive its asynchronous run.
            chooser = std::make_unique<FileChooser> (title, start, patterns);
            // chosen is copied into the callback. When the user cancels, it receives File() from
            // getResult.
            chooser->launchAsync (flags, [chosen] (const FileChooser& fc)
            {
                if (chosen)
                    chosen (fc.getResult());
            });
        }

        // Keeps the latest chooser alive after launch returns; the next launch replaces it.
        std::unique_ptr<FileChooser> chooser;
    };

    // Not owned; QKScopedDialogs sets it and later resets it to nullptr.
    QKDialogs* replacementSeam = nullptr;
}

QKDialogs& QKDialogs::get()
{
    // Never destroyed: a chooser may still be open when static destructors run.
    static auto* juceDialogs = new JuceDialogs();
    // The replacement is checked on every call, so a seam set after the first call takes effect at
    // once.
    return replacementSeam != nullptr ? *replacementSeam : *juceDialogs;
}

void QKDialogs::set (QKDialogs* replacement)
{
    // The previous replacement is simply dropped and never deleted.
    replacementSeam = replacement;
}
