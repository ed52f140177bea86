/*
 * Builds the main window: a four-tab notebook, a version label, and a timer that drives the
 * program's command queues. On each tick it advances the tick service, polls the main command
 * queue and lets the RDM interface list run its state handler. Every queue's executor routes to
 * mainFunctionExecute. It carries out one step of a queued command and reports whether that step
 * has finished or must be called again. The fixture and board firmware updates are multi-call
 * steps that share a single progress window, claimed by an owner token so that one update never
 * takes over another's window.
 */
#include "MainComponent.h"
#include "UXAppDB.h"
#include "UXSetUp.h"
#include "UXQuickShow.h"
#include "UXDMXMonitor.h"
#include "UXAbout.h"
#include "QKTime.h"
#include "QKLog.h"
#include "QKProgressWindow.h"
#include "QKRDMInterface.h"

const char* const MainComponent::makerWebAddress = "www.mervane.com";

MainComponent::MainComponent()
{
    tabbedComponent = std::make_unique<TabbedComponent> (TabbedButtonBar::TabsAtTop);
    addAndMakeVisible (tabbedComponent.get());
    tabbedComponent->setTabBarDepth (30);
    // Tab order matters, because getSetUpPage looks up the SetUp page as tab 0. The true argument
    // makes the tabbed component delete each page.
    tabbedComponent->addTab (TRANS ("SetUp"), Colours::lightgrey, new UXSetUp(), true);
    tabbedComponent->addTab (TRANS ("Quick Show"), Colours::lightgrey, new UXQuickShow(), true);
    tabbedComponent->addTab (TRANS ("DMX Monitor"), Colours::lightgrey, new UXDMXMonitor(), true);
    tabbedComponent->addTab (TRANS ("About"), Colours::lightgrey, new UXAbout(), true);
    tabbedComponent->setCurrentTabIndex (0, true);

    mervaneLbl = std::make_unique<Label> ("mervaneLbl", String());
    addAndMakeVisible (mervaneLbl.get());
    mervaneLbl->setFont (Font (15.0f, Font::plain).withTypefaceStyle ("Bold"));
    mervaneLbl->setJustificationType (Justification::centredRight);
    mervaneLbl->setEditable (false, false, false);
    mervaneLbl->setColour (Label::textColourId, Colour (0xffcecece));
    mervaneLbl->setText (String (makerWebAddress) + " - Quarvel " + "3.0.8", dontSendNotification);

    // Installed before startTimer below, so the first tick's poll already has a dispatcher.
    appDB->functionHandler->executor = makeExecutor();

    setSize (840, 680);
    startTimer (pageTicks.getTickMs());   // the period the tick service counts in
}

MainComponent::~MainComponent()
{
    tabbedComponent.reset();
    mervaneLbl.reset();
    progressWindow.reset();
    progressWindowOwner = nullptr;
    stopTimer();
}

void MainComponent::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // For example, a 700×500 size becomes 768×500. setSize re-enters resized with the raised size,
    // and the early return skips the stale layout.
    const int minW = jmax (w, 768);
    const int minH = jmax (h, 480);
    if (minW != w || minH != h)
    {
        setSize (minW, minH); // calls resized again with the raised size
        return;
    }

    tabbedComponent->setBounds (4, 0, w - 8, h - 4);
    // The label sits over the right end of the tab bar, 8 pixels in from the right edge.
    mervaneLbl->setBounds (w - 208, 4, 200, 24);
}

void MainComponent::timerCallback()
{
    // One timestamp serves the whole tick, so the tick service, the main queue and the interface
    // state handler all see the same time.
    const uint32 now = Time::getMillisecondCounter();
    pageTicks.run (now);

    // The tick service runs even without the database; only the queue and interface work need it.
    if (appDB == nullptr)
        return;

    appDB->functionHandler->functionQueuePoll (now, nullptr);
    appDB->rdmInterfaces->stateHandler (now, appDB->tolvo.get(), appDB->artNet.get());
}


//==============================================================================
// The dispatcher: carries out one step of a queued command.

