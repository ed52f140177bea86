#pragma once

#include <JuceHeader.h>
#include "QKServedTimer.h"
#include "QKDMXUniverse.h"
#include "UXSliderComponent.h"

class QKZDaxRDMInterface;

// The ZDax board page beside the interfaces table, shown for a board: its network and
// configuration values, show control, firmware update and the pixel test pattern.
class UXZDaxDetailComponent : public Component,
                              public QKServedTimer,
                              public ComboBox::Listener
{
public:
    UXZDaxDetailComponent();
    ~UXZDaxDetailComponent() override;

    void paint (Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void timerCallback() override;
    void comboBoxChanged (ComboBox* comboBoxThatHasChanged) override;

    void loadDataToGUI (QKZDaxRDMInterface* board);

    enum class AddressKind { host, netmask };
    bool getIPv4FromEditor (TextEditor& editor, IPAddress& address, AddressKind kind) const;
    bool getIntegerFromEditor (TextEditor& editor, int32 minimum, int32 maximum, int32& value) const;
    void showInvalidValue (const String& message);

    void udPixelVP();
    void udPixelPattern();

    // The timer's work with the time given, so the lamp's blinking can be checked.
    void timerTick (uint32 now);

    // Writes `count` pixels of `size` channels (values from `pixel`), the first being
    // pixel number `start` from 0, into the universes taken as one run of channels; every
    // other channel becomes 0. With `aligned`, no pixel straddles two universes.
    static void writePixelPattern (OwnedArray<DMXUniverse, CriticalSection>& universes,
                                   const uint8* pixel, int size, int start, int count, bool aligned);

    // Whether a fixture or board firmware update is queued on any queue or running.
    static bool isFirmwareJobPending();
    // The guard of every "FW UpDate": when a job is pending, tells the user so and answers true.
    static bool refuseWhileFirmwareJobPending();

    QKZDaxRDMInterface* shownInterface = nullptr;
    OwnedArray<UXSliderComponent, CriticalSection> pixelSliders;

    std::unique_ptr<ComboBox> devModelCmb;
    std::unique_ptr<Label> devModelLbl;
    std::unique_ptr<Label> ipAdrLbl;
    std::unique_ptr<Label> macAdrLbl;
    std::unique_ptr<TextEditor> macAdrTxt;
    std::unique_ptr<TextEditor> ipAdrTxt;
    std::unique_ptr<Label> netMaskAdrLbl;
    std::unique_ptr<TextEditor> netMaskAdrTxt;
    std::unique_ptr<Label> anUniverseLbl;
    std::unique_ptr<TextEditor> anUniverseTxt;
    std::unique_ptr<Label> univPerPortLbl;
    std::unique_ptr<TextEditor> univPerPortTxt;
    std::unique_ptr<TextButton> ipAdrUDBtn;
    std::unique_ptr<TextButton> netmaskAdrUDBtn;
    std::unique_ptr<TextButton> anUniverseUDBtn;
    std::unique_ptr<TextButton> universePerPortBtn;
    std::unique_ptr<Label> spiClkSpiLbl;
    // Before the slider, which uses it for its value box.
    SharedResourcePointer<QKValueBoxLookAndFeel> valueBoxLook;
    std::unique_ptr<Slider> spiClockSpeedSld;
    std::unique_ptr<ToggleButton> rgbAlignedUnivTgl;
    std::unique_ptr<TextButton> refreshBtn;
    std::unique_ptr<Label> zDaxDetailLbl;
    std::unique_ptr<Label> nameLbl;
    std::unique_ptr<TextEditor> nameTxt;
    std::unique_ptr<TextButton> nameUDBtn;
    std::unique_ptr<Label> kHzLbl;
    std::unique_ptr<TextButton> firmwareUpDateBtn;
    std::unique_ptr<Slider> pixelSizeSld;
    std::unique_ptr<Label> pixelSizeLbl;
    std::unique_ptr<Label> pixStartLbl;
    std::unique_ptr<Slider> pixStartSld;
    std::unique_ptr<Viewport> pixelSlidersVP;
    std::unique_ptr<Label> totPixelsLbl;
    std::unique_ptr<Slider> totPixelsSld;
    std::unique_ptr<TextButton> dmxEngagedBtn;
    std::unique_ptr<TextButton> ArtNetLed;
    std::unique_ptr<Label> swVerStrLbl;
    std::unique_ptr<Label> swVerLbl;
    std::unique_ptr<Label> showNumStrLbl;
    std::unique_ptr<TextButton> playBtn;
    std::unique_ptr<Slider> showNumSld;
    std::unique_ptr<TextButton> stopBtn;
    std::unique_ptr<TextButton> recBtn;
    std::unique_ptr<TextButton> sdMoreBtn;

private:
    // The shown board when it is the selected interface, not busy and has its own queue.
    QKZDaxRDMInterface* boardForAction() const;
    // Ends every open edit of the text fields and the SPI clock box, sending nothing.
    void abandonTyping();
    void queue (QKZDaxRDMInterface* board, const String& command, bool thenReload);

    void refreshClicked();
    void ipAddressClicked();
    void netmaskClicked();
    void artNetUniverseClicked();
    void universesPerPortClicked();
    void spiClockChanged();
    void rgbAlignedClicked();
    void showClicked (const char* step);
    void recordClicked();
    void firmwareClicked();
    void firmwareConfirmed();
    void firmwareFileChosen (const File& file);
    void firmwareAborted();
    void dmxEngagedClicked();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXZDaxDetailComponent)
};
