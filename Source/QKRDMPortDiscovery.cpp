/*
 * Runs RDM discovery as a binary search over UID ranges kept as a stack in discoveryRanges, whose
 * last entry is the range being asked. runDiscoveryState handles one state per call: a broadcast
 * unmute, then DISC_UNIQUE_BRANCH requests for the top range. A clean answer inside the range
 * leads to a DISC_MUTE of that UID and a device record, a garbled answer splits the range, and
 * silence after the retries drops it. Split and answered ranges stay beneath the ranges pushed
 * over them, so each is asked again once those finish. The muted, ignored and mute-round records,
 * the learned noise and a request count persist across the search until discoveryClearRanges
 * resets them.
 */
#include "QKRDMPort.h"
#include "QKLog.h"
#include "QKRDMDiscovery.h"
#include "QKTime.h"

#include <algorithm>

namespace
{
    // Destination of the unmute and of every branch request, so each responder on the line hears
    // them.
    const uint8 broadcastUid[6] { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };

    // A UID whose mute fails in two rounds of three requests is no longer muted.
    constexpr int muteRoundsBeforeGivingUp = 2;

    // Fruitless ranges that heard a cut-off answer before such answers count as no answer.
    constexpr int cutOffRangesBeforeNoise = 2;

    // Each bound is printed as 12 hex digits, the top 16 bits then the low 32: 0x123456789ABC
    // prints as 123456789abc.
    String rangeText (uint64 lower, uint64 upper)
    {
        return String::formatted ("%04x%08x - %04x%08x", (unsigned int) (lower >> 32), (unsigned int) (uint32) lower,
                                  (unsigned int) (upper >> 32), (unsigned int) (uint32) upper);
    }

    String uidText (uint64 uid)
    {
        uint8 bytes[6];
        qkUidFromNumber (uid, bytes);
        return qkUidString (bytes, 0);
    }

    // Linear search; callers check before pushing, so a UID enters discoveryMuted or
    // discoveryIgnored at most once.
    bool holds (const std::vector<uint64>& list, uint64 uid)
    {
        return std::find (list.begin(), list.end(), uid) != list.end();
    }
}

bool QKRDMPort::runDiscoveryState()
{
    switch ((int) rdmState) // only this family's states reach here
    {
        case RDM_DISC_STOP:
            discoveryClearRanges();
            rdmState = RDM_IDLE;
            return false;

        // A full start forgets every known device and begins with the broadcast unmute, so
        // responders muted by an earlier search answer again.
        case RDM_DISC_START:
        {
            const ScopedLock sl (devices.getLock());
            devices.clear();
        }
            discoveryNewSearch();
            rdmState = RDM_DISC_UNMUTE;
            return true;

        // Unlike a start, a restart keeps the device list and sends no unmute: responders still
        // muted stay silent and only unmuted ones can be found.
        case RDM_DISC_RESTART:
            discoveryNewSearch();
            rdmState = RDM_DISC_BRANCH;
            return false;

        case RDM_DISC_UNMUTE:
            ++discoveryRequests;
            txRDMPacketWithUID (broadcastUid, 0, E120::DISCOVERY_COMMAND, E120::DISC_UN_MUTE, 0, nullptr,
                                discoveryWindowMs);
            qkLog (String::formatted ("Discovery start (%i)", (int) nowMs));
            // Kept so RDM_DISC_END can log how long the search took.
            discoveryStart = nowMs;
            rdmState = RDM_DISC_UNMUTE_WAIT;
            return false;

        case RDM_DISC_UNMUTE_WAIT:
            // No reply to the broadcast unmute is read; the port only waits out the discovery
            // window before branching.
            if (qkElapsedMs (nowMs, txFrame.timeStampMs) > discoveryWindowMs)
                rdmState = RDM_DISC_BRANCH;
            return false;

        case RDM_DISC_RANGE_DONE:
        {
            // The top range is finished: it is popped and the one below is branched on, or the
            // search ends on an empty stack; txCount is reset so the next range gets its full set
            // of requests.
            txCount = 0;
            const ScopedLock sl (discoveryRanges.getLock());
            if (! discoveryRanges.isEmpty())
                discoveryRanges.removeLast();
            rdmState = discoveryRanges.isEmpty() ? RDM_DISC_END : RDM_DISC_BRANCH;
            return true;
        }

        case RDM_DISC_BRANCH:
            return discoveryBranch();

        case RDM_DISC_BRANCH_RX:
            return discoveryBranchRx();

        case RDM_DISC_MUTE:
            // The budget is checked before every mute as well as every branch, so mutes count
            // against the same limit.
            if (discoveryOverBudget())
                return true;
            ++discoveryRequests;
            txRDMPacketWithUID (discoveryUid, 0, E120::DISCOVERY_COMMAND, E120::DISC_MUTE, 0, nullptr,
                                discoveryWindowMs);
            cmdDevIndex = -1;
            cmdLastIndex = -1;
            rdmState = RDM_DISC_MUTE_RX;
            return false;

        case RDM_DISC_MUTE_RX:
            return discoveryMuteRx();

        case RDM_DISC_END:
            qkLog (String::formatted ("Discovery End in %i", (int) (nowMs - discoveryStart)));
            discoveryClearRanges();
            rdmState = RDM_IDLE;
            return false;

        default:
            rdmState = RDM_IDLE;
            return false;
    }
}

