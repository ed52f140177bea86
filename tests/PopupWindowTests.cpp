// The popup host: where it puts its content (checked headless), how it slides in and
// out over a parent under a display, how the shade closes it, and that without a
// display it shows and closes at once instead of crashing.
#include <gtest/gtest.h>
#include "QKWindow.h"
#include "PeerClick.h"
#include "TestSupport.h"

#include <vector>

namespace
{
    // Builds content with the given bounds and fill mode. In the tests, fill mode 1 takes the
    // parent's width, 2 its height, and 3 both.
    std::unique_ptr<QKComponent> panel (Rectangle<int> bounds, int fillMode = 0)
    {
        auto c = std::make_unique<QKComponent>();
        c->setBounds (bounds);
        c->fillMode = fillMode;
        return c;
    }

    // Every expected position in the tests is worked out from this 800 x 600 size.
    struct Parent : public Component
    {
        Parent() { setSize (800, 600); }
    };

    // Records every place a component is moved to.
    struct MoveRecorder : public ComponentListener
    {
        // Starts recording as soon as it is constructed, so it only sees moves made after that
        // point.
        explicit MoveRecorder (Component& c) : target (&c) { c.addComponentListener (this); }
        // The SafePointer lets the recorder outlive content that closing the window has already
        // deleted.
        ~MoveRecorder() override
        {
            if (target != nullptr)
                target->removeComponentListener (this);
        }
        void componentMovedOrResized (Component& c, bool, bool) override { places.push_back (c.getBounds()); }

        Component::SafePointer<Component> target;
        std::vector<Rectangle<int>> places;
    };

    // Builds a single left-button click on `target`, with `target` as both the event component and
    // the originator. It is meant for calling mouseDown directly, without going through a window.
    MouseEvent clickOn (Component& target, Point<float> at)
    {
        const auto now = Time::getCurrentTime();
        return MouseEvent (Desktop::getInstance().getMainMouseSource(), at, ModifierKeys::leftButtonModifier,
                           MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                           &target, &target, now, at, now, 1, false);
    }

    // Under Xvfb the display list is non-empty; with no display at all it is empty.
    bool hasDisplay() { return ! Desktop::getInstance().getDisplays().displays.isEmpty(); }
}

// Child mode places the content by position. For example, centred across gives (800 − 296) / 2 =
// 252; centred down gives (600 − 144) / 2 = 228; a quarter down gives 456 / 4 = 114; the bottom
// edge gives 600 − 144 = 456; and the right edge gives 800 − 296 = 504.
TEST (PopupGeometry, ChildModeFinalBoundsByPositionAndFillMode)
{
    struct Case { int mode, position, fillMode; Rectangle<int> content, expected; };
    const Rectangle<int> box (5, 10, 296, 144);
    const Case cases[] = {
        { 1, 2, 0, box, { 252, 10, 296, 144 } },    // centred across, own y
        { 1, 0, 0, box, { 252, 228, 296, 144 } },   // centred both ways
        { 1, 3, 0, box, { 252, 114, 296, 144 } },   // a quarter down
        { 1, 4, 0, box, { 252, 456, 296, 144 } },   // bottom edge
        { 1, 1, 0, box, { 504, 10, 296, 144 } },    // right edge, own y
        { 1, 9, 0, box, { 252, 228, 296, 144 } },   // other values centre
        { 1, 4, 1, box, { 0, 456, 800, 144 } },     // parent's width
        { 1, 1, 2, box, { 504, 10, 296, 600 } },    // parent's height, own y
        { 1, 2, 3, box, { 0, 10, 800, 600 } },      // both
        { 1, 0, 7, box, { 252, 228, 296, 144 } },   // other fill modes change nothing
        { 1, 2, 0, { 0, 3, 900, 50 }, { -50, 3, 900, 50 } },   // wider than the parent
        { 1, 0, 0, { 0, 0, 297, 145 }, { 251, 227, 297, 145 } }, // truncating halves
        { 5, 2, 1, box, { 5, 10, 800, 144 } },      // a mode other than 1 places nothing
    };

    // Each case gets a fresh parent and window, so no case affects the next.
    for (auto& c : cases)
    {
        Parent parent;
        // The first flag is false here, so no shade is added between the parent and the content.
        QKWindow w (panel (c.content, c.fillMode), "t", &parent, (QKWindow::QKWindowMode) c.mode,
                    (QKWindow::QKWindowPosition) c.position, QKWindow::waNone, false, false);
        ASSERT_NE (w.getComponent(), nullptr);
        EXPECT_EQ (w.getComponent()->getBounds(), c.expected)
            << "mode " << c.mode << " position " << c.position << " fill " << c.fillMode;
        EXPECT_EQ (w.getComponent()->getParentComponent(), &parent);
        EXPECT_EQ (w.getComponent()->hostWindow, &w);
        EXPECT_TRUE (w.isVisible());
    }
}

