// The Quick Show page headless: its controls and layout, the fader and cue handlers, the
// DMX output switch, the device label, what the 40 ms tick copies and marks, and the lamp.
#include "QuickShowSupport.h"
#include "QKRDMInterface.h"

using qktest::QuickShowTest;

namespace
{
    // Helpers over the application's interface list, for the page that the QuickShowTest fixture
    // builds.
    struct QuickShowPageTest : QuickShowTest
    {
        QKRDMInterfaces& list() { return *appDB->rdmInterfaces; }

        int indexOf (QKRDMInterface* intf) { return list().indexOf (intf); }
        // A null interface is stored as -1, which the page treats as no selection.
        void select (QKRDMInterface* intf) { appDB->selectedInterface = intf != nullptr ? indexOf (intf) : -1; }

        // The lamp's state is read from its button colour, which the page switches between the lit
        // and unlit colours.
        Colour lampColour() { return page->getLamp().findColour (TextButton::buttonColourId); }
    };

    // Renders the component and its children at scale 1 and returns one pixel of the image.
    Colour pixelAt (Component& c, int x, int y)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f).getPixelAt (x, y);
    }
}

TEST_F (QuickShowPageTest, ControlsStandWhereTheLayoutTableSaysAtAnySize)
{
    // The page's size before any setSize call.
    EXPECT_EQ (page->getWidth(), 600);
    EXPECT_EQ (page->getHeight(), 400);

    // Every rectangle below is written against W and H, so the two sizes check both the fixed
    // edges and the stretching ones, e.g. the engage button sits at x 489 at 600 wide and at x 713
    // at 824 wide.
    for (auto size : { Point<int> (600, 400), Point<int> (824, 646) })
    {
        const int W = size.x, H = size.y;
        SCOPED_TRACE (String (W) + "x" + String (H));
        page->setSize (W, H);
        // The table's order is also the expected child order, checked after the bounds.
        const struct { Component* c; Rectangle<int> r; } places[] = {
            { &page->getChannelGroup(),            { 68, 46, W - 70, H - 152 } },
            { &page->getSlidersViewport(),         { 74, 60, W - 85, H - 173 } },
            { &page->getAllGroup(),                { 4, 46, 64, H - 152 } },
            { &page->getCuesGroup(),               { 2, H - 106, W - 4, 104 } },
            { &page->getEngageButton(),            { W - 111, 8, 78, 42 } },
            { &page->getStopButton(),              { W - 101, H - 86, 90, 32 } },
            { &page->getPlayButton(),              { W - 191, H - 86, 90, 32 } },
            { &page->getLoadButton(),              { W - 191, H - 48, 60, 32 } },
            { &page->getSaveButton(),              { W - 71, H - 48, 60, 32 } },
            { &page->getLamp(),                    { W - 27, 18, 18, 18 } },
            { &page->getExportButton(),            { W - 131, H - 48, 60, 32 } },
            { &page->getDeviceCaption(),           { 10, 12, 54, 24 } },
            { &page->getDeviceLabel(),             { 65, 12, W - 403, 24 } },
            { &page->getLoopToggle(),              { W - 317, 26, 184, 24 } },
            { &page->getStartFromCurrentToggle(),  { W - 317, 2, 184, 24 } },
            { &page->getPlayStateLabel(),          { W - 274, H - 90, 74, 20 } },
            { &page->getPlayCueLabel(),            { W - 274, H - 70, 74, 20 } },
            { &page->getPlayTimeLabel(),           { W - 274, H - 50, 74, 20 } },
            { &page->getShowTimeLabel(),           { W - 274, H - 30, 74, 20 } },
            { &page->getAllSlider(),               { 14, 62, 44, H - 178 } },
            { &page->getCuesViewport(),            { 8, H - 93, W - 300, 87 } },
        };
        for (auto& p : places)
            EXPECT_EQ (p.c->getBounds(), p.r) << p.c->getName() << p.c->getComponentID();

        // In the order they were added, each later one above the earlier ones.
        int index = 0;
        for (auto& p : places)
        {
            EXPECT_EQ (page->getIndexOfChildComponent (p.c), index) << index;
            ++index;
        }

        // Fader strip and faders as tall as the viewport less its bar and margin.
        const int stripHeight = H - 173 - 18;
        // The strip height is the fader viewport's height less 18, e.g. 400 − 173 − 18 = 209 at
        // the default size and 455 at 646 high.
        auto* strip = page->getSlidersViewport().getViewedComponent();
        ASSERT_NE (strip, nullptr);
        // 512 faders at a 48-pixel pitch starting at x 4: the last one ends at 4 + 48 × 511 + 44 =
        // 24576, and 4 more pixels of margin give 24580.
        EXPECT_EQ (strip->getBounds().withPosition (0, 0), Rectangle<int> (0, 0, 24580, stripHeight));
        for (int i : { 0, 1, 255, 511 })
        {
            EXPECT_EQ (page->channelSlider (i).getBounds(), Rectangle<int> (4 + 48 * i, 0, 44, stripHeight)) << i;
            // Each fader's invert button sits flush with the bottom of the strip at both sizes.
            EXPECT_EQ (page->channelSlider (i).getInvertButton().getBottom(), stripHeight);
        }
        auto* cueStrip = page->getCuesViewport().getViewedComponent();
        ASSERT_NE (cueStrip, nullptr);
        // 256 cues at a 92-pixel pitch: the last one ends at 4 + 92 × 255 + 88 = 23552, plus a
        // 4-pixel margin gives 23556.
        EXPECT_EQ (cueStrip->getBounds().withPosition (0, 0), Rectangle<int> (0, 0, 23556, 68));
        for (int j : { 0, 1, 255 })
            EXPECT_EQ (page->cue (j).getBounds(), Rectangle<int> (4 + 92 * j, 0, 88, 68)) << j;
    }
}

