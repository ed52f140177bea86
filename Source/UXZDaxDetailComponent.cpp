/*
 * The page for a Z-Dax interface: it shows the board's name, addresses, Art-Net and SPI settings,
 * model list and version, queues step chains that change them, runs its firmware update and drives
 * a pixel test pattern into the board's output universes. loadDataToGUI copies board fields into
 * the widgets under the board's nodeLock. Each button parses its editor first and then queues
 * through boardForAction, which yields a board only while the shown board is the selected one and
 * not busy. Most setters append reloadTail so the board is read again and the table refresh
 * reloads this page. A 40 ms timer mirrors the DMX engaged state, blinks the Art-Net lamp and
 * marks output universes dirty.
 */
#include "UXZDaxDetailComponent.h"
#include "QKDialogs.h"
#include "QKTyping.h"
#include "QKValidate.h"
#include "UXAppDB.h"

namespace
{
    // Waits, reads the board again, waits and refreshes the table, which reloads this page.
    const char* const reloadTail = "WAIT_TO,GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:500";
    // Title of the warning boxes for values that fail to parse.
    const char* const boxTitle = "Z-Dax configuration";
    const char* const firmwareTitle = "Firmware UpDate";
    const char* const firmwareAbortedText = "UpDate process aborted !";
    // Shown whenever refuseWhileFirmwareJobPending finds a firmware step queued or an update
    // running.
    const char* const firmwareBusyText = "Another firmware update is queued or running";

    const Colour pageColour (0xff505880);
    const Colour buttonColour (0xffffc900);
    const Colour lampOff (0x66eb6060);
    const Colour lampOn (0xffff0000);

    Font labelFont() { return Font (15.0f, Font::plain).withTypefaceStyle ("Regular"); }

    // Label text goes through TRANS; labels are never editable.
    std::unique_ptr<Label> makeLabel (const char* id, const char* text, Justification justification)
    {
        auto l = std::make_unique<Label> (id, TRANS (text));
        l->setFont (labelFont());
        l->setJustificationType (justification);
        l->setEditable (false, false, false);
        return l;
    }

    // Single-line editors; the read-only ones also hide the caret.
    std::unique_ptr<TextEditor> makeEditor (const char* id, bool readOnly)
    {
        auto e = std::make_unique<TextEditor> (id);
        e->setMultiLine (false);
        e->setReturnKeyStartsNewLine (false);
        e->setReadOnly (readOnly);
        e->setScrollbarsShown (false);
        e->setCaretVisible (! readOnly);
        e->setPopupMenuEnabled (false);
        e->setText ({}, false);
        qkTrackTyping (*e);
        // Escape abandons what is typed and shows the board's latest value.
        e->onEscapeKey = [ed = e.get()] { qkAbandonTyping (*ed); };
        return e;
    }

    std::unique_ptr<TextButton> makeButton (const char* id, const char* caption,
                                            Colour colour = buttonColour, Colour text = Colours::black)
    {
        auto b = std::make_unique<TextButton> (id);
        b->setButtonText (TRANS (caption));
        b->setColour (TextButton::buttonColourId, colour);
        b->setColour (TextButton::textColourOffId, text);
        b->setColour (TextButton::textColourOnId, text);
        return b;
    }

    // Values start at the minimum without notification, so building a slider calls no setter.
    std::unique_ptr<Slider> makeSlider (const char* id, double minimum, double maximum, double step)
    {
        auto s = std::make_unique<Slider> (id);
        s->setRange (minimum, maximum, step);
        s->setSliderStyle (Slider::IncDecButtons);
        s->setTextBoxStyle (Slider::TextBoxLeft, false, 60, 20);
        s->setValue (minimum, dontSendNotification);
        return s;
    }

    bool isFirmwareStep (QKFunctionType step)
    {
        // Treats every step from RDM_DEVICES_FW_UD to RDM_DEVICES_FW_UD_END inclusive as a
        // firmware step, so the steps of the fixture update must lie in that range of the enum.
        return step == ZDAX_FW_UPDATE || (step >= RDM_DEVICES_FW_UD && step <= RDM_DEVICES_FW_UD_END);
    }

    bool holdsFirmwareStep (OwnedArray<QKFunction, CriticalSection>& queue)
    {
        // Scans each queued function's step list under the queue's lock and stops at the first
        // firmware step.
        const ScopedLock ql (queue.getLock());
        for (auto* f : queue)
            for (auto step : f->functions)
                if (isFirmwareStep (step))
                    return true;
        return false;
    }
}

