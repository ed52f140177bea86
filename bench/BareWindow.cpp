// The reference of the idle measurement: one JUCE window of the program's size whose
// component runs a 5 ms timer that does nothing.
#include <juce_gui_basics/juce_gui_basics.h>

using namespace juce;

namespace
{
class TickingComponent : public Component, private Timer
{
public:
    TickingComponent()
    {
        setSize (840, 680);
        // The timer runs on the message thread.
        startTimer (5);
    }

    void paint (Graphics& g) override { g.fillAll (Colour (0xff505880)); }

private:
    void timerCallback() override { ++ticks; }
    uint64 ticks = 0;
};

class BareWindowApp : public JUCEApplication
{
public:
    const String getApplicationName() override { return "BareWindow"; }
    const String getApplicationVersion() override { return "1.0"; }

    void initialise (const String&) override
    {
        window = std::make_unique<DocumentWindow> ("Bare window", Colours::lightgrey, DocumentWindow::allButtons);
        window->setUsingNativeTitleBar (true);
        // The window takes ownership of the component, deletes it when the window goes, and
        // resizes itself to the component's 840 x 680.
        window->setContentOwned (new TickingComponent(), true);
        window->setResizable (true, true);
        // Centres at the size the content just gave the window, so the window stays at that size.
        window->centreWithSize (window->getWidth(), window->getHeight());
        window->setVisible (true);
    }

    // Destroys the window, and the component with it, before JUCE shuts down; the timer stops with
    // the component.
    void shutdown() override { window.reset(); }
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (BareWindowApp)
