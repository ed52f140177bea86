/*
 * Drives the Quick Show tab. Channel sliders write into liveValues, a row of cue memories stores
 * snapshots, and a 40 ms tick runs the sequence player, the play-state label and the DMX output.
 * showInit lays cues end to end by fade time. Each tick advances showElapsedMs and crossfades
 * every channel linearly from fadeFromValues toward the current cue; findNextCue skips zero-fade
 * cues. Play only sets playRequested, and the next tick starts the show. Output copies liveValues
 * to the selected interface's first port. Save and Load use asynchronous choosers and the
 * QKTestSequence text format.
 */
#include "UXQuickShow.h"
#include "UXAppDB.h"
#include "QKDialogs.h"
#include "QKRDMInterface.h"
#include "QKTime.h"

#include <cmath>
#include <cstdio>

namespace
{
    const Colour background (0xff505880);
    const Colour yellowButton (0xffffc900);
    const Colour lampOff (0x66eb6060);
    const Colour lampOn (0xffff0000);

    // Once for the whole process: the play state shown last and the interface described last.
    bool lastPBSt = false;
    String devName;

    Font labelFont (float height) { return Font (height, Font::plain).withTypefaceStyle ("Regular"); }


    std::unique_ptr<TextButton> makeButton (const char* id, const String& caption, const String& tooltip,
                                            Colour colour, int connectedEdges)
    {
        auto b = std::make_unique<TextButton> (id);
        b->setButtonText (caption);
        b->setTooltip (tooltip);
        b->setColour (TextButton::buttonColourId, colour);
        b->setColour (TextButton::textColourOffId, Colours::black);
        b->setConnectedEdges (connectedEdges);
        return b;
    }

    std::unique_ptr<Label> makeLabel (const char* id, float fontHeight, Justification justification)
    {
        auto l = std::make_unique<Label> (id, String());
        l->setFont (labelFont (fontHeight));
        l->setJustificationType (justification);
        l->setEditable (false, false, false);
        return l;
    }

    // Choosers open in the working folder only when appDB exists and the folder is an absolute
    // path; otherwise an empty File leaves the start location to the chooser.
    File dialogFolder()
    {
        if (appDB != nullptr && File::isAbsolutePath (appDB->workingFolder))
            return File (appDB->workingFolder);
        return {};
    }
}

