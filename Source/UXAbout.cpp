/*
 * Fills the whole About tab with one solid colour.
 */
#include "UXAbout.h"

UXAbout::UXAbout() {}

UXAbout::~UXAbout() = default;

void UXAbout::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXAbout::resized() {}