TEST_F (QuickShowPageTest, CaptionsTooltipsAndLooks)
{
    // Each row holds the caption, the tooltip (null skips the tooltip check), the fill colour and
    // the connected-edge flags.
    const struct { Button* b; const char* text; const char* tip; uint32 colour; int edges; } buttons[] = {
        { &page->getEngageButton(), "DMX Ignition", "Enable/Disable DMX Output", 0xffffc900, 0 },
        { &page->getStopButton(), "Stop", "Stop Test Sequence", 0xffff0000, Button::ConnectedOnLeft },
        { &page->getPlayButton(), "Play", "Play Test Sequence", 0xff7fff00, Button::ConnectedOnRight },
        { &page->getLoadButton(), "Load", "Load Test Sequence", 0xffffc900, Button::ConnectedOnRight },
        { &page->getSaveButton(), "Save", "Save Test Sequence", 0xffffc900, Button::ConnectedOnLeft },
        { &page->getExportButton(), "Export", nullptr, 0xffffc900, Button::ConnectedOnLeft | Button::ConnectedOnRight },
        { &page->getLamp(), "", "", 0x66eb6060, 0 },
    };
    for (auto& b : buttons)
    {
        SCOPED_TRACE (b.b->getName());
        EXPECT_EQ (b.b->getButtonText(), b.text);
        if (b.tip != nullptr)
        {
            EXPECT_EQ (b.b->getTooltip(), b.tip);
        }
        EXPECT_EQ (b.b->findColour (TextButton::buttonColourId), Colour (b.colour));
        EXPECT_EQ (b.b->getConnectedEdgeFlags(), b.edges);
        // The lamp has no caption, so its text colour is not checked.
        if (b.b != &page->getLamp())
        {
            EXPECT_EQ (b.b->findColour (TextButton::textColourOffId), Colours::black);
        }
    }
    // Only the engage button toggles on click; its on colour is what shows while the output is on.
    EXPECT_TRUE (page->getEngageButton().getClickingTogglesState());
    EXPECT_EQ (page->getEngageButton().findColour (TextButton::buttonOnColourId), Colour (0xff0c7215));
    EXPECT_EQ (page->getEngageButton().getExplicitFocusOrder(), 5);
    // The five transport and file buttons all share one focus order, after the engage button's 5.
    for (auto* b : { &page->getPlayButton(), &page->getStopButton(), &page->getLoadButton(), &page->getExportButton(), &page->getSaveButton() })
        EXPECT_EQ (b->getExplicitFocusOrder(), 23);

    EXPECT_EQ (page->getChannelGroup().getText(), "Channels");
    EXPECT_EQ (page->getAllGroup().getText(), "ALL");
    EXPECT_EQ (page->getCuesGroup().getText(), "Test Cues");
    EXPECT_EQ (page->getLoopToggle().getButtonText(), "Loop Mode");
    EXPECT_EQ (page->getStartFromCurrentToggle().getButtonText(), "Start From Current Values");
    EXPECT_FALSE (page->getLoopToggle().getToggleState());
    EXPECT_FALSE (page->getStartFromCurrentToggle().getToggleState());
    EXPECT_EQ (page->getDeviceCaption().getText(), "Device:");
    EXPECT_EQ (page->getDeviceCaption().findColour (Label::textColourId), Colour (0xffffff00));
    EXPECT_EQ (page->getDeviceCaption().getJustificationType(), Justification::centredRight);
    // The device label stays empty until a tick finds a selected interface.
    EXPECT_EQ (page->getDeviceLabel().getText(), "");

    // The four play-status labels start empty, centred and read-only, each with its own font
    // height and colour.
    const struct { Label* l; float height; uint32 colour; } labels[] = {
        { &page->getPlayStateLabel(), 16.0f, 0xff81ff00 }, { &page->getPlayCueLabel(), 15.0f, 0xffd7d425 },
        { &page->getPlayTimeLabel(), 15.0f, 0xffd4dac3 }, { &page->getShowTimeLabel(), 15.0f, 0xfffffc00 },
    };
    for (auto& l : labels)
    {
        EXPECT_EQ (l.l->getText(), "");
        EXPECT_EQ (l.l->getFont().getHeight(), l.height);
        EXPECT_EQ (l.l->findColour (Label::textColourId), Colour (l.colour));
        EXPECT_EQ (l.l->getJustificationType(), Justification::centred);
        EXPECT_FALSE (l.l->isEditable());
    }

    EXPECT_EQ (page->getAllSlider().getTitle().getText(), "All");
    // The master fader uses channel 0 like the first fader, and fader i is titled i + 1, so
    // channel 0 reads "1".
    EXPECT_EQ (page->getAllSlider().channel, 0);
    for (int i : { 0, 9, 511 })
    {
        EXPECT_EQ (page->channelSlider (i).getTitle().getText(), String (i + 1));
        EXPECT_EQ (page->channelSlider (i).channel, i);
    }
    for (int j : { 0, 255 })
        EXPECT_EQ (page->cue (j).cueIndex, j);

    // The fader viewport scrolls only sideways; both viewports use a 14-pixel bar.
    auto& sv = page->getSlidersViewport();
    EXPECT_FALSE (sv.isVerticalScrollBarShown());
    EXPECT_EQ (sv.getScrollBarThickness(), 14);
    EXPECT_EQ (page->getCuesViewport().getScrollBarThickness(), 14);

    // The pixel at (2, 2) is the page's own background, clear of every child's bounds.
    EXPECT_EQ (pixelAt (*page, 2, 2), Colour (0xff505880));
}

