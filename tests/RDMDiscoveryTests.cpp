// RDM discovery through the 5 ms pass on a simulated line. Requests are ANSI E1.20 section 7
// messages from the controller 4D56:FF000000: CC 01 len | dest UID | src UID | TN 00 | port 00 |
// count 00 | sub-device 0000 | CC 10 | PID (0001 branch, 0002 mute, 0003 un-mute) | PDL | data | sum.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "QKRDMDiscovery.h"
#include "sim/RdmLineBench.h"
#include "sim/SimBytes.h"
#include "sim/SimMisbehavingResponders.h"

namespace
{
using Uids = std::vector<uint64_t>;

// Broadcast un-mute, the first frame of every discovery here. The tests compare recorded frames
// with these strings byte for byte, so any change to the controller UID, transaction number or
// checksum must be made in each string.
const char* const unMuteAll = "CC 01 18 FF FF FF FF FF FF 4D 56 FF 00 00 00 00 00 00 00 00 10 00 03 00 08 94";
// DISC_UNIQUE_BRANCH over the whole search range. Its two bound fields are the pair { 0,
// qkUidSearchMax } that the split test expects first.
const char* const branchAll = "CC 01 24 FF FF FF FF FF FF 4D 56 FF 00 00 00 00 00 00 00 00 10 00 01 0C "
                              "00 00 00 00 00 00 FF FF FF FF FF FE 0E A3";
// DISC_MUTE addressed to uidA. Tests compare the frame right after the first branch with it to
// tell whether that answer was decoded and muted at once.
const char* const muteA = "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 10 00 02 00 04 50";

// uidA and uidB differ only in the lowest bit, so every branch holds both until a range of two is
// reached.
constexpr uint64_t uidA = 0x4D5612345678ull;
constexpr uint64_t uidB = 0x4D5612345679ull;

// Draws count values from a seeded mt19937_64, each reduced modulo qkUidSearchMax + 1 so it lands
// inside the searched range. The same seed gives the same UIDs on every run, which is why seed 99
// yields the same two neighbours in several tests.
Uids randomUids (size_t count, uint32_t seed)
{
    std::mt19937_64 rng (seed);
    Uids uids;
    while (uids.size() < count)
        uids.push_back (rng() % (qkUidSearchMax + 1));
    return uids;
}

// Returns first, first + 1, … first + count - 1. For example, (0x4D5600001000, 32) gives …1000
// through …101F, all sharing every branch down to small ranges.
Uids consecutiveUids (uint64_t first, size_t count)
{
    Uids uids;
    for (size_t i = 0; i < count; ++i)
        uids.push_back (first + i);
    return uids;
}

// Drops order and repeats, so found UIDs can be compared with expected ones whatever order
// discovery finds them in.
std::set<uint64_t> asSet (const Uids& uids) { return { uids.begin(), uids.end() }; }

// The range a DISC_UNIQUE_BRANCH frame asks for; nullopt for other frames.
std::optional<std::pair<uint64_t, uint64_t>> branchRange (const std::vector<uint8_t>& f)
{
    // A branch frame is 38 bytes: 24 header bytes through the PDL, 12 data bytes and a 2-byte
    // checksum. Bytes 20 to 22 are the command class 0x10 and PID 0x0001. Neither the PDL nor the
    // checksum is checked here.
    if (f.size() != 38 || f[20] != 0x10 || f[21] != 0x00 || f[22] != 0x01)
        return std::nullopt;
    // The lower bound is data bytes 24 to 29 and the upper bound is 30 to 35. Both are turned into
    // numbers so ranges compare as integers.
    SimRdmUid lower {}, upper {};
    std::copy (f.begin() + 24, f.begin() + 30, lower.begin());
    std::copy (f.begin() + 30, f.begin() + 36, upper.begin());
    return std::make_pair (simUidNumber (lower), simUidNumber (upper));
}

// Counts lines that contain the text, not occurrences of it. The tests use this to demand that a
// message appears exactly once or never.
size_t countContaining (const StringArray& lines, const String& text)
{
    size_t n = 0;
    for (auto& l : lines)
        if (l.contains (text))
            ++n;
    return n;
}
} // namespace