//==============================================================================
UXZDaxDetailComponent::UXZDaxDetailComponent()
{
    const auto right = Justification::centredRight, left = Justification::centredLeft;

    devModelCmb = std::make_unique<ComboBox> ("devModelCmb");
    devModelCmb->setEditableText (false);
    devModelCmb->setJustificationType (left);
    devModelCmb->setTextWhenNothingSelected ({});
    devModelCmb->setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));
    devModelCmb->addListener (this);
    devModelLbl = makeLabel ("devModelLbl", "Device Model", right);
    ipAdrLbl = makeLabel ("ipAdrLbl", "Board's IP Address", right);
    macAdrLbl = makeLabel ("macAdrLbl", "MAC Address", right);
    macAdrTxt = makeEditor ("macAdrTxt", true);
    ipAdrTxt = makeEditor ("ipAdrTxt", false);
    netMaskAdrLbl = makeLabel ("netMaskAdrLbl", "Board's NetMask", right);
    netMaskAdrTxt = makeEditor ("netMaskAdrTxt", false);
    anUniverseLbl = makeLabel ("netMaskAdrLbl", "ArtNet Universe", right);
    anUniverseTxt = makeEditor ("anUniverseTxt", false);
    univPerPortLbl = makeLabel ("netMaskAdrLbl", "Universes per port", right);
    univPerPortTxt = makeEditor ("univPerPortTxt", false);
    ipAdrUDBtn = makeButton ("ipAdrUDBtn", "UpDate");
    netmaskAdrUDBtn = makeButton ("netmaskAdrUDBtn", "UpDate");
    anUniverseUDBtn = makeButton ("anUniverseUDBtn", "UpDate");
    universePerPortBtn = makeButton ("universePerPortBtn", "UpDate");
    spiClkSpiLbl = makeLabel ("spiClkSpiLbl", "SPI Clock Speed", right);
    // The slider works in steps of 100 within 100 to 4000, labelled KHz; the board stores
    // hundreds, so 12 on the board shows as 1200 and 1200 on the slider is sent as 12.
    spiClockSpeedSld = makeSlider ("spiClockSpeedSld", 100, 4000, 100);
    spiClockSpeedSld->setLookAndFeel (&valueBoxLook.getObject());
    rgbAlignedUnivTgl = std::make_unique<ToggleButton> ("rgbAlignedUnivTgl");
    rgbAlignedUnivTgl->setButtonText (TRANS ("RGB Aligned"));
    refreshBtn = makeButton ("refreshBtn", "Refresh");
    zDaxDetailLbl = makeLabel ("zDaxDetailLbl", "ZDax Detail", left);
    nameLbl = makeLabel ("nameLbl", "Name", right);
    nameTxt = makeEditor ("nameTxt", true);
    nameUDBtn = makeButton ("nameUDBtn", "UpDate");
    kHzLbl = makeLabel ("kHzLbl", "KHz", right);
    firmwareUpDateBtn = makeButton ("firmwareUpDateBtn", "FW UpDate");
    // The pixel size is also the number of channel sliders udPixelVP builds.
    pixelSizeSld = makeSlider ("pixelSizeSld", 1, 4096, 1);
    pixelSizeLbl = makeLabel ("pixelSizeLbl", "Pixel Size", right);
    pixStartLbl = makeLabel ("pixStartLbl", "Start Pixel", right);
    pixStartSld = makeSlider ("pixStartSld", 1, 4096, 1);
    pixelSlidersVP = std::make_unique<Viewport> ("pixelSlidersVP");
    totPixelsLbl = makeLabel ("totPixelsLbl", "Tot.Pixels", right);
    totPixelsSld = makeSlider ("totPixelsSld", 1, 4096, 1);
    dmxEngagedBtn = makeButton ("dmxEngagedBtn", "DMX Ignition");
    dmxEngagedBtn->setTooltip (TRANS ("Enable/Disable DMX Output"));
    dmxEngagedBtn->setColour (TextButton::buttonOnColourId, Colour (0xff0c7215));
    // The click flips the toggle before onClick runs, so dmxEngagedClicked reads the new state.
    dmxEngagedBtn->setClickingTogglesState (true);
    dmxEngagedBtn->setExplicitFocusOrder (5);
    // A captionless button used as a lamp; timerTick recolours it.
    ArtNetLed = makeButton ("ArtNetLed", "", lampOff);
    swVerStrLbl = makeLabel ("swVerStrLbl", "Ver:", right);
    swVerLbl = makeLabel ("swVerLbl", "--", left);
    showNumStrLbl = makeLabel ("showNumStrLbl", "SD Card Show", right);
    playBtn = makeButton ("playBtn", "Play", Colour (0xff008400), Colours::white);
    // Show numbers run from 0 to 29 and are sent unchanged by play, stop and record.
    showNumSld = makeSlider ("showNumSld", 0, 29, 1);
    stopBtn = makeButton ("stopBtn", "Stop", Colours::black, Colours::white);
    recBtn = makeButton ("recBtn", "Rec", Colour (0xff800000), Colours::white);
    sdMoreBtn = makeButton ("sdMoreBtn", "More");

    for (Component* c : { (Component*) devModelCmb.get(), (Component*) devModelLbl.get(), (Component*) ipAdrLbl.get(),
                          (Component*) macAdrLbl.get(), (Component*) macAdrTxt.get(), (Component*) ipAdrTxt.get(),
                          (Component*) netMaskAdrLbl.get(), (Component*) netMaskAdrTxt.get(), (Component*) anUniverseLbl.get(),
                          (Component*) anUniverseTxt.get(), (Component*) univPerPortLbl.get(), (Component*) univPerPortTxt.get(),
                          (Component*) ipAdrUDBtn.get(), (Component*) netmaskAdrUDBtn.get(), (Component*) anUniverseUDBtn.get(),
                          (Component*) universePerPortBtn.get(), (Component*) spiClkSpiLbl.get(), (Component*) spiClockSpeedSld.get(),
                          (Component*) rgbAlignedUnivTgl.get(), (Component*) refreshBtn.get(), (Component*) zDaxDetailLbl.get(),
                          (Component*) nameLbl.get(), (Component*) nameTxt.get(), (Component*) nameUDBtn.get(),
                          (Component*) kHzLbl.get(), (Component*) firmwareUpDateBtn.get(), (Component*) pixelSizeSld.get(),
                          (Component*) pixelSizeLbl.get(), (Component*) pixStartLbl.get(), (Component*) pixStartSld.get(),
                          (Component*) pixelSlidersVP.get(), (Component*) totPixelsLbl.get(), (Component*) totPixelsSld.get(),
                          (Component*) dmxEngagedBtn.get(), (Component*) ArtNetLed.get(), (Component*) swVerStrLbl.get(),
                          (Component*) swVerLbl.get(), (Component*) showNumStrLbl.get(), (Component*) playBtn.get(),
                          (Component*) showNumSld.get(), (Component*) stopBtn.get(), (Component*) recBtn.get(),
                          (Component*) sdMoreBtn.get() })
        addAndMakeVisible (c);

    // setSize runs resized before the viewport has content; resized's null checks cover that.
    setSize (500, 600);

    // Callbacks are wired only after every control exists, since they reach other members.
    refreshBtn->onClick = [this] { refreshClicked(); };
    ipAdrUDBtn->onClick = [this] { ipAddressClicked(); };
    netmaskAdrUDBtn->onClick = [this] { netmaskClicked(); };
    anUniverseUDBtn->onClick = [this] { artNetUniverseClicked(); };
    universePerPortBtn->onClick = [this] { universesPerPortClicked(); };
    // Each step of the inc/dec buttons queues a new SPI setting with its reload.
    spiClockSpeedSld->onValueChange = [this] { spiClockChanged(); };
    rgbAlignedUnivTgl->onClick = [this] { rgbAlignedClicked(); };
    firmwareUpDateBtn->onClick = [this] { firmwareClicked(); };
    pixelSizeSld->onValueChange = [this] { udPixelVP(); };
    pixStartSld->onValueChange = [this] { udPixelPattern(); };
    totPixelsSld->onValueChange = [this] { udPixelPattern(); };
    dmxEngagedBtn->onClick = [this] { dmxEngagedClicked(); };
    playBtn->onClick = [this] { showClicked ("ZDAX_SHOW_PLAY:"); };
    stopBtn->onClick = [this] { showClicked ("ZDAX_SHOW_STOP:"); };
    recBtn->onClick = [this] { recordClicked(); };

    // The viewport owns this content component and deletes it with itself.
    pixelSlidersVP->setViewedComponent (new Component(), true);
    // Builds the sliders for the starting pixel size of 1.
    udPixelVP();
    startTimer (40);
}