TEST_F (QuickShowPageTest, FadersWriteTheLiveValuesAndTheMasterMovesThemAll)
{
    // The move reaches the live values asynchronously, hence the wait; the neighbouring channel
    // stays at 0.
    page->channelSlider (37).setChannelValue (201, sendNotificationAsync);
    ASSERT_TRUE (qktest::pumpUntil ([&] { return live (37) == 201; }, 5000));
    EXPECT_EQ (live (36), 0);

    // The master's move spreads to all 512 live values and to every fader's shown value.
    page->getAllSlider().setChannelValue (100, sendNotificationAsync);
    ASSERT_TRUE (qktest::pumpUntil ([&]
    {
        for (int i = 0; i < 512; ++i)
            if (live (i) != 100)
                return false;
        return true;
    }, 10000));
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (shown (i), 100) << i;
}

TEST_F (QuickShowPageTest, SaveStoresTheValuesOfThatMomentAndLoadBringsThemBack)
{
    // Saving takes the fade time from the editor text and copies the live values of that moment
    // into cue 4.
    page->channelSlider (0).setChannelValue (10, sendNotificationAsync);
    page->channelSlider (511).setChannelValue (250, sendNotificationAsync);
    ASSERT_TRUE (qktest::pumpUntil ([&] { return live (0) == 10 && live (511) == 250; }, 5000));
    page->cue (4).getFadeEditor().setText ("2.5", false);
    click (page->cue (4).getSaveButton());
    EXPECT_EQ (page->cue (4).fadeTime, 2.5);
    EXPECT_EQ (page->cue (4).cueValues.getChannelValue (0), 10);
    EXPECT_EQ (page->cue (4).cueValues.getChannelValue (511), 250);

    // A later fader move leaves the saved cue at 10, so the cue holds a copy and not a view of the
    // live values.
    page->channelSlider (0).setChannelValue (77, sendNotificationAsync);
    ASSERT_TRUE (qktest::pumpUntil ([&] { return live (0) == 77; }, 5000));
    EXPECT_EQ (page->cue (4).cueValues.getChannelValue (0), 10);

    page->cue (4).getFadeEditor().setText ("9", false);   // edited, not applied: LOAD drops it
    // Loading makes cue 4 current, restores both the live and the shown values, resets the fade
    // editor to the stored 2.5 and does not start playing.
    click (page->cue (4).getLoadButton());
    EXPECT_EQ (page->currentCue, 4);
    EXPECT_EQ (live (0), 10);
    EXPECT_EQ (shown (0), 10);
    EXPECT_EQ (shown (511), 250);
    EXPECT_EQ (page->cue (4).getFadeEditor().getText(), "2.5");
    EXPECT_FALSE (page->playing);
}