// Pins the exact frame sequence for an empty line and for one responder, then the gaps between
// frames and the state left after the end.
TEST (RDMDiscovery, SendsTheE120RequestsInOrder)
{
    const std::string branchTwice = std::string (branchAll) + "|" + branchAll;
    // Each case lists the fixtures put on the line and every frame expected, from the un-mute to
    // the last branch.
    const struct
    {
        const char* name;
        Uids fixtures;
        std::vector<const char*> frames;
    } cases[] = {
        // The un-mute counts as a request: the silent full range is asked twice, each after 100 ms.
        { "no responder", {}, { unMuteAll, branchAll, branchAll } },
        // After the mute the full range is asked once more: silence there ends the search.
        { "one responder", { uidA }, { unMuteAll, branchAll, muteA, branchAll } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new bench is built for each case, so frames, log lines and muted flags from the
        // previous case cannot leak in.
        RdmLineBench b;
        ASSERT_TRUE (b.ready());
        for (auto uid : c.fixtures)
            b.line.add (simUidFromNumber (uid));
        ASSERT_TRUE (b.start());

        // The ASSERT stops the case if discover reports failure within 5000, so the frame checks
        // below only ever see a finished search.
        ASSERT_TRUE (b.discover (5000));

        const auto frames = b.frames();
        // The count is asserted first so the index loop below never reads past either vector.
        ASSERT_EQ (frames.size(), c.frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ (frames[i], simHex (c.frames[i])) << i;

        // Only back-to-back identical frames are checked here. A repeat is the re-ask of a silent
        // range, which must wait out its 100 ms. In the one-responder case the two branches are
        // separated by the mute, so only the no-responder case exercises this check.
        const auto times = b.frameTimes();
        for (size_t i = 1; i < frames.size(); ++i)
        {
            if (frames[i] == frames[i - 1])
            {
                EXPECT_GT (times[i] - times[i - 1], 100u) << i;
            }
        }
        // The gap from the un-mute to the first branch, the window in which responders take the
        // un-mute.
        EXPECT_GT (times[1] - times[0], 50u) << "the un-mute is given 50 ms";

        EXPECT_EQ (b.foundUids(), asSet (c.fixtures));
        // End state: no ranges left to ask, step "0", the port idle and a single end line in the
        // log.
        EXPECT_EQ (b.port->discoveryRanges.size(), 0);
        EXPECT_EQ (b.intf->getStep(), "0");
        EXPECT_EQ (b.port->rdmState, RDM_IDLE);
        EXPECT_EQ (countContaining (b.log.lines(), "Discovery End in "), 1u);
    }
}

// Pass by pass with explicit times: which frame goes out at which `now`, and nothing in between.
TEST (RDMDiscovery, TheFirstRequestsWaitTheirWindowsInExplicitTime)
{
    RdmLineBench b;
    ASSERT_TRUE (b.ready());
    ASSERT_TRUE (b.start());
    // Drops whatever start() put on the line, so sent[0] is discovery's own first frame.
    b.clearFrames();

    const uint32 requestedAt = b.bench.now;
    // Calls discoveryStart directly rather than discover(), so this test drives every pass itself
    // and sees the time of each one.
    b.intf->discoveryStart (requestedAt);
    EXPECT_TRUE (b.intf->isRdmBusy());

    // now -> the frame written in the pass at that time (empty: none)
    std::vector<std::pair<uint32, std::vector<uint8_t>>> sent;
    size_t seen = 0;
    // One tick is one pass of the bench clock. After each tick, every frame not yet seen is
    // recorded with the current now. The expected gaps below are whole numbers of 5 ms passes. The
    // 2000 ms cap keeps a search that never ends from looping forever.
    while (b.intf->isRdmBusy() && b.bench.now - requestedAt < 2000)
    {
        b.bench.tick();
        const auto frames = b.frames();
        for (; seen < frames.size(); ++seen)
            sent.emplace_back (b.bench.now, frames[seen]);
    }
    ASSERT_FALSE (b.intf->isRdmBusy());
    ASSERT_EQ (sent.size(), 3u);

    const uint32 unMuteAt = sent[0].first;
    EXPECT_EQ (sent[0].second, simHex (unMuteAll));
    // 15 ms is three 5 ms passes after the request.
    EXPECT_EQ (unMuteAt, requestedAt + 15) << "taken in the next pass, built with its break in the one after, "
                                              "and on the line in the third";
    // The start line carries the time of the pass before the frame reached the line, requestedAt +
    // 10.
    EXPECT_TRUE (b.log.contains ("Discovery start (" + String ((int) unMuteAt - 5) + ")"));

    // Times count from the frame on the line. Above 50 ms: the pass at +55 sees the window
    // closed, the branch is built with its break in the one after and on the line in the next.
    EXPECT_EQ (sent[1].second, simHex (branchAll));
    // The EXPECT_GT states the rule; the EXPECT_EQ pins the pass arithmetic, 55 + 5 + 5 = 65. A
    // change to the pass length breaks only the exact check.
    EXPECT_GT (sent[1].first - unMuteAt, 50u);
    EXPECT_EQ (sent[1].first - unMuteAt, 65u);

    // A silent branch is asked again in the first pass more than 100 ms after it.
    EXPECT_EQ (sent[2].second, simHex (branchAll));
    // 110 ms is two 5 ms passes past the 100 ms window.
    EXPECT_GT (sent[2].first - sent[1].first, 100u);
    EXPECT_EQ (sent[2].first - sent[1].first, 110u);

    // The second silent branch is the last request; the end comes after its 100 ms.
    EXPECT_GT (b.bench.now - sent[2].first, 100u);
    EXPECT_EQ (b.intf->getStep(), "0");
    EXPECT_EQ (b.port->devices.size(), 0);
}

// Every set is run under both collision modes. Each fixture is given control field 0x0004 so the
// test can check that the field from its mute reply is stored on the device.
TEST (RDMDiscovery, FindsEveryFixtureOfASetWithEitherKindOfCollision)
{
    const struct
    {
        const char* name;
        Uids fixtures;
    } sets[] = {
        { "one", { uidA } },
        { "two with adjacent UIDs", { uidA, uidB } },
        { "eight random", randomUids (8, 7) },
        { "eight more random", randomUids (8, 1234) },
        { "at the ends of the range", { 0, qkUidSearchMax } },
        { "three at the low end", { 0, 1, 2 } },
        // Wired-AND of these two decodes to 4D56:00006300, with a valid checksum.
        { "a pair that ANDs to a UID neither has", { 0x4D5600006301ull, 0x4D5600006302ull } },
        { "a pair that ANDs to one of them", { 0x4D5600000010ull, 0x4D5600000030ull } },
        // Wired-AND of these two decodes to 4D56:00000000, a UID that nobody answers the mute for.
        { "a pair that ANDs to an absent UID", { 0x4D5600000002ull, 0x4D5600000020ull } },
        { "four manufacturers", { 0x4D5600000001ull, 0x0001000000FFull, 0x7FF0ABCDEF01ull, 0xFFFE00000001ull } },
        { "32 consecutive device IDs", consecutiveUids (0x4D5600001000ull, 32) },
    };

    for (auto mode : { SimCollision::BadChecksum, SimCollision::WiredAnd })
    {
        for (const auto& s : sets)
        {
            // The trace names both the set and the mode, since one set can pass in one mode and
            // fail in the other.
            SCOPED_TRACE (String (s.name) + (mode == SimCollision::WiredAnd ? ", wired-AND" : ", bad checksum"));
            RdmLineBench b (mode);
            ASSERT_TRUE (b.ready());
            for (auto uid : s.fixtures)
                b.line.add (simUidFromNumber (uid)).controlField = 0x0004;
            ASSERT_TRUE (b.start());

            ASSERT_TRUE (b.discover());

            EXPECT_EQ (b.foundUids(), asSet (s.fixtures));
            // One device per fixture: a UID found twice would show up here, since foundUids is a
            // set and cannot show it.
            EXPECT_EQ (b.port->devices.size(), (int) s.fixtures.size());
            for (auto* d : b.port->devices)
            {
                // Every device is expected on sub-device 0 and with the control field the fixtures
                // were given.
                EXPECT_EQ (d->subDevice, 0);
                EXPECT_EQ (d->controlField, 0x0004);
            }
            // Every fixture ends muted, so none was left answering branches when the search ended.
            for (auto& f : b.line.fixtures)
                EXPECT_TRUE (f->muted);
            EXPECT_EQ (b.port->discoveryRanges.size(), 0);
            EXPECT_FALSE (b.intf->isRdmBusy());
            EXPECT_EQ (b.intf->getStep(), "0");
            EXPECT_EQ (countContaining (b.log.lines(), "Discovery End in "), 1u);
            // A timeout line would mean a request went unanswered past its window, which none of
            // these well-behaved fixtures should cause.
            EXPECT_EQ (countContaining (b.log.lines(), "Rdm cmd timeout"), 0u);
            // A range of one UID is muted directly, never asked with a branch.
            for (auto& f : b.frames())
            {
                // Repeats of a branch are checked as well. Only a strict lower < upper passes, so
                // a one-UID range sent as a branch would fail here.
                if (auto r = branchRange (f))
                {
                    EXPECT_LT (r->first, r->second);
                }
            }
            // With one fixture the line cannot collide, so the collision counter is only checked
            // for two or more.
            if (s.fixtures.size() > 1)
            {
                EXPECT_GT (b.line.collisions, 0);
            }
        }
    }
}

// The two fixtures differ only in the top bit of the UID, so the first split of the full range
// separates them.
TEST (RDMDiscovery, SplitsACollisionLowerHalfFirstAndAsksTheRangeAgainAfterItsHalves)
{
    RdmLineBench b;
    ASSERT_TRUE (b.ready());
    b.line.add (simUidFromNumber (0x000000000010ull));
    b.line.add (simUidFromNumber (0x800000000010ull));
    ASSERT_TRUE (b.start());

    ASSERT_TRUE (b.discover());

    const auto frames = b.frames();
    ASSERT_GE (frames.size(), 3u);
    // Frame 1 is the full range. Frame 2 is its lower half, running from 0 to 0x7FFFFFFFFFFF,
    // which shows that the lower half is asked first.
    EXPECT_EQ (frames[1], simHex (branchAll));
    EXPECT_EQ (frames[2], simHex ("CC 01 24 FF FF FF FF FF FF 4D 56 FF 00 00 00 00 00 00 00 00 10 00 01 0C "
                                  "00 00 00 00 00 00 7F FF FF FF FF FF 0E 24"));

    // Only consecutive repeats are folded, so re-asks of a range after its mute or its silence add
    // no entry. Mute frames are not branches and never break a run.
    std::vector<std::pair<uint64_t, uint64_t>> asked; // branch ranges, repeats folded
    for (auto& f : frames)
        if (auto r = branchRange (f); r && (asked.empty() || asked.back() != *r))
            asked.push_back (*r);

    // Full range (collision), lower half (0x10 alone, decoded and muted, then asked again silent),
    // upper half (the same for 0x800000000010), and then the full range once more, now silent,
    // which ends the search.
    const std::vector<std::pair<uint64_t, uint64_t>> expected {
        { 0, qkUidSearchMax }, { 0, 0x7FFFFFFFFFFFull }, { 0x800000000000ull, qkUidSearchMax }, { 0, qkUidSearchMax }
    };
    EXPECT_EQ (asked, expected);
    EXPECT_EQ (b.foundUids(), asSet ({ 0x000000000010ull, 0x800000000010ull }));
}

TEST (RDMDiscovery, DecodesBranchAnswersWithAnyPreambleAndSplitsOnShortOnes)
{
    const struct
    {
        const char* name;
        int preamble;
        bool shortAnswer;
        bool mutedAtOnce; // the frame after the first branch is the mute
    } cases[] = {
        { "seven 0xFE", 7, false, true },
        { "no 0xFE", 0, false, true },
        { "three 0xFE", 3, false, true },
        { "one byte short", 7, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RdmLineBench b;
        ASSERT_TRUE (b.ready());
        // f refers to the new fixture whichever kind was added, so the preamble length below
        // applies to both.
        auto& f = c.shortAnswer ? b.line.add<SimShortBranchAnswer> (simUidFromNumber (uidA))
                                : b.line.add (simUidFromNumber (uidA));
        f.preambleBytes = c.preamble;
        ASSERT_TRUE (b.start());

        ASSERT_TRUE (b.discover());

        const auto frames = b.frames();
        ASSERT_GE (frames.size(), 3u);
        // frames[2] follows the first branch directly. It is a mute only when that answer decoded.
        // The short answer gets a split instead, and its fixture is still found below, muted
        // directly once a range holds only its UID.
        EXPECT_EQ (frames[2] == simHex (muteA), c.mutedAtOnce);
        EXPECT_EQ (b.foundUids(), asSet ({ uidA }));
    }
}

// Each device keeps the control field and binding UID from its own mute reply, not another
// fixture's.
TEST (RDMDiscovery, StoresTheControlFieldAndBindingUidOfTheMuteReply)
{
    RdmLineBench b;
    ASSERT_TRUE (b.ready());
    auto& plain = b.line.add (simUidFromNumber (uidA));
    plain.controlField = 0x0002;
    auto& bound = b.line.add (simUidFromNumber (0x4D5600000001ull));
    bound.controlField = 0x0009;
    // Only this fixture gets a binding UID. The other one's stored binding is expected to be six
    // zero bytes.
    bound.bindingUid = SimRdmUid { 0x4D, 0x56, 0x00, 0x00, 0x00, 0x77 };
    ASSERT_TRUE (b.start());

    ASSERT_TRUE (b.discover());

    ASSERT_EQ (b.port->devices.size(), 2);
    for (auto* d : b.port->devices)
    {
        // Devices are told apart by the last UID byte, 0x01 for the bound one and 0x78 for uidA,
        // so their order in the list is not assumed.
        const bool isBound = d->uid[5] == 0x01;
        EXPECT_EQ (d->controlField, isBound ? 0x0009 : 0x0002);
        const std::vector<uint8_t> binding (d->bindingUid, d->bindingUid + 6);
        EXPECT_EQ (binding, isBound ? simHex ("4D 56 00 00 00 77") : simHex ("00 00 00 00 00 00"));
    }
    // The log writes the UID as lower-case hex pairs joined by colons and the control field as
    // four hex digits, after the fixed text "Found  (Mute RX)".
    EXPECT_TRUE (b.log.contains ("Found  (Mute RX) 4d:56:00:00:00:01 - 0009"));
    EXPECT_TRUE (b.log.contains ("Found  (Mute RX) 4d:56:12:34:56:78 - 0002"));
}

TEST (RDMDiscovery, ALostReplyLosesNoFixture)
{
    // One injected reply problem: the nth reply to the given PID is dropped, sent late or sent
    // with a bad checksum.
    struct Fault
    {
        uint16_t pid;
        int nth;
        SimReplyFault kind;
    };
    constexpr auto mute = SimRdm::pidDiscMute;
    constexpr auto branch = SimRdm::pidDiscUniqueBranch;
    constexpr auto drop = SimReplyFault::Drop;

    const struct
    {
        const char* name;
        std::vector<Fault> faults;
    } cases[] = {
        { "first mute reply lost", { { mute, 1, drop } } },
        { "first two mute replies lost", { { mute, 1, drop }, { mute, 2, drop } } },
        { "first mute reply late", { { mute, 1, SimReplyFault::Late } } },
        { "first mute reply with a bad checksum", { { mute, 1, SimReplyFault::BadChecksum } } },
        { "first branch answer lost", { { branch, 1, drop } } },
        { "first branch answer late", { { branch, 1, SimReplyFault::Late } } },
        { "first branch answer with a bad checksum", { { branch, 1, SimReplyFault::BadChecksum } } },
        { "first branch answer and first mute reply lost", { { branch, 1, drop }, { mute, 1, drop } } },
    };

    for (const auto& c : cases)
    {
        // Each case runs alone and beside 0xA1B2C3D4E5F6. Its top bit differs from uidA's, so the
        // two split apart on the first branch and the problem hits uidA inside a half.
        for (bool withNeighbour : { false, true })
        {
            SCOPED_TRACE (String (c.name) + (withNeighbour ? ", with a neighbour" : ", alone"));
            RdmLineBench b;
            ASSERT_TRUE (b.ready());
            auto& f = b.line.add (simUidFromNumber (uidA));
            // Several problems can be placed on one fixture, for example the first two mute
            // replies, or the first branch answer and the first mute reply.
            for (const auto& fault : c.faults)
                f.fault (fault.pid, fault.nth, fault.kind);
            Uids expected { uidA };
            if (withNeighbour)
            {
                b.line.add (simUidFromNumber (0xA1B2C3D4E5F6ull));
                expected.push_back (0xA1B2C3D4E5F6ull);
            }
            ASSERT_TRUE (b.start());

            ASSERT_TRUE (b.discover());

            EXPECT_EQ (b.foundUids(), asSet (expected));
            EXPECT_EQ (b.port->devices.size(), (int) expected.size());
            EXPECT_EQ (b.intf->getStep(), "0");
            // No give-up line: every lost or damaged reply was recovered by asking again, not by
            // abandoning a range.
            EXPECT_EQ (countContaining (b.log.lines(), "gave up"), 0u);
        }
    }
}

// The message thread can stall: when the pass after each request comes 60 ms late, past the
// 50 ms window, the answers waiting on the line are read late; they still count.
TEST (RDMDiscovery, AnswersReadByALatePassAreNotTakenForSilence)
{
    // Runs with one fixture and with three, so a late pass is tried both where an answer decodes
    // at once and where answers collide.
    for (const Uids& fixtures : { Uids { uidA }, Uids { uidA, uidB, 0xA1B2C3D4E5F6ull } })
    {
        SCOPED_TRACE (String ((int) fixtures.size()) + " fixtures");
        RdmLineBench b;
        ASSERT_TRUE (b.ready());
        for (auto uid : fixtures)
            b.line.add (simUidFromNumber (uid));
        ASSERT_TRUE (b.start());
        b.clearFrames();

        b.intf->discoveryStart (b.bench.now);
        size_t seen = 0;
        // The pass == 0 term makes the first tick run before the busy check is consulted. The
        // 20000 cap bounds a search that never ends.
        for (int pass = 0; pass < 20000 && (pass == 0 || b.intf->isRdmBusy()); ++pass)
        {
            const auto frames = b.frames();
            // A new frame in the list means the previous tick put a request on the line.
            const bool sent = frames.size() > seen;
            seen = frames.size();
            if (sent)
            {
                // The bench clock and the bus are advanced together by 55 ms before the next pass.
                // That pass therefore comes after the 50 ms window has closed, with the answer
                // already waiting on the line.
                b.bench.now += 55;
                b.bench.bus.advanceMs (55);
            }
            b.bench.tick();
        }

        ASSERT_FALSE (b.intf->isRdmBusy());
        EXPECT_EQ (b.foundUids(), asSet (fixtures));
        EXPECT_EQ (countContaining (b.log.lines(), "gave up"), 0u);
    }
}

TEST (RDMDiscovery, EndsBesideMisbehavingRespondersAndFindsTheOthers)
{
    // x and y are uidA and uidB, adjacent UIDs. xText is uidA as the log writes it.
    const SimRdmUid x = simUidFromNumber (uidA);
    const SimRdmUid y = simUidFromNumber (uidB);
    const String xText = "4d:56:12:34:56:78";

    const struct
    {
        const char* name;
        SimCollision mode;
        std::function<void (SimRdmLine&)> addMisbehaving;
        Uids listed;                 // of the misbehaving ones
        std::vector<String> logged;  // lines that must appear
    } cases[] = {
        { "keeps answering after it was muted", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimAnswersWhileMuted> (x); },
          { uidA }, { "Discovery: " + xText + " answers while muted" } },
        { "two side by side that keep answering after their mute", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimAnswersWhileMuted> (x); l.add<SimAnswersWhileMuted> (y); },
          { uidA, uidB }, { "Discovery gave up range 4d5612345678 - 4d5612345679" } },
        { "answers a branch with more bytes than a DUB answer", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimOverlongBranchAnswer> (x); }, { uidA }, {} },
        { "answers a branch with too few bytes", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimShortBranchAnswer> (x); }, { uidA }, {} },
        { "answers with a different UID each time", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimNewUidEachBranch> (x); }, { uidA }, {} },
        { "never acknowledges its mute", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimNeverAcksMute> (x); }, {}, { "Discovery gave up " + xText } },
        { "never acknowledges its mute, wired-AND", SimCollision::WiredAnd,
          [&] (SimRdmLine& l) { l.add<SimNeverAcksMute> (x); }, {}, { "Discovery gave up " + xText } },
        { "acknowledges its mute on the second try", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimAcksMuteOnTry> (x, 2); }, { uidA }, {} },
        { "acknowledges its mute on the third try", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimAcksMuteOnTry> (x, 3); }, { uidA }, {} },
        { "acknowledges its mute on the fifth try", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimAcksMuteOnTry> (x, 5); }, { uidA }, {} },
        // Both take the mute whose replies collide, so the line falls silent without them.
        { "two fixtures with the same UID", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add (x); l.add (x); }, {}, {} },
        { "two fixtures with the same UID, wired-AND", SimCollision::WiredAnd,
          [&] (SimRdmLine& l) { l.add (x); l.add (x); }, { uidA }, {} },
    };

    // Two well-behaved neighbours from a fixed seed, the same in every case, put on the line
    // before the misbehaving ones.
    const Uids neighbours = randomUids (2, 99);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RdmLineBench b (c.mode);
        ASSERT_TRUE (b.ready());
        for (auto uid : neighbours)
            b.line.add (simUidFromNumber (uid));
        c.addMisbehaving (b.line);
        ASSERT_TRUE (b.start());

        ASSERT_TRUE (b.discover());

        // Expected UIDs are the neighbours plus whatever misbehaving UIDs the case lists.
        auto expected = asSet (neighbours);
        expected.insert (c.listed.begin(), c.listed.end());
        EXPECT_EQ (b.foundUids(), expected);
        EXPECT_EQ (b.port->devices.size(), (int) expected.size());
        EXPECT_EQ (b.port->discoveryRanges.size(), 0);
        EXPECT_FALSE (b.intf->isRdmBusy());
        EXPECT_EQ (b.intf->getStep(), "0");
        // Exactly one end line, even where a range or a UID was given up on the way.
        EXPECT_EQ (countContaining (b.log.lines(), "Discovery End in "), 1u);

        const auto lines = b.log.lines();
        for (auto& text : c.logged)
            EXPECT_EQ (countContaining (lines, text), 1u) << text;
        // When a case names no log line, neither a give-up nor an answers-while-muted message may
        // appear.
        if (c.logged.empty())
        {
            EXPECT_EQ (countContaining (lines, "Discovery gave up") + countContaining (lines, "answers while muted"), 0u);
        }
    }
}

