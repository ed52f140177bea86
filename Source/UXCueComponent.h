#pragma once

#include <JuceHeader.h>
#include <functional>
#include "QKDMXUniverse.h"
#include "QKValidate.h"

// One cue memory of the Quick Show: 512 stored values, a fade-in time, LOAD and SAVE,
// and a progress bar that the sequence player drives through setCueTime.
class UXCueComponent : public Component
{
public:
    // Fade times are kept within what whole milliseconds in 32 bits can hold.
    static constexpr double maxFadeSeconds = qkMaxFadeSeconds;

    explicit UXCueComponent (int cueIndex);
    ~UXCueComponent() override;

    void paint (Graphics& g) override;
    void resized() override;

    // Stores the time (not a number gives 0, beyond the limits saturates) and shows it
    // with one decimal; the stored value keeps its precision.
    void setFadeTime (double seconds);
    void setCueTime (double seconds);

    // The width of the progress bar for a widget width: 0 to width, never beyond.
    int getProgressWidth (int width) const;

    TextEditor& getFadeEditor() noexcept { return *fadeTxt; }
    Label& getFadeLabel() noexcept { return *fadeMsgLbl; }
    TextButton& getLoadButton() noexcept { return *cueLoadBtn; }
    TextButton& getSaveButton() noexcept { return *cueSaveBtn; }

    int cueIndex = 0;
    int64 startOffsetMs = 0;   // 64 bits: sums of 256 fades never overflow
    double cueTime = 0.0;
    double fadeTime = 0.0;
    DMXUniverse cueValues;

    std::function<void (int cueIndex)> onLoadCue;
    std::function<void (int cueIndex)> onSaveCue;

private:
    void applyFadeText();

    std::unique_ptr<Label> fadeMsgLbl;
    std::unique_ptr<TextEditor> fadeTxt;
    std::unique_ptr<TextButton> cueLoadBtn;
    std::unique_ptr<TextButton> cueSaveBtn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXCueComponent)
};