TEST_F (QuickShowPageTest, TheSwitchWithoutAnInterfaceFallsBackAtTheNextTick)
{
    auto* usb = list().udTolvoInterfaces ("TLV00042");
    select (nullptr);
    // The click turns the button on and sets its caption at once, though no interface is selected.
    click (page->getEngageButton());
    EXPECT_TRUE (page->getEngageButton().getToggleState());
    EXPECT_EQ (page->getEngageButton().getButtonText(), "DMX Engaged");
    // With no selection the tick turns the button back off, leaves every interface's flag alone
    // and leaves the device label empty.
    page->tick (1000);
    EXPECT_FALSE (page->getEngageButton().getToggleState());
    EXPECT_EQ (page->getEngageButton().getButtonText(), "DMX Ignition");
    EXPECT_FALSE (usb->dmxEngaged);
    EXPECT_EQ (page->getDeviceLabel().getText(), "");
}

TEST_F (QuickShowPageTest, TheSwitchShowsTheFlagOfTheInterfaceSelectedNow)
{
    auto* first = list().udTolvoInterfaces ("TLV00042");
    auto* second = list().udTolvoInterfaces ("TLV00043");
    select (first);
    page->tick (1000);
    // The tick writes the selected interface's description to the label.
    EXPECT_EQ (page->getDeviceLabel().getText(), "TLV00042");
    click (page->getEngageButton());
    EXPECT_TRUE (first->dmxEngaged);
    page->liveValues.fillWith (5);
    page->tick (1040);
    // While engaged, the tick copies the live values into the first port of the selected
    // interface.
    EXPECT_EQ (first->ports[0]->dmxOut.getChannelValue (0), 5);
    // Clearing the flag here lets the checks below see whether the next tick marks the port again.
    first->ports[0]->dmxOut.dirty = false;

    select (second);
    // After the selection changes, the button shows the second interface's flag, which is off; the
    // first stays engaged but gets neither values nor a mark.
    page->liveValues.fillWith (6);
    page->tick (1080);
    EXPECT_FALSE (page->getEngageButton().getToggleState());
    EXPECT_EQ (page->getEngageButton().getButtonText(), "DMX Ignition");
    EXPECT_EQ (page->getDeviceLabel().getText(), "TLV00043");
    EXPECT_TRUE (first->dmxEngaged);
    EXPECT_FALSE (second->dmxEngaged);
    EXPECT_EQ (first->ports[0]->dmxOut.getChannelValue (0), 5);   // no more values from the page
    EXPECT_FALSE (first->ports[0]->dmxOut.dirty);
    EXPECT_FALSE (second->ports[0]->dmxOut.dirty);

    // Each click toggles the flag of the interface selected now, here the second one.
    click (page->getEngageButton());   // on for the second, then off again
    EXPECT_TRUE (second->dmxEngaged);
    click (page->getEngageButton());
    EXPECT_FALSE (second->dmxEngaged);
    EXPECT_EQ (page->getEngageButton().getButtonText(), "DMX Ignition");

    // Without a selection the label keeps what it showed last.
    select (nullptr);
    // The label is only updated when an interface is selected, so it keeps the last description.
    page->tick (1120);
    EXPECT_EQ (page->getDeviceLabel().getText(), "TLV00043");
}

