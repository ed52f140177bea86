#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "MainComponent.h"
#include "QuarvelApplication.h"
#include "UXAppDB.h"
#include "UXSetUp.h"
#include "UXQuickShow.h"
#include "UXZDaxDetailComponent.h"
#include "UXDMXMonitor.h"
#include "UXAbout.h"
#include "QKRDMInterface.h"
#include "TestSupport.h"

namespace
{
    struct MainComponentTest : ::testing::Test
    {
        void SetUp() override
        {
            ASSERT_TRUE (qktest::enterPrivateNetwork());
            configHome.getFile().createDirectory();
            env = std::make_unique<qktest::ScopedEnv> ("HOME", configHome.getFile().getFullPathName());
            db = std::make_unique<AppDB>();
        }

        void TearDown() override
        {
            db.reset();
            configHome.getFile().deleteRecursively();
        }

        TemporaryFile configHome;
        std::unique_ptr<qktest::ScopedEnv> env;
        std::unique_ptr<AppDB> db;
    };
}

TEST_F (MainComponentTest, FourTabsInOrderWithTheLabelOverTheTabBar)
{
    MainComponent mc;
    EXPECT_EQ (mc.getWidth(), 840);
    EXPECT_EQ (mc.getHeight(), 680);

    auto* tabs = mc.getTabbedComponent();
    ASSERT_EQ (tabs->getNumTabs(), 4);
    EXPECT_EQ (tabs->getTabNames(), StringArray ({ "SetUp", "Quick Show", "DMX Monitor", "About" }));
    EXPECT_EQ (tabs->getCurrentTabIndex(), 0);
    EXPECT_EQ (tabs->getTabBarDepth(), 30);
    EXPECT_EQ (tabs->getOrientation(), TabbedButtonBar::TabsAtTop);
    EXPECT_NE (dynamic_cast<UXSetUp*> (tabs->getTabContentComponent (0)), nullptr);
    EXPECT_NE (dynamic_cast<UXQuickShow*> (tabs->getTabContentComponent (1)), nullptr);
    EXPECT_NE (dynamic_cast<UXDMXMonitor*> (tabs->getTabContentComponent (2)), nullptr);
    EXPECT_NE (dynamic_cast<UXAbout*> (tabs->getTabContentComponent (3)), nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (tabs->getTabBackgroundColour (i), Colours::lightgrey);

    EXPECT_EQ (tabs->getBounds(), Rectangle<int> (4, 0, 832, 676));
    auto* label = mc.getVersionLabel();
    EXPECT_EQ (label->getName(), "mervaneLbl");
    EXPECT_EQ (label->getBounds(), Rectangle<int> (632, 4, 200, 24));
    EXPECT_TRUE (label->getText().endsWith (" - Quarvel 3.0.8"));
    EXPECT_EQ (label->findColour (Label::textColourId), Colour (0xffcecece));
    EXPECT_EQ (label->getJustificationType(), Justification::centredRight);
    EXPECT_FALSE (label->isEditableOnSingleClick() || label->isEditableOnDoubleClick());
}

TEST_F (MainComponentTest, ContentSnapsBackToTheMinimumSize)
{
    MainComponent mc;
    struct Case { int w, h, expectW, expectH; };
    const Case cases[] = { { 500, 300, 768, 480 }, { 1000, 200, 1000, 480 }, { 700, 900, 768, 900 }, { 768, 480, 768, 480 } };
    for (auto& c : cases)
    {
        mc.setSize (c.w, c.h);
        EXPECT_EQ (mc.getWidth(), c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ (mc.getHeight(), c.expectH) << c.w << "x" << c.h;
        EXPECT_EQ (mc.getTabbedComponent()->getBounds(), Rectangle<int> (4, 0, c.expectW - 8, c.expectH - 4));
        EXPECT_EQ (mc.getVersionLabel()->getX(), c.expectW - 208);
    }
}

TEST_F (MainComponentTest, TheTickCompletesOneStepPerPollInQueueOrder)
{
    MainComponent mc;
    auto& q = *appDB->functionHandler;

    // Record the order in which the running dispatcher completes the steps.
    std::vector<std::pair<int, uint32>> seen;
    auto dispatcher = q.executor;
    q.executor = [&seen, dispatcher] (QKFunctionType step, QKFunction* f, uint32 now, bool* w, uint32* l, void* c)
    {
        seen.push_back ({ (int) step, now });
        return dispatcher (step, f, now, w, l, c);
    };

    q.addFunctionFromString ("WAIT_TO,NONE,SELECT_RDM_DEVICE");
    q.addFunctionFromString ("RDM_DEVICES_SELECT_ALL,QUIT");
    ASSERT_TRUE (qktest::pumpUntil ([&] { return q.queue.isEmpty(); }, 2000));

    ASSERT_EQ (seen.size(), 5u);
    const std::vector<int> order { 49, 0, 3, 12, 50 };
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ (seen[i].first, order[i]);
        if (i > 0)
            EXPECT_GT (seen[i].second, seen[i - 1].second) << "each step comes on a tick of its own";
    }
}

// The whole application under a real display: window, title, content size, close and shutdown.
TEST (Application, OpensTheMainWindowAndShutsDownCleanly)
{
    ASSERT_TRUE (qktest::enterPrivateNetwork());
    TemporaryFile configHome;
    configHome.getFile().createDirectory();
    qktest::ScopedEnv env ("HOME", configHome.getFile().getFullPathName());

    if (Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";

    auto* app = new QuarvelApplication();  // JUCE keeps the instance as the running application
    app->initialise ({});
    ASSERT_NE (appDB, nullptr);

    auto* window = app->getMainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "MerVane Quarvel Tool");
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isResizable());
    EXPECT_EQ (Desktop::getInstance().getNumComponents(), 1);
    auto* content = dynamic_cast<MainComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 840);
    EXPECT_EQ (content->getHeight(), 680);
    EXPECT_EQ (content->getTabbedComponent()->getCurrentTabName(), "SetUp");

    const auto area = Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window->getBounds().getCentreX(), area.getCentreX(), 2);

    qktest::pumpMessages (200);
    window->setSize (300, 200);
    qktest::pumpMessages (100);
    EXPECT_GE (content->getWidth(), 768);
    EXPECT_GE (content->getHeight(), 480);

    window->closeButtonPressed();
    EXPECT_TRUE (MessageManager::getInstance()->hasStopMessageBeenSent()) << "the close button quits";

    app->shutdown();
    EXPECT_EQ (app->getMainWindow(), nullptr);
    EXPECT_EQ (appDB, nullptr);
    EXPECT_EQ (Desktop::getInstance().getNumComponents(), 0);
    delete app;
}

