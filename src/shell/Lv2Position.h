#pragma once
// The song's transport from an LV2 host's time:Position messages, whichever
// way the host fills them in. Hosts do not agree:
//   - most send time:beat and time:barBeat in beats of time:beatUnit, as the
//     extension says; hosts on JUCE's LV2 hosting send both in quarter notes
//     whatever the metre; Carla sends the whole beat within the bar as
//     time:beat; jalv sends no time:beat;
//   - Ardour (7 to 9) sends no time:beat, and its time:barBeat is the whole
//     beats of the metre plus the quarter notes since the beat began (it
//     counts its ticks per beat of the metre but divides them by a quarter's
//     ticks); in a metre of half notes its bar and beat are rounded so that
//     two quarter positions give the same numbers. It resends the position
//     almost every block, with its own key time#scale;
//   - Qtractor sends time:bar, the 1-based whole beat within the bar as
//     time:beat and the song position of the bar's start as time:barBeat,
//     and only when bar, beat, metre, tempo or speed change. Qtractor 0.9
//     counts in beats of the metre, Qtractor 1.x in quarter notes whatever
//     the metre (a 6/8 bar of six quarters), and both round their ticks to
//     the nearest, so a beat can be named up to half a tick early.
// Between messages the plugin counts on by itself at the host's tempo and
// speed (predict), and a message that tells it what it already counts
// changes nothing. Plain C++, so every convention is tested without a host.

#include <cmath>
#include <cstdint>
#include <optional>

namespace bm::lv2
{

/** The transport as the plugin counts it. */
struct Transport
{
    bool hasMetre = false, hasBpm = false, hasPosition = false, hasFrame = false;
    double beatsPerBar = 4.0;
    int32_t beatUnit = 4;
    int8_t hostCountsQuarters = -1;      // whether the host's time:beat is in quarter notes; -1: not yet known
    int8_t qtractorCountsQuarters = -1;  // the same for Qtractor's beats
    double bpm = 120.0;                  // quarter notes a minute, before the speed
    double speed = 0.0;                  // 1 while playing at the tempo, 0 stopped
    double ppq = 0.0;                    // song position in quarter notes
    int64_t frame = 0;                   // the host's transport position in samples

    bool changesProcessingFrom (const Transport& o) const
    {
        return hasMetre != o.hasMetre || hasBpm != o.hasBpm || hasPosition != o.hasPosition || hasFrame != o.hasFrame
            || beatsPerBar != o.beatsPerBar || beatUnit != o.beatUnit || bpm != o.bpm || speed != o.speed
            || ppq != o.ppq;
    }

    /** Where the transport will be after `numSamples` more samples. */
    Transport predict (int numSamples, double sampleRate) const
    {
        auto next = *this;
        if (next.hasFrame) next.frame += (int64_t) std::llround (numSamples * next.speed);
        if (next.speed != 0.0 && next.hasPosition)
            next.ppq += numSamples * next.speed / sampleRate * (next.hasBpm ? next.bpm : 120.0) / 60.0;
        return next;
    }
};

/** What one time:Position message holds, each number as the host sent it. */
struct PositionMessage
{
    std::optional<double> frame, speed, bar, barBeat, beat, beatUnit, beatsPerBar, bpm;
    bool fromArdour = false;  // it carries Ardour's own time#scale key
    double sampleRate = 0.0;  // the rate time:frame counts in; 0 when not known
};

/** The transport after a message that arrives when the plugin's count is at `from`. */
inline Transport readPosition (const PositionMessage& m, const Transport& from);

//==============================================================================
namespace position
{
    // The widest metre taken from a host: 1024 beats to the bar, beats down to a 1/32 note.
    constexpr double maxBeatsPerBar = 1024.0;
    constexpr int32_t maxBeatUnit = 32;
    // Relative agreement of time:beat with the bar form: a float's rounding, with room to spare.
    constexpr double beatAgreement = 1.0e-6;
    // In quarter notes: half a sample at 192 kHz and 300 BPM, far below any real jump and
    // far above the rounding of a float time:barBeat within a bar.
    constexpr double tolerance = 1.0e-5;

    inline bool finite (const std::optional<double>& v) { return v.has_value() && std::isfinite (*v); }