TEST_F (QuickShowPageTest, ADescriptionThatDiffersOnlyInCaseLeavesTheLabel)
{
    auto* board = static_cast<QKZDaxRDMInterface*> (list().udZDaxInterface ("198.18.7.3", MACAddress(), 1));
    {
        // The description is written under the node's lock.
        const ScopedLock nl (board->nodeLock);
        board->description = "ZDax 8 Lobby";
    }
    select (board);
    page->tick (0);
    EXPECT_EQ (page->getDeviceLabel().getText(), "ZDax 8 Lobby");
    {
        const ScopedLock nl (board->nodeLock);
        board->description = "ZDAX 8 LOBBY";
    }
    // A description that differs from the label only in case does not replace it; a real change of
    // text at 80 ms does.
    page->tick (40);
    EXPECT_EQ (page->getDeviceLabel().getText(), "ZDax 8 Lobby");
    {
        const ScopedLock nl (board->nodeLock);
        board->description = "ZDax 8 Hall";
    }
    page->tick (80);
    EXPECT_EQ (page->getDeviceLabel().getText(), "ZDax 8 Hall");
}

TEST_F (QuickShowPageTest, EngagedTheFirstPortGetsTheLiveValuesAndOnlyABoardItsFirstUniverseMarked)
{
    auto* usb = list().udTolvoInterfaces ("TLV00042");
    // The Art-Net node and the two boards are checked by type below; the board made with 0 has no
    // ports at all.
    auto* node = static_cast<QKZDaxRDMInterface*> (list().udArtNetInterfaces ("198.18.7.2", MACAddress(), 2, "N", "Node", 6454, 0, false));
    auto* board = static_cast<QKZDaxRDMInterface*> (list().udZDaxInterface ("198.18.7.3", MACAddress(), 2));
    auto* bare = static_cast<QKZDaxRDMInterface*> (list().udZDaxInterface ("198.18.7.4", MACAddress(), 0));
    ASSERT_EQ (node->type.load(), RDMIntfArtNet);
    ASSERT_EQ (board->type.load(), RDMIntfZDax);
    ASSERT_EQ (bare->ports.size(), 0);

    for (int i = 0; i < 512; ++i)
        page->liveValues.setChannelValue (i, (i * 7 + 3) & 0xff);
    // The page's tick must leave these values in place; it only marks the universe.
    board->outputUniverses[0]->fillWith (0x42);   // the board page's values: left as they are

    struct Case { QKRDMInterface* intf; bool engaged; bool copied; bool universeMarked; };
    // Off never copies or marks anything. On, port 0 gets the live values, and only a board also
    // marks its first output universe; the portless board is only marked.
    const Case cases[] = {
        { usb, false, false, false }, { usb, true, true, false },
        { node, false, false, false }, { node, true, true, false },
        { board, false, false, false }, { board, true, true, true },
        { bare, true, false, true },
    };
    uint32 now = 5000;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.intf->getDescription() + (c.engaged ? " on" : " off"));
        // Every port is reset to 0xEE and clean before each case, and every output universe to
        // clean, so any mark or copy seen afterwards comes from this one tick.
        for (auto* i : list())
        {
            for (auto* p : i->ports)
            {
                p->dmxOut.fillWith (0xEE);
                p->dmxOut.dirty = false;
            }
            if (auto* n = dynamic_cast<QKArtNetRDMInterface*> (i))
                for (auto* u : n->outputUniverses)
                    u->dirty = false;
        }
        select (c.intf);
        c.intf->dmxEngaged = c.engaged;
        page->tick (now += 40);

        EXPECT_EQ (page->getEngageButton().getToggleState(), c.engaged);
        EXPECT_EQ (page->getEngageButton().getButtonText(), c.engaged ? "DMX Engaged" : "DMX Ignition");
        for (auto* i : list())
            for (int pi = 0; pi < i->ports.size(); ++pi)
            {
                auto& out = i->ports[pi]->dmxOut;
                // Only the first port of the selected interface may change, and only in the cases
                // that copy.
                const bool target = i == c.intf && pi == 0 && c.copied;
                EXPECT_EQ (out.dirty, target) << i->getDescription() << " port " << pi;
                for (int k = 0; k < 512; ++k)
                    ASSERT_EQ (out.getChannelValue (k), target ? (k * 7 + 3) & 0xff : 0xEE) << k;
            }
        for (auto* n : { node, board, bare })
            for (int u = 0; u < 3; ++u)
                EXPECT_EQ (n->outputUniverses[u]->dirty, n == c.intf && u == 0 && c.universeMarked) << u;
        EXPECT_EQ (board->outputUniverses[0]->getChannelValue (0), 0x42);
        // The flag is cleared after each case so no interface stays on into the cases that follow.
        c.intf->dmxEngaged = false;
    }
}