TEST (RDMDiscovery, FindsEveryFixtureOnALineThatEchoesItsFrames)
{
    RdmLineBench b;
    ASSERT_TRUE (b.ready());
    // The line plays back every frame the controller sends, so the search must not take its own
    // request for an answer.
    b.line.echoes = true;
    // The three UIDs lie far apart: one low, uidA, and one with the top bits set.
    const Uids uids { uidA, 0x0102030405ull, 0xF00000000001ull };
    for (auto uid : uids)
        b.line.add (simUidFromNumber (uid));
    ASSERT_TRUE (b.start());

    ASSERT_TRUE (b.discover());

    EXPECT_EQ (b.foundUids(), asSet (uids));
    EXPECT_EQ (countContaining (b.log.lines(), "gave up"), 0u);
}

TEST (RDMDiscovery, AForcedStopKeepsTheFixturesFoundSoFar)
{
    RdmLineBench b;
    ASSERT_TRUE (b.ready());
    b.line.add (simUidFromNumber (0x000000000010ull));
    b.line.add (simUidFromNumber (0x800000000010ull));
    ASSERT_TRUE (b.start());

    b.intf->discoveryStart (b.bench.now);
    // Ticks until exactly one device is listed. With these two UIDs the lower one is found first,
    // as the split test above shows. The 20000 cap bounds the wait.
    ASSERT_TRUE (b.bench.tickUntil ([&] { return b.port->devices.size() == 1; }, 20000));
    // A step other than "0" shows the search is still running when it is stopped.
    EXPECT_NE (b.intf->getStep(), "0");

    // Three passes after the stop give the port time to abandon its request and return to idle.
    b.intf->discoveryStop (b.bench.now);
    b.bench.tick (3);

    EXPECT_FALSE (b.intf->isRdmBusy());
    EXPECT_EQ (b.port->devices.size(), 1);
    EXPECT_EQ (b.port->discoveryRanges.size(), 0);
    EXPECT_EQ (b.intf->getStep(), "0");
    // The log records the abandoned request with this text.
    EXPECT_TRUE (b.log.contains ("Rdm cmd forced"));

    // A new discovery starts from an empty list and finds both.
    ASSERT_TRUE (b.discover());
    EXPECT_EQ (b.foundUids(), asSet ({ 0x000000000010ull, 0x800000000010ull }));
}

