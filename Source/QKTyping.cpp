#include "QKTyping.h"

bool qkIsBeingTyped (const Label& label)
{
    return label.isBeingEdited();
}

bool qkIsBeingTyped (const TextEditor& editor)
{
    return ! editor.isReadOnly() && editor.hasKeyboardFocus (true);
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
    if (! qkIsBeingTyped (editor))
        editor.setText (text, false);
}

void qkRefreshValue (Slider& slider, double value, NotificationType notification)
{
    if (! qkIsBeingTyped (slider))
        slider.setValue (value, notification);
}