namespace
{
    // A string parameter is parsed with getIntValue, so "42" gives 42. A number is truncated, so
    // 3.9 gives 3 and -3.9 gives -3. A value outside the int range, such as 3e9, gives 0, and so
    // does NaN, because it fails both comparisons. A null parameter also gives 0.
    int paramInt (QKFunction* f, int index)
    {
        auto* p = f->parameters[index];
        if (p == nullptr)
            return 0;
        const auto& v = p->value;
        if (v.isString())
            return v.toString().getIntValue();
        const double d = (double) v;
        if (! (d > -2147483648.0 && d < 2147483648.0))
            return 0;
        return (int) d; // truncates toward zero
    }

    // A null parameter gives an empty string; any other value is converted with toString.
    String paramText (QKFunction* f, int index)
    {
        auto* p = f->parameters[index];
        return p != nullptr ? p->value.toString() : String();
    }

    void showFirmwareWarning (const String& text)
    {
        AlertWindow::showMessageBoxAsync (MessageBoxIconType::WarningIcon, "Firmware UpDate", text);
    }

    // Only an interface whose type tag is RDMIntfZDax is downcast. A null context or any other
    // type gives null, which the board steps treat as nothing to do.
    QKZDaxRDMInterface* boardContext (void* context)
    {
        auto* intf = static_cast<QKRDMInterface*> (context);
        return intf != nullptr && intf->type == RDMIntfZDax ? static_cast<QKZDaxRDMInterface*> (intf) : nullptr;
    }

    // The interface at p0, or every interface when the step has no parameter.
    template <typename Fn>
    void forIndexOrAll (QKFunction* f, int n, Fn&& fn)
    {
        // The interface list's lock is held across every callback, so the list cannot change while
        // the step runs on its members. With a parameter, only the interface at index p0 is used,
        // and nothing happens when that index has none.
        auto& list = *appDB->rdmInterfaces;
        const ScopedLock sl (list.getLock());
        if (n >= 1)
        {
            if (auto* intf = list.getInterfaceAtIndex (paramInt (f, 0)))
                fn (intf);
        }
        else
        {
            for (auto* intf : list)
                fn (intf);
        }
    }
}

UXSetUp* MainComponent::getSetUpPage() const
{
    // Relies on SetUp being tab 0. dynamic_cast yields null if that tab holds something else, and
    // the null check covers the time after the tabs are gone.
    return tabbedComponent != nullptr ? dynamic_cast<UXSetUp*> (tabbedComponent->getTabContentComponent (0)) : nullptr;
}