// Something on the line answers every branch, whatever its range, with bytes that do not
// decode. Once two ranges have been given up with nothing found in them and the same bytes,
// those bytes count as no answer: the search ends and finds the fixtures beside it.
TEST (RDMDiscovery, EndsSoonBesideNoiseOnEveryBranchAndFindsTheGoodFixtures)
{
    // A UID outside every good set, so noise answers are never mistaken for a fixture.
    const SimRdmUid noiseUid = simUidFromNumber (0x7A0000000001ull);
    const struct
    {
        const char* name;
        SimCollision mode;
        uint32_t noiseDelayMs; // 0: at the same time as the fixtures' answers
        Uids good;
    } cases[] = {
        { "no fixture", SimCollision::BadChecksum, 4, {} },
        { "two fixtures", SimCollision::BadChecksum, 4, randomUids (2, 99) },
        { "a fixture on the search's first path", SimCollision::BadChecksum, 4, { 0x000000000005ull } },
        { "three fixtures of one manufacturer", SimCollision::BadChecksum, 4,
          { 0x4D5600000001ull, 0x4D5600000002ull, 0x4D56000A0000ull } },
        { "two fixtures, the noise with their answers", SimCollision::BadChecksum, 0, randomUids (2, 99) },
        { "two fixtures, the noise with their answers, wired-AND", SimCollision::WiredAnd, 0,
          { 0x4D5600000001ull, 0xA1B2C3D4E5F6ull } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RdmLineBench b (c.mode);
        ASSERT_TRUE (b.ready());
        for (auto uid : c.good)
            b.line.add (simUidFromNumber (uid));
        b.line.add<SimNoiseOnEveryBranch> (noiseUid, c.noiseDelayMs);
        ASSERT_TRUE (b.start());

        // The limit allows two simulated minutes. The noise answers every branch, so the search
        // leans on its rule for repeated bytes to end that soon.
        ASSERT_TRUE (b.discover (120000)) << "still busy after 2 simulated minutes";

        EXPECT_EQ (b.foundUids(), asSet (c.good));
        EXPECT_EQ (b.port->discoveryRanges.size(), 0);
        EXPECT_EQ (b.intf->getStep(), "0");
        const auto lines = b.log.lines();
        EXPECT_EQ (countContaining (lines, "Discovery End in "), 1u);
        EXPECT_EQ (countContaining (lines, "Rdm cmd timeout"), 0u);
        // The rule about repeated bytes fires once, after at least two ranges have been given up.
        EXPECT_EQ (countContaining (lines, "Discovery: the same bytes answer every branch"), 1u);
        EXPECT_GE (countContaining (lines, "Discovery gave up range "), 2u);
        // Fewer than 2000 frames: the noise is recognised early rather than the search running to
        // its request limit.
        EXPECT_LT (b.frames().size(), 2000u);
    }
}

// Noise that never repeats cannot be told from answers, nor can answers behind an echo that is
// not byte-exact; the number of requests ends the search.
TEST (RDMDiscovery, ASearchSendsAtMostItsNumberOfRequests)
{
    // Two real fixtures whose UIDs differ in the top bit.
    const Uids good { 0x4D5600000001ull, 0xA1B2C3D4E5F6ull };
    const struct
    {
        const char* name;
        bool changingNoise;
        bool garbledEcho;
    } cases[] = {
        { "noise that never repeats", true, false },
        { "an echo with one byte changed", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RdmLineBench b;
        ASSERT_TRUE (b.ready());
        for (auto uid : good)
            b.line.add (simUidFromNumber (uid));
        if (c.changingNoise)
            b.line.add<SimChangingNoiseOnEveryBranch> (simUidFromNumber (0x7A0000000001ull));
        // The echo is switched on only in the second case, and always with one byte changed.
        b.line.echoes = c.garbledEcho;
        b.line.garblesEcho = c.garbledEcho;
        ASSERT_TRUE (b.start());
        b.clearFrames();

        // The limit is 15 simulated minutes, since this search runs until its request count is
        // used up.
        ASSERT_TRUE (b.discover (900000)) << "still busy after 15 simulated minutes";

        const auto frames = b.frames();
        ASSERT_FALSE (frames.empty());
        // The un-mute is the first frame and counts toward the limit, so the frame total equals
        // maxDiscoveryRequests exactly.
        EXPECT_EQ (frames.front(), simHex (unMuteAll));
        EXPECT_EQ (frames.size(), (size_t) QKRDMPort::maxDiscoveryRequests);
        const auto lines = b.log.lines();
        EXPECT_EQ (countContaining (lines, "Discovery gave up after " + String (QKRDMPort::maxDiscoveryRequests)
                                               + " requests"), 1u);
        EXPECT_EQ (countContaining (lines, "Discovery End in "), 1u);
        EXPECT_EQ (b.port->discoveryRanges.size(), 0);
        EXPECT_EQ (b.intf->getStep(), "0");
        EXPECT_FALSE (b.intf->isRdmBusy());
        // Not every real fixture has to be found here, but anything listed must be one of them.
        for (auto uid : b.foundUids())
            EXPECT_TRUE (asSet (good).count (uid) > 0) << "only real fixtures are listed";
    }
}

// Something on the line answers every branch, whatever its range and though muted, with bytes
// that never decode, while a fixture alone in a range is still heard intact beside it: either the
// noise comes a few milliseconds after the answers, or it is all 0xFF where they send their UID
// and a wired-AND line leaves the answers as they are. Every fixture is found, within the
// search's number of requests, whether the noise varies or repeats.
TEST (RDMDiscovery, FindsEveryFixtureBesideAnswersOnEveryBranchThatNeverDecode)
{
    const SimRdmUid noiseUid = simUidFromNumber (0x7A0000000001ull);
    // Each of these three log texts states one reason why a kind of answer counted as none. The
    // noise cases name which one must appear.
    const char* const cutOffIsNone = "Discovery: answers cut off after the separator come from outside their ranges";
    const char* const sameIsNone = "Discovery: the same bytes answer every branch and do not decode";
    const char* const noCollisionIsNone = "Discovery: answers that no collision of answers can make";
    const struct
    {
        const char* name;
        SimCollision mode;
        std::function<void (SimRdmLine&)> addNoise;
        const char* logged; // the line that says which answers count as none; nullptr: any
        // Requests beyond those of the same search without the noise: the retries of the ranges
        // it answers, never a search of its own; none where its answers count as none at once.
        size_t mostExtra = QKRDMPort::maxDiscoveryRequests / 8;
    } noises[] = {
        { "cut off after 0 to 15 bytes, 4 ms late", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimCutOffAnswerOnEveryBranch> (noiseUid, 4); }, nullptr },
        { "cut off after 0 to 15 bytes, with the answers, wired-AND", SimCollision::WiredAnd,
          [&] (SimRdmLine& l) { l.add<SimCutOffAnswerOnEveryBranch> (noiseUid, 0); }, nullptr },
        // 17 to 23 bytes: as long as a whole answer without its preamble, never too short to count.
        { "cut off after 9 to 15 bytes, 4 ms late", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimCutOffAnswerOnEveryBranch> (noiseUid, 4, 9, 15); },
          cutOffIsNone },
        { "cut off after 9 to 15 bytes, with the answers, wired-AND", SimCollision::WiredAnd,
          [&] (SimRdmLine& l) { l.add<SimCutOffAnswerOnEveryBranch> (noiseUid, 0, 9, 15); },
          cutOffIsNone },
        { "cut off after 15 bytes each time, 4 ms late", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimCutOffAnswerOnEveryBranch> (noiseUid, 4, 15, 15); },
          cutOffIsNone },
        { "cut off after 15 bytes each time, with the answers, wired-AND", SimCollision::WiredAnd,
          [&] (SimRdmLine& l) { l.add<SimCutOffAnswerOnEveryBranch> (noiseUid, 0, 15, 15); },
          cutOffIsNone },
        { "cut off after 4 bytes each time, 4 ms late", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimCutOffAnswerOnEveryBranch> (noiseUid, 4, 4, 4); }, nullptr },
        // All ones after the separator: where it meets the answers it leaves them as they are.
        { "only 0xFF after the separator, 16 to 40 bytes, 4 ms late", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimStaysHighAfterSeparatorOnEveryBranch> (noiseUid, 4); },
          noCollisionIsNone, 0 },
        { "only 0xFF after the separator, 16 to 40 bytes, with the answers, wired-AND", SimCollision::WiredAnd,
          [&] (SimRdmLine& l) { l.add<SimStaysHighAfterSeparatorOnEveryBranch> (noiseUid, 0); },
          noCollisionIsNone, 0 },
        { "only 0xFF after the separator, 16 bytes each time, with the answers, wired-AND", SimCollision::WiredAnd,
          [&] (SimRdmLine& l) { l.add<SimStaysHighAfterSeparatorOnEveryBranch> (noiseUid, 0, 16, 16); },
          noCollisionIsNone, 0 },
        { "the same 20 bytes each time, 4 ms late", SimCollision::BadChecksum,
          [&] (SimRdmLine& l) { l.add<SimNoiseOnEveryBranch> (noiseUid, 4); },
          sameIsNone },
    };
    // The same noises are tried beside one, three and 32 fixtures.
    const struct
    {
        const char* name;
        Uids uids;
    } sets[] = {
        { "1 fixture", { 0x4D5612345678ull } },
        { "3 fixtures", { 0x00A1B2C3D4E5ull, 0x4D5612345678ull, 0xE1F200000001ull } },
        { "32 fixtures", randomUids (32, 4242) },
    };

    // The requests of the same search on a line without the noise.
    std::map<const char*, size_t> clean;
    for (const auto& s : sets)
    {
        RdmLineBench b;
        ASSERT_TRUE (b.ready());
        for (auto uid : s.uids)
            b.line.add (simUidFromNumber (uid));
        ASSERT_TRUE (b.start());
        b.clearFrames();
        ASSERT_TRUE (b.discover());
        ASSERT_EQ (b.foundUids(), asSet (s.uids));
        clean[s.name] = b.frames().size();
    }

    for (const auto& n : noises)
    {
        for (const auto& s : sets)
        {
            SCOPED_TRACE (String (n.name) + ", " + s.name);
            RdmLineBench b (n.mode);
            ASSERT_TRUE (b.ready());
            for (auto uid : s.uids)
                b.line.add (simUidFromNumber (uid));
            n.addNoise (b.line);
            ASSERT_TRUE (b.start());
            b.clearFrames();

            ASSERT_TRUE (b.discover (900000)) << "still busy after 15 simulated minutes";

            // Counts branches and mutes for the printed line only. A mute frame is 26 bytes, the
            // 24 header bytes with PDL 0 plus the checksum, with PID 0x0002.
            size_t branches = 0, mutes = 0;
            const auto frames = b.frames();
            for (auto& f : frames)
            {
                branches += branchRange (f).has_value();
                mutes += f.size() == 26 && f[20] == 0x10 && f[21] == 0x00 && f[22] == 0x02;
            }
            // Printed so request counts can be read from the run output. The value is not asserted
            // beyond the bound below.
            std::printf ("[ requests ] %s, %s: %zu (%zu branches, %zu mutes), %zu without the noise\n", n.name,
                         s.name, frames.size(), branches, mutes, clean[s.name]);

            EXPECT_EQ (b.foundUids(), asSet (s.uids));
            for (auto& f : b.line.fixtures)
            {
                // The noise fixture is skipped, since it answers branches whether muted or not.
                if (f->uid != noiseUid)
                {
                    EXPECT_TRUE (f->muted);
                }
            }
            // The noise may cost at most mostExtra requests more than the same set needs on a
            // quiet line.
            EXPECT_LE (frames.size(), clean[s.name] + n.mostExtra);
            const auto lines = b.log.lines();
            // The request limit must never be reached here. Ending by limit would mean the noise
            // had been treated as a search of its own.
            EXPECT_EQ (countContaining (lines, "Discovery gave up after "), 0u);
            EXPECT_EQ (countContaining (lines, "Discovery End in "), 1u);
            EXPECT_EQ (countContaining (lines, "Rdm cmd timeout"), 0u);
            if (n.logged != nullptr)
            {
                EXPECT_EQ (countContaining (lines, n.logged), 1u) << n.logged;
            }
            EXPECT_EQ (b.port->discoveryRanges.size(), 0);
            EXPECT_FALSE (b.intf->isRdmBusy());
        }
    }
}

