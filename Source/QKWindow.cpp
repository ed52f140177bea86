/*
 * Shows one QKComponent either as a modal desktop window or as a child of a parent component that
 * slides in from an edge, with an optional shade over the parent whose click closes it. The
 * constructor places the content, using getFinalBoundsInChildMode and offParent in child mode or
 * desktopTopLeft in desktop mode. It then links the content back with setHostWindow and fires
 * onWindowShown. closeWindow undoes this and deletes content and shade, whether called from a
 * shade click or from the destructor. canAnimate guards the desktop window and the slides, so with
 * no display the content appears and goes at once.
 */
#include "QKWindow.h"

QKComponent::~QKComponent()
{
    onMouseDown = nullptr;
    onWindowShown = nullptr;
}

void QKComponent::mouseDown (const MouseEvent& e)
{
    if (onMouseDown)
    {
        // The handler may close the window that owns this component (the shade does):
        // run a copy, and touch nothing of this component once it is gone.
        const Component::SafePointer<Component> alive (this);
        // The handler is copied because calling it can delete this component, and the stored
        // std::function with it.
        const auto handler = onMouseDown;
        handler();

        // Once the component is gone, the base class must not see the event.
        if (alive == nullptr)
            return;
    }

    Component::mouseDown (e);
}

//==============================================================================
QKWindow::QKWindow (std::unique_ptr<QKComponent> c, const String& /*title*/, Component* p,
                    QKWindowMode m, QKWindowPosition pos, QKWindowAnimation anim,
                    bool withShade, bool grabFocus)
    : parent (p), mode (m), position (pos), animation (anim)
{
    if (withShade && parent != nullptr)
    {
        // The shade is made before the content is checked, so it exists even when no content was
        // given; the destructor removes it in that case.
        shade = std::make_unique<QKComponent>();
        shade->setBounds (parent->getLocalBounds());
        parent->addAndMakeVisible (shade.get());
        // The click closes only while content exists; closeWindow deletes the shade from inside
        // this handler, which is why QKComponent::mouseDown runs a copy of it.
        shade->onMouseDown = [this]
        {
            if (content != nullptr)
                closeWindow();
        };
    }

    content = std::move (c);
    if (content == nullptr)
        return;

    if (mode == wmDesktop)
    {
        content->setVisible (true);

        // Without a display there is no desktop to put a window on.
        if (canAnimate())
        {
            content->addToDesktop (ComponentPeer::windowHasDropShadow, nullptr);
            // The last argument is false: the window, not the modal manager, owns and deletes the
            // content.
            content->enterModalState (true, nullptr, false);

            const auto parentScreen = parent != nullptr ? parent->getScreenBounds() : Rectangle<int>();
            const auto* display = Desktop::getInstance().getDisplays().getPrimaryDisplay();
            content->setTopLeftPosition (desktopTopLeft (position, parentScreen, content->getBounds(),
                                                         display != nullptr ? display->userArea : Rectangle<int>()));
        }
    }
    else if (parent != nullptr)
    {
        const auto finalBounds = getFinalBoundsInChildMode (parent->getBounds());
        // The content starts just outside the parent on the animation's side, or at its final
        // bounds when there is no animation.
        const auto start = offParent (finalBounds);
        content->setBounds (start);
        parent->addAndMakeVisible (content.get());

        // Without a display the content jumps straight to its place.
        if (start != finalBounds)
        {
            if (canAnimate())
                Desktop::getInstance().getAnimator().animateComponent (content.get(), finalBounds, 1.0f, slideMs,
                                                                       false, 0.0, 0.0);
            else
                content->setBounds (finalBounds);
        }
    }

    content->setHostWindow (this);

    // Only a content on the screen can take the focus.
    if (grabFocus && (content->isShowing() || content->isOnDesktop()))
        content->grabKeyboardFocus();

    if (content != nullptr && content->onWindowShown)
        content->onWindowShown();
}

QKWindow::~QKWindow()
{
    // closeWindow empties content and shade when content exists. When there was no content it
    // returns early, and the shade reset below deletes the shade still left over from the
    // constructor.
    closeWindow();
    content.reset();
    shade.reset();
}

// Moves b just past the parent's edge on the animation's side: a 200-wide box from the left gets x
// -200, and from the right x equals the parent's width.
Rectangle<int> QKWindow::offParent (Rectangle<int> b) const
{
    const int pw = parent != nullptr ? parent->getWidth() : 0;
    const int ph = parent != nullptr ? parent->getHeight() : 0;

    switch (animation)
    {
        case waFromLeft:   return b.withX (-b.getWidth());
        case waFromRight:  return b.withX (pw);
        case waFromTop:    return b.withY (-b.getHeight());
        case waFromBottom: return b.withY (ph);
        case waNone:
        default:           return b;
    }
}

