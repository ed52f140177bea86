#include "UXRDMDetailComponent.h"

UXRDMDetailComponent::UXRDMDetailComponent() {}
UXRDMDetailComponent::~UXRDMDetailComponent() = default;

void UXRDMDetailComponent::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXRDMDetailComponent::resized() {}

void UXRDMDetailComponent::rdmDevicesListRefresh() { ++refreshCount; }
void UXRDMDetailComponent::rdmDevicesListDeselect() { ++deselectCount; }
