#pragma once

#include "QKWindow.h"
#include "QKVKeyLayout.h"

// An on-screen keyboard of 800 by 240 with one-shot Shift, Ctrl and Alt and a Caps lock.
// Every key press goes to onKeyPress with the editor the keyboard serves; the keyboard
// never types itself.
class QKVKey : public QKComponent
{
public:
    explicit QKVKey (TextEditor* target);

    // With a layout of the caller's (the stored one has no Ctrl key).
    QKVKey (TextEditor* target, std::unique_ptr<QKVKeyLayout> layout);

    void resizeButtons();
    void showButtonsText();
    void sendKeyEvent (QKVKeyCnf* key);

    // 0 plain, 1 shifted, 2 Alt, 3 Shift and Alt.
    int characterIndex() const noexcept { return (altOn ? 2 : 0) + ((shiftOn || capsOn) ? 1 : 0); }

    void paint (Graphics& g) override;
    void resized() override {}

    std::function<void (TextEditor*, const KeyPress&)> onKeyPress;
    std::unique_ptr<QKVKeyLayout> layout;
    bool shiftOn = false;
    bool ctrlOn = false;
    bool altOn = false;
    bool capsOn = false;
    TextEditor* targetEditor = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QKVKey)
};
