// Module includes for the whole program, as the JUCE project glue would generate them.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "BinaryData.h"

#if ! DONT_SET_USING_JUCE_NAMESPACE
using namespace juce;
#endif

namespace ProjectInfo
{
    const char* const projectName = "Quarvel";
    const char* const versionString = "3.0.8";
    const int versionNumber = 0x30008;
}