// Returns null when the stack is empty; callers end the search in that case.
QKRDMPort::DiscoveryRange* QKRDMPort::topRange() const
{
    const ScopedLock sl (discoveryRanges.getLock());
    return discoveryRanges.getLast();
}

// Resets every piece of shared search state, including what the noise tests have learned, so
// nothing carries into the next search.
void QKRDMPort::discoveryClearRanges()
{
    {
        const ScopedLock sl (discoveryRanges.getLock());
        discoveryRanges.clear();
    }
    discoveryMuted.clear();
    discoveryIgnored.clear();
    discoveryMuteRounds.clear();
    discoveryRequests = 0;
    discoveryNoiseHeard.clear();
    discoveryNoise.clear();
    discoveryCutOffRanges = 0;
    discoveryImpossibleHeard = false;
}

// Something that answers every branch with what does not decode would have the search split
// every range down to single UIDs: one discovery ends after a fixed number of requests.
bool QKRDMPort::discoveryOverBudget()
{
    // Once discoveryRequests reaches maxDiscoveryRequests the remaining ranges are dropped and the
    // state goes straight to RDM_DISC_END; the caller then returns without sending.
    if (discoveryRequests < maxDiscoveryRequests)
        return false;

    int left = 0;
    {
        const ScopedLock sl (discoveryRanges.getLock());
        left = discoveryRanges.size();
        discoveryRanges.clear();
    }
    qkLog (String::formatted ("Discovery gave up after %i requests, %i ranges left", discoveryRequests, left));
    rdmState = RDM_DISC_END;
    return true;
}

void QKRDMPort::discoveryNoteNoise (const uint8* answer, size_t length)
{
    // A cut-off answer is no collision of whole ones, and the range's search muted nobody who
    // could have sent it; a second such range makes it a device answering outside its UID.
    if (qkRdmBranchAnswerIsCutOff (answer, length) && ++discoveryCutOffRanges == cutOffRangesBeforeNoise)
        qkLog ("Discovery: answers cut off after the separator come from outside their ranges; they count as no answer");

    // Once a noise pattern is fixed it stays for the rest of the search; later fruitless answers
    // neither replace it nor are compared.
    if (! discoveryNoise.empty())
        return;

    // Two fruitless ranges with byte-for-byte the same answer make it noise: answers X, Y, Y leave
    // X replaced by Y, then Y fixed as noise on the third.
    std::vector<uint8> heard (answer, answer + length);
    if (heard != discoveryNoiseHeard)
    {
        discoveryNoiseHeard = std::move (heard);
        return;
    }

    discoveryNoise = std::move (heard);
    qkLog ("Discovery: the same bytes answer every branch and do not decode; they count as no answer");
}

