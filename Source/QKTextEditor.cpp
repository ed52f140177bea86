/*
 * Passes focus gains to the callback and swallows mouse presses, so clicks change nothing.
 */
#include "QKTextEditor.h"

QKTextEditor::QKTextEditor (const String& name)
    : TextEditor (name, 0)
{
}

void QKTextEditor::focusGained (FocusChangeType)
{
    if (onFocusGained)
        onFocusGained();
}

void QKTextEditor::mouseDown (const MouseEvent&)
{
}
