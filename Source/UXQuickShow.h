#pragma once

#include <JuceHeader.h>
#include "QKServedTimer.h"
#include "QKDMXUniverse.h"
#include "QKTestSequence.h"
#include "UXCueComponent.h"
#include "UXSliderComponent.h"

// The second tab: 512 channel faders, 256 cue memories played as a timed test sequence,
// the sequence file, and the DMX output of the selected interface every 40 ms.
class UXQuickShow : public Component,
                    public QKServedTimer
{
public:
    static constexpr int numChannels = DMXUniverse::numChannels;
    static constexpr int numCues = QKTestSequence::numCues;
    static constexpr int tickMs = 40;

    UXQuickShow();
    ~UXQuickShow() override;

    void paint (Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // One 40 ms tick at the given millisecond count: the player, then the DMX output.
    void tick (uint32 now);

    // The sequence player.
    void showInit (uint32 now);
    bool findNextCue (uint32 now);
    void loadCue (int n);

    // The cues as the file holds them, and back.
    std::unique_ptr<QKTestSequence> getSequence() const;
    void setSequence (const QKTestSequence& sequence, const std::array<bool, numCues>* onlyThese = nullptr);

    // Fade of a cue in whole milliseconds, truncated toward zero.
    static int64 fadeMs (double seconds);

    UXSliderComponent& channelSlider (int i) { return *channelSliders.getUnchecked (i); }
    UXCueComponent& cue (int j) { return *cues.getUnchecked (j); }
    UXSliderComponent& getAllSlider() { return *allSlider; }
    TextButton& getEngageButton() { return *dmxEngagedBtn; }
    TextButton& getPlayButton() { return *txtPlayShow; }
    TextButton& getStopButton() { return *txtStopShow; }
    TextButton& getLoadButton() { return *txtTestSeqLoad; }
    TextButton& getSaveButton() { return *txtTestSeqSave; }
    TextButton& getExportButton() { return *txtTestExport; }
    TextButton& getLamp() { return *ArtNetLed; }
    ToggleButton& getLoopToggle() { return *showLoopTgl; }
    ToggleButton& getStartFromCurrentToggle() { return *startFromCurValuesTgl; }
    Label& getDeviceLabel() { return *etiDeviceSelected; }
    Label& getDeviceCaption() { return *deviceMsg; }
    Label& getPlayStateLabel() { return *playStLbl; }
    Label& getPlayCueLabel() { return *playCueLbl; }
    Label& getPlayTimeLabel() { return *playTimeLbl; }
    Label& getShowTimeLabel() { return *showTimeLbl; }
    Viewport& getSlidersViewport() { return *slidersViewport; }
    Viewport& getCuesViewport() { return *cuesViewport; }
    GroupComponent& getChannelGroup() { return *grpChannel; }
    GroupComponent& getAllGroup() { return *allGrp; }
    GroupComponent& getCuesGroup() { return *cuesGrp; }

    DMXUniverse liveValues;
    DMXUniverse fadeFromValues;
    bool playRequested = false;
    bool playing = false;
    uint32 showStartMs = 0;
    int currentCue = 0;
    // Time in the sequence, accumulated tick by tick in 64 bits: it neither wraps with
    // the 32-bit counter nor stops a sequence longer than its period.
    int64 showElapsedMs = 0;

private:
    void playerStep (uint32 now);
    void statusStep();
    void outputStep (uint32 now);
    void playClicked();
    void stopClicked();
    void engageClicked();
    void saveClicked();
    void loadClicked();
    void saveToFile (const File& file);
    void loadFromFile (const File& file);
    void scrollToCue (int j);
    void showSlidersOfLiveValues();

    uint32 lastTickMs = 0;

    std::unique_ptr<GroupComponent> grpChannel;
    std::unique_ptr<Viewport> slidersViewport;
    std::unique_ptr<GroupComponent> allGrp;
    std::unique_ptr<GroupComponent> cuesGrp;
    std::unique_ptr<TextButton> dmxEngagedBtn;
    std::unique_ptr<TextButton> txtStopShow;
    std::unique_ptr<TextButton> txtPlayShow;
    std::unique_ptr<TextButton> txtTestSeqLoad;
    std::unique_ptr<TextButton> txtTestSeqSave;
    std::unique_ptr<TextButton> ArtNetLed;
    std::unique_ptr<TextButton> txtTestExport;
    std::unique_ptr<Label> deviceMsg;
    std::unique_ptr<Label> etiDeviceSelected;
    std::unique_ptr<ToggleButton> showLoopTgl;
    std::unique_ptr<ToggleButton> startFromCurValuesTgl;
    std::unique_ptr<Label> playStLbl;
    std::unique_ptr<Label> playCueLbl;
    std::unique_ptr<Label> playTimeLbl;
    std::unique_ptr<Label> showTimeLbl;
    std::unique_ptr<UXSliderComponent> allSlider;
    std::unique_ptr<Viewport> cuesViewport;

    std::unique_ptr<Component> sliderStrip;
    std::unique_ptr<Component> cueStrip;
    OwnedArray<UXSliderComponent> channelSliders;
    OwnedArray<UXCueComponent> cues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXQuickShow)
};