bool QKRDMPort::discoveryIsNoise (const uint8* answer, size_t length) const
{
    // Length and every byte must match; always false while no noise has been fixed.
    return ! discoveryNoise.empty() && length == discoveryNoise.size()
           && std::equal (answer, answer + length, discoveryNoise.begin());
}

bool QKRDMPort::discoveryHeardNothing (const uint8* answer, size_t length)
{
    // Answers shorter than qkDubShortestAnswer, the fixed noise pattern, and cut-off answers once
    // cutOffRangesBeforeNoise fruitless ranges heard them are all handled like silence.
    if (length < qkDubShortestAnswer || discoveryIsNoise (answer, length)
        || (discoveryCutOffRanges >= cutOffRangesBeforeNoise && qkRdmBranchAnswerIsCutOff (answer, length)))
        return true;

    // Nor is it a collision: splitting would search for responders that cannot have sent it.
    if (! qkRdmBranchAnswerIsImpossible (answer, length))
        return false;

    // Logged once per search; the flag is cleared with the ranges.
    if (! discoveryImpossibleHeard)
        qkLog ("Discovery: answers that no collision of answers can make come from a faulty device; they count as no answer");
    discoveryImpossibleHeard = true;
    return true;
}

void QKRDMPort::discoveryNewSearch()
{
    // Every search starts from the single range 0 to qkUidSearchMax.
    discoveryClearRanges();
    const ScopedLock sl (discoveryRanges.getLock());
    discoveryRanges.add (new DiscoveryRange (0, qkUidSearchMax));
}

bool QKRDMPort::discoveryBranch()
{
    // discoveryMuteRx later removes the single-UID range at this index once its UID is muted.
    rangeIndex = discoveryRanges.size() - 1;
    auto* range = topRange();

    if (range == nullptr)
    {
        rdmState = RDM_DISC_END;
        return true;
    }

    // Set by discoveryGiveUpTop on ranges enclosing one that would not fall silent; they are
    // popped without being asked.
    if (range->abandoned)
    {
        rdmState = RDM_DISC_RANGE_DONE;
        return true;
    }

    // A single UID needs no branch: it is muted directly, unless it is already in
    // discoveryIgnored.
    if (range->lower == range->upper)
    {
        if (holds (discoveryIgnored, range->lower))
        {
            rdmState = RDM_DISC_RANGE_DONE;
            return true;
        }

        qkUidFromNumber (range->lower, discoveryUid);
        txCount = 0;
        rdmState = RDM_DISC_MUTE;
        return true;
    }

    if (discoveryOverBudget())
        return true;

    uint8 data[12];
    qkRdmBranchData (range->lower, range->upper, data);
    ++discoveryRequests;
    txRDMPacketWithUID (broadcastUid, 0, E120::DISCOVERY_COMMAND, E120::DISC_UNIQUE_BRANCH, sizeof (data), data,
                        discoveryWindowMs);
    rdmState = RDM_DISC_BRANCH_RX;
    qkLog (String ((int) Time::getMillisecondCounter()) + " Discovery " + rangeText (range->lower, range->upper));
    lastActivity = nowMs;
    return false;
}

bool QKRDMPort::discoveryBranchRx()
{
    if (rxBlock)
    {
        const uint8* rx = rxFrame.bytes();
        const size_t length = jmin (rxFrame.length, rxFrame.capacity());
        // A line that echoes hands back the request first; only what follows it is an answer.
        const size_t echo = qkRdmEchoLength (rx, length, txFrame.bytes());

        // Noise alone is no answer: the range is asked again or dropped as a silent one.
        if (length > echo && ! discoveryHeardNothing (rx + echo, length - echo))
        {
            auto* range = topRange();
            if (range == nullptr)
            {
                rdmState = RDM_DISC_END;
                return true;
            }

            // A clean decode whose UID lies outside the top range goes to discoveryCollision like
            // a garbled one.
            const bool clean = qkRdmDecodeBranchAnswer (rx + echo, length - echo, discoveryUid);
            const uint64 uid = qkUidToNumber (discoveryUid);

            if (clean && uid >= range->lower && uid <= range->upper)
                return discoveryAnswered (uid);
            return discoveryCollision (rx + echo, length - echo);
        }
    }

    // Silence past discoveryTimeoutMs: the range is asked again while txCount is below
    // maxRequests, then dropped as silent.
    if (qkElapsedMs (nowMs, txFrame.timeStampMs) > discoveryTimeoutMs)
    {
        rdmState = txCount < maxRequests ? RDM_DISC_BRANCH : RDM_DISC_RANGE_DONE;
        return true;
    }
    return false;
}

