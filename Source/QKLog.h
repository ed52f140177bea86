#pragma once

#include <JuceHeader.h>
#include <functional>

// Every log line of the system goes through here, to JUCE's debug logger.
// A tap lets tests read the lines; it is called under a lock, from any thread.
void qkLog (const String& line);

using QKLogTap = std::function<void (const String&)>;
void qkSetLogTap (QKLogTap tap);
