#pragma once

#include <JuceHeader.h>

// Refreshes show the device's state, but never replace or close what the user is typing:
// each field is left alone while it is being typed in, and the next refresh after the
// user has finished shows the state again.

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
// Shows the value, unless the slider's value box is being typed in.
void qkRefreshValue (Slider& slider, double value, NotificationType notification = dontSendNotification);