UXQuickShow::UXQuickShow()
{
    grpChannel = std::make_unique<GroupComponent> ("grpChannel", TRANS ("Channels"));
    addAndMakeVisible (*grpChannel);

    slidersViewport = std::make_unique<Viewport> ("slidersViewport");
    slidersViewport->setScrollBarsShown (false, true);
    slidersViewport->setScrollBarThickness (14);
    addAndMakeVisible (*slidersViewport);

    allGrp = std::make_unique<GroupComponent> ("allGrp", TRANS ("ALL"));
    addAndMakeVisible (*allGrp);

    cuesGrp = std::make_unique<GroupComponent> ("cuesGrp", TRANS ("Test Cues"));
    addAndMakeVisible (*cuesGrp);

    dmxEngagedBtn = makeButton ("dmxEngagedBtn", TRANS ("DMX Ignition"), TRANS ("Enable/Disable DMX Output"),
                                yellowButton, 0);
    dmxEngagedBtn->setClickingTogglesState (true);
    dmxEngagedBtn->setColour (TextButton::buttonOnColourId, Colour (0xff0c7215));
    dmxEngagedBtn->setExplicitFocusOrder (5);
    addAndMakeVisible (*dmxEngagedBtn);

    txtStopShow = makeButton ("txtStopShow", TRANS ("Stop"), TRANS ("Stop Test Sequence"),
                              Colour (0xffff0000), Button::ConnectedOnLeft);
    addAndMakeVisible (*txtStopShow);
    txtPlayShow = makeButton ("txtPlayShow", TRANS ("Play"), TRANS ("Play Test Sequence"),
                              Colour (0xff7fff00), Button::ConnectedOnRight);
    addAndMakeVisible (*txtPlayShow);
    txtTestSeqLoad = makeButton ("txtTestSeqLoad", TRANS ("Load"), TRANS ("Load Test Sequence"),
                                 yellowButton, Button::ConnectedOnRight);
    addAndMakeVisible (*txtTestSeqLoad);
    txtTestSeqSave = makeButton ("txtTestSeqSave", TRANS ("Save"), TRANS ("Save Test Sequence"),
                                 yellowButton, Button::ConnectedOnLeft);
    addAndMakeVisible (*txtTestSeqSave);

    ArtNetLed = std::make_unique<TextButton> ("ArtNetLed");
    ArtNetLed->setButtonText ({});
    ArtNetLed->setColour (TextButton::buttonColourId, lampOff);
    addAndMakeVisible (*ArtNetLed);

    txtTestExport = makeButton ("txtTestExport", TRANS ("Export"), TRANS ("Export (not available)"),
                                yellowButton, Button::ConnectedOnLeft | Button::ConnectedOnRight);
    addAndMakeVisible (*txtTestExport);

    // All five sequence buttons share one focus order value, after the engage button's 5.
    for (auto* b : { txtPlayShow.get(), txtStopShow.get(), txtTestSeqLoad.get(), txtTestExport.get(), txtTestSeqSave.get() })
        b->setExplicitFocusOrder (23);

    deviceMsg = makeLabel ("deviceMsg", 15.0f, Justification::centredRight);
    deviceMsg->setText (TRANS ("Device:"), dontSendNotification);
    deviceMsg->setColour (Label::textColourId, Colour (0xffffff00));
    deviceMsg->setBounds (10, 12, 54, 24);
    addAndMakeVisible (*deviceMsg);

    etiDeviceSelected = makeLabel ("etiDeviceSelected", 15.0f, Justification::centredLeft);
    addAndMakeVisible (*etiDeviceSelected);

    showLoopTgl = std::make_unique<ToggleButton> ("showLoopTgl");
    showLoopTgl->setButtonText (TRANS ("Loop Mode"));
    addAndMakeVisible (*showLoopTgl);
    startFromCurValuesTgl = std::make_unique<ToggleButton> ("startFromCurValuesTgl");
    startFromCurValuesTgl->setButtonText (TRANS ("Start From Current Values"));
    addAndMakeVisible (*startFromCurValuesTgl);

    playStLbl = makeLabel ("playStLbl", 16.0f, Justification::centred);
    playStLbl->setColour (Label::textColourId, Colour (0xff81ff00));
    addAndMakeVisible (*playStLbl);
    playCueLbl = makeLabel ("playCueLbl", 15.0f, Justification::centred);
    playCueLbl->setColour (Label::textColourId, Colour (0xffd7d425));
    addAndMakeVisible (*playCueLbl);
    playTimeLbl = makeLabel ("playTimeLbl", 15.0f, Justification::centred);
    playTimeLbl->setColour (Label::textColourId, Colour (0xffd4dac3));
    addAndMakeVisible (*playTimeLbl);
    showTimeLbl = makeLabel ("showTimeLbl", 15.0f, Justification::centred);
    showTimeLbl->setColour (Label::textColourId, Colour (0xfffffc00));
    addAndMakeVisible (*showTimeLbl);

    allSlider = std::make_unique<UXSliderComponent> ("All", 0);
    addAndMakeVisible (*allSlider);

    cuesViewport = std::make_unique<Viewport> ("cuesViewport");
    cuesViewport->setScrollBarsShown (false, true);
    cuesViewport->setScrollBarThickness (14);
    addAndMakeVisible (*cuesViewport);

    sliderStrip = std::make_unique<Component>();
    // Sliders sit 48 px apart from x = 4, so with 512 channels the last starts at 4 + 48 * 511 =
    // 24532 and ends at 24576, inside the 24580-wide strip.
    for (int i = 0; i < numChannels; ++i)
    {
        auto* s = channelSliders.add (new UXSliderComponent (String (i + 1), i));
        s->setTopLeftPosition (4 + 48 * i, 0);
        sliderStrip->addAndMakeVisible (s);
    }
    sliderStrip->setSize (24580, 400);
    // false: the viewport must not delete the strip, which the unique_ptr owns.
    slidersViewport->setViewedComponent (sliderStrip.get(), false);

    cueStrip = std::make_unique<Component>();
    // Cues sit 92 px apart, so with 256 cues the last starts at 4 + 92 * 255 = 23464 and its 88 px
    // width ends at 23552, inside the 23556-wide strip.
    for (int j = 0; j < numCues; ++j)
    {
        auto* c = cues.add (new UXCueComponent (j));
        c->setTopLeftPosition (4 + 92 * j, 0);
        cueStrip->addAndMakeVisible (c);
    }
    cueStrip->setSize (23556, 68);
    cuesViewport->setViewedComponent (cueStrip.get(), false);

    for (auto* s : channelSliders)
        s->onChannelChange = [this] (int channel, Slider* slider)
        {
            // Slider moves write straight into liveValues, which the next tick sends out.
            liveValues.setChannelValue (channel, slider->getValue());
        };
    // The ALL slider sets every channel slider asynchronously, and each of their callbacks then
    // writes its own channel into liveValues.
    allSlider->onChannelChange = [this] (int, Slider* slider)
    {
        const double v = slider->getValue();
        for (auto* s : channelSliders)
            s->setChannelValue (v, sendNotificationAsync);
    };
    for (auto* c : cues)
    {
        c->onLoadCue = [this] (int n) { loadCue (n); };
        // SAVE copies the whole live universe into the cue; the bounds check guards the index the
        // callback carries.
        c->onSaveCue = [this] (int n)
        {
            if (isPositiveAndBelow (n, numCues))
                cues.getUnchecked (n)->cueValues = liveValues;
        };
    }
    dmxEngagedBtn->onClick = [this] { engageClicked(); };
    txtPlayShow->onClick = [this] { playClicked(); };
    txtStopShow->onClick = [this] { stopClicked(); };
    txtTestSeqLoad->onClick = [this] { loadClicked(); };
    txtTestSeqSave->onClick = [this] { saveClicked(); };

    setSize (600, 400);
    // Ticking starts at construction, so output and status run even when no sequence plays.
    startTimer (tickMs);
}

