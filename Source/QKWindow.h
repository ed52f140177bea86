#pragma once

#include <JuceHeader.h>
#include <functional>
#include <memory>

class QKWindow;

// A component that a QKWindow can show: it knows its host and how it wants to be
// stretched over the parent in child mode.
class QKComponent : public Component
{
public:
    QKComponent() = default;
    ~QKComponent() override;

    void setHostWindow (QKWindow* window) { hostWindow = window; }

    void mouseDown (const MouseEvent& e) override;

    virtual void tableRefresh() {}

    QKWindow* hostWindow = nullptr;
    std::function<void()> onMouseDown;
    std::function<void()> onWindowShown;
    int32 fillMode = 0;   // 0 own size, 1 parent's width, 2 parent's height, 3 both
};

// Shows one content component against a parent: as a modal window of its own on the
// desktop, or as a child of the parent that slides in from one side. The window owns
// the content and the optional click-catching shade, and deletes both when it closes.
class QKWindow
{
public:
    enum QKWindowMode : int32
    {
        wmDesktop = 0,
        wmChild = 1
    };

    // Desktop mode: 1 right edge, 2 centred, 3 a quarter across, all level with the
    // parent's top; 4 centred just above the parent; other values centred on the display.
    // Child mode: 1 right edge, 2 centred across, 3 centred across a quarter down,
    // 4 centred at the bottom; other values centred both ways.
    enum QKWindowPosition : int32
    {
        wpCentre = 0,
        wpRight = 1,
        wpTop = 2,
        wpUpper = 3,
        wpBottom = 4
    };

    enum QKWindowAnimation : int32
    {
        waNone = 0,
        waFromLeft = 1,
        waFromRight = 2,
        waFromTop = 3,
        waFromBottom = 4
    };

    static constexpr int slideMs = 300;

    QKWindow (std::unique_ptr<QKComponent> content, const String& title, Component* parent,
              QKWindowMode mode, QKWindowPosition position, QKWindowAnimation animation,
              bool shade, bool grabFocus);
    ~QKWindow();

    void closeWindow();
    bool isVisible() const;
    QKComponent* getComponent() const { return content.get(); }
    void tableRefresh();
    void resized();

    Rectangle<int> getFinalBoundsInChildMode (Rectangle<int> parentBounds) const;

    // Top-left of the content in desktop mode, in screen coordinates; display is the main
    // display's usable area, used by the positions that centre on it.
    static Point<int> desktopTopLeft (int position, Rectangle<int> parentScreenBounds,
                                      Rectangle<int> contentBounds, Rectangle<int> display);

    // The desktop's animator needs a display (its slide-out snapshot asks for one); without
    // one the popups appear and go at once.
    static bool canAnimate();

private:
    Rectangle<int> offParent (Rectangle<int> bounds) const;

    Component::SafePointer<Component> parent;
    QKWindowMode mode;
    QKWindowPosition position;
    QKWindowAnimation animation;
    std::unique_ptr<QKComponent> content;
    std::unique_ptr<QKComponent> shade;
};