// Bottom position with fill mode 1 starts at 0, 456, 800, 144. After the parent becomes 1000 x
// 400, the content moves to y = 400 − 144 = 256 and its width becomes 1000.
TEST (PopupGeometry, ResizedFollowsTheParentAndAClosedWindowIsHarmless)
{
    Parent parent;
    QKWindow w (panel ({ 0, 0, 296, 144 }, 1), "t", &parent, QKWindow::wmChild, QKWindow::wpBottom,
                QKWindow::waNone, false, false);
    EXPECT_EQ (w.getComponent()->getBounds(), Rectangle<int> (0, 456, 800, 144));
    parent.setSize (1000, 400);
    w.resized();
    EXPECT_EQ (w.getComponent()->getBounds(), Rectangle<int> (0, 256, 1000, 144));

    // Once closed, the window has no content, and every later call must do nothing harmful.
    w.closeWindow();
    EXPECT_EQ (w.getComponent(), nullptr);
    EXPECT_FALSE (w.isVisible());
    EXPECT_EQ (parent.getNumChildComponents(), 0);
    // With no content left, the final-bounds calculation returns its argument unchanged.
    EXPECT_EQ (w.getFinalBoundsInChildMode ({ 1, 2, 30, 40 }), Rectangle<int> (1, 2, 30, 40));
    w.resized();
    w.tableRefresh();
    w.closeWindow();
}

// The calculation is static and needs no display. With the parent at 100, 50, 800, 600: the right
// position gives 900 − 296 − 4 = 600; centred gives 100 + 252 = 352; a quarter across gives 100 +
// 504 / 4 = 226; above the parent gives 50 − 144 = −94; and the display centre gives 492, 440.
TEST (PopupGeometry, DesktopPositionsBesideTheParent)
{
    const Rectangle<int> parentScreen (100, 50, 800, 600), content (0, 0, 296, 144), display (0, 0, 1280, 1024);
    struct Case { int position; Point<int> expected; };
    const Case cases[] = {
        { 1, { 600, 50 } },    // right edge 4 pixels inside the parent's
        { 2, { 352, 50 } },
        { 3, { 226, 50 } },
        { 4, { 352, -94 } },   // just above the parent
        { 0, { 492, 440 } },   // centred on the display
        { 6, { 492, 440 } },
    };
    // Unrecognised positions, such as 6, fall back to centring on the display.
    for (auto& c : cases)
        EXPECT_EQ (QKWindow::desktopTopLeft (c.position, parentScreen, content, display), c.expected) << c.position;

    // A content wider than its parent: truncating division, negative offsets.
    EXPECT_EQ (QKWindow::desktopTopLeft (3, { 0, 0, 100, 100 }, { 0, 0, 203, 10 }, display), Point<int> (-25, 0));
}