TEST_F (QuickShowPageTest, TheLampBlinksWithBit7OfTheCounterWhileTheOutputIsOn)
{
    auto* usb = list().udTolvoInterfaces ("TLV00042");
    select (usb);
    // The lamp is lit when bit 7 of the tick's time is set, e.g. 127 is dark and 128 lit; the bit
    // is read the same at the top of the 32-bit range, and the lamp never lights while the output
    // is off.
    const struct { uint32 now; bool engaged; bool lit; } cases[] = {
        { 0, true, false }, { 127, true, false }, { 128, true, true }, { 255, true, true }, { 256, true, false },
        { 0xFFFFFF80u, true, true }, { 0xFFFFFF7Fu, true, false }, { 128, false, false }, { 0xFFFFFFFFu, false, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.now) + (c.engaged ? " on" : " off"));
        usb->dmxEngaged = c.engaged;
        page->tick (c.now);
        EXPECT_EQ (lampColour(), c.lit ? Colour (0xffff0000) : Colour (0x66eb6060));
    }
    usb->dmxEngaged = true;
    // With no selection the lamp stays dark, even though the USB interface's flag is on.
    select (nullptr);
    page->tick (128);
    EXPECT_EQ (lampColour(), Colour (0x66eb6060));
}

TEST_F (QuickShowPageTest, TheTimerRunsTheTickFromConstruction)
{
    auto* usb = list().udTolvoInterfaces ("TLV00042");
    select (usb);
    usb->dmxEngaged = true;
    // This page keeps its timer, so its own ticks do the copy the wait below looks for.
    UXQuickShow running;   // its own 40 ms timer
    running.liveValues.fillWith (33);
    EXPECT_TRUE (running.isTimerRunning());
    EXPECT_EQ (running.getTimerInterval(), 40);
    ASSERT_TRUE (qktest::pumpUntil ([&] { return usb->ports[0]->dmxOut.getChannelValue (0) == 33; }, 5000));
    EXPECT_TRUE (usb->ports[0]->dmxOut.dirty);
}

//==============================================================================
// The player's ticks show the fading values on the faders; a value box the user is typing in
// keeps what is typed, and the committed value is the channel's, as any fader move.

TEST_F (QuickShowPageTest, TypingInAFadersValueBoxSurvivesThePlayersTicksAndTheCommitGoesOut)
{
    auto* usb = list().udTolvoInterfaces ("TLV00042");
    select (usb);
    usb->dmxEngaged = true;
    auto& out = usb->ports[0]->dmxOut;

    // Channels 5 and 6 fade from 0 to 250 over 10 s in cue 1.
    setCueValue (1, 5, 250);
    // The fade runs linearly from 0 to 250 over 10 s, so each second adds 25.
    setCueValue (1, 6, 250);
    setFade (1, 10.0);
    click (page->getPlayButton());
    // The first tick starts the fade clock; later ticks are measured from this time.
    const uint32 t0 = 50000;
    page->tick (t0);
    ASSERT_TRUE (page->playing);

    // The fader's text box is opened and typed in without a change notification, so the edit stays
    // pending.
    auto* box = qktest::valueBoxOf (page->channelSlider (5).getSlider());
    ASSERT_NE (box, nullptr);
    box->showEditor();
    ASSERT_NE (box->getCurrentTextEditor(), nullptr);
    box->getCurrentTextEditor()->setText ("2", false);

    for (int k = 1; k <= 3; ++k)
    {
        // At k seconds into the fade, the tick shows and sends 25 × k on the untouched channel 6
        // (50 at 2 s), while the open box on channel 5 keeps its typed text.
        page->tick (t0 + 1000 * (uint32) k);
        EXPECT_EQ (shown (6), 25 * k) << "the fade is shown";
        EXPECT_EQ (out.getChannelValue (6), 25 * k);
        ASSERT_TRUE (box->isBeingEdited()) << "the tick closed the value box at " << k;
        EXPECT_EQ (box->getCurrentTextEditor()->getText(), "2");
    }

    box->getCurrentTextEditor()->setText ("200", false);
    // Return commits the typed 200 as a fader move on channel 5.
    box->getCurrentTextEditor()->keyPressed (KeyPress (KeyPress::returnKey));
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ! box->isBeingEdited(); }, 5000));
    EXPECT_EQ (shown (5), 200);
    EXPECT_EQ (live (5), 200);

    // Stopped, the next tick sends what was committed.
    click (page->getStopButton());
    // After Stop, the tick sends the committed 200 and keeps channel 6 at 75, its value at the
    // last tick; the half second since then adds nothing.
    page->tick (t0 + 3500);
    EXPECT_FALSE (page->playing);
    EXPECT_EQ (out.getChannelValue (5), 200);
    EXPECT_EQ (out.getChannelValue (6), 75);
    usb->dmxEngaged = false;
}

