#pragma once

#include <JuceHeader.h>
#include <functional>

// Refreshes show the device's state, but never replace or close what the user is typing:
// each field is left alone while it is being typed in, and the next refresh after the
// user has finished shows the state again. A QKTypedLabel (a table cell, a slider's value
// box) keeps the latest refresh instead and shows it as the edit ends.

// A label with its editor open.
bool qkIsBeingTyped (const Label& label);
// An editable text editor that holds the keyboard focus.
bool qkIsBeingTyped (const TextEditor& editor);
// A slider whose value box has its editor open.
bool qkIsBeingTyped (const Slider& slider);

// Shows the text without notification, unless the field is being typed in.
void qkRefreshText (TextEditor& editor, const String& text);
// Shows the value; while the slider's value box is being typed in, the box keeps it for the
// end of the edit (the box must be a QKTypedLabel: give the slider a QKValueBoxLookAndFeel).
void qkRefreshValue (Slider& slider, double value, NotificationType notification = dontSendNotification);

// A label that keeps the latest refresh while its editor is open. The refresh is shown when
// the edit ends, before the typed text is compared with the label's: a commit is judged
// against what the device holds now, and one that matches it changes nothing.
class QKTypedLabel : public Label
{
public:
    using Label::Label;

    // Shows the refresh now, or keeps it (replacing an older one) while the editor is open.
    void refresh (std::function<void()> show);

protected:
    void editorAboutToBeHidden (TextEditor* editor) override;
    void textEditorReturnKeyPressed (TextEditor& editor) override;

private:
    std::function<void()> held;
};

// Makes each slider's value box a QKTypedLabel, with the look JUCE gives it.
class QKValueBoxLookAndFeel : public LookAndFeel_V4
{
public:
    Label* createSliderTextBox (Slider& slider) override;
};
