#include "QKTyping.h"

bool qkIsBeingTyped (const Label& label)
{
    return label.isBeingEdited();
}

namespace
{
    // JUCE hands every text the user enters or deletes to the editor's input filter, at once;
    // its change callback comes later, by a posted message, after a refresh may have run.
    // A key that deletes nothing (Backspace at the start, Delete at the end, Cut with nothing
    // selected) hands it an empty text with nothing selected: that changes nothing.
    bool changesText (const TextEditor& editor, const String& newInput)
    {
        return newInput.isNotEmpty() || ! editor.getHighlightedRegion().isEmpty();
    }

    struct TypingState : TextEditor::InputFilter
    {
        String filterNewText (TextEditor& editor, const String& newInput) override
        {
            open = open || changesText (editor, newInput);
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
    for (auto* child : slider.getChildren())
    {
        if (auto* box = dynamic_cast<QKTypedLabel*> (child))
        {
            // The box belongs to the slider, so the slider outlives what the box keeps.
            box->refresh ([&slider, value, notification] { slider.setValue (value, notification); });
            return;
        }
    }

    // A box that cannot keep the value: setting it now would close the box and drop what is typed.
    const bool typed = qkIsBeingTyped (slider);
    jassert (! typed);
    if (! typed)
        slider.setValue (value, notification);
}

//==============================================================================
TextEditor* QKTypedLabel::createEditorComponent()
{
    // Its edit is followed as a page's own field is, from the text it opens with.
    auto* editor = Label::createEditorComponent();
    editor->setText (getText(), false);
    qkTrackTyping (*editor);
    typed = false;
    return editor;
}

bool QKTypedLabel::noteTyping (const TextEditor& editor)
{
    // Kept once seen: a text typed and put back still came from the user.
    typed = typed || qkIsBeingTyped (editor);
    return typed;
}

void QKTypedLabel::refresh (std::function<void()> show)
{
    if (auto* editor = getCurrentTextEditor())
    {
        noteTyping (*editor);
        held = std::move (show);
    }
    else
    {
        show();
    }
}

void QKTypedLabel::editorAboutToBeHidden (TextEditor* editor)
{
    // The editor is already out of the label, so showing the refresh leaves it be; a commit
    // through hideEditor compares the typed text only after this.
    const bool userTyped = editor != nullptr && noteTyping (*editor);
    Component::SafePointer<QKTypedLabel> self (this);
    if (auto show = std::exchange (held, nullptr))
        show();
    if (self == nullptr)
        return;
    // Untouched, the editor still holds the text it opened with, which differs from a refresh
    // just shown: it must not be taken for an edit.
    if (! userTyped && editor != nullptr)
        editor->setText (getText(), false);
    Label::editorAboutToBeHidden (editor);
}

void QKTypedLabel::textEditorTextChanged (TextEditor& editor)
{
    noteTyping (editor);
    Label::textEditorTextChanged (editor);
}

void QKTypedLabel::textEditorReturnKeyPressed (TextEditor& editor)
{
    // Return, a click elsewhere and the loss of focus all commit here. JUCE compares the typed
    // text before it hides the editor; with a refresh kept, or nothing typed, commit through
    // hideEditor, which shows the refresh first and compares only what was typed.
    if (isBeingEdited() && (held != nullptr || ! noteTyping (editor)))
        hideEditor (false);
    else
        Label::textEditorReturnKeyPressed (editor);
}

//==============================================================================
namespace
{
    // What JUCE's own value box does besides being a label: the wheel is the slider's
    // business only over the slider, and the slider speaks for its value.
    class ValueBox : public QKTypedLabel
    {
    public:
        void mouseWheelMove (const MouseEvent&, const MouseWheelDetails&) override {}

    private:
        std::unique_ptr<AccessibilityHandler> createAccessibilityHandler() override
        {
            return createIgnoredAccessibilityHandler (*this);
        }
    };
}

Label* QKValueBoxLookAndFeel::createSliderTextBox (Slider& slider)
{
    // JUCE's own box gives the look: its justification and every colour it was given.
    std::unique_ptr<Label> look (LookAndFeel_V4::createSliderTextBox (slider));
    auto* box = new ValueBox();
    box->setJustificationType (look->getJustificationType());
    box->setKeyboardType (TextInputTarget::decimalKeyboard);
    for (auto id : { (int) Label::backgroundColourId, (int) Label::textColourId, (int) Label::outlineColourId,
                     (int) Label::backgroundWhenEditingColourId, (int) Label::textWhenEditingColourId,
                     (int) Label::outlineWhenEditingColourId,
                     (int) TextEditor::backgroundColourId, (int) TextEditor::textColourId,
                     (int) TextEditor::highlightColourId, (int) TextEditor::highlightedTextColourId,
                     (int) TextEditor::outlineColourId, (int) TextEditor::focusedOutlineColourId,
                     (int) TextEditor::shadowColourId })
        if (look->isColourSpecified (id))
            box->setColour (id, look->findColour (id));
    return box;
}