UXQuickShow::~UXQuickShow()
{
    // The timer stops before the children go, so no tick reaches a destroyed slider or cue.
    stopTimer();
    channelSliders.clear();
    cues.clear();
}

void UXQuickShow::paint (Graphics& g)
{
    g.fillAll (background);
}

void UXQuickShow::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    struct Place { Component* c; int x, y, w, h; };
    const Place places[] = {
        { grpChannel.get(),            68,      46,      W - 70,  H - 152 },
        { slidersViewport.get(),       74,      60,      W - 85,  H - 173 },
        { allGrp.get(),                4,       46,      64,      H - 152 },
        { cuesGrp.get(),               2,       H - 106, W - 4,   104 },
        { dmxEngagedBtn.get(),         W - 111, 8,       78,      42 },
        { txtStopShow.get(),           W - 101, H - 86,  90,      32 },
        { txtPlayShow.get(),           W - 191, H - 86,  90,      32 },
        { txtTestSeqLoad.get(),        W - 191, H - 48,  60,      32 },
        { txtTestSeqSave.get(),        W - 71,  H - 48,  60,      32 },
        { ArtNetLed.get(),             W - 27,  18,      18,      18 },
        { txtTestExport.get(),         W - 131, H - 48,  60,      32 },
        { etiDeviceSelected.get(),     65,      12,      W - 403, 24 },
        { showLoopTgl.get(),           W - 317, 26,      184,     24 },
        { startFromCurValuesTgl.get(), W - 317, 2,       184,     24 },
        { playStLbl.get(),             W - 274, H - 90,  74,      20 },
        { playCueLbl.get(),            W - 274, H - 70,  74,      20 },
        { playTimeLbl.get(),           W - 274, H - 50,  74,      20 },
        { showTimeLbl.get(),           W - 274, H - 30,  74,      20 },
        { allSlider.get(),             14,      62,      44,      H - 178 },
        { cuesViewport.get(),          8,       H - 93,  W - 300, 87 },
    };
    for (auto& p : places)
        p.c->setBounds (p.x, p.y, p.w, p.h);

    // Sliders fill the viewport height less 18 px, leaving room for the 14 px horizontal scroll
    // bar; jmax keeps a tiny window from giving a negative size.
    const int stripHeight = jmax (0, slidersViewport->getHeight() - 18);
    sliderStrip->setSize (sliderStrip->getWidth(), stripHeight);
    for (auto* s : channelSliders)
        s->setSize (s->getWidth(), stripHeight);
}