    inline bool isNoteValue (double d)
    {
        for (int32_t unit = 1; unit <= maxBeatUnit; unit *= 2)
            if (d == (double) unit) return true;
        return false;
    }

    // A bar number that fits a whole number (a Float or Double bar could be infinite).
    inline std::optional<double> wholeBar (const std::optional<double>& bar)
    {
        if (finite (bar) && std::abs (*bar) <= 1.0e12) return std::floor (*bar);
        return std::nullopt;
    }

    /*  The bar form read both ways (time:bar x time:beatsPerBar beats, plus time:barBeat
        in beats or in quarters), and time:beat, the more exact (a double where
        time:barBeat is often a float), used in whichever unit agrees with one of them.
        Where it agrees with neither, or is missing, the bar read in beats wins; a host
        that sends no bar is taken at its word, in beats. In the first bar of a metre
        whose beat is not a quarter note both readings agree (time:beat equals
        time:barBeat): there the unit the host used the last time it could be told is
        taken, else beats.
    */
    inline std::optional<double> standard (const PositionMessage& m, Transport& t)
    {
        const auto quartersPerBeat = 4.0 / (double) t.beatUnit;
        const auto beat = finite (m.beat) ? m.beat : std::nullopt;
        const auto bar = wholeBar (m.bar);

        if (! (bar.has_value() && finite (m.barBeat)))
            return beat.has_value() ? std::optional<double> (*beat * quartersPerBeat) : std::nullopt;

        const auto barStart = *bar * t.beatsPerBar * quartersPerBeat;
        const double fromBar[] { barStart + *m.barBeat * quartersPerBeat, barStart + *m.barBeat };

        if (beat.has_value())
        {
            const auto agrees = [] (double a, double b)
            {
                return std::abs (a - b) <= beatAgreement * std::max (1.0, std::abs (b));
            };
            const auto inBeats = agrees (*beat * quartersPerBeat, fromBar[0]);
            const auto inQuarters = agrees (*beat, fromBar[1]);

            if (inBeats != inQuarters) t.hostCountsQuarters = inQuarters ? 1 : 0;
            if (inBeats && inQuarters) return t.hostCountsQuarters == 1 ? *beat : *beat * quartersPerBeat;
            if (inBeats || inQuarters) return inQuarters ? *beat : *beat * quartersPerBeat;
        }
        return fromBar[0];
    }

    /*  Qtractor's form: time:barBeat is the bar's start in beats (so it is at least a
        bar's beats past the first bar, or equals bar x beatsPerBar in it) and time:beat
        the 1-based whole beat within the bar.
    */
    inline bool isQtractorForm (const PositionMessage& m, const Transport& t)
    {
        const auto bar = wholeBar (m.bar);
        if (! (bar.has_value() && finite (m.barBeat) && finite (m.beat))) return false;
        const auto beat = *m.beat;
        const bool wholeBeatInBar = beat == std::floor (beat) && beat >= 1.0 && beat <= t.beatsPerBar;
        const bool barStart =
            std::abs (*m.barBeat - *bar * t.beatsPerBar) <= beatAgreement * std::max (1.0, *m.barBeat);
        // A standard host's time:beat at a bar's start is the song position, never 1..beatsPerBar
        // past it.
        return wholeBeatInBar && (*m.barBeat >= t.beatsPerBar || (barStart && beat != *m.barBeat));
    }

    // How early Qtractor may name a beat: half of one of its ticks (960 a quarter note).
    constexpr double qtractorEarly = 0.5 / 960.0 + tolerance;