TEST (Resources, TheEmbeddedImageIsFoundByNameOnly)
{
    int size = -1;
    const char* data = BinaryData::getNamedResource ("Quarvel_png", size);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (size, BinaryData::Quarvel_pngSize);
    auto image = ImageFileFormat::loadFrom (data, (size_t) size);
    EXPECT_EQ (image.getWidth(), 512);
    EXPECT_EQ (image.getHeight(), 372);

    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("Other_png", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("Quarvel_png"), "Quarvel.png");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("x"), nullptr);
    EXPECT_EQ (BinaryData::namedResourceListSize, 1);
}

// The pages ask the tick to serve their timers at their own periods, and it goes on serving
// them after the first tick; none runs a timer of its own.
TEST_F (MainComponentTest, PageTimersRunOnAtTheirPeriodsAfterTheFirstTick)
{
    MainComponent mc;
    auto* quickShow = dynamic_cast<UXQuickShow*> (mc.getTabbedComponent()->getTabContentComponent (1));
    ASSERT_NE (quickShow, nullptr);
    auto* board = mc.getSetUpPage()->getZDaxDetail();
    ASSERT_NE (board, nullptr);

    ASSERT_TRUE (qktest::runTicks (10));
    for (QKServedTimer* t : { static_cast<QKServedTimer*> (quickShow), static_cast<QKServedTimer*> (board) })
    {
        EXPECT_TRUE (t->isTimerRunning());
        EXPECT_EQ (t->getTimerInterval(), 40);
        EXPECT_FALSE (t->runsOwnTimer()); // the tick serves it
        EXPECT_EQ (mc.getServedTimerPeriod (*t), 40);
    }
}