TEST (PopupComponent, TableRefreshAndShownCallbacks)
{
    // Counts its refreshes, so the test can see whether the window passes refreshes on to its
    // content.
    struct Refreshing : public QKComponent
    {
        void tableRefresh() override { ++refreshes; }
        int refreshes = 0;
    };

    Parent parent;
    auto content = std::make_unique<Refreshing>();
    content->setSize (100, 50);
    auto* raw = content.get();
    int shown = 0;
    QKWindow* hostSeen = nullptr;
    // The callback reads hostWindow through a raw pointer, because the unique_ptr is moved into
    // the window.
    content->onWindowShown = [&] { ++shown; hostSeen = raw->hostWindow; };

    QKWindow w (std::move (content), "t", &parent, QKWindow::wmChild, QKWindow::wpCentre, QKWindow::waNone, false, false);
    // The content is told it is shown exactly once, during the window's construction.
    EXPECT_EQ (shown, 1);
    EXPECT_EQ (hostSeen, &w) << "the host is known when the content is told it is shown";
    w.tableRefresh();
    EXPECT_EQ (raw->refreshes, 1);
}

// The button is added first, so the shade becomes child 1 and the content child 2.
TEST (PopupShade, AClickBesideTheContentClosesTheWindow)
{
    Parent parent;
    TextButton other ("other");
    parent.addAndMakeVisible (other);

    QKWindow w (panel ({ 0, 0, 296, 144 }), "t", &parent, QKWindow::wmChild, QKWindow::wpTop, QKWindow::waNone,
                true, false);
    ASSERT_EQ (parent.getNumChildComponents(), 3);
    auto* shade = dynamic_cast<QKComponent*> (parent.getChildComponent (1));
    ASSERT_NE (shade, nullptr);
    EXPECT_EQ (parent.getChildComponent (2), w.getComponent()) << "content above the shade";
    // The shade covers the whole parent, so any click outside the content lands on it.
    EXPECT_EQ (shade->getBounds(), parent.getLocalBounds());
    EXPECT_TRUE (shade->isVisible());

    // The shade paints nothing: the parent shows through.
    const auto img = shade->createComponentSnapshot (shade->getLocalBounds(), true, 1.0f);
    // Point 10, 500 lies outside the content, which spans x = 252 to 548. A transparent pixel
    // there in a snapshot of the shade alone means the shade paints nothing.
    EXPECT_EQ (img.getPixelAt (10, 500).getAlpha(), 0);

    // The shade is deleted inside its own mouse-down: nothing of it may run afterwards.
    const Component::SafePointer<Component> shadeAlive (shade);
    // Calls mouseDown directly; the SafePointer then shows that the shade deleted itself during
    // the call.
    shade->mouseDown (clickOn (*shade, { 10.0f, 500.0f }));
    EXPECT_EQ (shadeAlive, nullptr);
    EXPECT_EQ (w.getComponent(), nullptr);
    EXPECT_FALSE (w.isVisible());
    // Only the button remains; both the shade and the content have gone.
    EXPECT_EQ (parent.getNumChildComponents(), 1);
    EXPECT_EQ (parent.getChildComponent (0), &other);

    w.closeWindow();   // a second close does nothing
    EXPECT_FALSE (w.isVisible());
}

TEST (PopupShade, TheContentsOwnMouseDownRunsItsCallbackThenTheDefault)
{
    Parent parent;
    QKWindow w (panel ({ 0, 0, 296, 144 }), "t", &parent, QKWindow::wmChild, QKWindow::wpTop, QKWindow::waNone,
                true, false);
    int downs = 0;
    // Set after construction, on the content itself.
    w.getComponent()->onMouseDown = [&downs] { ++downs; };
    // The click is on the content, not on the shade, so it must not count as a click outside.
    w.getComponent()->mouseDown (clickOn (*w.getComponent(), { 3.0f, 3.0f }));
    EXPECT_EQ (downs, 1);
    EXPECT_TRUE (w.isVisible()) << "a click on the content itself keeps it open";
}

