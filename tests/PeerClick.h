#pragma once

#include <JuceHeader.h>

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
}