    /*  The transport after Qtractor's message. It names the beat the song is in, in beats
        of the metre (0.9) or in quarter notes (1.x): a count inside that beat, in either
        unit, stands and tells the unit; elsewhere (a relocation, the first message) the
        count starts at the beat's start, in the unit last told or, before that, the one
        the host's sample position agrees with at its tempo.
    */
    inline std::optional<double> qtractor (const PositionMessage& m, Transport& t, const Transport& from)
    {
        const auto named = *m.barBeat + *m.beat - 1.0;
        const auto beatLength = 4.0 / (double) t.beatUnit;
        const double start[] { named * beatLength, named };  // in beats, in quarters
        const double length[] { beatLength, 1.0 };
        const auto inside = [&] (int unit)
        {
            return from.hasPosition && from.ppq >= start[unit] - qtractorEarly && from.ppq < start[unit] + length[unit];
        };
        const bool inBeats = inside (0), inQuarters = inside (1);

        if (inBeats != inQuarters) t.qtractorCountsQuarters = inQuarters ? 1 : 0;
        if (inBeats || inQuarters) return std::nullopt;

        auto unit = t.qtractorCountsQuarters;
        if (unit < 0 && finite (m.frame) && m.sampleRate > 0.0 && t.hasBpm)
        {
            const auto heard = *m.frame / m.sampleRate * t.bpm / 60.0;
            unit = std::abs (heard - start[1]) < std::abs (heard - start[0]) ? 1 : 0;
        }
        return start[unit == 1 ? 1 : 0];
    }

    /*  Ardour's form. Where the beat is a quarter note or shorter its time:barBeat is the
        whole beats plus the quarters since the beat began; in a metre of half notes its
        numbers cannot be read back, and the whole beats of time:barBeat are the best it
        gives (within a beat of the song).
    */
    inline std::optional<double> ardour (const PositionMessage& m, const Transport& t)
    {
        const auto bar = wholeBar (m.bar);
        if (! (bar.has_value() && finite (m.barBeat))) return std::nullopt;
        const auto quartersPerBeat = 4.0 / (double) t.beatUnit;
        const auto beats = std::floor (*m.barBeat);
        const auto intoBeat = t.beatUnit >= 4 ? *m.barBeat - beats : 0.0;
        return *bar * t.beatsPerBar * quartersPerBeat + beats * quartersPerBeat + intoBeat;
    }

    // Whether Ardour's message only says where the transport already is: its frame
    // continues the count at the same tempo and metre (a transport that starts or
    // stops where it stands is where the count is).
    inline bool ardourRepeats (const Transport& next, const Transport& from)
    {
        return from.hasPosition && from.hasFrame && next.hasFrame && next.frame == from.frame && next.bpm == from.bpm
            && next.beatsPerBar == from.beatsPerBar && next.beatUnit == from.beatUnit;
    }
}  // namespace position

inline Transport readPosition (const PositionMessage& m, const Transport& from)
{
    using namespace position;
    auto next = from;

    // A metre out of these bounds (an infinite bar, a beat of a third) is no metre a
    // host means: the position it would give is NaN or beyond any integer, so the
    // message's metre is ignored and the last one stands.
    if (finite (m.beatsPerBar) && *m.beatsPerBar >= 1.0 && *m.beatsPerBar <= maxBeatsPerBar && m.beatUnit.has_value()
        && isNoteValue (*m.beatUnit))
    {
        next.hasMetre = true;
        next.beatsPerBar = *m.beatsPerBar;
        next.beatUnit = (int32_t) *m.beatUnit;
    }

    // A host that reports only changes may send a tempo of 0 while it has none to
    // give; the position would then stand still while the transport rolls.
    if (finite (m.bpm) && *m.bpm > 0.0)
    {
        next.hasBpm = true;
        next.bpm = *m.bpm;
    }

    if (finite (m.speed)) next.speed = *m.speed;

    if (finite (m.frame) && std::abs (*m.frame) <= 9.0e18)
    {
        next.hasFrame = true;
        next.frame = (int64_t) *m.frame;
    }

    std::optional<double> ppq;
    if (m.fromArdour)
    {
        // Its resends, and everything it says in a metre of half notes while the song
        // plays on, are no news: the count from the last known point is exact.
        const bool halfNotes = next.beatUnit < 4 && from.hasPosition && next.speed != 0.0 && from.speed != 0.0
                            && next.hasFrame && next.frame == from.frame;
        if (! ardourRepeats (next, from) && ! halfNotes) ppq = ardour (m, next);
    }
    else if (isQtractorForm (m, next))
    {
        ppq = qtractor (m, next, from);
    }
    else
    {
        ppq = standard (m, next);
    }

    if (ppq.has_value() && std::isfinite (*ppq))
    {
        if (! (from.hasPosition && std::abs (*ppq - from.ppq) <= tolerance)) next.ppq = *ppq;
        next.hasPosition = true;
    }
    return next;
}

}  // namespace bm::lv2
