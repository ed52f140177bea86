#include "UXSetUp.h"

UXSetUp::UXSetUp() {}

UXSetUp::~UXSetUp() = default;

void UXSetUp::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXSetUp::resized() {}
