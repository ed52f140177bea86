#include "MainComponent.h"
#include "UXAppDB.h"
#include "UXSetUp.h"
#include "UXQuickShow.h"
#include "UXDMXMonitor.h"
#include "UXAbout.h"

const char* const MainComponent::makerWebAddress = "www.mervane.com";

MainComponent::MainComponent()
{
    tabbedComponent = std::make_unique<TabbedComponent> (TabbedButtonBar::TabsAtTop);
    addAndMakeVisible (tabbedComponent.get());
    tabbedComponent->setTabBarDepth (30);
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

    appDB->functionHandler->executor = [this] (QKFunctionType step, QKFunction* f, uint32 now,
                                               bool* waiting, uint32* lastDoneMs, void* context)
    {
        return mainFunctionExecute (step, f, now, waiting, lastDoneMs, context) ? 1 : 0;
    };

    setSize (840, 680);
    startTimer (5);
}

MainComponent::~MainComponent()
{
    tabbedComponent.reset();
    mervaneLbl.reset();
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
    const int minW = jmax (w, 768);
    const int minH = jmax (h, 480);
    if (minW != w || minH != h)
    {
        setSize (minW, minH); // calls resized again with the raised size
        return;
    }

    tabbedComponent->setBounds (4, 0, w - 8, h - 4);
    mervaneLbl->setBounds (w - 208, 4, 200, 24);
}

void MainComponent::timerCallback()
{
    const uint32 now = Time::getMillisecondCounter();

    if (appDB == nullptr)
        return;

    appDB->functionHandler->functionQueuePoll (now, nullptr);
    appDB->rdmInterfaces->stateHandler (now, appDB->tolvo.get(), appDB->artNet.get());
}

bool MainComponent::mainFunctionExecute (QKFunctionType, QKFunction*, uint32, bool*, uint32*, void*)
{
    return true;
}
