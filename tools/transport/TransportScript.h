#pragma once
// A host's transport over a whole render, for the command-line tools that play
// a file the way a DAW would (zarnet-render, zarnet-lv2-run): a starting state
// and changes at exact samples, written on the command line as
//
//   --at SAMPLE:play=1,beat=10.375,bpm=90
//
// "play" starts (1) or stops (0) the transport, "beat" moves the song to a
// position in quarter notes, "bpm" changes the tempo; each applies from that
// sample on. Both tools step through the same timeline with the same
// arithmetic, so the song positions they give are equal to the last bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace bm::transport
{

struct State
{
    bool playing = false;
    double beat = 0.0;  // song position in quarter notes
    bool hasBpm = false;
    double bpm = 120.0;
};

struct Change
{
    int64_t sample = 0;
    std::optional<bool> play;
    std::optional<double> beat;
    std::optional<double> bpm;
};

namespace detail
{
    inline bool number (const std::string& text, double& out)
    {
        char* end = nullptr;
        out = std::strtod (text.c_str(), &end);
        return ! text.empty() && end != nullptr && *end == '\0' && std::isfinite (out);
    }
}

/** Reads "SAMPLE:key=value,..." (keys play, beat, bpm); false with a message when it cannot. */
inline bool parseChange (const std::string& text, Change& out, std::string& error)
{
    error = "--at wants SAMPLE:play=0|1,beat=QUARTERS,bpm=TEMPO, not \"" + text + "\"";
    const auto colon = text.find (':');
    double sample = 0.0;
    if (colon == std::string::npos || ! detail::number (text.substr (0, colon), sample) || sample < 0.0
        || sample != std::floor (sample) || sample > 1.0e12)
        return false;
    out = {};
    out.sample = (int64_t) sample;

    size_t start = colon + 1;
    while (start <= text.size())
    {
        const auto comma = std::min (text.find (',', start), text.size());
        const std::string item = text.substr (start, comma - start);
        const auto eq = item.find ('=');
        double v = 0.0;
        if (eq == std::string::npos || ! detail::number (item.substr (eq + 1), v)) return false;
        const std::string key = item.substr (0, eq);
        if (key == "play" && (v == 0.0 || v == 1.0)) out.play = v == 1.0;
        else if (key == "beat" && std::abs (v) < 1.0e9) out.beat = v;
        else if (key == "bpm" && v > 1.0 && v <= 1000.0) out.bpm = v;
        else return false;
        start = comma + 1;
    }
    if (! out.play && ! out.beat && ! out.bpm) return false;
    error.clear();
    return true;
}

/** Reads a metre "N/D" (1..64 over a note value 1..32); false with a message when it cannot. */
inline bool parseMetre (const std::string& text, int& numerator, int& denominator, std::string& error)
{
    const auto slash = text.find ('/');
    double n = 0.0, d = 0.0;
    const bool ok = slash != std::string::npos && detail::number (text.substr (0, slash), n)
                 && detail::number (text.substr (slash + 1), d) && n >= 1.0 && n <= 64.0 && n == std::floor (n)
                 && (d == 1.0 || d == 2.0 || d == 4.0 || d == 8.0 || d == 16.0 || d == 32.0);
    if (! ok)
    {
        error = "--metre wants BEATS/NOTE such as 4/4, 3/4 or 6/8, not \"" + text + "\"";
        return false;
    }
    numerator = (int) n;
    denominator = (int) d;
    return true;
}

/** The transport through a render: the state at the current sample, moved on
    by the samples played and changed where a change says. */
class Timeline
{
public:
    Timeline (State start, std::vector<Change> changesIn, double sampleRateIn)
        : now (start), changes (std::move (changesIn)), sampleRate (sampleRateIn)
    {
        std::stable_sort (changes.begin(), changes.end(),
                          [] (const Change& a, const Change& b)
                          {
                              return a.sample < b.sample;
                          });
    }

    /** Applies the changes at the current sample; true when there were any. */
    bool applyChanges()
    {
        bool any = false;
        while (next < changes.size() && changes[next].sample <= sample)
        {
            changeNow (changes[next++]);
            any = true;
        }
        return any;
    }

    /** Changes the transport now, whatever sample the change names. */
    void changeNow (const Change& c)
    {
        if (c.play) now.playing = *c.play;
        if (c.beat) now.beat = *c.beat;
        if (c.bpm)
        {
            now.bpm = *c.bpm;
            now.hasBpm = true;
        }
    }

    void setSampleRate (double rate) { sampleRate = rate; }

    /** How many samples, at most 'limit', play before the next change. */
    int64_t samplesToNextChange (int64_t limit) const
    {
        if (next < changes.size()) return std::min (limit, std::max<int64_t> (0, changes[next].sample - sample));
        return limit;
    }

    /** Moves on by n samples: the song position too while the transport plays. */
    void advance (int n)
    {
        if (now.playing) now.beat += n / sampleRate * now.bpm / 60.0;
        sample += n;
    }

    const State& state() const noexcept { return now; }
    int64_t position() const noexcept { return sample; }
    bool hasChanges() const noexcept { return ! changes.empty(); }

private:
    State now;
    std::vector<Change> changes;
    size_t next = 0;
    int64_t sample = 0;
    double sampleRate;
};

}  // namespace bm::transport