UXZDaxDetailComponent::~UXZDaxDetailComponent()
{
    // The timer stops before any control is released, since timerTick uses the DMX button and the
    // lamp.
    stopTimer();
    devModelCmb.reset();
    devModelLbl.reset();
    ipAdrLbl.reset();
    macAdrLbl.reset();
    macAdrTxt.reset();
    ipAdrTxt.reset();
    netMaskAdrLbl.reset();
    netMaskAdrTxt.reset();
    anUniverseLbl.reset();
    anUniverseTxt.reset();
    univPerPortLbl.reset();
    univPerPortTxt.reset();
    ipAdrUDBtn.reset();
    netmaskAdrUDBtn.reset();
    anUniverseUDBtn.reset();
    universePerPortBtn.reset();
    spiClkSpiLbl.reset();
    spiClockSpeedSld.reset();
    rgbAlignedUnivTgl.reset();
    refreshBtn.reset();
    zDaxDetailLbl.reset();
    nameLbl.reset();
    nameTxt.reset();
    nameUDBtn.reset();
    kHzLbl.reset();
    firmwareUpDateBtn.reset();
    pixelSizeSld.reset();
    pixelSizeLbl.reset();
    pixStartLbl.reset();
    pixStartSld.reset();
    pixelSlidersVP.reset();
    totPixelsLbl.reset();
    totPixelsSld.reset();
    dmxEngagedBtn.reset();
    ArtNetLed.reset();
    swVerStrLbl.reset();
    swVerLbl.reset();
    showNumStrLbl.reset();
    playBtn.reset();
    showNumSld.reset();
    stopBtn.reset();
    recBtn.reset();
    sdMoreBtn.reset();
    // The sliders were children of the viewport's content, gone with the viewport above; JUCE
    // components do not own their children, so this array deletes them.
    pixelSliders.clear();
}