bool QKRDMPort::discoveryAnswered (uint64 uid)
{
    // A UID already ignored, or muted yet still answering, cannot be silenced by a mute; it is
    // moved to discoveryIgnored and the range is searched around it.
    if (holds (discoveryIgnored, uid))
        return discoveryUnmutable (uid);

    if (holds (discoveryMuted, uid))
    {
        qkLog ("Discovery: " + uidText (uid) + " answers while muted");
        discoveryIgnored.push_back (uid);
        return discoveryUnmutable (uid);
    }

    txCount = 0; // the mute gets its own three requests
    rdmState = RDM_DISC_MUTE;
    return true;
}

bool QKRDMPort::discoveryCollision (const uint8* answer, size_t length)
{
    auto* range = topRange();
    if (range == nullptr)
    {
        rdmState = RDM_DISC_END;
        return true;
    }

    // A range already split once that still collides when asked again is given up rather than
    // split a second time.
    if (range->searched)
    {
        qkLog ("Discovery gave up range " + rangeText (range->lower, range->upper));
        // Its whole search muted nothing, yet it answers: what it hears comes from elsewhere.
        if (range->found == 0)
            discoveryNoteNoise (answer, length);
        return discoveryGiveUpTop();
    }
    return discoverySplit (*range);
}

// The top range answers with a UID that is not muted any more: search the rest of the range
// around it, which can still fall silent; once that was done, leave the range.
bool QKRDMPort::discoveryUnmutable (uint64 uid)
{
    auto* range = topRange();
    if (range == nullptr)
    {
        rdmState = RDM_DISC_END;
        return true;
    }

    // Give up instead when the range was searched before, is a single UID, or the UID lies outside
    // it.
    if (range->searched || range->lower == range->upper || uid < range->lower || uid > range->upper)
        return discoveryGiveUpTop();

    // Range 10..20 with UID 15 pushes 16..20 then 10..14, so 10..14 is asked first; UID 10 would
    // push only 11..20. The range itself stays below, marked searched.
    range->searched = true;
    const uint64 lower = range->lower, upper = range->upper;
    {
        const ScopedLock sl (discoveryRanges.getLock());
        if (uid < upper)
            discoveryRanges.add (new DiscoveryRange (uid + 1, upper));
        if (uid > lower)
            discoveryRanges.add (new DiscoveryRange (lower, uid - 1));
    }
    rdmState = RDM_DISC_BRANCH;
    return true;
}

bool QKRDMPort::discoverySplit (DiscoveryRange& range)
{
    const uint64 lower = range.lower, upper = range.upper;
    // Range 0..9: mid is 4, so 5..9 is pushed and then 0..4, which is asked first; the parent
    // stays in the stack, marked searched, and is asked once more after both halves.
    const uint64 mid = (lower + upper) / 2;
    range.searched = true;
    {
        const ScopedLock sl (discoveryRanges.getLock());
        discoveryRanges.add (new DiscoveryRange (mid + 1, upper));
        discoveryRanges.add (new DiscoveryRange (lower, mid));
    }
    rdmState = RDM_DISC_BRANCH;
    return true;
}