void UXQuickShow::timerCallback()
{
    tick (Time::getMillisecondCounter());
}

// Order matters: the player updates liveValues first so outputStep sends this tick's fade values,
// and statusStep sees the playing flag the player just set.
void UXQuickShow::tick (uint32 now)
{
    playerStep (now);
    statusStep();
    outputStep (now);
}

//==============================================================================
// The DMX output, the device label and the lamp.

void UXQuickShow::outputStep (uint32 now)
{
    // Read from the interface every tick, so the button follows changes made elsewhere and shows
    // off when no interface is selected.
    auto* intf = appDB != nullptr ? appDB->getSelectedInterface() : nullptr;
    const bool engaged = intf != nullptr && intf->dmxEngaged;

    dmxEngagedBtn->setToggleState (engaged, dontSendNotification);
    dmxEngagedBtn->setButtonText (engaged ? "DMX Engaged" : "DMX Ignition");

    if (intf != nullptr)
    {
        const String description = intf->getDescription();
        // Compared case-insensitively against the cached name, so the label is not reset every 40
        // ms.
        if (! description.equalsIgnoreCase (devName))
        {
            devName = description;
            etiDeviceSelected->setText (devName, dontSendNotification);
        }

        QKRDMPort* port = nullptr;
        {
            // The lock covers only the lookup of the first port.
            const ScopedLock pl (intf->ports.getLock());
            port = intf->ports.getFirst();
        }
        // The port's state machine, which sends dmxOut, runs on this thread too.
        if (port != nullptr && engaged)
        {
            // The whole universe is copied and marked dirty so the port sends it.
            port->dmxOut = liveValues;
            port->dmxOut.dirty = true;
        }

        // A receive thread may turn a node into a board: the kind is read once, atomically.
        const QKRDMInterfaceType kind = intf->type.load();
        if (kind == RDMIntfZDax && engaged)
            if (auto* board = dynamic_cast<QKArtNetRDMInterface*> (intf))
            {
                const ScopedLock ul (board->outputUniverses.getLock());
                // For this kind only the first output universe is flagged; its contents are not
                // written here.
                if (auto* first = board->outputUniverses.getFirst())
                    first->dirty = true;
            }
    }

    // Bit 7 of the millisecond counter flips every 128 ms, so while engaged the lamp blinks with a
    // 256 ms period.
    const bool lit = engaged && (now & 128u) != 0;
    ArtNetLed->setColour (TextButton::buttonColourId, lit ? lampOn : lampOff);
}

void UXQuickShow::engageClicked()
{
    // The toggle has already flipped when onClick runs, so this is the requested state. With no
    // interface selected only the caption changes, and the next tick shows the button off again.
    const bool on = dmxEngagedBtn->getToggleState();
    if (auto* intf = appDB != nullptr ? appDB->getSelectedInterface() : nullptr)
        intf->dmxEngaged = on;
    dmxEngagedBtn->setButtonText (on ? "DMX Engaged" : "DMX Ignition");
}

//==============================================================================
// The sequence player.

int64 UXQuickShow::fadeMs (double seconds)
{
    // Limited first, so that the conversion is always defined.
    return (int64) (qkLimitFadeTime (seconds) * 1000.0);
}

void UXQuickShow::showInit (uint32 now)
{
    // Each cue starts at the sum of the earlier cues' fades: fades 2.0, 0.0 and 1.5 give starts 0,
    // 2000 and 2000, so a zero-fade cue occupies no time.
    int64 sum = 0;
    for (auto* c : cues)
    {
        c->startOffsetMs = sum;
        c->setCueTime (0.0);
        sum += fadeMs (c->fadeTime);
    }
    // The first fade starts from whatever liveValues hold now, which playClicked may have zeroed.
    fadeFromValues = liveValues;
    showStartMs = now;
    lastTickMs = now;
    showElapsedMs = 0;
    // Cue 0 is not checked for a fade here; the caller handles a zero-fade first cue.
    currentCue = 0;
}