void UXZDaxDetailComponent::paint (Graphics& g)
{
    g.fillAll (pageColour);
}

void UXZDaxDetailComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    struct Place { Component* c; int x, y, width, height; };
    const Place table[] = {
        { devModelCmb.get(),        126, 276, 150, 24 },
        { devModelLbl.get(),          0, 276, 124, 24 },
        { ipAdrLbl.get(),             0, 124, 124, 24 },
        { macAdrLbl.get(),            0,  92, 124, 24 },
        { macAdrTxt.get(),          126,  92, 150, 24 },
        { ipAdrTxt.get(),           126, 124, 150, 24 },
        { netMaskAdrLbl.get(),        0, 156, 124, 24 },
        { netMaskAdrTxt.get(),      126, 156, 150, 24 },
        { anUniverseLbl.get(),        0, 200, 124, 24 },
        { anUniverseTxt.get(),      126, 200, 150, 24 },
        { univPerPortLbl.get(),       0, 232, 124, 24 },
        { univPerPortTxt.get(),     126, 232, 150, 24 },
        { ipAdrUDBtn.get(),         282, 124,  66, 24 },
        { netmaskAdrUDBtn.get(),    282, 156,  66, 24 },
        { anUniverseUDBtn.get(),    282, 200,  66, 24 },
        { universePerPortBtn.get(), 282, 232,  66, 24 },
        { spiClkSpiLbl.get(),         0, 308, 124, 24 },
        { spiClockSpeedSld.get(),   126, 308, 150, 24 },
        { rgbAlignedUnivTgl.get(),  358, 200, 112, 24 },
        { refreshBtn.get(),           8,   6,  70, 30 },
        { zDaxDetailLbl.get(),      246,   8, 102, 24 },
        { nameLbl.get(),              0,  60, 124, 24 },
        { nameTxt.get(),            126,  60, 266, 24 },
        { nameUDBtn.get(),          398,  60,  66, 24 },
        { kHzLbl.get(),             280, 308,  38, 24 },
        { firmwareUpDateBtn.get(),   90,   6,  90, 30 },
        { pixelSizeSld.get(),        86, 406, 114, 24 },
        { pixelSizeLbl.get(),         0, 406,  80, 24 },
        { pixStartLbl.get(),          0, 444,  80, 24 },
        { pixStartSld.get(),         86, 444, 114, 24 },
        { pixelSlidersVP.get(),     206, 408, w - 212, h - 416 },
        { totPixelsLbl.get(),         0, 482,  80, 24 },
        { totPixelsSld.get(),        86, 482, 114, 24 },
        { dmxEngagedBtn.get(),       90, h - 76,  78, 42 },
        { ArtNetLed.get(),          176, h - 64,  18, 18 },
        { swVerStrLbl.get(),     w - 86,   8,  34, 24 },
        { swVerLbl.get(),        w - 54,   8,  48, 24 },
        { showNumStrLbl.get(),        0, 354, 124, 24 },
        { playBtn.get(),            282, 354,  44, 24 },
        { showNumSld.get(),         126, 354, 150, 24 },
        { stopBtn.get(),            332, 354,  46, 24 },
        { recBtn.get(),             384, 354,  42, 24 },
        { sdMoreBtn.get(),          432, 354,  44, 24 },
    };
    // Fixed positions, except the viewport, which grows with the page, and the DMX button and
    // lamp, which hang from the bottom edge.
    for (auto& p : table)
        if (p.c != nullptr)
            p.c->setBounds (p.x, p.y, p.width, p.height);

    // The sliders and their holder keep their widths and take the viewport's height.
    if (pixelSlidersVP != nullptr)
    {
        const int vh = pixelSlidersVP->getHeight();
        for (auto* s : pixelSliders)
            s->setSize (s->getWidth(), vh);
        if (auto* content = pixelSlidersVP->getViewedComponent())
            content->setSize (content->getWidth(), vh);
    }
}