// The pages' timers are served by the 5 ms tick, so none of them wakes the message thread on
// its own; each page is still served.
TEST_F (MainComponentTest, PageTimersRunFromTheTick)
{
    MainComponent mc;
    auto* quickShow = dynamic_cast<UXQuickShow*> (mc.getTabbedComponent()->getTabContentComponent (1));
    ASSERT_NE (quickShow, nullptr);
    auto* node = appDB->rdmInterfaces->udArtNetInterfaces ("198.18.3.1", MACAddress(), 1, "node", "Node on the bench",
                                                          6454, 0, true);
    appDB->selectedInterface = 0;

    // The Quick Show page's tick shows the selected interface.
    ASSERT_TRUE (qktest::pumpUntil ([&] { return quickShow->getDeviceLabel().getText() == node->getDescription(); }, 30000));

    // Every page timer with the period its page gives (the two 40 ms pages, the monitor's
    // three viewers), all served by the tick.
    auto periods = mc.getServedTimerPeriods();
    std::sort (periods.begin(), periods.end());
    EXPECT_EQ (periods, (std::vector<int> { 40, 40, 100, 200, 200 }));
    EXPECT_FALSE (quickShow->runsOwnTimer());
    EXPECT_FALSE (mc.getSetUpPage()->getZDaxDetail()->runsOwnTimer());

    // Still served after the first time: a new selection shows too.
    auto* other = appDB->rdmInterfaces->udArtNetInterfaces ("198.18.3.2", MACAddress(), 1, "other", "Other node",
                                                           6454, 0, true);
    appDB->selectedInterface = 1;
    EXPECT_TRUE (qktest::pumpUntil ([&] { return quickShow->getDeviceLabel().getText() == other->getDescription(); }, 30000));
}

// A page that stops its timer gets no more calls from the tick, however long the tick runs on;
// started again, it is served again. Each page's timer writes its engage button's text.
TEST_F (MainComponentTest, AStoppedPageGetsNoFurtherCallsFromTheTickUntilItStartsAgain)
{
    MainComponent mc;
    auto* quickShow = dynamic_cast<UXQuickShow*> (mc.getTabbedComponent()->getTabContentComponent (1));
    ASSERT_NE (quickShow, nullptr);
    auto* board = mc.getSetUpPage()->getZDaxDetail();
    ASSERT_NE (board, nullptr);
    ASSERT_TRUE (qktest::runTicks (10));   // stopped after the first ticks, as a user's action would

    struct Case
    {
        const char* page;
        std::function<void()> stop, start;
        std::function<int()> served;
        TextButton& engage;
    };
    const Case cases[] = {
        { "Quick Show", [&] { quickShow->stopTimer(); }, [&] { quickShow->startTimer (40); },
          [&] { return mc.getServedTimerPeriod (*quickShow); }, quickShow->getEngageButton() },
        { "board page", [&] { board->stopTimer(); }, [&] { board->startTimer (40); },
          [&] { return mc.getServedTimerPeriod (*board); }, *board->dmxEngagedBtn },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.page);
        c.stop();
        EXPECT_EQ (c.served(), 0);
        c.engage.setButtonText ("held");
        ASSERT_TRUE (qktest::runTicks (40));   // 200 ms of ticks at the least: five periods
        EXPECT_EQ (c.engage.getButtonText(), "held");

        c.start();
        EXPECT_EQ (c.served(), 40);
        EXPECT_TRUE (qktest::pumpUntil ([&] { return c.engage.getButtonText() == "DMX Ignition"; }, 30000));
    }
}

// A page made while the tick runs is served by it at its period, with no timer of its own; gone,
// it is no longer served and the tick runs on without it.
TEST_F (MainComponentTest, APageMadeAfterTheFirstTickIsServedAtItsPeriodByTheTick)
{
    MainComponent mc;
    ASSERT_TRUE (qktest::runTicks (10));

    auto quickShow = std::make_unique<UXQuickShow>();
    auto board = std::make_unique<UXZDaxDetailComponent>();
    for (QKServedTimer* t : { static_cast<QKServedTimer*> (quickShow.get()), static_cast<QKServedTimer*> (board.get()) })
    {
        EXPECT_EQ (mc.getServedTimerPeriod (*t), 40);
        EXPECT_FALSE (t->runsOwnTimer());
    }
    for (auto* engage : { &quickShow->getEngageButton(), board->dmxEngagedBtn.get() })
    {
        engage->setButtonText ("held");
        EXPECT_TRUE (qktest::pumpUntil ([&] { return engage->getButtonText() == "DMX Ignition"; }, 30000));
    }
    EXPECT_EQ (mc.getServedTimerPeriods().size(), 7u);

    quickShow.reset();
    board.reset();
    EXPECT_TRUE (qktest::runTicks (20));
    EXPECT_EQ (mc.getServedTimerPeriods().size(), 5u);
}