// Fewer than 17 bytes (the separator and 16 encoded bytes, no preamble) are neither an answer nor
// answers that met: the range is asked again as a silent one. From 17 bytes on, what does not
// decode is split as before.
TEST (RDMDiscovery, AnAnswerShorterThanAnyWholeOneIsNoAnswer)
{
    // The exact frames of a line where nothing answers: un-mute, then the full range asked twice.
    const std::string silentLine = std::string (unMuteAll) + "|" + branchAll + "|" + branchAll;
    const struct
    {
        const char* name;
        std::function<void (SimRdmLine&)> add;
        bool found;
    } cases[] = {
        { "16 bytes: 0xAA and the first 15 encoded bytes of a fixture", [] (SimRdmLine& l) {
              // A short answer with no 0xFE gives 0xAA plus 15 encoded bytes, 16 bytes in all, one
              // short of any whole answer.
              l.add<SimShortBranchAnswer> (simUidFromNumber (uidA)).preambleBytes = 0; }, false },
        { "17 bytes: one 0xFE before them", [] (SimRdmLine& l) {
              // One 0xFE makes 17 bytes, enough to count as an answer that does not decode.
              l.add<SimShortBranchAnswer> (simUidFromNumber (uidA)).preambleBytes = 1; }, true },
        { "8 to 16 bytes on every branch", [] (SimRdmLine& l) {
              // The arguments are delay 0 and a cut after 0 to 8 bytes. With the default seven
              // 0xFE and the 0xAA, 7 + 1 + 0 = 8 and 7 + 1 + 8 = 16 bytes reach the line.
              l.add<SimCutOffAnswerOnEveryBranch> (simUidFromNumber (uidA), 0, 0, 8); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RdmLineBench b;
        ASSERT_TRUE (b.ready());
        c.add (b.line);
        ASSERT_TRUE (b.start());
        b.clearFrames();

        ASSERT_TRUE (b.discover());

        const auto frames = b.frames();
        if (c.found)
        {
            EXPECT_EQ (b.foundUids(), asSet ({ uidA }));
            ASSERT_GE (frames.size(), 3u);
            // 17 bytes that do not decode are split like a collision, not muted as uidA.
            EXPECT_NE (frames[2], simHex (muteA)) << "split, not muted at once";
        }
        else
        {
            EXPECT_TRUE (b.foundUids().empty());
            std::vector<std::vector<uint8_t>> expected;
            // Splits silentLine on '|' into its three frames and converts each to bytes.
            for (auto& f : StringArray::fromTokens (silentLine, "|", ""))
                expected.push_back (simHex (f.toRawUTF8()));
            EXPECT_EQ (frames, expected);
        }
        EXPECT_EQ (b.intf->getStep(), "0");
    }
}

namespace
{
// Answers the first DISC_UNIQUE_BRANCH it hears, whatever its range, with the given bytes, and
// no other.
class SimAnswersFirstBranchWith : public SimRdmFixture
{
public:
    // The bytes are stored as given and sent unchanged, including any preamble, separator and
    // checksum.
    SimAnswersFirstBranchWith (const SimRdmUid& u, std::vector<uint8_t> bytes) : SimRdmFixture (u), answer (std::move (bytes)) {}

protected:
    // After the first answer the fixture falls silent on every branch.
    bool answersBranch() const override { return ! answered; }
    // Claims every range, so even the full-range branch gets the prepared bytes.
    bool inBranchRange (uint64_t, uint64_t) const override { return true; }
    // Marks the answer as given before returning it, so it is sent once only.
    std::vector<uint8_t> branchAnswer() override
    {
        answered = true;
        return answer;
    }

private:
    std::vector<uint8_t> answer;
    bool answered = false;
};
} // namespace

// Answers that meet where a 0 bit wins keep, after the first separator, only bits of the answer
// that sent it: no device ID of all ones, no checksum above 12 x 0xFF. What breaks either is no
// answer, the range asked again as a silent one; anything else a collision can make is split,
// and the bytes after the 16 change nothing.
TEST (RDMDiscovery, AnAnswerNoCollisionOfAnswersCanMakeIsNoAnswer)
{
    // None means the full range is asked again as a silent range. Decoded means the next frame
    // mutes the given UID. Split means the next frame asks the lower half.
    enum Outcome { None, Decoded, Split };
    constexpr uint64_t highest = qkUidSearchMax;
    // Builds a well-formed answer for uid with the default preamble, or with a given number of
    // 0xFE bytes.
    const auto answer = [] (uint64_t uid, int preamble = SimRdm::dubPreamble) {
        return simDubAnswer (simUidFromNumber (uid), preamble);
    };
    // Overwrites the last four bytes, the encoded checksum, with sum. Each checksum byte goes out
    // twice, ORed with 0xAA and then with 0x55. For example, 0x0C00 becomes AE 5D AA 55.
    const auto withChecksum = [&] (uint64_t uid, uint16_t sum) {
        auto a = answer (uid);
        const size_t at = a.size() - 4;
        a[at] = (uint8_t) ((sum >> 8) | 0xAA);
        a[at + 1] = (uint8_t) ((sum >> 8) | 0x55);
        a[at + 2] = (uint8_t) (sum | 0xAA);
        a[at + 3] = (uint8_t) (sum | 0x55);
        return a;
    };
    // preamble 0xFE bytes, the 0xAA separator, then count 0xFF bytes.
    const auto ones = [] (int preamble, size_t count) {
        std::vector<uint8_t> a ((size_t) preamble, 0xFE);
        a.push_back (0xAA);
        a.insert (a.end(), count, 0xFF);
        return a;
    };
    // Appends count copies of byte to an answer.
    const auto then = [] (std::vector<uint8_t> a, size_t count, uint8_t byte) {
        a.insert (a.end(), count, byte);
        return a;
    };

    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        Outcome outcome;
        uint64_t uid; // the responder's own, muted when it is decoded
    } cases[] = {
        { "seven 0xFE, 0xAA and 16 0xFF", ones (7, 16), None, uidA },
        { "0xAA and 16 0xFF", ones (0, 16), None, uidA },
        { "seven 0xFE, 0xAA and 40 0xFF", ones (7, 40), None, uidA },
        { "all 0xFF but one bit of the last UID byte",
          [&] { auto a = ones (7, 16); a[7 + 12] = 0xFE; return a; }(), None, uidA },
        { "the broadcast UID with its checksum", answer (0xFFFFFFFFFFFFull), None, uidA },
        { "a manufacturer broadcast with its checksum", answer (0x4D56FFFFFFFFull), None, uidA },
        { "checksum 0x0BF5", withChecksum (uidA, 0x0BF5), None, uidA },
        { "checksum 0x0C00", withChecksum (uidA, 0x0C00), None, uidA },
        { "checksum 0xFFFF", withChecksum (uidA, 0xFFFF), None, uidA },
        { "a whole answer and 16 0xFF", then (answer (uidA), 16, 0xFF), Decoded, uidA },
        { "a whole answer without preamble and 40 0xFF", then (answer (uidA, 0), 40, 0xFF), Decoded, uidA },
        { "a whole answer met 0xFF after the separator", simWiredAnd ({ answer (uidA), ones (7, 30) }), Decoded,
          uidA },
        { "the highest UID searched, checksum 0x0BF3", answer (highest), Decoded, highest },
        { "checksum 0x0BF4 that does not add up", withChecksum (uidA, 0x0BF4), Split, uidA },
        { "two answers met", simWiredAnd ({ answer (uidA), answer (0x0102030405ull) }), Split, uidA },
        { "the two highest UIDs met", simWiredAnd ({ answer (highest), answer (highest - 1) }), Split, uidA },
        { "three answers and 0xFF after the separator met",
          simWiredAnd ({ answer (uidA), answer (0x00A1B2C3D4E5ull), answer (0xE1F200000001ull), ones (7, 40) }),
          Split, uidA },
        { "two answers met, preambles 0 and 7", simWiredAnd ({ answer (uidA, 0), answer (0x0102030405ull) }), Split,
          uidA },
        { "16 0x00 after the separator: UID 0, whose checksum adds up", then (ones (7, 0), 16, 0x00), Decoded, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RdmLineBench b;
        ASSERT_TRUE (b.ready());
        // The fixture's own UID is c.uid, so a mute of the decoded UID reaches it and is
        // acknowledged.
        b.line.add<SimAnswersFirstBranchWith> (simUidFromNumber (c.uid), c.bytes);
        ASSERT_TRUE (b.start());
        b.clearFrames();

        ASSERT_TRUE (b.discover());

        const auto frames = b.frames();
        ASSERT_GE (frames.size(), 3u);
        EXPECT_EQ (frames[0], simHex (unMuteAll));
        EXPECT_EQ (frames[1], simHex (branchAll));
        // frames[2] is the request the controller chose after reading the prepared bytes.
        const auto& next = frames[2];
        switch (c.outcome)
        {
            case None:
                EXPECT_EQ (next, simHex (branchAll)) << "asked again as a silent range";
                break;
            case Decoded:
                // A mute frame is 26 bytes. Byte 22 is the low PID byte, and bytes 3 to 8 are the
                // destination UID.
                ASSERT_EQ (next.size(), 26u);
                EXPECT_EQ (next[22], 0x02) << "a mute";
                EXPECT_EQ (SimRdmUid ({ next[3], next[4], next[5], next[6], next[7], next[8] }),
                           simUidFromNumber (c.uid));
                break;
            case Split:
                // A split asks the lower half of the full range first.
                EXPECT_EQ (branchRange (next), std::make_pair (uint64_t { 0 }, uint64_t { 0x7FFFFFFFFFFFull }));
                break;
        }
        EXPECT_EQ (b.foundUids(), c.outcome == Decoded ? asSet ({ c.uid }) : std::set<uint64_t> {});
        // Only None cases must log the no-collision line, exactly once. Decoded and split cases
        // must not log it at all.
        EXPECT_EQ (countContaining (b.log.lines(), "Discovery: answers that no collision of answers can make"),
                   c.outcome == None ? 1u : 0u);
        EXPECT_EQ (b.intf->getStep(), "0");
    }
}

TEST (RDMDiscovery, TellsACutOffAnswerFromWholeAnswersThatMet)
{
    // whole is uidA's full answer. other is a different fixture's answer, used to build
    // collisions.
    const auto whole = [] (int preamble) { return simDubAnswer (simUidFromNumber (uidA), preamble); };
    const auto other = [] (int preamble) { return simDubAnswer (simUidFromNumber (0x0102030405ull), preamble); };
    // Keeps the preamble, the separator and keep encoded bytes. For example, (7, 15) leaves 23
    // bytes, one encoded byte short of a whole answer.
    const auto cutOff = [] (int preamble, size_t keep) {
        auto a = simDubAnswer (simUidFromNumber (0x0102030405ull), preamble);
        a.resize ((size_t) preamble + 1 + keep);
        return a;
    };

    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool isCutOff;
    } cases[] = {
        { "seven 0xFE and 0xAA", simHex ("FE FE FE FE FE FE FE AA"), true },
        { "0xAA and 15 0xFF", simHex ("AA FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"), true },
        { "seven 0xFE, 0xAA and 15 encoded bytes", cutOff (7, 15), true },
        { "a whole answer", whole (7), false },
        { "a whole answer without preamble", whole (0), false },
        { "a whole answer and more bytes", [&] { auto a = whole (7); a.push_back (0xFE); return a; }(), false },
        { "no separator", std::vector<uint8_t> (20, 0x5A), false },
        { "only 0xFE", simHex ("FE FE FE FE"), false },
        { "nothing", {}, false },
        // Whole answers that meet where a 0 wins keep the first separator and its 16 bytes.
        { "two whole answers met, preambles 0 and 7", simWiredAnd ({ whole (0), other (7) }), false },
        { "two whole answers met, preambles 7 and 3", simWiredAnd ({ whole (7), other (3) }), false },
        { "a whole answer met a cut-off one", simWiredAnd ({ whole (7), cutOff (7, 4) }), false },
        { "two cut-off answers met", simWiredAnd ({ cutOff (7, 9), cutOff (7, 12) }), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // qkRdmBranchAnswerIsCutOff is called on the raw bytes alone, with no bench, line or port
        // involved.
        EXPECT_EQ (qkRdmBranchAnswerIsCutOff (c.bytes.data(), c.bytes.size()), c.isCutOff);
    }
}

// Beside answers cut off on every branch, a lost, late or garbled reply of one fixture still
// loses no fixture: the ranges given up because of the noise are not where it hides.
TEST (RDMDiscovery, ALostReplyBesideCutOffAnswersLosesNoFixture)
{
    // Three fixtures spread over the range, each in turn given the reply problem.
    const Uids uids { 0x00A1B2C3D4E5ull, 0x4D5612345678ull, 0xE1F200000001ull };
    const struct
    {
        const char* name;
        uint16_t pid;
        SimReplyFault kind;
    } faults[] = {
        { "first two mute replies lost", SimRdm::pidDiscMute, SimReplyFault::Drop },
        { "first two mute replies late", SimRdm::pidDiscMute, SimReplyFault::Late },
        { "first two branch answers lost", SimRdm::pidDiscUniqueBranch, SimReplyFault::Drop },
        { "first two branch answers with a bad checksum", SimRdm::pidDiscUniqueBranch, SimReplyFault::BadChecksum },
    };

    // The noise is cut after 0 to 15 bytes or 9 to 15 bytes. With 9 as the fewest it is never too
    // short to count.
    for (int fewest : { 0, 9 })
    {
        for (const auto& fault : faults)
        {
            for (size_t which = 0; which < uids.size(); ++which)
            {
                SCOPED_TRACE (String (fault.name) + " of fixture " + String ((int) which) + ", cut off after "
                              + String (fewest) + " to 15 bytes");
                RdmLineBench b;
                ASSERT_TRUE (b.ready());
                for (size_t i = 0; i < uids.size(); ++i)
                {
                    auto& f = b.line.add (simUidFromNumber (uids[i]));
                    if (i == which)
                    {
                        // Both the first and the second reply of that PID are affected, so a
                        // single retry is not enough to recover.
                        f.fault (fault.pid, 1, fault.kind);
                        f.fault (fault.pid, 2, fault.kind);
                    }
                }
                // The cut-off noise comes 4 ms after the fixtures' answers on every branch.
                b.line.add<SimCutOffAnswerOnEveryBranch> (simUidFromNumber (0x7A0000000001ull), 4, fewest, 15);
                ASSERT_TRUE (b.start());
                b.clearFrames();

                ASSERT_TRUE (b.discover (900000));

                EXPECT_EQ (b.foundUids(), asSet (uids));
                // Strictly fewer frames than the limit: the search ends on its own, never by
                // running out of requests.
                EXPECT_LT (b.frames().size(), (size_t) QKRDMPort::maxDiscoveryRequests);
                EXPECT_EQ (b.intf->getStep(), "0");
            }
        }
    }
}