//==============================================================================
// A cue loaded while a fader's value box is typed in: the box keeps the cue's value, shows it
// when the edit ends without a commit, and a commit is compared with it: a value that differs
// from the channel's goes out, the channel's own value changes nothing. The other faders show
// the cue at once; the fader's value is the page's own, whichever interface it goes out on.

TEST_F (QuickShowPageTest, ACueLoadedWhileAFadersBoxIsTypedInIsHeldAndTheCommitIsComparedWithIt)
{
    auto* first = list().udTolvoInterfaces ("TLV00042");
    auto* second = list().udTolvoInterfaces ("TLV00043");
    setCueValue (1, 5, 250);
    setCueValue (1, 6, 250);

    // Counts the value changes the fader reports, to tell a real commit from one that changes
    // nothing.
    struct Changes : Slider::Listener
    {
        void sliderValueChanged (Slider*) override { ++count; }
        int count = 0;
    };

    struct Case
    {
        const char* name;
        bool switchInterface;   // the page's interface changes while the box is open
        const char* typed;      // then typed and committed; null: escape
        int value;              // channel 5 afterwards: shown, live and sent
        int reported;           // value changes the fader reported
    };
    // Escape and committing the cue's own value both leave 250 with nothing reported; committing 0
    // differs from the channel's 250 and is reported once, also after a switch of interface.
    const Case cases[] = {
        { "escape", false, nullptr, 250, 0 },
        { "the old value committed", false, "0", 0, 1 },
        { "the cue's value committed", false, "250", 250, 0 },
        { "the old value committed after a switch of interface", true, "0", 0, 1 },
    };

    uint32 now = 100000;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from zeroed live values, faders and ports, with both interfaces on and
        // the first selected.
        page->liveValues.fillWith (0);
        for (int ch : { 5, 6 })
            page->channelSlider (ch).setChannelValue (0, dontSendNotification);
        select (first);
        first->dmxEngaged = true;
        second->dmxEngaged = true;
        for (auto* intf : { first, second })
            intf->ports[0]->dmxOut.fillWith (0);

        auto& slider = page->channelSlider (5).getSlider();
        auto* box = qktest::valueBoxOf (slider);
        ASSERT_NE (box, nullptr);
        box->showEditor();
        ASSERT_NE (box->getCurrentTextEditor(), nullptr);
        // The box is open with typed text before the load, so the load meets an edit in progress.
        box->getCurrentTextEditor()->setText ("9", false);

        Changes changes;
        slider.addListener (&changes);
        // The load sets channel 5's live value to the cue's 250 while the box keeps its typed "9".
        click (page->cue (1).getLoadButton());
        EXPECT_EQ (live (5), 250);
        EXPECT_EQ (shown (6), 250) << "the other faders show the cue at once";
        ASSERT_TRUE (box->isBeingEdited()) << "the load closed the value box";
        EXPECT_EQ (box->getCurrentTextEditor()->getText(), "9");

        if (c.switchInterface)
            select (second);

        if (c.typed != nullptr)
            box->getCurrentTextEditor()->setText (c.typed, false);
        box->getCurrentTextEditor()->keyPressed (KeyPress (c.typed != nullptr ? KeyPress::returnKey : KeyPress::escapeKey));
        ASSERT_TRUE (qktest::pumpUntil ([&] { return ! box->isBeingEdited(); }, 5000));
        // Posted messages are handled so the count includes any notification the commit or escape
        // posted.
        ASSERT_TRUE (qktest::handlePostedMessages());
        slider.removeListener (&changes);

        EXPECT_EQ (box->getText(), String (c.value));
        EXPECT_EQ (shown (5), c.value);
        EXPECT_EQ (live (5), c.value);
        EXPECT_EQ (live (6), 250);
        EXPECT_EQ (changes.count, c.reported);

        page->tick (now += 40);
        // The tick sends to the first port of the interface selected at that moment, the second
        // one after a switch.
        auto& out = (c.switchInterface ? second : first)->ports[0]->dmxOut;
        EXPECT_EQ (out.getChannelValue (5), c.value);
        EXPECT_EQ (out.getChannelValue (6), 250);
    }
    first->dmxEngaged = false;
    second->dmxEngaged = false;
}

