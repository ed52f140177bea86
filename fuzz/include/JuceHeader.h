#pragma once

// The fuzz build's module header: the device core needs no graphics or GUI module.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#if ! DONT_SET_USING_JUCE_NAMESPACE
using namespace juce;
#endif
