#pragma once

#include <JuceHeader.h>
#include <optional>

namespace qktest
{
    // A left click at a point of a shown component, delivered through its window's peer
    // the way the windowing system's events arrive (hit test, mouse-down, mouse-up), and
    // independent of other windows on the same screen.
    inline bool clickThroughPeer (Component& target, Point<int> local)
    {
        auto* peer = target.getPeer();
        if (peer == nullptr)
            return false;

        // The click may delete the component it lands on, not the window.
        const Component::SafePointer<Component> window (&peer->getComponent());
        const auto at = window->getLocalPoint (&target, local).toFloat();
        const auto type = MouseInputSource::InputSourceType::mouse;
        const auto now = Time::currentTimeMillis();
        peer->handleMouseEvent (type, at, ModifierKeys().withFlags (ModifierKeys::leftButtonModifier),
                                MouseInputSource::defaultPressure, MouseInputSource::defaultOrientation, now);
        if (window != nullptr)
            peer->handleMouseEvent (type, at, ModifierKeys(), MouseInputSource::defaultPressure,
                                    MouseInputSource::defaultOrientation, now + 20);
        return true;
    }

    // A point of the component where none of its children is: a click there reaches only the
    // component itself (or, while a field is edited, ends the edit as a click elsewhere does).
    inline std::optional<Point<int>> pointWithNoChild (Component& c)
    {
        for (int y = c.getHeight() - 2; y > 0; y -= 5)
            for (int x = c.getWidth() - 2; x > 0; x -= 5)
                if (c.getComponentAt (x, y) == &c)
                    return Point<int> (x, y);
        return std::nullopt;
    }

    // Keys typed one by one into an editor, as the keyboard delivers them.
    inline void typeKeys (TextEditor& editor, const char* keys)
    {
        for (auto* k = keys; k != nullptr && *k != 0; ++k)
            editor.keyPressed (KeyPress (*k, {}, (juce_wchar) *k));
    }

    // How the user leaves a label's open editor; a click lands on a point of the page with no child.
    enum class Leave { escape, returnKey, clickElsewhere };

    inline bool leaveEdit (TextEditor& editor, Leave leave, Component& page)
    {
        switch (leave)
        {
            case Leave::escape:    return editor.keyPressed (KeyPress (KeyPress::escapeKey));
            case Leave::returnKey: return editor.keyPressed (KeyPress (KeyPress::returnKey));
            case Leave::clickElsewhere:
            {
                const auto at = pointWithNoChild (page);
                return at.has_value() && clickThroughPeer (page, *at);
            }
        }
        return false;
    }
}