//==============================================================================
void UXZDaxDetailComponent::loadDataToGUI (QKZDaxRDMInterface* board)
{
    // Null is ignored and the page keeps what it showed.
    if (board == nullptr)
        return;

    // What is typed is for the board it was typed for: another board starts with none.
    if (board != shownInterface)
        abandonTyping();

    // The shown board is remembered for boardForAction and the pattern code; its nodeLock is held
    // while every field below is read.
    shownInterface = board;
    const ScopedLock nl (board->nodeLock);

    // Nothing here may notify: each notification would queue its setting again. A field the
    // user is typing in keeps what is typed; the board's value is shown once the edit ends
    // without being sent.
    qkRefreshText (*nameTxt, board->description.isNotEmpty() ? board->description : board->longName);

    // Six bytes, each as two lowercase hex digits joined by dashes: bytes 0x0A and 0xFF show as
    // "0a-ff".
    StringArray mac;
    const auto* macBytes = board->nodeMAC.getBytes();
    for (int i = 0; i < 6; ++i)
        mac.add (String::toHexString ((int) macBytes[i]).paddedLeft ('0', 2));
    qkRefreshText (*macAdrTxt, mac.joinIntoString ("-"));

    qkRefreshText (*ipAdrTxt, board->nodeIP.toString());
    qkRefreshText (*netMaskAdrTxt, board->nodeNetMask.toString());
    // The universe is shown in decimal, the form artNetUniverseClicked parses back.
    qkRefreshText (*anUniverseTxt, String ((int) board->artNetUniverse));

    dmxEngagedBtn->setToggleState (board->dmxEngaged, dontSendNotification);
    dmxEngagedBtn->setButtonText (board->dmxEngaged ? "DMX Engaged" : "DMX Ignition");

    // High byte in hex, a dot, then the low byte as two hex digits: 1 and 5 give "1.05"; 1 and
    // 0x1A give "1.1a".
    swVerLbl->setText (String::toHexString ((int) board->versionHigh) + "."
                           + String::toHexString ((int) board->versionLow).paddedLeft ('0', 2),
                       dontSendNotification);

    // Empty while the board's status is not valid, so no stale count is shown.
    qkRefreshText (*univPerPortTxt, board->statusValid ? String ((int) board->universesPerPort) : String());
    qkRefreshValue (*spiClockSpeedSld, board->spiClockSpeed * 100.0);
    // The toggle shows whether bit 0x20 of the status flags is set.
    rgbAlignedUnivTgl->setToggleState ((board->statusFlags & 0x20) != 0, dontSendNotification);

    // Refilled on every load. ComboBox ids must not be zero, so model i gets id i + 1 and the text
    // "03 - name" for i = 3; comboBoxChanged sends id - 1.
    devModelCmb->clear (dontSendNotification);
    if (board->deviceModelsValid)
    {
        for (int i = 0; i < board->deviceModels.size(); ++i)
            devModelCmb->addItem (String (i).paddedLeft ('0', 2) + " - " + board->deviceModels[i], i + 1);
        // An index past the list leaves nothing selected, which shows as empty text.
        if (board->currentDeviceModel < board->deviceModels.size())
            devModelCmb->setSelectedItemIndex (board->currentDeviceModel, dontSendNotification);
    }
}

void UXZDaxDetailComponent::abandonTyping()
{
    // Drops what is typed in every editor.
    for (auto* e : { nameTxt.get(), macAdrTxt.get(), ipAdrTxt.get(), netMaskAdrTxt.get(), anUniverseTxt.get(),
                     univPerPortTxt.get() })
        if (e != nullptr)
            qkAbandonTyping (*e);
    // Closes the SPI slider's value box and discards what is typed there.
    if (spiClockSpeedSld != nullptr)
        spiClockSpeedSld->hideTextBox (true);
}

void UXZDaxDetailComponent::visibilityChanged()
{
    // Hidden while another interface is shown beside the table.
    if (! isVisible())
        abandonTyping();
}

bool UXZDaxDetailComponent::getIPv4FromEditor (TextEditor& editor, IPAddress& address, AddressKind kind) const
{
    // The bytes start at zero; address is written only when parsing succeeds.
    uint8 b[4] {};
    const bool ok = kind == AddressKind::host ? qkParseHostAddress (editor.getText(), b)
                                              : qkParseNetmask (editor.getText(), b);
    if (ok)
        address = IPAddress (b[0], b[1], b[2], b[3]);
    return ok;
}

bool UXZDaxDetailComponent::getIntegerFromEditor (TextEditor& editor, int32 minimum, int32 maximum, int32& value) const
{
    int64 v = 0;
    if (! qkParseInteger (editor.getText(), minimum, maximum, v))
        return false;
    value = (int32) v;
    return true;
}

void UXZDaxDetailComponent::showInvalidValue (const String& message)
{
    // Only tells the user: the editor keeps its text for another try.
    QKDialogs::get().tell (MessageBoxIconType::WarningIcon, boxTitle, message);
}

//==============================================================================
QKZDaxRDMInterface* UXZDaxDetailComponent::boardForAction() const
{
    // Null unless a board is shown, it is the selected interface, it is not busy and it has a
    // handler; every action goes through this, so clicks during discovery or for another selection
    // do nothing.
    if (appDB == nullptr || shownInterface == nullptr)
        return nullptr;
    auto* selected = appDB->getSelectedInterface();
    if (selected == nullptr || selected != shownInterface || selected->isRdmBusy() || selected->functionHandler == nullptr)
        return nullptr;
    return shownInterface;
}

// Appends the command and then, if asked, reloadTail as a separate function at the back of the
// board's own queue; board must come from boardForAction.
void UXZDaxDetailComponent::queue (QKZDaxRDMInterface* board, const String& command, bool thenReload)
{
    board->functionHandler->addFunctionFromString (command);
    if (thenReload)
        board->functionHandler->addFunctionFromString (reloadTail);
}