void QKWindow::closeWindow()
{
    if (content == nullptr)
        return;

    // Fields are emptied before anything is deleted, so a handler that runs during the
    // deletion finds the window already closed.
    auto closing = std::move (content);
    auto closingShade = std::move (shade);
    closing->setHostWindow (nullptr);

    if (mode == wmDesktop)
    {
        // The content was made modal only when a display existed; when it is the topmost modal it
        // leaves that state, otherwise it is just hidden.
        if (ModalComponentManager::getInstance()->getModalComponent (0) == closing.get())
            closing->exitModalState (0);
        else
            closing->setVisible (false);
    }
    else
    {
        auto& animator = Desktop::getInstance().getAnimator();
        const auto target = offParent (closing->getBounds());
        const bool slides = animation >= waFromLeft && animation <= waFromBottom;

        // A slide needs a sliding animation, a parent that still exists, content that is still its
        // child, and a display.
        if (slides && parent != nullptr && closing->getParentComponent() == parent && canAnimate())
        {
            // The snapshot goes on sliding after the content is deleted below.
            animator.animateComponent (closing.get(), target, 1.0f, slideMs, true, 0.0, 0.0);
        }
        else
        {
            // Without a slide, any running slide-in is stopped where it is before the content is
            // hidden and deleted.
            animator.cancelAnimation (closing.get(), false);
            closing->setVisible (false);
        }
    }

    closing.reset();
    closingShade.reset();
}

bool QKWindow::isVisible() const
{
    return content != nullptr && content->isVisible();
}

void QKWindow::tableRefresh()
{
    if (content != nullptr)
        content->tableRefresh();
}

void QKWindow::resized()
{
    // Re-lays the content against the parent's current size at once, without animation.
    if (content != nullptr && parent != nullptr)
        content->setBounds (getFinalBoundsInChildMode (parent->getBounds()));
}

Rectangle<int> QKWindow::getFinalBoundsInChildMode (Rectangle<int> r) const
{
    if (content == nullptr)
        return r;

    auto b = content->getBounds();

    // fillMode first stretches the content to the parent's width, height or both.
    switch (content->fillMode)
    {
        case 1: b.setWidth (r.getWidth()); break;
        case 2: b.setHeight (r.getHeight()); break;
        case 3: b.setSize (r.getWidth(), r.getHeight()); break;
        default: break;
    }

    if (mode == wmChild)
    {
        // Positions are in the parent's own coordinates, so only r's size matters. For an 800x600
        // parent and a 200x100 content, cx is 300 and wpUpper gives (300, 125).
        const int cx = (r.getWidth() - b.getWidth()) / 2;

        switch (position)
        {
            // wpRight and wpTop set only x; the content keeps its current y.
            case wpRight:  b.setX (r.getWidth() - b.getWidth()); break;
            case wpTop:    b.setX (cx); break;
            case wpUpper:  b.setPosition (cx, (r.getHeight() - b.getHeight()) / 4); break;
            case wpBottom: b.setPosition (cx, r.getHeight() - b.getHeight()); break;
            case wpCentre:
            default:       b.setPosition (cx, (r.getHeight() - b.getHeight()) / 2); break;
        }
    }

    return b;
}

Point<int> QKWindow::desktopTopLeft (int pos, Rectangle<int> p, Rectangle<int> c, Rectangle<int> display)
{
    const int px = p.getX(), py = p.getY(), pw = p.getWidth();
    const int cw = c.getWidth(), ch = c.getHeight();

    switch (pos)
    {
        // For a parent at (100, 50) that is 800 wide and a 200x100 content, wpRight gives (696,
        // 50), 4 pixels in from the right edge, and wpBottom gives (400, -50), just above the
        // parent.
        case wpRight:  return { px + pw - cw - 4, py };
        case wpTop:    return { px + (pw - cw) / 2, py };
        case wpUpper:  return { px + (pw - cw) / 4, py };
        case wpBottom: return { px + (pw - cw) / 2, py - ch };
        default:       return display.withSizeKeepingCentre (cw, ch).getPosition();
    }
}

bool QKWindow::canAnimate()
{
    // True when at least one display is known.
    return ! Desktop::getInstance().getDisplays().displays.isEmpty();
}