bool MainComponent::mainFunctionExecute (QKFunctionType step, QKFunction* f, uint32 now,
                                         bool*, uint32* lastDoneMs, void* context)
{
    // Function-static, so every queue that calls this dispatcher shares one refresh clock. The
    // first call more than 100 after the last refresh raises refreshTick and restarts the clock,
    // which limits the table refreshes in the waiting steps.
    static uint32 lastRefTim = 0;
    const bool refreshTick = qkElapsedMs (now, lastRefTim) > 100;
    if (refreshTick)
        lastRefTim = now;

    // Marks the step as finished and stamps lastDoneMs. The waiting steps below read that stamp as
    // the start of their wait.
    auto done = [&]
    {
        if (lastDoneMs != nullptr)
            *lastDoneMs = now;
        return true;
    };

    if (appDB == nullptr || f == nullptr)
        return done();

    const int n = f->parameters.size();
    auto* setUp = getSetUpPage();
    auto& list = *appDB->rdmInterfaces;
    // Time since lastDoneMs was last stamped. For example, if FIND_RDM_INTFCS stamps 5000, then
    // FIND_RDM_INTFCS_W polled at 5600 sees 600 and keeps waiting until 6000. Without a lastDoneMs
    // pointer the value stays 0.
    const uint32 sinceDone = lastDoneMs != nullptr ? qkElapsedMs (now, *lastDoneMs) : 0;

    // Fixture settings go to the interface whose queue runs them; the selection is only
    // the fallback for a queue without one (a row click may have moved it meanwhile).
    auto fixtureTarget = [&]() -> QKRDMInterface*
    {
        if (context != nullptr)
            return static_cast<QKRDMInterface*> (context);
        return appDB->getSelectedInterface();
    };

    switch (step)
    {
        case SELECT_RDM_INTFCE:
            if (n >= 1)
            {
                // The index is stored even when no interface sits at it. The detail panel and the
                // device deselection follow only for an existing interface.
                appDB->selectedInterface = paramInt (f, 0);
                if (auto* intf = list.getInterfaceAtIndex (appDB->selectedInterface); intf != nullptr && setUp != nullptr)
                {
                    setUp->showInterfaceDetail (intf);
                    setUp->rdmDevicesListDeselect();
                }
            }
            return done();

        case SELECT_RDM_DEVICE:
            if (n >= 1)
                appDB->selectedDevice = paramInt (f, 0);
            return done();

        case FIND_RDM_INTFCS:
            // Starts the search on each transport. Waiting for the results is left to the separate
            // FIND_RDM_INTFCS_W step.
            appDB->tolvo->findInterfaces();
            appDB->artNet->findInterfaces();
            findBoards();
            return done();

        case FIND_RDM_INTFCS_W:
            if (refreshTick && setUp != nullptr)
                setUp->rdmInterfacesListRefresh();
            // Waits a fixed 1000 after the last stamp, refreshing the interface table on refresh
            // ticks in the meantime.
            if (sinceDone < 1000)
                return false;
            return done();

        case RDM_INTFCS_TABLE_REFRESH:
            if (setUp != nullptr)
            {
                setUp->rdmInterfacesListRefresh();
                if (auto* intf = appDB->getSelectedInterface())
                    setUp->showInterfaceDetail (intf);
            }
            return done();

        case RDM_INTFCS_FCALL_UD:
        {
            const ScopedLock sl (list.getLock());
            // Gives each interface without a queue its own handler, whose executor routes back to
            // this dispatcher. Interfaces that already have one keep it, so running the step again
            // changes nothing for them.
            for (auto* intf : list)
            {
                if (intf->functionHandler == nullptr)
                {
                    intf->functionHandler = std::make_unique<QKFunctionHandler>();
                    intf->functionHandler->executor = makeExecutor();
                }
            }
            return done();
        }

        case DISCOVERY_STOP:
        {
            forIndexOrAll (f, n, [now] (QKRDMInterface* intf) { intf->discoveryStop (now); });

            // Empty the main queue, but never delete the command whose step is running.
            auto& mainQueue = appDB->functionHandler->queue;
            // Walks backwards so that removing an element does not shift the indices still to
            // visit. f stays because its step is the one executing.
            for (int i = mainQueue.size(); --i >= 0;)
                if (mainQueue.getUnchecked (i) != f)
                    mainQueue.remove (i);
            return done();
        }

        case DISCOVERY_RDM_DEVICES:
            forIndexOrAll (f, n, [now] (QKRDMInterface* intf) { intf->discoveryStart (now); });
            return done();

        case DISCOVERY_RDM_DEVICES_W:
            if (refreshTick && setUp != nullptr)
            {
                setUp->rdmInterfacesListRefresh();
                setUp->rdmDevicesListRefresh();
            }
            // Stays waiting while any interface in the list reports RDM work in progress.
            if (list.isRdmBusy())
                return false;
            return done();

        case RDM_DEVICES_SELECT_ALL:
            // Selection actions need the interface whose queue runs them; from a queue without a
            // context they do nothing.
            if (context != nullptr)
                static_cast<QKRDMInterface*> (context)->selectAllDevices();
            return done();

        case RDM_DEVICES_INVERT_SELECTION:
            if (context != nullptr)
                static_cast<QKRDMInterface*> (context)->invertDevicesSelection();
            return done();

        case RDM_DEVICES_TABLE_REFRESH:
            if (setUp != nullptr)
                setUp->rdmDevicesListRefresh();
            return done();

        case GET_ARTNET_INTFCS_INFO:
        {
            const ScopedLock sl (list.getLock());
            // Board interfaces already receive the IP-programming request in this first loop,
            // which is why the second loop calls queueBoardInfo with ipProgFirst false.
            for (auto* intf : list)
                if (intf->type == RDMIntfArtNet || intf->type == RDMIntfZDax)
                    appDB->artNet->addOpIpProgToTXQueue (static_cast<QKArtNetRDMInterface*> (intf), 0);
            for (auto* intf : list)
                if (intf->type == RDMIntfZDax)
                    queueBoardInfo (static_cast<QKZDaxRDMInterface*> (intf), false);
            return done();
        }

        case GET_ZDAX_INFO:
            // A single board's info includes the IP-programming request, because nothing else has
            // queued it.
            if (auto* board = boardContext (context))
                queueBoardInfo (board, true);
            return done();

        case GET_RDM_DEVICES_INFO:
            forIndexOrAll (f, n, [now] (QKRDMInterface* intf) { intf->getCmd_DeviceInfo (now); });
            return done();
        case GET_DEVICE_MODEL_DESCRIPTION:
            forIndexOrAll (f, n, [now] (QKRDMInterface* intf) { intf->getCmd_DeviceModelDescription (now); });
            return done();
        case GET_DMX_PERSONALITY_DESCRIPTION:
            forIndexOrAll (f, n, [now] (QKRDMInterface* intf) { intf->getCmd_DMXPersonalityDescription (now); });
            return done();
        case GET_SENSOR_VALUE:
            forIndexOrAll (f, n, [now] (QKRDMInterface* intf) { intf->getCmd_SensorValue (now); });
            return done();
        case GET_MV_SD_OUTPOLARITY:
            forIndexOrAll (f, n, [now] (QKRDMInterface* intf) { intf->getCmd_MVSDOutPolarity (now); });
            return done();
        case GET_MV_SETUP:
            forIndexOrAll (f, n, [now] (QKRDMInterface* intf) { intf->getCmd_MVSetup (now); });
            return done();
        case GET_MV_NODMX_MODE:
            forIndexOrAll (f, n, [now] (QKRDMInterface* intf) { intf->getCmd_MVNoDMXMode (now); });
            return done();

        case SET_RDM_DEVICE_ADDRESS:
            // p0 is passed as text and p1 is narrowed to 16 bits, so 70000 becomes 4464. With too
            // few parameters or no target interface, the command is skipped but the step still
            // finishes.
            if (auto* intf = fixtureTarget(); intf != nullptr && n >= 2)
                intf->setCmd_DMXAddress (now, paramText (f, 0), (uint16) paramInt (f, 1));
            return done();
        case SET_DMX_PERSONALITY:
            if (auto* intf = fixtureTarget(); intf != nullptr && n >= 2)
                intf->setCmd_DMXPersonality (now, paramText (f, 0), (uint8) paramInt (f, 1));
            return done();
        case SET_MV_SETUP_PAR:
            // Needs three parameters: p0 as text, then p1 and p2 as plain ints.
            if (auto* intf = fixtureTarget(); intf != nullptr && n >= 3)
                intf->setCmd_MVSetup_Par (now, paramText (f, 0), paramInt (f, 1), paramInt (f, 2));
            return done();
        case SET_MV_NODMX_MODE:
            if (auto* intf = fixtureTarget(); intf != nullptr && n >= 2)
                intf->setCmd_MVNoDMXMode (now, paramText (f, 0), (uint8) paramInt (f, 1));
            return done();
        case IDENTIFY_ON:
        case IDENTIFY_OFF:
            // Both identify steps share one call, which sends 1 for IDENTIFY_ON and 0 for
            // IDENTIFY_OFF.
            if (auto* intf = fixtureTarget(); intf != nullptr && n >= 1)
                intf->setCmd_Identify (now, paramText (f, 0), step == IDENTIFY_ON ? 1 : 0);
            return done();

        case SET_ZDAX_IP_ADDRESS:
        case SET_ZDAX_NETMASK:
        case SET_ZDAX_ARTNET_UNIVERSE:
        case SET_ZDAX_UNIVERSES_PER_PORT:
        case SET_ZDAX_DEVICE_MODEL:
        case SET_ZDAX_SPI_CLOCK_SPEED:
        case SET_ZDAX_RGB_ALIGNED_UNIVERSES:
        case ZDAX_SHOW_PLAY:
        case ZDAX_SHOW_STOP:
        case ZDAX_SHOW_RECORD:
            // Every board step needs a board context and at least p0; otherwise the step finishes
            // without sending anything.
            if (auto* board = boardContext (context); board != nullptr && n >= 1)
                boardStep (step, board, f);
            return done();

        case ZDAX_FW_UPDATE:
            // Returns its own finished or waiting result, and stamps lastDoneMs itself only when
            // the update completes.
            return boardFirmwareUpdateStep (f, now, lastDoneMs, context);

        case INTERFACES_CMD_W:
            if (refreshTick && setUp != nullptr)
                setUp->rdmDevicesListRefresh();
            if (list.isRdmBusy())
                return false;
            return done();

        case SEL_INTERFACE_CMD_W:
            if (refreshTick && setUp != nullptr)
                setUp->rdmDevicesListRefresh();
            // Unlike INTERFACES_CMD_W, this waits only on the selected interface. Without a
            // selection the step finishes at once.
            if (auto* intf = appDB->getSelectedInterface(); intf != nullptr && intf->isRdmBusy())
                return false;
            return done();

        case WAIT_TO:
            // p0 is a wait measured like sinceDone. With p0 = 500, the step keeps waiting until
            // 500 after the last stamp. A missing, zero or negative p0 finishes at once, and the >
            // 0 test runs before the unsigned cast.
            if (n >= 1 && paramInt (f, 0) > 0 && sinceDone < (uint32) paramInt (f, 0))
                return false;
            return done();

        case RDM_DEVICES_FW_UD:
        case RDM_DEVICES_FW_UD_ENTER_BOOT:
        case RDM_DEVICES_FW_UD_PORT_INIT:
        case RDM_DEVICES_FW_UD_PRG:
        case RDM_DEVICES_FW_UD_REBOOT:
        case RDM_DEVICES_FW_UD_END:
        {
            const int r = fixtureFwStep (step, f, now, context);
            // Maps the three-way result: 0 keeps waiting, 1 finishes and stamps lastDoneMs, and 2
            // finishes without stamping, so a later wait still measures from the earlier stamp.
            return r == 0 ? false : r == 1 ? done() : true;
        }

        case QUIT:
            // Asks the application to quit through its normal shutdown path; the step itself
            // finishes immediately.
            if (auto* app = JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
            return done();

        default:
            // Unknown steps finish immediately so that they never stall the queue.
            return done();
    }
}

//==============================================================================
// Fixture firmware update. 0: waits; 1: done; 2: ended without touching the last-done time.

namespace
{
    void firmwareBox (const String& text)
    {
        AlertWindow::showMessageBoxAsync (MessageBoxIconType::WarningIcon, "Firmware UpDate", text);
    }
}

bool MainComponent::ownsProgressWindow (const void* job) const noexcept
{
    return ownProgressWindow (job) != nullptr;
}

void MainComponent::closeFixtureJobWindow (const void* job)
{
    closeProgressWindow (job);
}

void MainComponent::fixtureJobStatus (const void* job, float progress, const String& status)
{
    // Status updates are dropped unless this job owns the window, so a refused job never writes
    // into another update's window.
    if (ownsProgressWindow (job))
        progressWindow->setProgressSt (progress, status);
}

int MainComponent::fixtureFwStep (QKFunctionType step, QKFunction* f, uint32 now, void* context)
{
    auto* intf = static_cast<QKRDMInterface*> (context);
    // A job refused at its start step is remembered by its context, and its later steps skip their
    // work.
    const bool refused = refusedFixtureJobs.count (context) > 0;

    if (step == RDM_DEVICES_FW_UD)
    {
        // Another job's window (a board update, another interface's update) is never taken over.
        if (progressWindowHeldByOther (context))
        {
            // Recorded before returning 1, so the job's remaining steps see refused.
            refusedFixtureJobs.insert (context);
            qkLog ("Firmware update refused: another firmware update is running");
            firmwareBox ("Another firmware update is running");
            return 1;
        }

        refusedFixtureJobs.erase (context);
        // Opening also replaces a window that this same context still holds from an earlier run.
        openProgressWindow (context, "Firmware Update", "Firmware UpDate Aborted!");
        return 1;
    }

    if (step == RDM_DEVICES_FW_UD_END)
    {
        if (refused)
        {
            // The END step clears a refused job's mark, so a later update on the same interface
            // can start again.
            refusedFixtureJobs.erase (context);
            return 1;
        }
        if (intf != nullptr)
            intf->initPortsForRDM();
        closeFixtureJobWindow (context);
        return 1;
    }

    // The later steps need p1, read as the uid; without it they finish without acting.
    if (f->parameters.size() < 2)
        return 1;

    const String uid = f->parameters[1]->value.toString();
    // Read once, before the step acts. A window that this job still owns but whose thread has
    // ended is taken as the user's cancel.
    const bool cancelSeen = ownsProgressWindow (context) && ! progressWindow->isThreadRunning();

    // The user's cancel: the window's thread has ended; the window only remains to be deleted.
    auto cancelJob = [&]
    {
        // The window's thread has already ended, so the window is dropped directly. Returning 2
        // leaves lastDoneMs alone.
        intf->cancelEFM8Update (uid);
        intf->initPortsForRDM();
        progressWindow.reset();
        progressWindowOwner = nullptr;
        return 2;
    };

    switch (step)
    {
        case RDM_DEVICES_FW_UD_ENTER_BOOT:
        {
            if (intf == nullptr || refused)
                return 2;
            if (cancelSeen)
                return cancelJob();

            // f->started makes the enter-boot command go out only on the first call. Later calls
            // just poll until the interface is no longer busy.
            if (! f->started)
            {
                intf->setCmd_EnterBoot (now, uid);
                f->started = true;
                fixtureJobStatus (context, 0.0f, uid + ": Reading MCU and entering boot ...");
            }
            if (intf->isRdmBusy())
                return 0;

            if (intf->getEFM8UpdateState (uid) == EFM8Failed)
            {
                const String error = intf->getEFM8UpdateError (uid);
                intf->initPortsForRDM();
                closeFixtureJobWindow (context);
                firmwareBox (error);
                return 2;
            }
            f->started = false;
            return 1;
        }

        case RDM_DEVICES_FW_UD_PORT_INIT:
            // Port init and the programming start finish at once; the REBOOT step then polls the
            // programming until it ends.
            if (intf != nullptr && ! refused)
            {
                intf->initPortsForFWPrg (uid);
                fixtureJobStatus (context, 0.0f, uid + ": Port init ...");
            }
            return 1;

        case RDM_DEVICES_FW_UD_PRG:
            if (intf != nullptr && ! refused)
                intf->setCmd_FWPrg (now, uid);
            return 1;

        case RDM_DEVICES_FW_UD_REBOOT:
        {
            if (intf == nullptr || refused)
                return 2;
            if (cancelSeen)
                return cancelJob();

            const int s = intf->getEFM8UpdateState (uid);
            // Progress and status are pushed on every call, including calls that keep waiting.
            fixtureJobStatus (context, (float) intf->getEFM8UpdateProgress (uid),
                              uid + (s == EFM8Programmed ? ": Starting application ..." : ": Programming firmware ..."));

            if (intf->isRdmBusy())
                return 0;

            // A cancelled update closes without a message; only a failure shows its error text.
            if (s == EFM8Failed || s == EFM8Cancelled)
            {
                const String error = intf->getEFM8UpdateError (uid);
                intf->initPortsForRDM();
                closeFixtureJobWindow (context);
                if (s == EFM8Failed)
                    firmwareBox (error);
                return 2;
            }

            if (! f->started)
            {
                // On the first call after programming, the reboot is sent and the step waits. Any
                // other state here, being neither programmed, failed nor cancelled, ends the job
                // with a message.
                if (s == EFM8Programmed)
                {
                    intf->setCmd_ReBoot (now, uid);
                    f->started = true;
                    return 0;
                }
                intf->initPortsForRDM();
                firmwareBox ("Unexpected EFM8 firmware update state");
                return 2;
            }

            // Once the reboot has been sent, the step keeps waiting until the state reaches
            // completed.
            if (s != EFM8Completed)
                return 0;

            intf->initPortsForRDM();
            fixtureJobStatus (context, 1.0f, uid + ": Firmware update completed");
            return 1;
        }

        default:
            return 1;
    }
}

QKFunctionHandler::Executor MainComponent::makeExecutor()
{
    // Captures this, so the executor must not outlive the component. A true result becomes 1
    // (finished) and false becomes 0 (waiting).
    return [this] (QKFunctionType step, QKFunction* f, uint32 now, bool* waiting, uint32* lastDoneMs, void* context)
    {
        return mainFunctionExecute (step, f, now, waiting, lastDoneMs, context) ? 1 : 0;
    };
}

void MainComponent::findBoards()
{
    appDB->com->findInterfaces();
}

void MainComponent::queueBoardInfo (QKZDaxRDMInterface* board, bool ipProgFirst)
{
    if (ipProgFirst)
        appDB->artNet->addOpIpProgToTXQueue (board, 0);

    String address;
    {
        // The address is copied while the node lock is held, and the lock is released before the
        // requests are queued.
        const ScopedLock nl (board->nodeLock);
        address = board->nodeIP.toString();
    }
    appDB->com->addNodeStatusReqToTXQueue (board);
    appDB->com->addNodeDescriptionReqToTXQueue (address);
    appDB->com->addDeviceModelsReqToTXQueue (board);
}

void MainComponent::boardStep (QKFunctionType step, QKZDaxRDMInterface* board, QKFunction* f)
{
    auto& com = *appDB->com;
    // p0 is read as a number for every step and narrowed per command: for example, 300 as uint8
    // becomes 44, and any nonzero value turns RGB alignment on.
    const int value = paramInt (f, 0);

    switch (step)
    {
        // The IP and netmask steps reread p0 as text and parse it with IPAddress.
        case SET_ZDAX_IP_ADDRESS:            com.programNodeIP (board, IPAddress (paramText (f, 0))); break;
        case SET_ZDAX_NETMASK:               com.programNodeNetMask (board, IPAddress (paramText (f, 0))); break;
        case SET_ZDAX_ARTNET_UNIVERSE:       appDB->artNet->addOpAddressToTXQueue (board, (uint16) value); break;
        case SET_ZDAX_UNIVERSES_PER_PORT:    com.setUniversesPerPort (board, (uint8) value); break;
        case SET_ZDAX_DEVICE_MODEL:          com.setDeviceModel (board, (uint8) value); break;
        case SET_ZDAX_SPI_CLOCK_SPEED:       com.setSPIClockSpeed (board, (uint8) value); break;
        case SET_ZDAX_RGB_ALIGNED_UNIVERSES: com.setRGBAlignedUniverses (board, value != 0); break;
        case ZDAX_SHOW_PLAY:                 com.playShow (board, (uint16) value); break;
        case ZDAX_SHOW_STOP:                 com.stopShow (board, (uint16) value); break;
        case ZDAX_SHOW_RECORD:               com.recordShow (board, (uint16) value); break;
        default: break;
    }
}

//==============================================================================
// Board firmware update: one step that waits while the board endpoint's updater runs.

bool MainComponent::boardFirmwareUpdateStep (QKFunction* f, uint32 now, uint32* lastDoneMs, void* context)
{
    auto* board = boardContext (context);
    if (board == nullptr)
        return true;

    auto& com = *appDB->com;

    // Setup runs only on the first call. f->started records that the updater has started and the
    // window has opened.
    if (! f->started)
    {
        // A refused job leaves the running update and its window as they are.
        if (progressWindowHeldByOther (context) || com.isFirmwareUpdateActive())
        {
            qkLog ("Z-Dax firmware update refused: another firmware update is running");
            showFirmwareWarning ("Another firmware update is running");
            // The refused step finishes without stamping lastDoneMs.
            return true;
        }

        // Held while the start copies it; the pages may empty the store at any time after.
        const auto image = appDB->firmwares->getSharedFirmwareForDevModel ("ZDax");

        if (! com.startFirmwareUpdate (board, image.get(), now))
        {
            // The status text is shown before resetFirmwareUpdate clears the updater, and then the
            // step finishes.
            showFirmwareWarning (com.getFirmwareUpdateStatus());
            com.resetFirmwareUpdate();
            return true;
        }

        f->started = true;
        openProgressWindow (context, "Z-Dax Firmware Update", "Firmware UpDate Aborted!");
    }

    // The window's thread ending while this job owns the window counts as the user's cancel. The
    // poll below then reports the resulting state.
    if (progressWindowCancelled (context))
        com.cancelFirmwareUpdate();

    com.pollFirmwareUpdate (now);
    const int state = com.getFirmwareUpdateState();

    if (auto* window = ownProgressWindow (context))
        window->setProgressSt (com.getFirmwareUpdateProgress(), com.getFirmwareUpdateStatus());

    // These three states are the running phases, so the step keeps waiting and the window is
    // refreshed on each call.
    if (state == fwWaitingForBootloader || state == fwProgramming || state == fwValidating)
        return false;

    // Read before the reset clears it. The window is closed for every ending, whatever the state.
    const auto status = com.getFirmwareUpdateStatus();
    closeProgressWindow (context);
    com.resetFirmwareUpdate();

    if (state == fwCompleted)
    {
        if (lastDoneMs != nullptr)
            *lastDoneMs = now;
        return true;
    }

    // Only a failure is reported. Every other ending finishes without a message and leaves
    // lastDoneMs unstamped.
    if (state == fwFailed)
        showFirmwareWarning (status);

    return true;
}

bool MainComponent::progressWindowHeldByOther (const void* owner) const noexcept
{
    // One window slot is shared by both firmware jobs. The owner token is the job's context
    // pointer, compared by address only.
    return progressWindow != nullptr && progressWindowOwner != owner;
}

QKProgressWindow* MainComponent::ownProgressWindow (const void* owner) const noexcept
{
    return progressWindow != nullptr && progressWindowOwner == owner ? progressWindow.get() : nullptr;
}

void MainComponent::openProgressWindow (const void* owner, const String& title, const String& abortText)
{
    // Does nothing while another owner holds the window; callers check for that first and report
    // the refusal.
    if (progressWindowHeldByOther (owner))
        return;

    // The same owner's old window is closed and replaced, so one owner never holds two windows.
    if (progressWindow != nullptr)
    {
        progressWindow->closeWindow (200);
        progressWindow.reset();
    }

    progressWindow = std::make_unique<QKProgressWindow> (title, abortText);
    progressWindowOwner = owner;
    // The window runs its own thread. Once that thread stops, progressWindowCancelled and
    // cancelSeen read the job as cancelled.
    progressWindow->launchThread (Thread::Priority::normal);
}

void MainComponent::closeProgressWindow (const void* owner)
{
    // Only the owner may close the window; a call from any other context is ignored.
    if (ownProgressWindow (owner) == nullptr)
        return;

    progressWindow->closeWindow (200);
    progressWindow.reset();
    progressWindowOwner = nullptr;
}

bool MainComponent::progressWindowCancelled (const void* owner) const
{
    auto* window = ownProgressWindow (owner);
    return window != nullptr && ! window->isThreadRunning();
}
