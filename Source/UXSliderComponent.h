#pragma once

#include <JuceHeader.h>
#include <functional>
#include "QKTyping.h"

// The fader of one DMX channel: a 0 to 255 slider with its value box, a title, FLASH
// (full while held) and INVRT (mirror the value). It reports through onChannelChange.
class UXSliderComponent : public Component
{
public:
    UXSliderComponent (const String& name, int channel);
    ~UXSliderComponent() override;

    void paint (Graphics& g) override;
    void resized() override;

    // The slider clamps to 0..255 and rounds to a whole step; any notification other
    // than none reaches onChannelChange later, on the message thread.
    void setChannelValue (double value, NotificationType notification);
    uint8 getChannelValue() const;

    Slider& getSlider() noexcept { return *channelSld; }
    TextButton& getFlashButton() noexcept { return *flashBtn; }
    TextButton& getInvertButton() noexcept { return *invertBtn; }
    Label& getTitle() noexcept { return *titleLbl; }

    int channel = 0;
    std::function<void (int channel, Slider* slider)> onChannelChange;
    double valueBeforeFlash = 0.0;
    bool flashActive = false;

private:
    void flashStateChanged();

    // Before the slider, which uses it for its value box.
    SharedResourcePointer<QKValueBoxLookAndFeel> valueBoxLook;
    std::unique_ptr<Label> titleLbl;
    std::unique_ptr<Slider> channelSld;
    std::unique_ptr<TextButton> flashBtn;
    std::unique_ptr<TextButton> invertBtn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXSliderComponent)
};
