/*
 * Checks DMXUniverse's 512-channel buffer and its bookkeeping. Reads outside 0..511 give 0 and
 * writes there are dropped. Written values are clamped to 0..255, with reals cut toward zero and
 * NaN taken as 0. copyTo writes the channels into a byte block from an offset, scaled by a level,
 * and assignment copies channel values only. DMXUniverses holds exactly 512 universes, and a bound
 * dirty flag keeps a DMXMarks set in step.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKDMXUniverse.h"

#include <vector>

TEST (DMXUniverse, StartsBlackAndSilent)
{
    DMXUniverse u;
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (u.getChannelValue (i), 0);
    EXPECT_EQ (u.fps, -1);
    EXPECT_FALSE (u.dirty);
    EXPECT_TRUE (u.sourceAddress.isEmpty());
    EXPECT_EQ (u.sourcePort, 0);
    EXPECT_EQ (u.lastRxMs, 0u);
}

TEST (DMXUniverse, ChannelAccessIsBoundedAndClamped)
{
    DMXUniverse u;
    u.setChannelValue (511, 9);
    EXPECT_EQ (u.getChannelValue (511), 9);
    EXPECT_EQ (u.getChannelValue (512), 0);
    EXPECT_EQ (u.getChannelValue (-1), 0);

    struct Case { double real; bool isReal; int integer; int expected; };
    // 127.9 and 254.9 are cut down to 127 and 254, not rounded. 300 and 1e9 stop at 255, and -5
    // and -0.5 stop at 0.
    const Case cases[] = {
        { 0, false, 300, 255 }, { 0, false, -5, 0 }, { 127.9, true, 0, 127 },
        { -0.5, true, 0, 0 }, { 254.9, true, 0, 254 }, { 1e9, true, 0, 255 },
        { std::numeric_limits<double>::quiet_NaN(), true, 0, 0 },
    };
    for (auto& c : cases)
    {
        if (c.isReal)
            u.setChannelValue (0, c.real);
        else
            u.setChannelValue (0, c.integer);
        EXPECT_EQ (u.getChannelValue (0), c.expected) << c.real << " " << c.integer;
    }

    // Both out-of-range writes are ignored; channels 1..510 still read 0 and channel 511 keeps its
    // 9.
    u.setChannelValue (512, 77);
    u.setChannelValue (-1, 77.0);
    for (int i = 1; i < 511; ++i)
        ASSERT_EQ (u.getChannelValue (i), 0);
    EXPECT_FALSE (u.dirty) << "value changes never set the flag themselves";
}

TEST (DMXUniverse, CopyToScalesAndNeverWritesOutside)
{
    DMXUniverse u;
    u.fillWith (200);

    struct Case { size_t size; int offset; uint8 level; int firstWritten; int lastWritten; uint8 value; };
    // Value 200 at level 128 is written as 200 x 128 / 255 = 100. A 530-byte block from offset 18
    // takes all 512 channels in bytes 18..529, and a 100-byte block takes only bytes 18..99. An
    // offset at or past the end, or a negative one, writes nothing. Bytes 512..599 of the 600-byte
    // block keep 0xAA.
    const Case cases[] = {
        { 530, 18, 255, 18, 529, 200 },
        { 100, 18, 128, 18, 99, 100 },
        { 100, 100, 255, -1, -1, 0 },
        { 100, 150, 255, -1, -1, 0 },
        { 100, -3, 255, -1, -1, 0 },
        { 600, 0, 0, 0, 511, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.size) + " @" + String (c.offset));
        MemoryBlock dest (c.size);
        dest.fillWith (0xAA);
        u.copyTo (dest, c.offset, c.level);
        auto* b = static_cast<const uint8*> (dest.getData());
        for (int i = 0; i < (int) c.size; ++i)
        {
            const bool inside = c.firstWritten >= 0 && i >= c.firstWritten && i <= c.lastWritten;
            ASSERT_EQ (b[i], inside ? c.value : 0xAA) << "byte " << i;
        }
    }
}

// The target keeps its own fps, dirty flag and source address.
TEST (DMXUniverse, AssignmentCopiesChannelsOnly)
{
    DMXUniverse a, b;
    a.fillWith (3);
    a.fps = 44;
    a.dirty = true;
    a.sourceAddress = "198.18.0.2";
    b.fps = 7;

    b = a;
    EXPECT_EQ (b.getChannelValue (100), 3);
    EXPECT_EQ (b.fps, 7);
    EXPECT_FALSE (b.dirty);
    EXPECT_TRUE (b.sourceAddress.isEmpty());
}

TEST (DMXUniverses, HoldsExactly512)
{
    DMXUniverses list;
    EXPECT_EQ (list.size(), 512);
    EXPECT_EQ (list.getDMXUniverseBuff (511), list[511]);
    EXPECT_EQ (list.getDMXUniverseBuff (512), nullptr);
    EXPECT_EQ (list.getDMXUniverseBuff (-1), nullptr);
}

// Each flag is bound with its index in the list. Marks are kept once per index and walked in index
// order.
TEST (DMXUniverse, MarksOfAListFollowEveryChangeOfTheFlag)
{
    DMXMarks marks;
    DMXUniverse universes[4];
    for (int i = 0; i < 4; ++i)
        universes[i].dirty.bind (&marks, 508 + i);

    auto marked = [&]
    {
        std::vector<int> out;
        marks.forEachMarked ([&] (int i) { out.push_back (i); });
        return out;
    };

    EXPECT_FALSE (marks.any());
    universes[3].dirty = true;
    universes[0].dirty = true;
    universes[0].dirty = true; // twice counts once
    EXPECT_TRUE (universes[0].dirty);
    EXPECT_EQ (marks.size(), 2);
    EXPECT_EQ (marked(), (std::vector<int> { 508, 511 })); // index order, whatever the order of marking

    universes[3].dirty = false;
    universes[2].dirty = false; // never marked
    EXPECT_EQ (marked(), std::vector<int> { 508 });

    // Clearing from inside the walk, as the sender does.
    universes[1].dirty = true;
    // Clearing flags while forEachMarked walks the marks is allowed, and the walk leaves no mark
    // behind.
    marks.forEachMarked ([&] (int i) { universes[i - 508].dirty = false; });
    EXPECT_FALSE (marks.any());
    EXPECT_EQ (marks.size(), 0);

    // A flag set before it joins a list is counted when it joins, and dropped when it leaves.
    DMXUniverse loose;
    loose.dirty = true;
    loose.dirty.bind (&marks, 0);
    EXPECT_EQ (marked(), std::vector<int> { 0 });
    loose.dirty.bind (nullptr, 0);
    EXPECT_FALSE (marks.any());
    EXPECT_TRUE (loose.dirty);
}
