// The song position from LV2 hosts' time:Position messages, as each host
// really fills them in, against the position the song is at.

#include "shell/Lv2Position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using bm::lv2::PositionMessage;
using bm::lv2::readPosition;
using bm::lv2::Transport;

struct Metre
{
    int beats, unit;
};

// Ardour 7.3's write_position: BBT beats of the metre, ticks per beat of the
// metre (1920 x 4 / unit) divided by a quarter's 1920; no time:beat; its own
// scale key. Quarter-note positions on its grid only (no half-note rounding).
PositionMessage ardourAt (double quarters, Metre m, double bpm, int64_t frame, double speed = 1.0)
{
    const double quartersPerBeat = 4.0 / m.unit, quartersPerBar = m.beats * quartersPerBeat;
    const double bar = std::floor (quarters / quartersPerBar);
    const double intoBar = quarters - bar * quartersPerBar;
    const double beats = std::floor (intoBar / quartersPerBeat);
    const double ticks = (intoBar - beats * quartersPerBeat) / quartersPerBeat * (1920.0 * 4 / m.unit);
    PositionMessage p;
    p.frame = (double) frame;
    p.speed = speed;
    p.bar = bar;
    p.barBeat = beats + ticks / 1920.0;
    p.beatUnit = m.unit;
    p.beatsPerBar = m.beats;
    p.bpm = bpm;
    p.fromArdour = true;
    return p;
}

// Qtractor's qtractorLv2Plugin: bar - 1, the 1-based whole beat in the bar, the
// bar's start in beats.
PositionMessage qtractorAt (double quarters, Metre m, double bpm)
{
    const double beatsIn = quarters * m.unit / 4.0;
    const double bar = std::floor (beatsIn / m.beats);
    PositionMessage p;
    p.speed = 1.0;
    p.bar = bar;
    p.beat = std::floor (beatsIn - bar * m.beats) + 1.0;
    p.barBeat = bar * m.beats;
    p.beatUnit = m.unit;
    p.beatsPerBar = m.beats;
    p.bpm = bpm;
    return p;
}

}  // namespace

// Ardour's numbers read as it means them, at every metre whose beat is a
// quarter or shorter, in bar 1 and later bars.
TEST (Lv2Position, ArdoursBarBeatIsBeatsPlusQuarters)
{
    for (const auto m : { Metre { 4, 4 }, Metre { 3, 4 }, Metre { 6, 8 }, Metre { 7, 8 }, Metre { 5, 16 } })
        for (const double q : { 0.0, 0.75, 1.5, 2.25, 5.125, 13.0, 29.5 })
        {
            SCOPED_TRACE (std::to_string (m.beats) + "/" + std::to_string (m.unit) + " at quarter "
                          + std::to_string (q));
            const auto t = readPosition (ardourAt (q, m, 90.0, 1000), Transport {});
            ASSERT_TRUE (t.hasPosition);
            EXPECT_NEAR (t.ppq, q, 1e-9);
        }
}

// Ardour resends nearly every block, in 6/8 even while stopped: a message
// whose frame continues the count changes nothing, a relocation moves it.
TEST (Lv2Position, ArdoursResendsKeepTheCount)
{
    Transport t;
    t = readPosition (ardourAt (3.0, { 6, 8 }, 120.0, 48000), t);
    const double rate = 48000.0;
    for (int block = 0; block < 50; ++block)
    {
        const auto there = t.predict (256, rate);
        auto resend = ardourAt (there.ppq, { 6, 8 }, 120.0, there.frame);
        resend.barBeat = std::floor (*resend.barBeat);  // its cut to whole beats, or any other error
        t = readPosition (resend, there);
        EXPECT_DOUBLE_EQ (t.ppq, there.ppq);
    }
    const auto relocated = readPosition (ardourAt (10.5, { 6, 8 }, 120.0, 999999), t);
    EXPECT_NEAR (relocated.ppq, 10.5, 1e-9);
    // Stopped: the frame stands, and so does the count.
    auto stopped = t;
    stopped.speed = 0.0;
    const auto still = readPosition (ardourAt (3.0, { 6, 8 }, 120.0, stopped.frame, 0.0), stopped);
    EXPECT_DOUBLE_EQ (still.ppq, stopped.ppq);
}

// In 2/2 Ardour's bar and beat cannot be read back; the count from the song's
// start holds while it plays, and a tempo change is taken as it comes.
TEST (Lv2Position, InHalfNotesTheCountFromAKnownPointHolds)
{
    Transport t = readPosition (ardourAt (0.0, { 2, 2 }, 90.0, 0), Transport {});
    EXPECT_EQ (t.ppq, 0.0);
    const double rate = 48000.0;
    double song = 0.0;
    for (int block = 0; block < 400; ++block)
    {
        const double bpm = block < 200 ? 90.0 : 120.0;
        const auto there = t.predict (512, rate);
        song += 512 / rate * (block < 201 ? 90.0 : 120.0) / 60.0;
        auto m = ardourAt (there.ppq, { 2, 2 }, bpm, there.frame);
        m.barBeat = *m.barBeat + 0.5;  // its rounding puts it off
        t = readPosition (m, there);
        EXPECT_NEAR (t.ppq, song, 1e-9) << "block " << block;
    }
}