// The parent is destroyed while the window still refers to it. Resizing and closing afterwards
// must still succeed and leave no content.
TEST (PopupLifetime, TheWindowOutlivingItsParentClosesCleanly)
{
    auto parent = std::make_unique<Parent>();
    auto w = std::make_unique<QKWindow> (panel ({ 0, 0, 296, 144 }), "t", parent.get(), QKWindow::wmChild,
                                         QKWindow::wpTop, QKWindow::waFromLeft, true, false);
    parent.reset();
    w->resized();
    w->closeWindow();
    EXPECT_EQ (w->getComponent(), nullptr);
    w.reset();
}

//==============================================================================
// Under a display (the test command runs under Xvfb).
namespace
{
    // Tests that need a real window skip themselves when there is no display. Without one, the
    // animator would ask for a display.
    struct ShownParent : public ::testing::Test
    {
        void SetUp() override
        {
            if (! hasDisplay())
                GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
            parent.setOpaque (true);
            parent.setTopLeftPosition (100, 80);
            // Puts the parent in a window of its own, with no style flags, at 100, 80.
            parent.addToDesktop (0);
            parent.setVisible (true);
            // Gives the window time to appear before a test begins.
            qktest::pumpMessages (50);
        }

        // Lets any slide still running finish, and dismisses any modal content, so the next test
        // starts with a clean desktop.
        void TearDown() override
        {
            auto& animator = Desktop::getInstance().getAnimator();
            EXPECT_TRUE (qktest::pumpUntil ([&] { return ! animator.isAnimating(); }, 5000));
            ModalComponentManager::getInstance()->cancelAllModalComponents();
            qktest::pumpMessages (20);
        }

        struct Backdrop : public Parent
        {
            // An opaque fill, so the peer has something real to hit-test and to show behind the
            // content.
            void paint (Graphics& g) override { g.fillAll (Colour (0xff505880)); }
        } parent;
    };

    using PopupSlide = ShownParent;
    using PopupDesktop = ShownParent;
}

// Each animation starts the content just off one side of the 800 x 600 parent: at x = −296, x =
// 800, y = −144 or y = 600. It then slides to 252, 10.
TEST_F (PopupSlide, SlidesInFromEachSideAndOutAgain)
{
    auto& animator = Desktop::getInstance().getAnimator();
    struct Case { int animation; Rectangle<int> start; };
    const Rectangle<int> final (252, 10, 296, 144);
    const Case cases[] = {
        { 1, { -296, 10, 296, 144 } },
        { 2, { 800, 10, 296, 144 } },
        { 3, { 252, -144, 296, 144 } },
        { 4, { 252, 600, 296, 144 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.animation);
        // The shade flag is true, so a shade sits under the content during the slide.
        QKWindow w (panel ({ 0, 10, 296, 144 }), "t", &parent, QKWindow::wmChild, QKWindow::wpTop,
                    (QKWindow::QKWindowAnimation) c.animation, true, false);
        auto* content = w.getComponent();
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->getBounds(), c.start) << "starts just off the parent";
        EXPECT_TRUE (animator.isAnimating (content));
        // The animator is already heading for the final bounds from the start.
        EXPECT_EQ (animator.getComponentDestination (content), final);

        MoveRecorder in (*content);
        ASSERT_TRUE (qktest::pumpUntil ([&] { return ! animator.isAnimating (content); }, 5000));
        EXPECT_EQ (content->getBounds(), final);
        EXPECT_EQ (content->getAlpha(), 1.0f);
        // Every step lies between the start and the end, moving one way only.
        for (size_t i = 0; i < in.places.size(); ++i)
        {
            const auto p = in.places[i].getPosition();
            // Right and bottom are exclusive, so 1 is added to each, letting the final position
            // itself count as inside the box.
            EXPECT_TRUE (Rectangle<int>::leftTopRightBottom (jmin (c.start.getX(), final.getX()),
                                                             jmin (c.start.getY(), final.getY()),
                                                             jmax (c.start.getX(), final.getX()) + 1,
                                                             jmax (c.start.getY(), final.getY()) + 1).contains (p));
            if (i > 0)
            {
                // Measures the Manhattan distance to the final position; it may stay the same
                // between steps but must never grow.
                EXPECT_LE (std::abs (p.getX() - final.getX()) + std::abs (p.getY() - final.getY()),
                           std::abs (in.places[i - 1].getX() - final.getX())
                               + std::abs (in.places[i - 1].getY() - final.getY()));
            }
        }

        // Closing deletes the content at once; its snapshot slides back out the same side.
        const Component::SafePointer<Component> alive (content);
        w.closeWindow();
        EXPECT_EQ (alive, nullptr);
        EXPECT_FALSE (w.isVisible());
        // The shade goes at once when the window closes; only the snapshot is left sliding.
        ASSERT_EQ (parent.getNumChildComponents(), 1) << "only the sliding snapshot is left";
        auto* proxy = parent.getChildComponent (0);
        EXPECT_EQ (proxy->getBounds(), final);
        const Component::SafePointer<Component> proxyAlive (proxy);
        MoveRecorder out (*proxy);
        // The snapshot deletes itself once it has slid out.
        ASSERT_TRUE (qktest::pumpUntil ([&] { return proxyAlive == nullptr; }, 5000));
        EXPECT_EQ (parent.getNumChildComponents(), 0);
        for (size_t i = 1; i < out.places.size(); ++i)
        {
            // On the way out the distance from the final position must never shrink.
            EXPECT_GE (std::abs (out.places[i].getX() - final.getX()) + std::abs (out.places[i].getY() - final.getY()),
                       std::abs (out.places[i - 1].getX() - final.getX())
                           + std::abs (out.places[i - 1].getY() - final.getY()))
                << "moves away from where it was";
        }
    }
}

