#include "UXZDaxDetailComponent.h"

UXZDaxDetailComponent::UXZDaxDetailComponent() {}
UXZDaxDetailComponent::~UXZDaxDetailComponent() = default;

void UXZDaxDetailComponent::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXZDaxDetailComponent::resized() {}

void UXZDaxDetailComponent::loadDataToGUI (QKRDMInterface* board)
{
    shownBoard = board;
}
