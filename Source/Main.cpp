/*
 * Application entry point: the JUCE macro creates QuarvelApplication and runs it.
 */
#include <JuceHeader.h>
#include "QuarvelApplication.h"

START_JUCE_APPLICATION (QuarvelApplication)
