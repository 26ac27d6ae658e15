// The per-block transport record made from what a host's play head says.

#include "shell/HostTransport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using Position = juce::AudioPlayHead::PositionInfo;

// hasBpm is checked beside the tempo because a host may really send 120, and only the flag tells
// that from the default.
void expectDefaults (const bm::HostInfo& h)
{
    EXPECT_EQ (h.bpm, 120.0);
    EXPECT_FALSE (h.hasBpm);
    EXPECT_FALSE (h.playing);
    EXPECT_FALSE (h.hasPosition);
    EXPECT_EQ (h.ppq, 0.0);
    EXPECT_EQ (h.numerator, 4);
    EXPECT_EQ (h.denominator, 4);
}
}

TEST (HostTransport, NoPositionGivesTheDefaults)
{
    expectDefaults (bm::hostInfoFrom ({}));
    expectDefaults (bm::hostInfoFrom (Position {}));  // a position that says nothing
}

// The lower bound is exclusive: 1.0 is refused and 1.01 taken. A refused tempo must leave 120 with
// hasBpm false, so infinity or NaN never reaches the record.
TEST (HostTransport, OnlyUsableTemposAreTaken)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double tempo;
        bool taken;
    };
    for (const auto& c :
         { Case { 0.0, false }, Case { 1.0, false }, Case { -90.0, false }, Case { inf, false },
           Case { std::numeric_limits<double>::quiet_NaN(), false }, Case { 1.01, true }, Case { 97.5, true } })
    {
        Position pos;
        pos.setBpm (c.tempo);
        const auto h = bm::hostInfoFrom (pos);
        EXPECT_EQ (h.hasBpm, c.taken) << c.tempo;
        EXPECT_EQ (h.bpm, c.taken ? c.tempo : 120.0) << c.tempo;
    }
}

// The cases set the limits: numerators from 1 to 64, denominators that are powers of two up to 32.
TEST (HostTransport, OnlyRealMetresAreTaken)
{
    struct Case
    {
        int num, den;
        bool taken;
    };
    for (const auto& c : { Case { 7, 8, true }, Case { 1, 1, true }, Case { 64, 32, true }, Case { 3, 16, true },
                           Case { 5, 12, false }, Case { 0, 4, false }, Case { 65, 4, false }, Case { 4, 64, false },
                           Case { -3, 4, false }, Case { 4, 0, false } })
    {
        Position pos;
        pos.setTimeSignature (juce::AudioPlayHead::TimeSignature { c.num, c.den });
        const auto h = bm::hostInfoFrom (pos);
        // A refused metre falls back as a whole: 5/12 must give 4/4 and not 5/4.
        EXPECT_EQ (h.numerator, c.taken ? c.num : 4) << c.num << "/" << c.den;
        EXPECT_EQ (h.denominator, c.taken ? c.den : 4) << c.num << "/" << c.den;
    }
}

// A stopped host can still give a position, and a playing one may give none.
TEST (HostTransport, PositionAndPlayingAreIndependent)
{
    Position stopped;
    stopped.setIsPlaying (false);
    stopped.setPpqPosition (37.25);
    auto h = bm::hostInfoFrom (stopped);
    EXPECT_FALSE (h.playing);
    EXPECT_TRUE (h.hasPosition);
    // 37.25 is exact in binary, so the comparison needs no tolerance.
    EXPECT_EQ (h.ppq, 37.25);

    Position playingNoPos;
    playingNoPos.setIsPlaying (true);
    h = bm::hostInfoFrom (playingNoPos);
    EXPECT_TRUE (h.playing);
    EXPECT_FALSE (h.hasPosition);

    // A NaN position counts as none, and ppq stays at 0.
    Position broken;
    broken.setPpqPosition (std::numeric_limits<double>::quiet_NaN());
    h = bm::hostInfoFrom (broken);
    EXPECT_FALSE (h.hasPosition);
    EXPECT_EQ (h.ppq, 0.0);
}
