#pragma once

#include <JuceHeader.h>
#include <functional>

// Refreshes show the device's state, but never replace or close what the user is typing:
// while a field is being typed in, it keeps the latest refresh and shows it as soon as the
// edit ends without a commit; a commit is compared with that latest value.

// A label with its editor open.
bool qkIsBeingTyped (const Label& label);

// A text editor's edit runs from the user's first change of its text until the page commits
// it or the edit is abandoned. Keyboard focus plays no part: JUCE takes it away whenever the
// window goes to the background, and the typing must outlive that.

// Lets the functions below follow the editor's edits; call once, before any refresh.
void qkTrackTyping (TextEditor& editor);
// An editor whose edit is open.
bool qkIsBeingTyped (const TextEditor& editor);
// What was typed has been sent: the next refresh shows the device's state again.
void qkCommitTyping (TextEditor& editor);
// Ends an open edit without sending it, showing the latest refresh.
void qkAbandonTyping (TextEditor& editor);
// A slider whose value box has its editor open.
bool qkIsBeingTyped (const Slider& slider);

// Shows the text without notification; while the editor's edit is open, keeps it to show
// when the edit is abandoned.
void qkRefreshText (TextEditor& editor, const String& text);
// Shows the value; while the slider's value box is being typed in, the box keeps it for the
// end of the edit (the box must be a QKTypedLabel: give the slider a QKValueBoxLookAndFeel).
void qkRefreshValue (Slider& slider, double value, NotificationType notification = dontSendNotification);

// A label that keeps the latest refresh while its editor is open. The refresh is shown when
// the edit ends, before the typed text is compared with the label's: a commit is judged
// against what the device holds now, and one that matches it changes nothing. An edit in
// which nothing was typed commits nothing, however it ends: it ends as Escape does.
class QKTypedLabel : public Label
{
public:
    using Label::Label;

    // Shows the refresh now, or keeps it (replacing an older one) while the editor is open.
    void refresh (std::function<void()> show);

protected:
    TextEditor* createEditorComponent() override;
    void editorAboutToBeHidden (TextEditor* editor) override;
    void textEditorTextChanged (TextEditor& editor) override;
    void textEditorReturnKeyPressed (TextEditor& editor) override;

    // Keeps a refresh for the end of the edit, replacing an older one; also while the editor
    // is being hidden, before the commit is compared.
    void hold (std::function<void()> show) { held = std::move (show); }

private:
    // Whether the user has changed the editor's text since it opened.
    bool noteTyping (const TextEditor& editor);

    std::function<void()> held;
    bool typed = false;
};

// Makes each slider's value box a QKTypedLabel, with the look JUCE gives it.
class QKValueBoxLookAndFeel : public LookAndFeel_V4
{
public:
    Label* createSliderTextBox (Slider& slider) override;
};