bool UXQuickShow::findNextCue (uint32 now)
{
    // At most numCues advances, so a sequence whose cues all have zero fade ends instead of
    // looping forever, even in Loop Mode.
    for (int probe = 0; probe < numCues; ++probe)
    {
        ++currentCue;
        if (currentCue >= numCues)
        {
            // Wrapping in loop mode restarts the timing; showInit sets currentCue to 0, and cue 0
            // is then checked like any other.
            if (showLoopTgl->getToggleState())
            {
                showInit (now);
            }
            else
            {
                // Without loop the index stays on the last cue, so later reads stay in range.
                currentCue = numCues - 1;
                return false;
            }
        }
        if (cues.getUnchecked (currentCue)->fadeTime > 0.0)
        {
            scrollToCue (currentCue);
            return true;
        }
    }
    return false;
}

void UXQuickShow::scrollToCue (int j)
{
    const int x = cues.getUnchecked (j)->getX();
    const int v = cuesViewport->getViewPositionX();
    const int half = cuesViewport->getWidth() / 2;
    // Scrolls only once the cue passes the middle of the view, placing it at the middle; a cue
    // left of the view sends the view back to the start.
    if (x - v > half)
        cuesViewport->setViewPosition (x - half, 0);
    else if (x - v < 0)
        cuesViewport->setViewPosition (0, 0);
}

void UXQuickShow::loadCue (int n)
{
    if (! isPositiveAndBelow (n, numCues))
        return;
    auto* c = cues.getUnchecked (n);
    currentCue = n;
    liveValues = c->cueValues;
    // Re-applying the stored fade refreshes the editor, discarding text that was typed but not
    // committed.
    c->setFadeTime (c->fadeTime);
    showSlidersOfLiveValues();
}

void UXQuickShow::showSlidersOfLiveValues()
{
    for (int i = 0; i < numChannels; ++i)
        channelSliders.getUnchecked (i)->setChannelValue (liveValues.getChannelValue (i), dontSendNotification);
}

void UXQuickShow::playerStep (uint32 now)
{
    if (playRequested)
    {
        showInit (now);
        // Playing starts only if cue 0 has a fade or findNextCue finds a later cue that has one.
        playing = cues.getUnchecked (0)->fadeTime > 0.0 || findNextCue (now);
        playRequested = false;
    }

    if (! playing)
        return;

    // Only the difference of two 32-bit counter readings is taken; the running sum grows in 64
    // bits.
    showElapsedMs += qkElapsedMs (now, lastTickMs);
    lastTickMs = now;

    // Signed 64-bit time: a negative fade moves later cues earlier, and a window that
    // lies in the past completes at once instead of waiting for the counter to wrap.
    auto* q = cues.getUnchecked (currentCue);
    // A cue's window ends at its start plus its fade. Once reached, its values are applied exactly
    // and become the start of the next fade.
    if (showElapsedMs >= q->startOffsetMs + fadeMs (q->fadeTime))
    {
        liveValues = q->cueValues;
        fadeFromValues = liveValues;
        q->setCueTime (q->fadeTime);
        // Shown at once: after the last cue no fade step follows to show them.
        showSlidersOfLiveValues();
        playing = findNextCue (now);
    }

    // Re-read, because findNextCue may have moved currentCue or restarted the show.
    q = cues.getUnchecked (currentCue);
    if (playing && showElapsedMs > q->startOffsetMs)
    {
        // For a cue starting at 2000 ms with a 1.5 s fade, at showElapsedMs 2750 d is 750 and D is
        // 1500. A channel going from 0 to 200 then gets 200 * 750 / 1500 = 100.
        const int64 d = showElapsedMs - q->startOffsetMs;
        const int64 D = fadeMs (q->fadeTime);
        q->setCueTime ((double) d / 1000.0);
        for (int k = 0; k < numChannels; ++k)
        {
            const int64 from = fadeFromValues.channels[k];
            const int64 to = q->cueValues.channels[k];
            // Integer division truncates toward zero, so the value always lies between from and to
            // and the cast to uint8 cannot overflow.
            liveValues.channels[k] = (uint8) (d < D ? from + ((to - from) * d) / D : to);
        }
        showSlidersOfLiveValues();
        playCueLbl->setText (String::formatted ("MEMORY %i", currentCue), dontSendNotification);
        playTimeLbl->setText (String::formatted ("%1.1f", q->cueTime), dontSendNotification);
        showTimeLbl->setText (String::formatted ("%1.1f", (double) showElapsedMs / 1000.0), dontSendNotification);
    }
}