TEST_F (PopupSlide, ClosingWhileSlidingInLeavesNothingBehind)
{
    auto& animator = Desktop::getInstance().getAnimator();
    auto w = std::make_unique<QKWindow> (panel ({ 0, 0, 296, 144 }), "t", &parent, QKWindow::wmChild,
                                         QKWindow::wpTop, QKWindow::waFromRight, true, false);
    ASSERT_TRUE (animator.isAnimating (w->getComponent()));
    // Destroying the window while the content is still sliding in must close it, with no leftover
    // snapshot.
    w.reset();   // closes mid-slide
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! animator.isAnimating(); }, 5000));
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

TEST_F (PopupSlide, ARealClickOnTheShadeClosesTheWindow)
{
    QKWindow w (panel ({ 0, 0, 296, 144 }), "t", &parent, QKWindow::wmChild, QKWindow::wpTop,
                QKWindow::waFromTop, true, false);
    auto& animator = Desktop::getInstance().getAnimator();
    // The test waits for the slide-in to finish, so the click does not race the animator.
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! animator.isAnimating (w.getComponent()); }, 5000));

    // Through the window's peer, as a user's click arrives: well below the content.
    ASSERT_TRUE (qktest::clickThroughPeer (parent, { 400, 500 }));
    // The close runs through the peer's event handling, so the test waits for it instead of
    // expecting it at once.
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! w.isVisible(); }, 5000));
    EXPECT_EQ (w.getComponent(), nullptr);
    ASSERT_TRUE (qktest::pumpUntil ([&] { return parent.getNumChildComponents() == 0; }, 5000))
        << "shade and snapshot are gone";
}

