// zarnet-lv2-run: runs an audio file through an LV2 plugin with our LV2 host,
// the way a DAW would: fixed-size blocks (the last one shorter), chosen
// control values, and optionally a tempo and a playing transport.
//
//   zarnet-lv2-run URI --list [--rate HZ] [--block N]
//   zarnet-lv2-run URI --presets
//   zarnet-lv2-run URI IN.wav OUT.wav [--block N] [--set NAME=VALUE]... [--bpm BPM] [--play]
//                  [--state-in FILE] [--state-out FILE] [--state-folder DIR]
//                  [--transport beat|bar|changes|carla|framework|ardour|qtractor] [--at SAMPLE:CHANGES]...
//                  [--metre N/D] [--speed X] [--tempo-zero] [--options standard|wide-int|none]
//
// --transport chooses how the transport is sent (see TransportStyle), --at
// changes it at a sample (play=0|1, beat=QUARTERS, bpm=TEMPO, as zarnet-render
// takes them), --metre gives the metre (4/4 by default).
// --transport ardour words and times the messages as Ardour 7.3 does
// (DawTransport.h): no time:beat; time:bar and a float time:barBeat of whole
// beats of the metre plus the quarter notes since the beat began, from its
// bar-beat-tick grid (1920 ticks a quarter, in 2/2 rounded so that two quarter
// positions share a beat); Ardour's own time#scale key (1); time:frame as the
// transport's sample, which stops with it and jumps where it relocates. A
// message starts every run unless Ardour's change test, which compares whole
// beats (in 6/8 against twice their number), finds nothing new: so almost every
// block while playing, and every block in 6/8 even while stopped. A start, stop
// or relocation inside a block splits the block into two runs there, as
// Ardour splits a cycle at a session event; a tempo change inside a run is a
// message at its own frame, as Ardour sends its tempo map's points.
// --transport qtractor does as Qtractor 1.x: time:frame, time:speed (0 or 1),
// time:bar from 0, time:beat the 1-based whole beat within the bar, time:barBeat
// the song's beats at the bar's start, all counted in quarter notes at 960
// ticks each (so in 6/8 its bar is six quarter notes), at the start of a block
// and only when the rate, playing, bar, beat, metre or tempo differ from the
// block before. Qtractor changes its transport between cycles and its tempo at
// a bar's start, so with it every --at must fall on a block's start and every
// tempo change on a bar's. Neither host plays at another speed by sending
// time:speed nor has no tempo, so these two take no --speed or --tempo-zero.
// --speed plays the transport at that speed (varispeed): the host says the
// tempo BPM / X with time:speed X, and the song moves at the tempo given.
// --tempo-zero sends a tempo of 0, as a host without a tempo map may.
// --options chooses how the block lengths are handed over (see
// OptionsStyle). --ask-values sends
// patch:Get with the first block and prints the values the plugin answers
// with ("reported NAME VALUE"), as Ardour asks when it loads a session.
// --presets prints the presets lilv finds for the plugin, one "URI<tab>label"
// a line; --preset applies one (as a host's preset menu does) before the
// first block, before --state-in and the --set values.
// --list prints the plugin's name, latency, audio ports and every control and
// parameter with its range and default. The output file holds what the plugin
// wrote, 32-bit float, as long as the input (the plugin's latency included).
// --state-in restores a state (Turtle, as a host saves it) before the first
// block and before the --set values; --state-out saves it after the last,
// --state-folder too, as a folder that other hosts load (jalv -l DIR).

#include "DawTransport.h"
#include "Lv2Host.h"
#include "TransportScript.h"
#include "Wav.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
int usage()
{
    std::cerr << "usage: zarnet-lv2-run URI --list [--rate HZ] [--block N]\n"
                 "       zarnet-lv2-run URI --presets\n"
                 "       zarnet-lv2-run URI IN.wav OUT.wav [--block N] [--set NAME=VALUE]... [--bpm BPM] [--play]\n"
                 "                      [--preset URI] [--state-in FILE] [--state-out FILE] [--state-folder DIR]\n"
                 "                      [--transport beat|bar|changes|carla|framework|ardour|qtractor]\n"
                 "                      [--at SAMPLE:play=0|1,beat=Q,bpm=T]...\n"
                 "                      [--metre N/D] [--speed X] [--tempo-zero] [--options standard|wide-int|none]\n"
                 "                      [--ask-values]\n";
    return 2;
}

bool number (const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod (text.c_str(), &end);
    return ! text.empty() && end != nullptr && *end == '\0';
}

