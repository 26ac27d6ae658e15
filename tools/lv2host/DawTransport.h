#pragma once
// The time:Position messages of two DAWs whose LV2 hosting words the transport
// in ways of its own, worked out with the hosts' own arithmetic so that our
// lilv host can stand in for them:
//
//   Ardour 7.3 (libs/ardour/lv2_plugin.cc, write_position and the change test
//   around it in LV2Plugin::connect_and_run; its bar and beat from
//   TempoMetric::bbt_at and Meter::bbt_add in libs/temporal/tempo.cc);
//
//   Qtractor 1.x (src/qtractorLv2Plugin.cpp, qtractorLv2Plugin::updateTime,
//   from the TimeInfo that qtractorAudioEngine::updateTimeInfo fills in with
//   qtractorTimeScale's frame-to-tick conversion).
//
// Each class is fed the transport of one run of the plugin and answers with
// the messages that host would put in the plugin's atom input for it.

#include "Lv2Host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace bm::lv2::daw
{

/** A bar, beat and tick as Ardour counts them, all from 1 but the tick. */
struct Bbt
{
    int32_t bars = 1, beats = 1, ticks = 0;
};

/** Ardour's ticks to a quarter note (Temporal::ticks_per_beat). */
constexpr int32_t ardourTicksPerQuarter = 1920;

/** Where Ardour puts a song position in quarter notes on its bar-beat-tick grid,
    in a session whose metre starts with the song. Its position is whole quarter
    notes and ticks, to the nearest tick (Tempo::superbeats_to_beats_ticks rounds);
    TempoMetric::bbt_at turns the whole quarters into beats of the metre, rounded
    (int_div_round (quarters * note_value, 4)), and keeps the ticks of the quarter,
    which Meter::bbt_add then carries into beats of the metre (4 * 1920 / note_value
    ticks each). So in 6/8 the ticks are an eighth's, while in 2/2 the rounding
    gives quarters 1 and 2 the same beat. */
inline Bbt ardourBbt (double quarters, int divisionsPerBar, int noteValue)
{
    const auto total = (int64_t) std::llround (std::max (0.0, quarters) * ardourTicksPerQuarter);
    const auto wholeQuarters = total / ardourTicksPerQuarter;
    const auto quarterTicks = (int32_t) (total - wholeQuarters * ardourTicksPerQuarter);

    // int_div_round for a positive dividend and divisor: (x + y / 2) / y.
    const auto noteValueCount = (int32_t) ((wholeQuarters * noteValue + 2) / 4);

    // Meter::bbt_add of (0 bars, noteValueCount beats, quarterTicks ticks) to 1|1|0.
    Bbt r { 1, 1 + noteValueCount, quarterTicks };
    const int32_t ticksPerGrid = 4 * ardourTicksPerQuarter / noteValue;
    if (r.ticks >= ticksPerGrid)
    {
        const int32_t ticksPerBar = ticksPerGrid * divisionsPerBar;
        if (r.ticks >= ticksPerBar)
        {
            r.bars += r.ticks / ticksPerBar;
            r.ticks %= ticksPerBar;
        }
        if (r.ticks >= ticksPerGrid)
        {
            r.beats += r.ticks / ticksPerGrid;
            r.ticks %= ticksPerGrid;
        }
    }
    if (r.beats > divisionsPerBar)
    {
        r.beats -= 1;
        r.bars += r.beats / divisionsPerBar;
        r.beats %= divisionsPerBar;
        r.beats += 1;
    }
    return r;
}

/** Ardour's LV2 transport. Every run of the plugin (a process cycle, or a
    stretch of one between session events, as Session::process_with_events
    splits them) starts with a message unless its change test finds nothing
    new, and a tempo change inside the run comes as a message at its own frame. */
class ArdourTransport
{
public:
    /** A tempo change inside the run: an explicit point of Ardour's tempo map. */
    struct TempoPoint
    {
        int64_t sample = 0;     // the transport's frame at the point
        double quarters = 0.0;  // the song position there
        double bpm = 120.0;     // quarter notes a minute from there on
    };

    /** One run of the plugin. */
    struct Cycle
    {
        int64_t start = 0;  // the transport's frame at the run's start
        int nframes = 0;
        bool rolling = false;
        double quarters = 0.0;  // the song position at the start
        double bpm = 120.0;     // quarter notes a minute at the start
        int divisionsPerBar = 4, noteValue = 4;
        double sampleRate = 48000.0;
        std::vector<TempoPoint> points;
    };

    /** The messages of one run, as LV2Plugin::connect_and_run writes them. */
    std::vector<TransportMessage> run (const Cycle& c)
    {
        std::vector<TransportMessage> out;

        // Sessions start with a tempo in quarter notes (Tempo::note_type 4), so
        // note_types_per_minute and quarter_notes_per_minute are the same number.
        constexpr double tempoNoteType = 4.0;
        double speed = c.rolling ? 1.0 : 0.0;
        const int64_t end = c.start + (int64_t) std::floor (c.nframes * speed);
        speed = end > 0 ? speed : 0.0;  // "remain at zero during pre-roll at zero"
        const int64_t start0 = std::max<int64_t> (0, c.start);

        const Bbt bbt = ardourBbt (c.quarters, c.divisionsPerBar, c.noteValue);
        const double bpm = c.bpm;
        const double timeScale = 1.0;  // Port::speed_ratio(): 1 unless Ardour plays at another speed

        // The change test compares whole beats: bbt.ticks / ticks_per_beat is a
        // division of integers. What it compares with was worked out at the end of
        // the last run in beats of the metre's note value, while this is in the
        // tempo's note type: in 6/8 they differ by a factor of two, so away from
        // the song's start the position is sent again in every run, stopped or not.
        const auto wholeBeats = [&] (Bbt b)
        {
            return (double) ((b.bars - 1) * c.divisionsPerBar + (b.beats - 1) + b.ticks / ardourTicksPerQuarter);
        };
        const double beatpos = wholeBeats (bbt) * tempoNoteType / 4.0;
        if (c.start != nextCycleStart || speed != nextCycleSpeed || timeScale != prevTimeScale
            || std::rint (100 * beatpos) != std::rint (100 * nextCycleBeat) || bpm != currentBpm)
            out.push_back (message (0, bbt, speed, timeScale, bpm, c.start, c));

        for (const auto& p : c.points)
            if (p.sample > start0 && p.sample < end)
                out.push_back (message ((int) (p.sample - c.start),
                                        ardourBbt (p.quarters, c.divisionsPerBar, c.noteValue), speed, timeScale, p.bpm,
                                        p.sample, c));

        nextCycleSpeed = speed;
        nextCycleStart = end + (c.start - start0);
        prevTimeScale = timeScale;
        currentBpm = bpm;
        nextCycleBeat = wholeBeats (bbt) * c.noteValue / 4.0
                      + c.nframes * speed * currentBpm / (60.f * (float) (int64_t) c.sampleRate);
        return out;
    }

private:
    int64_t nextCycleStart = std::numeric_limits<int64_t>::max();
    double nextCycleSpeed = 1.0, nextCycleBeat = 0.0, currentBpm = 0.0, prevTimeScale = 0.0;

    // write_position: the keys in Ardour's order and with its atom types.
    static TransportMessage message (int offset, Bbt bbt, double speed, double timeScale, double bpm, int64_t position,
                                     const Cycle& c)
    {
        using K = PositionField::Key;
        using T = PositionField::Type;
        TransportMessage m;
        m.frame = offset;
        m.fields = { { K::frame, T::Long, (double) position },
                     { K::speed, T::Float, speed },
                     { K::barBeat, T::Float,
                       (double) (float) (bbt.beats - 1 + (bbt.ticks / (float) ardourTicksPerQuarter)) },
                     { K::bar, T::Long, (double) (bbt.bars - 1) },
                     { K::beatUnit, T::Int, (double) c.noteValue },
                     { K::beatsPerBar, T::Float, (double) c.divisionsPerBar },
                     { K::beatsPerMinute, T::Float, bpm },
                     { K::ardourScale, T::Float, timeScale } };
        return m;
    }
};

/** Qtractor's LV2 transport. Its audio engine works out the time at the start of
    every cycle; the message goes to the plugin (at the cycle's first frame) only
    when one of the numbers it watches has changed since the last cycle: the
    sample rate, whether it plays, the bar, the beat, the metre or the tempo. Not
    the frame, nor time:barBeat: a relocation that stays within one beat goes
    untold. Its ticks are its session's resolution, 960 a quarter note by default,
    and it counts beats in quarter notes (timeInfo.beats, which its VST3 and CLAP
    hosting pass on as quarter notes) with the metre's number of beats to a bar,
    even where the metre's beat is not a quarter note. */
class QtractorTransport
{
public:
    static constexpr unsigned short ticksPerBeat = 960;  // qtractorTimeScale::TICKS_PER_BEAT_DEF

    QtractorTransport (double sampleRateIn, int beatsPerBarIn, int beatUnit, float tempo)
        : sampleRate ((unsigned int) sampleRateIn), beatsPerBar ((unsigned short) beatsPerBarIn)
    {
        while ((1 << beatDivisor) < beatUnit)
            ++beatDivisor;
        nodes.push_back ({});
        nodes.back().tempo = tempo;
    }

    /** A tempo change at a frame (qtractorTimeScale::addNode). Qtractor's tempo
        changes begin at a bar: false, changing nothing, where the frame is not a
        bar's first. */
    bool changeTempo (unsigned long frame, float tempo)
    {
        const Node& prev = nodeAt (frame);
        Node next = prev;
        next.tempo = tempo;
        next.bar = prev.barFromFrame (frame, *this);
        if (prev.frameFromBar (next.bar, *this) != frame) return false;
        next.frame = frame;
        next.beat = prev.beatFromFrame (frame, *this);
        next.tick = prev.tickFromFrame (frame, *this);
        if (next.frame == prev.frame) nodes.erase (nodes.begin() + (&prev - nodes.data()));
        nodes.push_back (next);
        std::sort (nodes.begin(), nodes.end(),
                   [] (const Node& a, const Node& b)
                   {
                       return a.frame < b.frame;
                   });
        return true;
    }

    /** The frame of a song position in quarter notes, as Qtractor places its play
        head at a tick (frameFromTick). */
    unsigned long frameOf (double quarters) const
    {
        const auto tick = (unsigned long) std::llround (std::max (0.0, quarters) * ticksPerBeat);
        const Node* node = &nodes.front();
        for (const auto& n : nodes)
            if (n.tick <= tick) node = &n;
        return node->frameFromTick (tick, *this);
    }

    /** The messages of one cycle starting at `frame`. */
    std::vector<TransportMessage> cycle (unsigned long frame, bool playing)
    {
        // qtractorAudioEngine::updateTimeInfo
        const Node& node = nodeAt (frame);
        const unsigned long ticks = node.tickFromFrame (frame, *this) - node.tick;
        const float beats = float (ticks) / float (ticksPerBeat);
        const unsigned short bars = (unsigned short) ((unsigned short) beats / beatsPerBar);
        unsigned short bar = (unsigned short) (node.bar + bars);
        unsigned int beat = (unsigned int) beats;
        if (beat >= (unsigned int) beatsPerBar) beat -= (unsigned int) (bars * beatsPerBar);
        const float songBeats = float (node.beat) + beats;
        const float barBeats = ::truncf (songBeats) - float (beat);
        ++bar;
        ++beat;

        // qtractorLv2Plugin::updateTime: each watched number as a float, against
        // its value at the last cycle (all 0 before the first).
        const float now[] { float (sampleRate),       playing ? 1.0f : 0.0f, float (bar), float (beat),
                            float (1 << beatDivisor), float (beatsPerBar),   node.tempo };
        bool changed = false;
        for (size_t i = 0; i < std::size (now); ++i)
            if (watched[i] != now[i])
            {
                watched[i] = now[i];
                changed = true;
            }
        if (! changed) return {};

        using K = PositionField::Key;
        using T = PositionField::Type;
        TransportMessage m;
        m.frame = 0;
        m.fields = { { K::frame, T::Long, (double) (long) float (frame) },
                     { K::speed, T::Float, now[1] },
                     { K::bar, T::Long, (double) ((long) now[2] - 1) },
                     { K::beat, T::Double, (double) now[3] },
                     { K::barBeat, T::Float, barBeats },
                     { K::beatUnit, T::Int, (double) (int) now[4] },
                     { K::beatsPerBar, T::Float, now[5] },
                     { K::beatsPerMinute, T::Float, now[6] } };
        return { m };
    }

private:
    // A qtractorTimeScale::Node, its tempo in quarter notes a minute (beatType 2).
    struct Node
    {
        unsigned long frame = 0;
        unsigned short bar = 0;
        unsigned int beat = 0;
        unsigned long tick = 0;
        float tempo = 120.0f;

        // Node::update: ticks are the session's, a quarter note's; beats are the
        // metre's, so a beat rate of eighths is twice the tempo.
        float tickRate() const { return tempo * ticksPerBeat; }
        float beatRate (const QtractorTransport& ts) const
        {
            return ts.beatDivisor >= 2 ? tempo * float (1 << (ts.beatDivisor - 2))
                                       : tempo / float (1 << (2 - ts.beatDivisor));
        }
        static unsigned long uroundf (float x) { return (unsigned long) ::lroundf (x); }

        unsigned short barFromFrame (unsigned long f, const QtractorTransport& ts) const
        {
            return (unsigned short) (bar + uroundf ((beatRate (ts) * (f - frame)) / (ts.frameRate() * ts.beatsPerBar)));
        }
        unsigned long frameFromBar (unsigned short b, const QtractorTransport& ts) const
        {
            return frame + uroundf ((ts.frameRate() * ts.beatsPerBar * (b - bar)) / beatRate (ts));
        }
        unsigned int beatFromFrame (unsigned long f, const QtractorTransport& ts) const
        {
            return (unsigned int) (beat + uroundf ((beatRate (ts) * (f - frame)) / ts.frameRate()));
        }
        unsigned long tickFromFrame (unsigned long f, const QtractorTransport& ts) const
        {
            return tick + uroundf ((tickRate() * (f - frame)) / ts.frameRate());
        }
        unsigned long frameFromTick (unsigned long t, const QtractorTransport& ts) const
        {
            return frame + uroundf ((ts.frameRate() * (t - tick)) / tickRate());
        }
    };

    float frameRate() const { return 60.0f * float (sampleRate); }

    // Cursor::seekFrame: the last node at or before the frame.
    const Node& nodeAt (unsigned long frame) const
    {
        const Node* node = &nodes.front();
        for (const auto& n : nodes)
            if (n.frame <= frame) node = &n;
        return *node;
    }

    unsigned int sampleRate;
    unsigned short beatsPerBar;
    unsigned short beatDivisor = 0;
    std::vector<Node> nodes;
    float watched[7] {};
};

}  // namespace bm::lv2::daw
