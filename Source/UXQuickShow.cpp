#include "UXQuickShow.h"

UXQuickShow::UXQuickShow() {}

UXQuickShow::~UXQuickShow() = default;

void UXQuickShow::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXQuickShow::resized() {}
