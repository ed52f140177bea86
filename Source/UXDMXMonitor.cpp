#include "UXDMXMonitor.h"

UXDMXMonitor::UXDMXMonitor() {}

UXDMXMonitor::~UXDMXMonitor() = default;

void UXDMXMonitor::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXDMXMonitor::resized() {}