void UXQuickShow::statusStep()
{
    // Updates only when the state differs from the cached last one.
    if (playing == lastPBSt)
        return;
    playStLbl->setText (playing ? "Playing" : "Stopped", dontSendNotification);
    playStLbl->setColour (Label::textColourId, playing ? Colour (0xff90ee90) : Colour (0xffbc8f8f));
    lastPBSt = playing;
}

void UXQuickShow::playClicked()
{
    // Without Start From Current Values, the fade into the first cue starts from all zero.
    if (! startFromCurValuesTgl->getToggleState())
        liveValues.fillWith (0);
    // The start is deferred to the next tick, which calls showInit with that tick's time.
    playRequested = true;
}

void UXQuickShow::stopClicked()
{
    // Stop freezes liveValues where they are; output continues on later ticks.
    playing = false;
}

//==============================================================================
// The sequence file.

std::unique_ptr<QKTestSequence> UXQuickShow::getSequence() const
{
    auto seq = std::make_unique<QKTestSequence>();
    for (int j = 0; j < numCues; ++j)
    {
        auto* c = cues.getUnchecked (j);
        // Copies as many bytes as the file's value array holds from each cue's channel bytes.
        auto& out = seq->cues[(size_t) j];
        out.fadeTime = c->fadeTime;
        std::memcpy (out.values.data(), c->cueValues.channels, out.values.size());
    }
    return seq;
}

void UXQuickShow::setSequence (const QKTestSequence& sequence, const std::array<bool, numCues>* onlyThese)
{
    for (int j = 0; j < numCues; ++j)
    {
        // With a mask, unmarked cues keep their current fade and values.
        if (onlyThese != nullptr && ! (*onlyThese)[(size_t) j])
            continue;
        auto* c = cues.getUnchecked (j);
        const auto& in = sequence.cues[(size_t) j];
        c->setFadeTime (in.fadeTime);
        std::memcpy (c->cueValues.channels, in.values.data(), in.values.size());
    }
}

void UXQuickShow::saveClicked()
{
    // SafePointer lets the callback find out whether the tab was deleted while the chooser was
    // open.
    Component::SafePointer<UXQuickShow> self (this);
    QKDialogs::get().chooseFileToSave ("Save Quick Show to File", dialogFolder(), "*", [self] (const File& file)
    {
        // A default File means the chooser was cancelled.
        if (self != nullptr && file != File())
            self->saveToFile (file);
    });
}

void UXQuickShow::saveToFile (const File& file)
{
    // The cues as they are now, when the chooser has closed.
    const auto text = qkWriteTestSequence (*getSequence());
    // On failure a message names the path; the cues are unchanged either way.
    if (! qkReplaceFileWith (file, text))
        QKDialogs::get().tell (MessageBoxIconType::InfoIcon, "Test Sequence File Save",
                               "Error writing " + file.getFullPathName());
}

void UXQuickShow::loadClicked()
{
    Component::SafePointer<UXQuickShow> self (this);
    QKDialogs::get().chooseFileToOpen ("Load Quick Show from File", dialogFolder(), "*", [self] (const File& file)
    {
        if (self != nullptr && file != File())
            self->loadFromFile (file);
    });
}

void UXQuickShow::loadFromFile (const File& file)
{
    MemoryBlock bytes;
    // Starts from the current cues so the reader fills a complete sequence; named records which
    // cues the file set.
    auto seq = getSequence();
    std::array<bool, numCues> named {};
    // A file that cannot be read never reaches the parser.
    const auto read = ! qkReadTestSequenceFile (file, bytes)
                          ? QKTestSequenceRead::notReadable
                          : qkReadTestSequence (bytes.getData(), bytes.getSize(), *seq, &named);
    if (read == QKTestSequenceRead::notReadable)
    {
        QKDialogs::get().tell (MessageBoxIconType::InfoIcon, "Load Quick Show from File",
                               "Error reading " + file.getFullPathName());
        return;
    }
    // Well-formed XML of another kind changes no cue, but still loads cue 0.
    if (read == QKTestSequenceRead::ok)
        setSequence (*seq, &named);
    // Loading cue 0 also puts its values into liveValues and the sliders and sets currentCue to 0.
    loadCue (0);
}