void UXZDaxDetailComponent::refreshClicked()
{
    // Refresh carries its own read, wait and table refresh, so reloadTail is not added.
    if (auto* board = boardForAction())
        queue (board, "GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:500", false);
}

void UXZDaxDetailComponent::ipAddressClicked()
{
    IPAddress address;
    // The text is checked before the board, so bad input is reported even when no board can act.
    if (! getIPv4FromEditor (*ipAdrTxt, address, AddressKind::host))
    {
        showInvalidValue ("Invalid IP address");
        return;
    }
    if (auto* board = boardForAction())
    {
        // The address is sent in quotes. Instead of reloadTail, the interfaces are searched for
        // again and then read.
        queue (board, "SET_ZDAX_IP_ADDRESS:\"" + address.toString() + "\"", false);
        queue (board, "FIND_RDM_INTFCS,FIND_RDM_INTFCS_W,GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:500", false);
        // Typing is committed only after queueing; when no board can act, the typed text stays in
        // the editor.
        qkCommitTyping (*ipAdrTxt);
    }
}

void UXZDaxDetailComponent::netmaskClicked()
{
    IPAddress mask;
    if (! getIPv4FromEditor (*netMaskAdrTxt, mask, AddressKind::netmask))
    {
        showInvalidValue ("Invalid netmask");
        return;
    }
    if (auto* board = boardForAction())
    {
        queue (board, "SET_ZDAX_NETMASK:\"" + mask.toString() + "\"", true);
        qkCommitTyping (*netMaskAdrTxt);
    }
}

void UXZDaxDetailComponent::artNetUniverseClicked()
{
    int32 universe = 0;
    // Accepts 0 to 32767.
    if (! getIntegerFromEditor (*anUniverseTxt, 0, 32767, universe))
    {
        showInvalidValue ("Art-Net universe must be between 0 and 32767");
        return;
    }
    if (auto* board = boardForAction())
    {
        queue (board, "SET_ZDAX_ARTNET_UNIVERSE:" + String (universe), true);
        qkCommitTyping (*anUniverseTxt);
        udPixelPattern();
    }
}

void UXZDaxDetailComponent::universesPerPortClicked()
{
    int32 universes = 0;
    // Accepts 0 to 255.
    if (! getIntegerFromEditor (*univPerPortTxt, 0, 255, universes))
    {
        showInvalidValue ("Universes per port must be between 0 and 255");
        return;
    }
    if (auto* board = boardForAction())
    {
        queue (board, "SET_ZDAX_UNIVERSES_PER_PORT:" + String (universes), true);
        qkCommitTyping (*univPerPortTxt);
        udPixelPattern();
    }
}

void UXZDaxDetailComponent::spiClockChanged()
{
    if (auto* board = boardForAction())
        queue (board, "SET_ZDAX_SPI_CLOCK_SPEED:" + String (roundToInt (spiClockSpeedSld->getValue() / 100.0)), true);
}

void UXZDaxDetailComponent::rgbAlignedClicked()
{
    if (auto* board = boardForAction())
        queue (board, String ("SET_ZDAX_RGB_ALIGNED_UNIVERSES:") + (rgbAlignedUnivTgl->getToggleState() ? "1" : "0"), true);
    udPixelPattern();
}

void UXZDaxDetailComponent::comboBoxChanged (ComboBox* comboBoxThatHasChanged)
{
    if (comboBoxThatHasChanged != devModelCmb.get())
        return;
    const int id = devModelCmb->getSelectedId();
    // Id 0 means nothing is selected; the item ids are the model index plus one.
    if (id <= 0)
        return;
    if (auto* board = boardForAction())
        queue (board, "SET_ZDAX_DEVICE_MODEL:" + String (id - 1), true);
}

void UXZDaxDetailComponent::showClicked (const char* step)
{
    if (auto* board = boardForAction())
        queue (board, step + String (roundToInt (showNumSld->getValue())), false);
}

void UXZDaxDetailComponent::recordClicked()
{
    if (boardForAction() == nullptr)
        return;

    // Read before the box opens, so moving the slider meanwhile does not change which show is
    // recorded.
    const int show = roundToInt (showNumSld->getValue());
    // Becomes null if the page is deleted while the box is open.
    Component::SafePointer<UXZDaxDetailComponent> safe (this);
    QKDialogs::get().askChoice (MessageBoxIconType::WarningIcon, "Show Record", "Confirm show recording ?",
                                "Continue", "Abort", [safe, show] (bool ok)
    {
        // The box was open for a while: the selection may have moved meanwhile.
        if (! ok || safe == nullptr)
            return;
        // The board is asked for again, since the selection or busy state may have changed.
        if (auto* board = safe->boardForAction())
            safe->queue (board, "ZDAX_SHOW_RECORD:" + String (show), false);
    });
}

//==============================================================================
// Firmware update: confirm, choose a file, load it under "ZDax" and queue the job. The
// store is shared with the fixture updates, so it is never emptied while one is pending.

