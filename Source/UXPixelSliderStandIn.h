#pragma once

#include <JuceHeader.h>

// STAND-IN: the channel slider component is built on its own branch; until it is merged,
// the board page's pixel sliders use this stand-in with the same interface (a title and
// a 0 to 255 vertical slider). Remove this file once UXSliderComponent.h exists.
#if __has_include("UXSliderComponent.h")
 #include "UXSliderComponent.h"
#else
class UXSliderComponent : public Component
{
public:
    UXSliderComponent (String name, int channelIndex) : channel (channelIndex)
    {
        titleLbl.setText (name, dontSendNotification);
        titleLbl.setJustificationType (Justification::centred);
        addAndMakeVisible (titleLbl);
        channelSld.setSliderStyle (Slider::LinearVertical);
        channelSld.setRange (0, 255, 1);
        channelSld.setTextBoxStyle (Slider::TextBoxBelow, false, 80, 20);
        channelSld.onValueChange = [this] { if (onChannelChange) onChannelChange (channel, &channelSld); };
        addAndMakeVisible (channelSld);
        setSize (44, 400);
    }

    void paint (Graphics& g) override { g.fillAll (Colour (0xff505880)); }

    void resized() override
    {
        titleLbl.setBounds (0, 0, 44, 24);
        channelSld.setBounds (2, 20, 40, getHeight() - 89);
    }

    void setChannelValue (double value, NotificationType notification) { channelSld.setValue (value, notification); }
    uint8 getChannelValue() const { return (uint8) roundToInt (channelSld.getValue()); }

    int channel = 0;
    std::function<void (int, Slider*)> onChannelChange;

private:
    Slider channelSld;
    Label titleLbl;
};
#endif
