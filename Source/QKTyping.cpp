#include "QKTyping.h"

bool qkIsBeingTyped (const Label& label)
{
    return label.isBeingEdited();
}

namespace
{
    // JUCE hands every text the user enters or deletes to the editor's input filter, at once;
    // its change callback comes later, by a posted message, after a refresh may have run.
    struct TypingState : TextEditor::InputFilter
    {
        String filterNewText (TextEditor&, const String& newInput) override
        {
            open = true;
            return newInput;
        }

        bool open = false;
        String latest;       // the last refresh, shown or held
    };

    TypingState* typingState (const TextEditor& editor)
    {
        return dynamic_cast<TypingState*> (editor.getInputFilter());
    }
}

void qkTrackTyping (TextEditor& editor)
{
    auto* state = new TypingState();
    state->latest = editor.getText();
    editor.setInputFilter (state, true);
}

bool qkIsBeingTyped (const TextEditor& editor)
{
    auto* state = typingState (editor);
    jassert (state != nullptr);
    // A change that bypasses the filter (an undo) still differs from what the refresh showed.
    return state != nullptr && ! editor.isReadOnly() && (state->open || editor.getText() != state->latest);
}

void qkCommitTyping (TextEditor& editor)
{
    if (auto* state = typingState (editor))
    {
        state->open = false;
        state->latest = editor.getText();
    }
}

void qkAbandonTyping (TextEditor& editor)
{
    if (auto* state = typingState (editor))
    {
        state->open = false;
        editor.setText (state->latest, false);
    }
}

bool qkIsBeingTyped (const Slider& slider)
{
    // The value box is a label child of the slider, made by the look-and-feel.
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<const Label*> (child); box != nullptr && box->isBeingEdited())
            return true;
    return false;
}

void qkRefreshText (TextEditor& editor, const String& text)
{
    const bool typed = qkIsBeingTyped (editor);
    if (auto* state = typingState (editor))
        state->latest = text;
    if (! typed)
        editor.setText (text, false);
}

void qkRefreshValue (Slider& slider, double value, NotificationType notification)
{
    if (! qkIsBeingTyped (slider))
        slider.setValue (value, notification);
}
