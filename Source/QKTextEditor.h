#pragma once

#include <JuceHeader.h>
#include <functional>

// A text editor that only tells its owner when it gains the focus; clicks neither move
// the caret nor select (the on-screen keyboard does the typing).
class QKTextEditor : public TextEditor
{
public:
    explicit QKTextEditor (const String& name);

    void focusGained (FocusChangeType cause) override;
    void mouseDown (const MouseEvent& e) override;

    std::function<void()> onFocusGained;
};