// Qtractor names the bar's start and the beat: read as such, and its count
// kept while the beat it names is the one the plugin counts in.
TEST (Lv2Position, QtractorsBarStartAndBeat)
{
    for (const auto m : { Metre { 4, 4 }, Metre { 3, 4 }, Metre { 6, 8 } })
        for (const double q : { 0.0, 1.0, 3.0, 7.5, 12.0 })
        {
            SCOPED_TRACE (std::to_string (m.beats) + "/" + std::to_string (m.unit) + " at quarter "
                          + std::to_string (q));
            const double beatLength = 4.0 / m.unit;
            const double beatStart = std::floor (q / beatLength + 1e-9) * beatLength;
            const auto fresh = readPosition (qtractorAt (q, m, 100.0), Transport {});
            EXPECT_NEAR (fresh.ppq, beatStart, 1e-9) << "a fresh count starts at the beat it names";
            Transport counting;
            counting.hasPosition = true;
            counting.ppq = beatStart + 0.3 * beatLength;
            counting.speed = 1.0;
            EXPECT_DOUBLE_EQ (readPosition (qtractorAt (q, m, 100.0), counting).ppq, counting.ppq)
                << "a count inside the named beat stands";
            counting.ppq = beatStart + 17.3;
            EXPECT_NEAR (readPosition (qtractorAt (q, m, 100.0), counting).ppq, beatStart, 1e-9)
                << "elsewhere it moves";
        }
}

// Qtractor 1.x counts quarter notes in every metre: the plugin tells which from
// its own count, or, at the first message, from the host's sample position.
TEST (Lv2Position, QtractorsQuarterNotesAreToldApart)
{
    const Metre m { 6, 8 };
    // 1.x at quarter 7 of a 6/8 song: its bar of six quarters, the second of them.
    PositionMessage p;
    p.speed = 1.0;
    p.bar = 1.0;
    p.beat = 2.0;
    p.barBeat = 6.0;
    p.beatUnit = m.unit;
    p.beatsPerBar = m.beats;
    p.bpm = 120.0;
    p.frame = 7.0 * 24000.0;  // 7 quarters at 120 BPM and 48 kHz
    p.sampleRate = 48000.0;
    const auto first = readPosition (p, Transport {});
    EXPECT_DOUBLE_EQ (first.ppq, 7.0) << "the sample position at its tempo says quarters";
    // A count inside the quarter it names tells the unit without a frame.
    Transport counting;
    counting.hasPosition = true;
    counting.speed = 1.0;
    counting.ppq = 7.2;
    p.frame.reset();
    EXPECT_EQ (readPosition (p, counting).qtractorCountsQuarters, 1);
    EXPECT_DOUBLE_EQ (readPosition (p, counting).ppq, 7.2);
    // It rounds to its nearest tick, so it names a beat up to half a tick early.
    counting.ppq = 7.0 - 0.4 / 960.0;
    EXPECT_DOUBLE_EQ (readPosition (p, counting).ppq, counting.ppq) << "named early, the count stands";
}

// The conventions the plugin already followed stay as they were: a standard
// host's bar and beat, and a song position that is a bar's whole beats.
TEST (Lv2Position, StandardHostsAreNotTakenForOthers)
{
    PositionMessage p;
    p.bar = 2.0;
    p.barBeat = 0.0;
    p.beat = 8.0;  // beats of the song: the bar's start
    p.beatUnit = 4.0;
    p.beatsPerBar = 4.0;
    p.speed = 1.0;
    EXPECT_DOUBLE_EQ (readPosition (p, Transport {}).ppq, 8.0);
    p.bar = 0.0;
    p.beat = 0.0;
    EXPECT_DOUBLE_EQ (readPosition (p, Transport {}).ppq, 0.0);
    p.bar = 1.0;
    p.barBeat = 2.5;
    p.beat.reset();
    EXPECT_DOUBLE_EQ (readPosition (p, Transport {}).ppq, 6.5);
}

TEST (Lv2Position, AMetreOutOfBoundsKeepsTheLastOne)
{
    struct Case
    {
        double beatsPerBar, beatUnit;
    };
    for (const auto& c : { Case { INFINITY, 4.0 }, Case { NAN, 4.0 }, Case { 0.5, 4.0 }, Case { 2000.0, 4.0 },
                           Case { 4.0, 3.0 }, Case { 4.0, 64.0 }, Case { 4.0, 1.0e10 }, Case { 4.0, -4.0 } })
    {
        PositionMessage p;
        p.bar = 2.0;
        p.barBeat = 1.0;
        p.beatsPerBar = c.beatsPerBar;
        p.beatUnit = c.beatUnit;
        const auto t = readPosition (p, Transport {});
        EXPECT_FALSE (t.hasMetre) << c.beatsPerBar << "/" << c.beatUnit;
        EXPECT_DOUBLE_EQ (t.ppq, 9.0) << c.beatsPerBar << "/" << c.beatUnit;
    }
    PositionMessage p;
    p.bar = INFINITY;
    p.barBeat = 1.0;
    EXPECT_FALSE (readPosition (p, Transport {}).hasPosition) << "an infinite bar is no position";
}
