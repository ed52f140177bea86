/*
 * One DMX channel's fader: a title, a vertical 0 to 255 slider with whole steps and a value box,
 * FLASH and INVRT. Every change of the slider's value, from a drag, a typed value or one of the
 * buttons, calls onChannelChange with the channel index. FLASH drives the slider to 255 while held
 * and puts the earlier value back on release; INVRT sets 255 minus the current value. The buttons
 * set values with async notification, so the callback runs later on the message thread.
 */
#include "UXSliderComponent.h"
#include "QKTyping.h"

namespace
{
    const Colour background (0xff505880);
    const Colour sliderBackground (0xff263228);
    const Colour yellowButton (0xffffc900);
}

UXSliderComponent::UXSliderComponent (const String& name, int channelIndex)
    : channel (channelIndex)
{
    titleLbl = std::make_unique<Label> ("titleLbl", String());
    titleLbl->setFont (Font (15.0f, Font::plain).withTypefaceStyle ("Regular"));
    titleLbl->setJustificationType (Justification::centred);
    titleLbl->setEditable (false, false, false);
    titleLbl->setColour (Label::backgroundColourId, Colours::transparentBlack);
    titleLbl->setBounds (0, 0, 44, 24);
    addAndMakeVisible (*titleLbl);

    channelSld = std::make_unique<Slider> ("channelSld");
    channelSld->setLookAndFeel (&valueBoxLook.getObject());
    channelSld->setSliderStyle (Slider::LinearVertical);
    // Whole steps from 0 to 255, so getChannelValue's rounding only matters for values set from
    // outside.
    channelSld->setRange (0.0, 255.0, 1.0);
    channelSld->setTextBoxStyle (Slider::TextBoxBelow, false, 80, 20);
    channelSld->setColour (Slider::backgroundColourId, sliderBackground);
    channelSld->setColour (Slider::thumbColourId, yellowButton);
    channelSld->setColour (Slider::textBoxTextColourId, Colours::black);
    addAndMakeVisible (*channelSld);

    flashBtn = std::make_unique<TextButton> ("flashBtn");
    flashBtn->setButtonText (TRANS ("FLASH"));
    flashBtn->setTooltip (TRANS ("Force Channel to Max Value"));
    flashBtn->setColour (TextButton::buttonColourId, yellowButton);
    flashBtn->setColour (TextButton::textColourOffId, Colours::black);
    addAndMakeVisible (*flashBtn);

    invertBtn = std::make_unique<TextButton> ("invertBtn");
    invertBtn->setButtonText (TRANS ("INVRT"));
    invertBtn->setTooltip (TRANS ("Invert Channel Value"));
    invertBtn->setColour (TextButton::buttonColourId, yellowButton);
    invertBtn->setColour (TextButton::textColourOffId, Colours::black);
    addAndMakeVisible (*invertBtn);

    titleLbl->setText (name, dontSendNotification);

    // Runs for any notifying change, so the buttons' own setValue calls report through
    // onChannelChange too.
    channelSld->onValueChange = [this]
    {
        if (onChannelChange)
            onChannelChange (channel, channelSld.get());
    };
    // Every visual state change arrives here, not only clicks: the press holds the channel.
    flashBtn->onStateChange = [this] { flashStateChanged(); };
    invertBtn->onClick = [this]
    {
        // Mirrors around 255: 200 becomes 55, and a second click brings back 200.
        channelSld->setValue (255.0 - channelSld->getValue(), sendNotificationAsync);
    };

    setSize (44, 400);
}

UXSliderComponent::~UXSliderComponent() = default;

void UXSliderComponent::flashStateChanged()
{
    const bool down = flashBtn->isDown();
    // flashActive holds the down state of the previous call, so only a press or a release acts;
    // hover changes that leave isDown the same do nothing.
    if (! flashActive && down)
    {
        // Example: at 40, a press saves 40 and moves to 255; the release puts back 40, even if the
        // slider was moved while held.
        valueBeforeFlash = channelSld->getValue();
        channelSld->setValue (255.0, sendNotificationAsync);
    }
    else if (flashActive && ! down)
    {
        channelSld->setValue (valueBeforeFlash, sendNotificationAsync);
    }
    flashActive = down;
}

void UXSliderComponent::paint (Graphics& g)
{
    g.fillAll (background);
}

void UXSliderComponent::resized()
{
    const int h = getHeight();
    // The slider fills the space between the title and the two buttons stacked at the bottom; at
    // height 400 it spans y 20 to 331, FLASH starts at 344 and INVRT at 376.
    struct Place { Component* c; int x, y, w, h; };
    const Place places[] = {
        { channelSld.get(), 2, 20, 40, h - 89 },
        { flashBtn.get(),   0, h - 56, 44, 24 },
        { invertBtn.get(),  0, h - 24, 44, 24 },
    };
    for (auto& p : places)
        p.c->setBounds (p.x, p.y, p.w, jmax (0, p.h));
}

void UXSliderComponent::setChannelValue (double value, NotificationType notification)
{
    // While the user types in the value box, the box keeps the value for the end of the edit;
    // the typed value, once committed, reaches the channel through the slider's own change.
    qkRefreshValue (*channelSld, value, notification);
}

uint8 UXSliderComponent::getChannelValue() const
{
    // Rounds and clamps, so 254.6 gives 255 and a negative value gives 0.
    return (uint8) jlimit (0, 255, roundToInt (channelSld->getValue()));
}
