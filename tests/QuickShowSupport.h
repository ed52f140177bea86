#pragma once

// The Quick Show page built headless after the database, its own timer stopped so that
// each test drives the 40 ms tick with explicit times.

#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "UXAppDB.h"
#include "UXQuickShow.h"
#include "TestSupport.h"

namespace qktest
{
    // Clicks a button as the user would (asynchronously) and waits until the click was handled.
    inline void clickAndWait (Button& b)
    {
        struct Counter : Button::Listener
        {
            int clicks = 0;
            void buttonClicked (Button*) override { ++clicks; }
        } counter;
        b.addListener (&counter);
        b.triggerClick();
        const bool done = pumpUntil ([&] { return counter.clicks > 0; }, 5000);
        b.removeListener (&counter);
        EXPECT_TRUE (done) << b.getName() << " was not clicked";
    }

    struct QuickShowTest : ::testing::Test
    {
        void SetUp() override
        {
            ASSERT_TRUE (enterPrivateNetwork());
            home.getFile().createDirectory();
            env = std::make_unique<ScopedEnv> ("HOME", home.getFile().getFullPathName());
            db = std::make_unique<AppDB>();
            page = std::make_unique<UXQuickShow>();
            page->stopTimer();
        }

        void TearDown() override
        {
            page.reset();
            db.reset();
            home.getFile().deleteRecursively();
        }

        void click (Button& b) { clickAndWait (b); }

        void setFade (int cue, double seconds) { page->cue (cue).setFadeTime (seconds); }

        void setCueValue (int cue, int channel, int value)
        {
            page->cue (cue).cueValues.setChannelValue (channel, value);
        }

        int live (int channel) const { return page->liveValues.getChannelValue (channel); }
        int shown (int channel) const { return page->channelSlider (channel).getChannelValue(); }

        TemporaryFile home;
        std::unique_ptr<ScopedEnv> env;
        std::unique_ptr<AppDB> db;
        std::unique_ptr<UXQuickShow> page;
    };
}