bool UXZDaxDetailComponent::isFirmwareJobPending()
{
    if (appDB == nullptr)
        return false;
    // Pending when the comms report an update running, or when the app's queue or any interface's
    // queue holds a firmware step.
    if (appDB->com != nullptr && appDB->com->isFirmwareUpdateActive())
        return true;
    if (appDB->functionHandler != nullptr && holdsFirmwareStep (appDB->functionHandler->queue))
        return true;

    auto& list = *appDB->rdmInterfaces;
    // The collection lock is held while each interface's queue lock is taken in turn.
    const ScopedLock sl (list.getLock());
    for (auto* intf : list)
        if (intf->functionHandler != nullptr && holdsFirmwareStep (intf->functionHandler->queue))
            return true;
    return false;
}

bool UXZDaxDetailComponent::refuseWhileFirmwareJobPending()
{
    // After warning it returns true, and each caller stops there.
    if (! isFirmwareJobPending())
        return false;
    QKDialogs::get().tell (MessageBoxIconType::WarningIcon, firmwareTitle, firmwareBusyText);
    return true;
}

void UXZDaxDetailComponent::firmwareClicked()
{
    // Without a board that can act, the click does nothing and shows nothing.
    if (boardForAction() == nullptr)
        return;
    if (refuseWhileFirmwareJobPending())
        return;

    Component::SafePointer<UXZDaxDetailComponent> safe (this);
    QKDialogs::get().askChoice (MessageBoxIconType::WarningIcon, firmwareTitle, "Continue Firmware UpDate ?",
                                "Continue", "Abort", [safe] (bool ok)
    {
        if (ok && safe != nullptr)
            safe->firmwareConfirmed();
    });
}

void UXZDaxDetailComponent::firmwareConfirmed()
{
    // Another job may have been queued while the box was open.
    if (refuseWhileFirmwareJobPending())
        return;

    // Emptied only after confirming and after the pending check above, so no queued job loses its
    // image.
    appDB->firmwares->clear();

    Component::SafePointer<UXZDaxDetailComponent> safe (this);
    // The chooser answers later; it starts in the working folder and accepts any file.
    QKDialogs::get().chooseFileToOpen ("Select firware file for ZDax", File (appDB->workingFolder), "*",
                                       [safe] (const File& file)
    {
        if (safe != nullptr)
            safe->firmwareFileChosen (file);
    });
}

void UXZDaxDetailComponent::firmwareFileChosen (const File& file)
{
    // A cancelled choice gives an empty File; it and a path that is not a file both end with the
    // abort message.
    if (file == File() || ! file.existsAsFile())
    {
        firmwareAborted();
        return;
    }
    // Checked again because another job may have been queued while the chooser was open.
    if (refuseWhileFirmwareJobPending())
        return;
    auto* board = boardForAction();
    if (board == nullptr)
    {
        firmwareAborted();
        return;
    }

    // Cleared once more so the store holds only this image, under "ZDax".
    appDB->firmwares->clear();
    if (! appDB->firmwares->addFirmwareForDevModel (file.getFullPathName(), "ZDax"))
    {
        firmwareAborted();
        return;
    }

    // The update step and then a wait, read and refresh, both at the back of the board's queue.
    queue (board, "ZDAX_FW_UPDATE:", false);
    queue (board, "WAIT_TO,GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:1000", false);
}

void UXZDaxDetailComponent::firmwareAborted()
{
    QKDialogs::get().tell (MessageBoxIconType::WarningIcon, firmwareTitle, firmwareAbortedText);
}

//==============================================================================
// Pixel test pattern and DMX output.

void UXZDaxDetailComponent::udPixelVP()
{
    auto* content = pixelSlidersVP != nullptr ? pixelSlidersVP->getViewedComponent() : nullptr;
    // Nothing is built until the viewport has its content.
    if (content == nullptr)
        return;

    // Rebuilds every slider, so earlier slider values are lost and all channels start again at 0.
    content->removeAllChildren();
    pixelSliders.clear();

    // Example: 3 gives sliders titled 1 to 3 for channels 0 to 2 at x 4, 52 and 100, and content
    // 148 px wide.
    const int n = (int) pixelSizeSld->getValue();
    const int vh = pixelSlidersVP->getHeight();
    int x = 4;
    for (int k = 0; k < n; ++k)
    {
        auto* s = pixelSliders.add (new UXSliderComponent (String (k + 1), k));
        s->setBounds (x, 0, s->getWidth(), vh);
        content->addAndMakeVisible (s);
        // Any slider change rewrites the whole pattern.
        s->onChannelChange = [this] (int, Slider*) { udPixelPattern(); };
        x += s->getWidth() + 4;
    }

    content->setSize (x, vh);
    content->repaint();
    // Lets the viewport lay out its scrollbars for the new content width.
    pixelSlidersVP->resized();
    pixelSlidersVP->repaint();
}

