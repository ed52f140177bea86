#pragma once

#include "sim/SimRdmFixture.h"

#include <random>

// Responders that get discovery wrong, each in one way, for the controller to cope with.

// Acknowledges its mute, then goes on answering DISC_UNIQUE_BRANCH.
class SimAnswersWhileMuted : public SimRdmFixture
{
public:
    using SimRdmFixture::SimRdmFixture;

protected:
    bool answersBranch() const override { return true; }
};

// Sends bytes after the 24 of a DUB answer.
class SimOverlongBranchAnswer : public SimRdmFixture
{
public:
    using SimRdmFixture::SimRdmFixture;

protected:
    std::vector<uint8_t> branchAnswer() override
    {
        auto answer = SimRdmFixture::branchAnswer();
        answer.insert (answer.end(), { 0x52, 0x00, 0xFF });
        return answer;
    }
};

// Leaves the last byte of its DUB answer out.
class SimShortBranchAnswer : public SimRdmFixture
{
public:
    using SimRdmFixture::SimRdmFixture;

protected:
    std::vector<uint8_t> branchAnswer() override
    {
        auto answer = SimRdmFixture::branchAnswer();
        answer.pop_back();
        return answer;
    }
};

// Answers each branch with another UID (its own plus one, plus two, ...); mutes by its real UID.
class SimNewUidEachBranch : public SimRdmFixture
{
public:
    using SimRdmFixture::SimRdmFixture;

protected:
    std::vector<uint8_t> branchAnswer() override
    {
        return simDubAnswer (simUidFromNumber (simUidNumber (uid) + (uint64_t) ++answers), preambleBytes);
    }

private:
    int answers = 0;
};

// Never acknowledges its mute and so never stays quiet.
class SimNeverAcksMute : public SimRdmFixture
{
public:
    using SimRdmFixture::SimRdmFixture;

protected:
    bool takesMute() override { return false; }
};

// Takes its mute only from the nth DISC_MUTE on; the earlier ones go unanswered.
class SimAcksMuteOnTry : public SimRdmFixture
{
public:
    SimAcksMuteOnTry (const SimRdmUid& u, int n) : SimRdmFixture (u), acksOn (n) {}

protected:
    bool takesMute() override { return ++tries >= acksOn; }

private:
    int acksOn;
    int tries = 0;
};

// Answers every DISC_UNIQUE_BRANCH, whatever its range and though muted, with the same bytes
// that do not decode; a few milliseconds after the others unless told to answer with them.
class SimNoiseOnEveryBranch : public SimRdmFixture
{
public:
    explicit SimNoiseOnEveryBranch (const SimRdmUid& u, uint32_t delayMs = 4) : SimRdmFixture (u)
    {
        replyDelayMs = delayMs;
    }

protected:
    bool answersBranch() const override { return true; }
    bool inBranchRange (uint64_t, uint64_t) const override { return true; }
    std::vector<uint8_t> branchAnswer() override { return std::vector<uint8_t> (20, 0x5A); }
};

// The same, but no two of its answers are alike.
class SimChangingNoiseOnEveryBranch : public SimNoiseOnEveryBranch
{
public:
    using SimNoiseOnEveryBranch::SimNoiseOnEveryBranch;

protected:
    std::vector<uint8_t> branchAnswer() override
    {
        auto answer = SimNoiseOnEveryBranch::branchAnswer();
        ++answers;
        answer[0] = (uint8_t) answers;
        answer[1] = (uint8_t) (answers >> 8);
        return answer;
    }

private:
    int answers = 0;
};

// Answers every DISC_UNIQUE_BRANCH, whatever its range and though muted, with the seven 0xFE,
// 0xAA, then between fewest and most 0xFF bytes, a different number each time unless the two
// are equal: its transmitter stops driving the line, or never drives a 0 again.
class SimOnesAfterSeparatorOnEveryBranch : public SimRdmFixture
{
public:
    SimOnesAfterSeparatorOnEveryBranch (const SimRdmUid& u, uint32_t delayMs, int fewest, int most)
        : SimRdmFixture (u), fewestBytes (fewest), mostBytes (most)
    {
        replyDelayMs = delayMs;
    }

protected:
    bool answersBranch() const override { return true; }
    bool inBranchRange (uint64_t, uint64_t) const override { return true; }
    std::vector<uint8_t> branchAnswer() override
    {
        std::vector<uint8_t> answer ((size_t) SimRdm::dubPreamble, 0xFE);
        answer.push_back (0xAA);
        const auto n = (size_t) fewestBytes + rng() % (unsigned) (mostBytes - fewestBytes + 1);
        answer.insert (answer.end(), n, 0xFF);
        return answer;
    }

private:
    int fewestBytes, mostBytes;
    std::minstd_rand rng { 12345 };
};

// A DUB answer whose end its transmitter drops: at most 15 bytes after the separator.
class SimCutOffAnswerOnEveryBranch : public SimOnesAfterSeparatorOnEveryBranch
{
public:
    SimCutOffAnswerOnEveryBranch (const SimRdmUid& u, uint32_t delayMs, int fewest = 0, int most = 15)
        : SimOnesAfterSeparatorOnEveryBranch (u, delayMs, fewest, most)
    {
    }
};

// A transmitter that stays high after the separator: at least 16 0xFF bytes, as many as a whole
// answer has and more, so nothing about it looks cut off.
class SimStaysHighAfterSeparatorOnEveryBranch : public SimOnesAfterSeparatorOnEveryBranch
{
public:
    SimStaysHighAfterSeparatorOnEveryBranch (const SimRdmUid& u, uint32_t delayMs, int fewest = 16, int most = 40)
        : SimOnesAfterSeparatorOnEveryBranch (u, delayMs, fewest, most)
    {
    }
};
