// One main for every test: JUCE's message manager and GUI singletons exist, so
// components can be built and clicked without a window, and timers can be pumped.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include "UXAbout.h"
#include "TestSupport.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // JUCE unloads libX11 at exit; what it keeps till then (locale data of a shown window)
    // would read as leaked from an unknown module, out of the suppressions' reach.
    dlopen ("libX11.so.6", RTLD_NOW | RTLD_NODELETE);

    // Behave as the standalone program does (X error handlers, thread-safe Xlib, one
    // application object allowed), without letting JUCE create an application itself.
    JUCEApplicationBase::createInstance = [] () -> JUCEApplicationBase* { return nullptr; };
    ScopedJuceInitialiser_GUI juce;
    // No test may reach a browser through the About link.
    UXAbout::setLinkOpener (qktest::refuseLinks());
    const int result = RUN_ALL_TESTS();
    DeletedAtShutdown::deleteAll();
    return result;
}