// Desktop mode places the content on screen. The right position gives the parent's right edge −
// 296 − 4; centred gives the parent's x + 252; and position 0 centres it in the primary display's
// user area.
TEST_F (PopupDesktop, AModalWindowBesideTheParent)
{
    struct Case { int position; Point<int> expected; };
    const auto parentScreen = parent.getScreenBounds();
    const auto userArea = Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const Case cases[] = {
        { 1, { parentScreen.getRight() - 296 - 4, parentScreen.getY() } },
        { 2, { parentScreen.getX() + 252, parentScreen.getY() } },
        { 0, userArea.withSizeKeepingCentre (296, 144).getPosition() },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        // Counts the desktop components before the window is made, so the test can show that the
        // window adds exactly one and removes it again.
        const int before = Desktop::getInstance().getNumComponents();
        QKWindow w (panel ({ 0, 0, 296, 144 }), "t", &parent, QKWindow::wmDesktop,
                    (QKWindow::QKWindowPosition) c.position, QKWindow::waFromLeft, false, false);
        auto* content = w.getComponent();
        ASSERT_NE (content, nullptr);
        EXPECT_TRUE (content->isOnDesktop());
        EXPECT_EQ (Desktop::getInstance().getNumComponents(), before + 1);
        ASSERT_NE (content->getPeer(), nullptr);
        // The content's own window has a drop shadow and no title bar.
        EXPECT_NE (content->getPeer()->getStyleFlags() & ComponentPeer::windowHasDropShadow, 0);
        EXPECT_EQ (content->getPeer()->getStyleFlags() & ComponentPeer::windowHasTitleBar, 0);
        EXPECT_TRUE (content->isCurrentlyModal());
        // The position is checked straight after construction; the left-slide animation does not
        // delay where the desktop window starts.
        EXPECT_EQ (content->getScreenPosition(), c.expected);
        EXPECT_EQ (content->getBounds().getWidth(), 296);
        EXPECT_EQ (content->getBounds().getHeight(), 144);

        w.closeWindow();
        EXPECT_EQ (w.getComponent(), nullptr);
        EXPECT_EQ (Desktop::getInstance().getNumComponents(), before);
        // Closing the window also ends its modal state.
        EXPECT_EQ (Component::getCurrentlyModalComponent(), nullptr);
    }
}

//==============================================================================
// Without a display the animator would ask for one: popups appear and go at once. The
// test runs itself again in a process with no display when one is present.
TEST (PopupWithoutDisplay, ShowsAndClosesAtOnce)
{
    // The test starts a child process of this executable with the display variables removed, and
    // runs only this test there, so the child takes the headless branch.
    if (hasDisplay())
    {
        const auto self = File::getSpecialLocation (File::currentExecutableFile).getFullPathName();
        ChildProcess child;
        ASSERT_TRUE (child.start (StringArray { "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", self,
                                                "--gtest_filter=PopupWithoutDisplay.*" }));
        // Its few lines fit the pipe, so it can finish before they are read.
        const bool finished = child.waitForProcessToFinish (60000);
        // A child still running after 60 s is killed, so its output can still be read and
        // reported.
        if (! finished)
            child.kill();
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (finished) << output;
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        // The exit code alone is 0 even when nothing ran, so the test also looks for the child's
        // OK line for this test.
        EXPECT_TRUE (output.contains ("[       OK ] PopupWithoutDisplay.ShowsAndClosesAtOnce")) << output;
        return;
    }

    // This branch runs without a display: every popup appears and closes at once.
    Parent parent;
    {
        QKWindow w (panel ({ 0, 10, 296, 144 }), "t", &parent, QKWindow::wmChild, QKWindow::wpTop,
                    QKWindow::waFromRight, true, true);
        // The content is already at its final place, and no animation has started.
        EXPECT_EQ (w.getComponent()->getBounds(), Rectangle<int> (252, 10, 296, 144));
        EXPECT_FALSE (Desktop::getInstance().getAnimator().isAnimating());
        w.closeWindow();
        EXPECT_EQ (parent.getNumChildComponents(), 0) << "no snapshot is made";
    }
    {
        QKWindow w (panel ({ 0, 0, 296, 144 }), "t", &parent, QKWindow::wmDesktop, QKWindow::wpRight,
                    QKWindow::waNone, false, true);
        // Desktop mode makes no window without a display.
        EXPECT_FALSE (w.getComponent()->isOnDesktop());
        w.closeWindow();
    }
    // Nothing was left on the desktop by either popup.
    EXPECT_EQ (Desktop::getInstance().getNumComponents(), 0);
}