// Only what the user typed is committed: a fader's box left with nothing typed after a cue was
// loaded ends as Escape does, however it is left, and the cue's value stays; what is typed,
// even the text the box opened with, is compared with the channel's latest value.
TEST_F (QuickShowPageTest, AFadersBoxLeftWithNothingTypedAfterALoadedCueSendsNothingHoweverItIsLeft)
{
    auto* usb = list().udTolvoInterfaces ("TLV00042");
    setCueValue (1, 1, 210);
    using qktest::Leave;
    struct Case
    {
        const char* name;
        // Typed key by key over the text the box opened with; null: nothing. Headless, the box
        // has no keyboard focus, so keys are only followed by a click: the change message that
        // typing posts would commit the edit on its own.
        const char* keys;
        Leave leave;
        int value;          // channel 1 afterwards: shown, live and sent
        int reported;       // value changes the fader reported
    };
    // Leaving with nothing typed keeps 210 whichever way the box is left; typing "50" counts as a
    // change because the channel's latest value is 210, and typing "210" does not.
    const Case cases[] = {
        { "nothing typed, escape", nullptr, Leave::escape, 210, 0 },
        { "nothing typed, return", nullptr, Leave::returnKey, 210, 0 },
        { "nothing typed, a click elsewhere", nullptr, Leave::clickElsewhere, 210, 0 },
        { "the text it opened with typed, a click elsewhere", "50", Leave::clickElsewhere, 50, 1 },
        { "the cue's value typed, a click elsewhere", "210", Leave::clickElsewhere, 210, 0 },
    };

    struct Changes : Slider::Listener
    {
        void sliderValueChanged (Slider*) override { ++count; }
        int count = 0;
    };

    uint32 now = 100000;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        select (usb);
        usb->dmxEngaged = true;
        auto& out = usb->ports[0]->dmxOut;
        // Each case starts with channel 1 at 50, live and sent, before the box opens.
        page->channelSlider (1).setChannelValue (50, sendNotification);
        ASSERT_TRUE (qktest::handlePostedMessages());
        page->tick (now += 40);
        ASSERT_EQ (out.getChannelValue (1), 50);

        auto& slider = page->channelSlider (1).getSlider();
        auto* box = qktest::valueBoxOf (slider);
        ASSERT_NE (box, nullptr);
        box->showEditor();
        auto* editor = box->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        // The box opens with the channel's value at that moment, which the load then changes under
        // it.
        ASSERT_EQ (editor->getText(), "50");

        Changes changes;
        slider.addListener (&changes);
        // The load changes channel 1's live value to 210 while the box stays open with its old
        // text.
        click (page->cue (1).getLoadButton());
        EXPECT_EQ (live (1), 210);
        ASSERT_TRUE (box->isBeingEdited()) << "the load closed the value box";

        // The box opens with its text selected: the first key replaces it.
        qktest::typeKeys (*editor, c.keys);
        // Ends the edit in the case's way: escape, return or a click elsewhere.
        ASSERT_TRUE (qktest::leaveEdit (*editor, c.leave));
        ASSERT_TRUE (qktest::pumpUntil ([&] { return ! box->isBeingEdited(); }, 5000));
        ASSERT_TRUE (qktest::handlePostedMessages());
        slider.removeListener (&changes);

        EXPECT_EQ (box->getText(), String (c.value));
        EXPECT_EQ (shown (1), c.value);
        EXPECT_EQ (live (1), c.value);
        EXPECT_EQ (changes.count, c.reported);
        // The next tick sends channel 1's final value to the USB interface's first port.
        page->tick (now += 40);
        EXPECT_EQ (out.getChannelValue (1), c.value);
    }
    usb->dmxEngaged = false;
}