/** How a host tells the plugin its transport, in every block unless said:
    time:beat in the metre's beats beside time:bar and time:barBeat (beat);
    time:bar and time:barBeat alone (bar); only when the transport
    changes, with no time:beat (changes, as jalv); the whole beat within the
    bar as time:beat (carla); time:beat in quarter notes whatever the metre
    (framework, as hosts on JUCE's LV2 hosting); every message as Ardour or
    Qtractor words and times it (ardour, qtractor; see DawTransport.h). */
enum class TransportStyle
{
    beat,
    bar,
    changes,
    carla,
    framework,
    ardour,
    qtractor
};

bm::lv2::BeatStyle beatStyleOf (TransportStyle style)
{
    switch (style)
    {
        case TransportStyle::beat: return bm::lv2::BeatStyle::metreBeats;
        case TransportStyle::carla: return bm::lv2::BeatStyle::wholeBeatInBar;
        case TransportStyle::framework: return bm::lv2::BeatStyle::quarterNotes;
        case TransportStyle::bar:
        case TransportStyle::changes:
        case TransportStyle::ardour:
        case TransportStyle::qtractor: break;
    }
    return bm::lv2::BeatStyle::none;
}

int fail (const std::string& message)
{
    std::cerr << "zarnet-lv2-run: " << message << std::endl;
    return 1;
}
}  // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string uri = args[0];

    bool list = false, play = false, hasBpm = false;
    int block = 512;
    double rate = 48000.0, bpm = 120.0;
    std::vector<std::string> files;
    std::string stateIn, stateOut, stateFolder;
    bool listPresets = false;
    std::string preset;
    std::vector<std::pair<std::string, float>> sets;
    TransportStyle style = TransportStyle::beat;
    bool askValues = false, tempoZero = false;
    double speed = 1.0;
    auto optionsStyle = bm::lv2::OptionsStyle::standard;
    std::vector<bm::transport::Change> changes;
    int numerator = 4, denominator = 4;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        double v = 0.0;
        if (a == "--list") list = true;
        else if (a == "--presets") listPresets = true;
        else if (a == "--preset" && hasValue) preset = args[++i];
        else if (a == "--play") play = true;
        else if (a == "--ask-values") askValues = true;
        else if (a == "--transport" && hasValue)
        {
            const std::string kind = args[++i];
            if (kind == "beat") style = TransportStyle::beat;
            else if (kind == "bar") style = TransportStyle::bar;
            else if (kind == "changes") style = TransportStyle::changes;
            else if (kind == "carla") style = TransportStyle::carla;
            else if (kind == "framework") style = TransportStyle::framework;
            else if (kind == "ardour") style = TransportStyle::ardour;
            else if (kind == "qtractor") style = TransportStyle::qtractor;
            else
                return fail ("--transport takes beat, bar, changes, carla, framework, ardour or qtractor, not " + kind);
        }
        else if (a == "--options" && hasValue)
        {
            const std::string kind = args[++i];
            if (kind == "standard") optionsStyle = bm::lv2::OptionsStyle::standard;
            else if (kind == "wide-int") optionsStyle = bm::lv2::OptionsStyle::wideInt;
            else if (kind == "none") optionsStyle = bm::lv2::OptionsStyle::none;
            else return fail ("--options takes standard, wide-int or none, not " + kind);
        }
        else if (a == "--speed" && hasValue && number (args[++i], v) && v > 0.0) speed = v;
        else if (a == "--tempo-zero") tempoZero = true;
        else if (a == "--at" && hasValue)
        {
            bm::transport::Change change;
            std::string why;
            if (! bm::transport::parseChange (args[++i], change, why)) return fail (why);
            changes.push_back (change);
        }
        else if (a == "--metre" && hasValue)
        {
            std::string why;
            if (! bm::transport::parseMetre (args[++i], numerator, denominator, why)) return fail (why);
        }
        else if (a == "--block" && hasValue && number (args[++i], v) && v >= 1 && v <= 65536) block = (int) v;
        else if (a == "--rate" && hasValue && number (args[++i], v) && v >= 1000) rate = v;
        else if (a == "--bpm" && hasValue && number (args[++i], v) && v > 1)
        {
            bpm = v;
            hasBpm = true;
        }
        else if (a == "--set" && hasValue)
        {
            const std::string s = args[++i];
            const auto eq = s.find ('=');
            if (eq == std::string::npos || ! number (s.substr (eq + 1), v))
                return fail ("--set takes NAME=NUMBER, not " + s);
            sets.emplace_back (s.substr (0, eq), (float) v);
        }
        else if (a == "--state-in" && hasValue) stateIn = args[++i];
        else if (a == "--state-out" && hasValue) stateOut = args[++i];
        else if (a == "--state-folder" && hasValue) stateFolder = args[++i];
        else if (a.rfind ("--", 0) != 0) files.push_back (a);
        else return usage();
    }
    const bool daw = style == TransportStyle::ardour || style == TransportStyle::qtractor;
    if (daw && (speed != 1.0 || tempoZero))
        return fail (
            "Ardour and Qtractor send neither another speed nor a tempo of 0: no --speed or --tempo-zero with them");
    if (list && listPresets) return usage();
    list = list || listPresets;
    if (list ? ! files.empty() : files.size() != 2) return usage();

    bm::wav::Audio in;
    std::string error;
    if (! list)
    {
        if (! bm::wav::read (files[0], in, error)) return fail (error);
        rate = in.sampleRate;
    }

    auto plugin = bm::lv2::Plugin::load (uri, rate, block, error, optionsStyle);
    if (plugin == nullptr) return fail (error);

    if (listPresets)
    {
        for (const auto& p : plugin->presets())
            std::printf ("%s\t%s\n", p.uri.c_str(), p.label.c_str());
        return 0;
    }

    if (list)
    {
        // The latency port is written by the first block.
        std::vector<std::vector<float>> silence ((size_t) std::max (plugin->audioInputs(), plugin->audioOutputs()),
                                                 std::vector<float> ((size_t) block));
        std::vector<float*> ptrs;
        for (auto& c : silence)
            ptrs.push_back (c.data());
        plugin->run (ptrs.data(), ptrs.data(), block, nullptr);
        std::printf ("name %s\nlatency %d\naudio %d %d\n", plugin->name().c_str(), plugin->latency(),
                     plugin->audioInputs(), plugin->audioOutputs());
        for (const auto& c : plugin->controls())
            std::printf ("%s %s %.9g %.9g %.9g %s\n", c.isParameter ? "param" : "control", c.name.c_str(),
                         c.hasRange ? c.min : 0.0f, c.hasRange ? c.max : 0.0f, c.def, c.label.c_str());
        return 0;
    }

    if (! preset.empty() && ! plugin->applyPreset (preset, error)) return fail (error);
    if (! stateIn.empty())
    {
        std::ifstream f (stateIn);
        const std::string text ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
        if (! f || ! plugin->restoreState (text, error))
            return fail ("cannot restore the state in " + stateIn + (error.empty() ? "" : ": " + error));
    }
    for (const auto& [name, value] : sets)
        if (! plugin->set (name, value, error)) return fail (error);

    const size_t frames = in.frames();
    const auto ins = (size_t) plugin->audioInputs(), outs = (size_t) plugin->audioOutputs();
    bm::wav::Audio out;
    out.sampleRate = rate;
    out.channels.assign (outs, std::vector<float> (frames));

    std::vector<const float*> inPtrs (ins);
    std::vector<float*> outPtrs (outs);
    bm::transport::State start;
    start.playing = play;
    start.hasBpm = hasBpm;
    start.bpm = hasBpm ? bpm : 120.0;
    bm::transport::Timeline song (start, changes, rate);
    const bool describesTransport = hasBpm || play || song.hasChanges();
    std::vector<bm::lv2::TransportMessage> messages;

    if (style == TransportStyle::qtractor)
        for (const auto& c : changes)
            if (c.sample % block != 0)
                return fail ("Qtractor changes its transport only between cycles: --at " + std::to_string (c.sample)
                             + " is not at the start of a block of " + std::to_string (block));

    // Ardour and Qtractor: the transport's frame, which stands while stopped and
    // moves where the song is relocated, and the hosts' own state.
    int64_t hostFrame = 0;
    bm::lv2::daw::ArdourTransport ardour;
    bm::lv2::daw::QtractorTransport qtractor (rate, numerator, denominator, (float) start.bpm);
    std::string dawError;
    const auto applyDawChanges = [&]
    {
        const auto before = song.state();
        if (! song.applyChanges()) return;
        const auto& now = song.state();
        if (style == TransportStyle::qtractor)
        {
            if (now.bpm != before.bpm && ! qtractor.changeTempo ((unsigned long) hostFrame, (float) now.bpm))
                dawError = "Qtractor changes its tempo at a bar's start, and sample " + std::to_string (song.position())
                         + " is not one";
            if (now.beat != before.beat) hostFrame = (int64_t) qtractor.frameOf (now.beat);
        }
        else if (now.beat != before.beat)
            hostFrame += (int64_t) std::llround ((now.beat - before.beat) * 60.0 / now.bpm * rate);
    };
    const auto channelsFrom = [&] (size_t pos)
    {
        for (size_t c = 0; c < ins; ++c)
            inPtrs[c] = in.channels[std::min (c, in.channels.size() - 1)].data() + pos;
        for (size_t c = 0; c < outs; ++c)
            outPtrs[c] = out.channels[c].data() + pos;
    };

    for (size_t pos = 0; daw && pos < frames; pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, frames - pos);
        messages.clear();
        if (style == TransportStyle::qtractor)
        {
            applyDawChanges();
            if (! dawError.empty()) return fail (dawError);
            messages = qtractor.cycle ((unsigned long) hostFrame, song.state().playing);
            channelsFrom (pos);
            plugin->run (inPtrs.data(), outPtrs.data(), n, messages);
            song.advance (n);
            if (song.state().playing) hostFrame += n;
            continue;
        }

        for (int done = 0; done < n;)
        {
            applyDawChanges();
            // The run ends where the transport starts, stops or relocates: Ardour
            // splits its cycle at such a session event.
            int length = n - done;
            for (const auto& c : changes)
                if ((c.play || c.beat) && c.sample > song.position() && c.sample < song.position() + length)
                    length = (int) (c.sample - song.position());

            bm::lv2::daw::ArdourTransport::Cycle cycle;
            cycle.start = hostFrame;
            cycle.nframes = length;
            cycle.rolling = song.state().playing;
            cycle.quarters = song.state().beat;
            cycle.bpm = song.state().bpm;
            cycle.divisionsPerBar = numerator;
            cycle.noteValue = denominator;
            cycle.sampleRate = rate;
            for (int walked = 0; walked < length;)
            {
                if (walked > 0 && song.applyChanges())
                    cycle.points.push_back ({ hostFrame, song.state().beat, song.state().bpm });
                const int span = (int) song.samplesToNextChange (length - walked);
                song.advance (span);
                if (cycle.rolling) hostFrame += span;
                walked += span;
            }
            messages = ardour.run (cycle);
            channelsFrom (pos + (size_t) done);
            plugin->run (inPtrs.data(), outPtrs.data(), length, messages);
            done += length;
        }
    }

    for (size_t pos = 0; ! daw && pos < frames; pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, frames - pos);
        for (size_t c = 0; c < ins; ++c)
            inPtrs[c] = in.channels[std::min (c, in.channels.size() - 1)].data() + pos;
        for (size_t c = 0; c < outs; ++c)
            outPtrs[c] = out.channels[c].data() + pos;

        // The transport as the chosen kind of host tells it: at the start of every
        // block (beat, bar) or only at the start and where it changes (changes);
        // a change inside a block goes at its own frame in every style.
        messages.clear();
        for (int done = 0; done < n;)
        {
            const bool changed = song.applyChanges();
            const bool everyBlock = style != TransportStyle::changes && done == 0;
            if (describesTransport && (everyBlock || changed || song.position() == 0))
            {
                bm::lv2::Transport t;
                t.frame = song.position();
                t.hasBpm = song.state().hasBpm || tempoZero;
                t.bpm = tempoZero ? 0.0 : song.state().bpm / speed;
                t.speed = speed;
                t.playing = song.state().playing;
                t.hasPosition = true;
                t.beat = song.state().beat;
                t.beatsPerBar = numerator;
                t.beatUnit = denominator;
                t.beatStyle = beatStyleOf (style);
                messages.push_back ({ done, t, {} });
            }
            const int length = (int) song.samplesToNextChange (n - done);
            song.advance (length);
            done += length;
        }
        if (askValues && pos == 0) plugin->askForValues();
        plugin->run (inPtrs.data(), outPtrs.data(), n, messages);
        if (askValues && pos == 0)
            for (const auto& [name, value] : plugin->reportedValues())
                std::printf ("reported %s %.9g\n", name.c_str(), value);
    }

    if (! bm::wav::write (files[1], out, error)) return fail (error);
    if (! stateOut.empty())
    {
        const std::string text = plugin->saveState();
        std::ofstream f (stateOut, std::ios::trunc);
        f << text;
        if (text.empty() || ! f) return fail ("cannot save the plugin's state to " + stateOut);
    }
    if (! stateFolder.empty() && ! plugin->saveStateFolder (stateFolder, error)) return fail (error);
    std::printf ("latency %d\n", plugin->latency());
    return 0;
}
