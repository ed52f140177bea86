#pragma once

#include <JuceHeader.h>

// Refreshes show the device's state, but never replace or close what the user is typing:
// each field is left alone while it is being typed in, and the next refresh after the
// user has finished shows the state again.

// A label with its editor open.
bool qkIsBeingTyped (const Label& label);
// An editable text editor that holds the keyboard focus.
bool qkIsBeingTyped (const TextEditor& editor);
// A slider whose value box has its editor open.
bool qkIsBeingTyped (const Slider& slider);

// Shows the text without notification, unless the field is being typed in.
void qkRefreshText (TextEditor& editor, const String& text);
// Shows the value, unless the slider's value box is being typed in.
void qkRefreshValue (Slider& slider, double value, NotificationType notification = dontSendNotification);