void UXZDaxDetailComponent::writePixelPattern (OwnedArray<DMXUniverse, CriticalSection>& universes,
                                               const uint8* pixel, int size, int start, int count, bool aligned)
{
    // The list's lock is held across zeroing and writing, so another holder of it never sees the
    // pattern half written.
    const ScopedLock ul (universes.getLock());
    const int64 limit = (int64) universes.size() * DMXUniverse::numChannels;
    // Whole pixels per universe in aligned mode. With 512 channels and size 3 that is 170:
    // aligned, pixel 170 starts at channel 0 of universe 1 and two channels per universe stay
    // unused; unaligned, it starts at channel 510 and crosses into the next universe.
    const int perUniverse = size > 0 ? DMXUniverse::numChannels / size : 0;

    for (auto* u : universes)
        u->fillWith (0);

    for (int j = 0; j < count; ++j)
    {
        const int64 p = (int64) start + j;
        // A size of 0 makes perUniverse 0, which takes the unaligned path, and the inner loop
        // writes nothing, leaving the universes cleared.
        const int64 base = aligned && perUniverse > 0
                         ? (p / perUniverse) * DMXUniverse::numChannels + (p % perUniverse) * size
                         : p * size;
        for (int k = 0; k < size; ++k)
        {
            const int64 c = base + k;
            // The first channel past the last universe ends the whole write; later pixels are
            // dropped.
            if (c < 0 || c >= limit)
                return;
            universes.getUnchecked ((int) (c / DMXUniverse::numChannels))->channels[c % DMXUniverse::numChannels] = pixel[k];
        }
    }
}

void UXZDaxDetailComponent::udPixelPattern()
{
    if (appDB == nullptr || shownInterface == nullptr)
        return;
    auto* selected = appDB->getSelectedInterface();
    // Only the shown board, while it is the selected Z-Dax interface, gets a pattern.
    if (selected == nullptr || selected != shownInterface || selected->type != RDMIntfZDax)
        return;

    std::vector<uint8> pixel;
    {
        const ScopedLock sl (pixelSliders.getLock());
        // Uses the smaller of the size setting and the number of sliders built, so a size that has
        // not been rebuilt yet reads no missing slider.
        const int size = jmin ((int) pixelSizeSld->getValue(), pixelSliders.size());
        for (int k = 0; k < size; ++k)
            pixel.push_back (pixelSliders.getUnchecked (k)->getChannelValue());
    }

    // The start slider is 1-based and the writer 0-based: Start Pixel 1 becomes index 0.
    writePixelPattern (shownInterface->outputUniverses, pixel.data(), (int) pixel.size(),
                       (int) pixStartSld->getValue() - 1, (int) totPixelsSld->getValue(),
                       rgbAlignedUnivTgl->getToggleState());
}

void UXZDaxDetailComponent::dmxEngagedClicked()
{
    const bool on = dmxEngagedBtn->getToggleState();
    // Written to the board only while it is selected; otherwise the next timer tick puts the
    // button back to off.
    if (appDB != nullptr && shownInterface != nullptr && appDB->getSelectedInterface() == shownInterface)
        shownInterface->dmxEngaged = on;
    dmxEngagedBtn->setButtonText (on ? "DMX Engaged" : "DMX Ignition");
}

void UXZDaxDetailComponent::timerCallback()
{
    timerTick (Time::getMillisecondCounter());
}

void UXZDaxDetailComponent::timerTick (uint32 now)
{
    auto* selected = appDB != nullptr ? appDB->getSelectedInterface() : nullptr;
    // Engaged only when the shown board is the selected one and has its flag set.
    const bool engaged = selected != nullptr && shownInterface != nullptr && selected == shownInterface
                      && selected->dmxEngaged;

    dmxEngagedBtn->setToggleState (engaged, dontSendNotification);
    dmxEngagedBtn->setButtonText (engaged ? "DMX Engaged" : "DMX Ignition");
    // Bit 7 of the millisecond counter flips every 128 ms, so while engaged the lamp blinks with a
    // 256 ms period; otherwise it stays dim.
    ArtNetLed->setColour (TextButton::buttonColourId, engaged && (now & 0x80) != 0 ? lampOn : lampOff);

    // Past this check, selected is non-null and the same object as shownInterface, since engaged
    // requires both.
    if (! engaged || selected->type != RDMIntfZDax)
        return;

    // The order of the 5 ms pass: the collection, the board, then its universe list.
    auto* board = shownInterface;
    const ScopedLock sl (appDB->rdmInterfaces->getLock());
    const ScopedLock nl (board->nodeLock);
    const ScopedLock ul (board->outputUniverses.getLock());
    // At most four times universesPerPort universes are marked, capped by the list's size: 2 per
    // port marks the first 8.
    const int last = jmin (4 * (int) board->universesPerPort, board->outputUniverses.size());
    // The flag is set again on every 40 ms tick while engaged.
    for (int i = 0; i < last; ++i)
        board->outputUniverses.getUnchecked (i)->dirty = true;
}