bool QKRDMPort::discoveryGiveUpTop()
{
    {
        const ScopedLock sl (discoveryRanges.getLock());
        // Only ranges below the top are marked; the top itself is popped by RDM_DISC_RANGE_DONE.
        if (auto* top = discoveryRanges.getLast())
        {
            // The ranges that enclose it hold the same responders and would not fall silent either.
            for (int i = 0; i < discoveryRanges.size() - 1; ++i)
            {
                auto* r = discoveryRanges.getUnchecked (i);
                if (r->lower <= top->lower && top->upper <= r->upper)
                    r->abandoned = true;
            }
        }
    }
    rdmState = RDM_DISC_RANGE_DONE;
    return true;
}

bool QKRDMPort::discoveryMuteRx()
{
    const int off = cmdAnswerSuccess (0, RDM_DISC_MUTE, RDM_DISC_BRANCH, RDM_DISC_RANGE_DONE,
                                      discoveryTimeoutMs, true);
    // Only a result that leaves rdmState at RDM_DISC_RANGE_DONE counts as a failed mute; other
    // non-positive results keep waiting.
    if (off <= 0)
        return rdmState == RDM_DISC_RANGE_DONE ? discoveryMuteFailed() : false;

    const uint8* pd = rxParamData;
    // The control field is big-endian in the first two bytes, 0 for a shorter reply; binding bytes
    // are copied only from a reply of exactly 8 bytes, otherwise they stay zeroed.
    const uint16 control = rxPDL >= 2 ? (uint16) ((pd[0] << 8) | pd[1]) : 0;
    uint8 binding[6] {};
    if (rxPDL == 8)
        std::memcpy (binding, pd + 2, 6);

    const uint8* u = discoveryUid;
    addDeviceIfNew (u[0], u[1], u[2], u[3], u[4], u[5], control,
                    binding[0], binding[1], binding[2], binding[3], binding[4], binding[5]);
    qkLog (String::formatted ("Found  (Mute RX) %02x:%02x:%02x:%02x:%02x:%02x - %04x",
                              u[0], u[1], u[2], u[3], u[4], u[5], (int) control));

    const uint64 uid = qkUidToNumber (discoveryUid);
    if (! holds (discoveryMuted, uid))
        discoveryMuted.push_back (uid);

    {
        const ScopedLock sl (discoveryRanges.getLock());
        // Every range on the stack containing the UID counts it, so discoveryCollision can tell a
        // range that never muted anyone (found == 0) from one that did.
        for (auto* r : discoveryRanges)
            if (r->lower <= uid && uid <= r->upper)
                ++r->found;
        // A single-UID range has nothing left to search and is removed at once; wider ranges stay
        // to be asked again.
        if (auto* range = discoveryRanges[rangeIndex]; range != nullptr && range->lower == range->upper)
            discoveryRanges.remove (rangeIndex);
    }
    // The range that held the muted responder is asked once more: silence there means done.
    txCount = maxRequests;
    return true; // rdmState is RDM_DISC_BRANCH
}

bool QKRDMPort::discoveryMuteFailed()
{
    const uint64 uid = qkUidToNumber (discoveryUid);
    // Failed rounds are counted per UID; at muteRoundsBeforeGivingUp the UID joins
    // discoveryIgnored, once.
    const int rounds = ++discoveryMuteRounds[uid];

    if (rounds >= muteRoundsBeforeGivingUp && ! holds (discoveryIgnored, uid))
    {
        qkLog ("Discovery gave up " + uidText (uid));
        discoveryIgnored.push_back (uid);
    }

    auto* range = topRange();
    if (range == nullptr)
    {
        rdmState = RDM_DISC_END;
        return true;
    }

    // A single-UID range is simply dropped after a failed mute.
    if (range->lower == range->upper)
    {
        rdmState = RDM_DISC_RANGE_DONE;
        return true;
    }

    // A UID given up on may still answer, so the range is searched around it instead of being
    // split.
    if (rounds >= muteRoundsBeforeGivingUp)
        return discoveryUnmutable (uid);

    // A lost round of replies must not lose the range's responders: search its halves instead.
    if (! range->searched)
        return discoverySplit (*range);

    qkLog ("Discovery gave up range " + rangeText (range->lower, range->upper));
    return discoveryGiveUpTop();
}
