#pragma once

#include <JuceHeader.h>
#include "QKFunctionHandler.h"
#include "QKProgressWindow.h"
#include "QKServedTimer.h"
#include <set>
#include <vector>

class UXSetUp;
class QKZDaxRDMInterface;
class QKProgressWindow;

// The window's content: the four pages as tabs, the version label and the 5 ms tick.
class MainComponent : public Component,
                      private Timer
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (Graphics& g) override;
    void resized() override;

    // Carries out one step of a queued command; true when the step has completed.
    bool mainFunctionExecute (QKFunctionType step, QKFunction* f, uint32 now,
                              bool* waiting, uint32* lastDoneMs, void* context);

    // The executor every queue of the system is given.
    QKFunctionHandler::Executor makeExecutor();

    UXSetUp* getSetUpPage() const;
    TabbedComponent* getTabbedComponent() const noexcept { return tabbedComponent.get(); }
    Label* getVersionLabel() const noexcept { return mervaneLbl.get(); }
    // The window of the running firmware job, or null.
    QKProgressWindow* getProgressWindow() const noexcept { return progressWindow.get(); }

    static constexpr int tickMs = 5;
    // The period at which the tick serves a timer; 0 when the tick does not serve it.
    int getServedTimerPeriod (const QKServedTimer& t) const noexcept { return pageTicks.getPeriodOf (t); }
    // The periods of all the timers the tick serves.
    std::vector<int> getServedTimerPeriods() const { return pageTicks.getPeriods(); }

    // The maker's address at the start of the version label.
    static const char* const makerWebAddress;

private:
    // The timers that the pages start while it exists are served by the tick; made before the
    // pages and gone after them.
    QKTickService pageTicks { tickMs };
    std::unique_ptr<QKProgressWindow> progressWindow;

    void timerCallback() override;
    void findBoards();
    void queueBoardInfo (QKZDaxRDMInterface* board, bool ipProgFirst);
    void boardStep (QKFunctionType step, QKZDaxRDMInterface* board, QKFunction* f);
    bool boardFirmwareUpdateStep (QKFunction* f, uint32 now, uint32* lastDoneMs, void* context);

    // One firmware job owns the progress window at a time; a job is named by the
    // interface whose queue runs it. No job closes, feeds or reads another job's window.
    bool progressWindowHeldByOther (const void* owner) const noexcept;
    QKProgressWindow* ownProgressWindow (const void* owner) const noexcept;
    void openProgressWindow (const void* owner, const String& title, const String& abortText);
    void closeProgressWindow (const void* owner);
    bool progressWindowCancelled (const void* owner) const;

    const void* progressWindowOwner = nullptr;

    // Fixture firmware steps.
    int fixtureFwStep (QKFunctionType step, QKFunction* f, uint32 now, void* context);
    bool ownsProgressWindow (const void* job) const noexcept;
    void closeFixtureJobWindow (const void* job);
    void fixtureJobStatus (const void* job, float progress, const String& status);
    std::set<const void*> refusedFixtureJobs;

    std::unique_ptr<TabbedComponent> tabbedComponent;
    std::unique_ptr<Label> mervaneLbl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
