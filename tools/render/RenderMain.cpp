// zarnet-render: filters audio files through the engine, offline.

#include "DemoSound.h"
#include "RenderOptions.h"
#include "TransportScript.h"

#include "shell/Config.h"
#include "shell/ParamText.h"
#include "zarnet/ZarnetEngine.h"
#include "zarnet/ZarnetParams.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{

// Carries a message for the user from the step that gives up to main, which prints it and returns
// 1; the objects run has built are destroyed on the way.
struct Failure
{
    juce::String message;
};

struct Audio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0;
};

// Loads a whole file into memory at its own sample rate; nothing here resamples. The input and the
// sidechain key both come through here, so the same limits hold for both.
Audio loadAudio (const juce::String& path)
{
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    if (! file.existsAsFile()) throw Failure { "cannot find the file " + path };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr) throw Failure { "cannot read " + path + " as audio (WAV, AIFF, FLAC or Ogg)" };
    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw Failure { path + " has " + juce::String (reader->numChannels)
                        + " channels; only mono and stereo are supported" };
    // Lengths are int from here on. Half the int range leaves room for run to add the latency and
    // for its loop to step past the end by a block without overflow.
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
        throw Failure { path + " is too long" };
    // Written as a negated range test so that a NaN rate, for which both comparisons are false, is
    // refused as well.
    if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
        throw Failure { path + " has an unsupported sample rate" };

    Audio a;
    a.sampleRate = reader->sampleRate;
    a.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&a.buffer, 0, (int) reader->lengthInSamples, 0, true, true))
        throw Failure { "cannot read the audio of " + path };
    return a;
}

/** The engine and its parameter array, from the command line's --set values. */
struct Setup
{
    std::unique_ptr<bm::Engine> engine;
    std::vector<float> params;
};

Setup makeSetup (const render::Options& o)
{
    Setup s;
    std::vector<bm::ParamSpec> specs;
    if (o.full)
    {
        specs = fxp::list();
        s.engine = std::make_unique<zarnet::Engine>();
    }
    else
    {
        auto config = bm::describePlugin();
        specs = config.params;
        s.engine = config.makeEngine();
    }
    for (const auto& spec : specs)
        s.params.push_back (spec.def);

    // Applied in command-line order over the defaults, so an ID given twice ends with its later
    // value.
    for (const auto& [id, text] : o.sets)
    {
        auto it = std::find_if (specs.begin(), specs.end(),
                                [&id = id] (const bm::ParamSpec& p)
                                {
                                    return p.id == id;
                                });
        if (it == specs.end())
        {
            juce::StringArray ids;
            for (const auto& p : specs)
                ids.add (p.id);
            throw Failure { "unknown parameter \"" + id + "\" (known: " + ids.joinIntoString (" ") + ")" };
        }
        float value = 0.0f;
        if (! bm::paramtext::parseAny (*it, text, value))
            throw Failure { "cannot read \"" + text + "\" as a value of " + id
                            + (it->kind == bm::ParamSpec::Choice
                                   ? " (choices: " + it->choices.joinIntoString (", ") + ")"
                                   : juce::String()) };
        // The distance in specs is also the index in params, because params was filled in the same
        // order: the third spec belongs to params[2].
        s.params[(size_t) (it - specs.begin())] = value;
    }
    return s;
}

/** The host parameters (or the engine's settings) as the plugin makes them, as JSON. */
juce::String parameterList (bool full)
{
    // Both tables are indexed by the integer values of enums, so reordering or extending those in
    // bm::ParamSpec needs the same edit here.
    static const char* const kinds[] = { "range", "choice", "toggle" };
    static const char* const curves[] = { "auto", "linear", "log", "time", "decibel" };
    juce::Array<juce::var> list;
    for (const auto& p : full ? fxp::list() : bm::describePlugin().params)
    {
        auto* o = new juce::DynamicObject();
        // The var takes a counted reference, so the object is freed if something throws before it
        // reaches the list.
        juce::var keep (o);
        o->setProperty ("id", p.id);
        o->setProperty ("name", p.name);
        o->setProperty ("kind", kinds[(int) p.kind]);
        o->setProperty ("min", p.min);
        o->setProperty ("max", p.max);
        o->setProperty ("def", p.def);
        o->setProperty ("unit", p.unit);
        o->setProperty ("curve", curves[(int) p.curve]);
        o->setProperty ("mapping", curves[p.mapping()]);
        if (p.kind == bm::ParamSpec::Choice)
        {
            juce::Array<juce::var> choices;
            for (const auto& c : p.choices)
                choices.add (c);
            o->setProperty ("choices", choices);
        }
        list.add (keep);
    }
    return juce::JSON::toString (juce::var (list), true);
}

// Draws a bar on stderr, which leaves stdout to the results, and stays silent when stderr is not a
// terminal.
class Progress
{
public:
    Progress (juce::int64 totalSamples, bool wanted) : total (totalSamples), enabled (wanted && isatty (2) != 0) {}

    void update (juce::int64 done)
    {
        if (! enabled || total <= 0) return;
        // The 64-bit type keeps done * 100 from overflowing. 240000 of 960000 samples give 25
        // percent, which fills 25 * 30 / 100 = 7 of the 30 places.
        const int percent = (int) (done * 100 / total);
        if (percent == last) return;
        last = percent;
        const int filled = percent * 30 / 100;
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (30 - filled), ' ').c_str(), percent);
        std::fflush (stderr);
    }

    ~Progress()
    {
        if (enabled && last >= 0) std::fprintf (stderr, "\n");
    }

private:
    juce::int64 total;
    bool enabled;
    int last = -1;
};

void writeAudio (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::String& path, int bits)
{
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    if (! target.getParentDirectory().isDirectory()) throw Failure { "the folder of " + path + " does not exist" };
    if (target.isDirectory()) throw Failure { path + " is a folder" };

    // Written beside the target and renamed at the end, so a failure never
    // leaves a half-written file under the real name.
    const juce::File temp = target.getSiblingFile ("." + target.getFileName() + ".partial");
    {
        // The inner block ends the writer's life before the move below: on destruction the writer
        // completes the WAV header and closes the file, so an unfinished file is not moved.
        auto stream = std::make_unique<juce::FileOutputStream> (temp);
        // FileOutputStream opens an existing file with its position at the end, so the rewind and
        // the truncation drop what an interrupted run may have left there.
        if (! stream->openedOk() || ! stream->setPosition (0) || ! stream->truncate().wasOk())
            throw Failure { "cannot write " + path };
        juce::WavAudioFormat wav;
        // When createWriterFor fails, the stream still belongs to the caller, so it gets a plain
        // pointer here and ownership is released once a writer exists.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned) audio.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
        {
            stream.reset();
            temp.deleteFile();
            throw Failure { "cannot write " + path + " at this sample rate and format" };
        }
        stream.release();  // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            writer.reset();
            temp.deleteFile();
            throw Failure { "writing " + path + " failed (disk full?)" };
        }
    }
    if (! temp.moveFileTo (target))
    {
        temp.deleteFile();
        throw Failure { "cannot move the result to " + path };
    }
}

/** The transport at the first sample: stopped or playing from the song's start. */
bm::transport::State transportStart (const render::Options& o)
{
    // Without --bpm the engine is told no tempo, yet the song position still moves at 120 while
    // playing, because Timeline advances the beat by bpm whether or not hasBpm is set.
    bm::transport::State start;
    start.playing = o.play;
    start.hasBpm = o.hasBpm;
    start.bpm = o.hasBpm ? o.bpm : 120.0;
    return start;
}

/** --at changes as they are, and each --tempo-change at the first block that
    starts at or after its time. */
std::vector<bm::transport::Change> transportChanges (const render::Options& o, double fs)
{
    auto changes = o.transportChanges;
    if (o.hasBpm)
        for (const auto& t : o.tempoChanges)
        {
            // With a change at 1 s, 48000 Hz and blocks of 512, 93.75 floors to 93. The search
            // starts a block earlier, at 92 * 512 = 47104, and steps up to 48128, the first block
            // start whose time is at least 1 s. Starting low and testing pos / fs keeps a rounding
            // error in this division from picking the wrong block.
            const double blocks = std::floor (t.seconds * fs / o.block);
            if (! (blocks < 1.0e12)) continue;  // later than any file could last
            juce::int64 pos = std::max<juce::int64> (0, (juce::int64) blocks - 1) * o.block;
            while (! (pos / fs >= t.seconds))
                pos += o.block;
            bm::transport::Change c;
            c.sample = pos;
            c.bpm = t.bpm;
            // Appended after the --at changes; the timeline sorts stably, so at an equal sample
            // the --tempo-change is applied last and its tempo wins.
            changes.push_back (c);
        }
    return changes;
}

int run (const render::Options& o)
{
    Audio in = o.demo ? Audio { render::demoSound (48000.0, 8.0), 48000.0 } : loadAudio (o.input);
    Audio key;
    if (o.sidechain.isNotEmpty())
    {
        key = loadAudio (o.sidechain);
        if (key.sampleRate != in.sampleRate)
            throw Failure { "the sidechain file's sample rate differs from the input's" };
    }

    Setup setup = makeSetup (o);
    bm::Engine& engine = *setup.engine;
    const int channels = in.buffer.getNumChannels();
    const double fs = in.sampleRate;
    engine.prepare (fs, o.block, channels);
    const int latency = engine.latencyHint (setup.params.data());

    const int inLength = in.buffer.getNumSamples();
    // The output lags the input by latency samples. With --align that many more are rendered, fed
    // with zeros, and the same number is later cut from the start: 48000 samples and a latency of
    // 83 give 48083 rendered and 48000 kept.
    const int total = inLength + (o.align ? latency : 0);
    juce::AudioBuffer<float> out (channels, total);
    out.clear();
    for (int c = 0; c < channels; ++c)
        out.copyFrom (c, 0, in.buffer, c, 0, inLength);

    juce::AudioBuffer<float> side (2, o.block);
    bm::transport::Timeline song (transportStart (o), transportChanges (o, fs), fs);
    Progress progress (total, ! o.quiet && total > (juce::int64) (fs * 20.0));

    for (int pos = 0; pos < total; pos += o.block)
    {
        const int n = std::min (o.block, total - pos);

        // A host block, given to the engine in pieces that end where the transport
        // changes, as a plugin wrapper does with a change inside a block.
        for (int done = 0; done < n;)
        {
            // Has to come before the length is asked for: once the due changes are used up, the
            // next one lies ahead, so length is at least 1 and the loop ends. With blocks of 512
            // and a change at sample 700, the second block is split into 188 and 324 samples.
            song.applyChanges();
            const int length = (int) song.samplesToNextChange (n - done);
            const int at = pos + done;
            const auto& now = song.state();
            bm::HostInfo host;
            host.numerator = o.numerator;
            host.denominator = o.denominator;
            if (now.hasBpm)
            {
                host.bpm = now.bpm;
                host.hasBpm = true;
            }
            if (now.playing)
            {
                host.playing = true;
                host.hasPosition = true;
                host.ppq = now.beat;
            }

            if (key.buffer.getNumSamples() > 0)
            {
                side.clear();
                // A key shorter than the input is followed by silence: with 1000 key samples, at =
                // 768 and length = 256, 232 are copied and the other 24 stay zero. A mono key goes
                // to both sides.
                const int avail = juce::jlimit (0, length, key.buffer.getNumSamples() - at);
                for (int c = 0; c < 2; ++c)
                    if (avail > 0)
                        side.copyFrom (c, 0, key.buffer, std::min (c, key.buffer.getNumChannels() - 1), at, avail);
                engine.setSidechain (side.getReadPointer (0), side.getReadPointer (1));
            }
            else engine.setSidechain (nullptr, nullptr);

            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), channels, at, length);
            engine.process (view, setup.params.data(), host);
            song.advance (length);
            done += length;
        }
        progress.update (pos + n);
    }

    if (o.align)
    {
        juce::AudioBuffer<float> aligned (channels, inLength);
        for (int c = 0; c < channels; ++c)
            aligned.copyFrom (c, 0, out, c, latency, inLength);
        out = std::move (aligned);
    }

    writeAudio (out, fs, o.output, o.bits);

    if (o.report)
    {
        auto* obj = new juce::DynamicObject();
        juce::var keep (obj);
        engine.report (*obj);
        std::cout << juce::JSON::toString (keep, true) << std::endl;
    }
    if (o.info)
        std::cout << "latency " << latency << "\ntail " << juce::String (engine.tailSeconds (setup.params.data()), 9)
                  << std::endl;
    if (o.demo)
        std::cout << "Rendered the demo through Velmora Zarnet Lite at 120 BPM: "
                  << juce::File::getCurrentWorkingDirectory().getChildFile (o.output).getFullPathName() << std::endl;
    return 0;
}

}  // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    // Help that was asked for returns 0; an empty command line prints the same text but returns 2,
    // like a wrong one.
    if (args.contains ("--help") || args.contains ("-h") || args.isEmpty())
    {
        std::cout << render::usage();
        return args.isEmpty() ? 2 : 0;
    }

    // Handled before parseOptions, which would refuse --params as unknown.
    if (args.contains ("--params"))
    {
        std::cout << parameterList (args.contains ("--full")) << std::endl;
        return 0;
    }

    render::Options options;
    juce::String error;
    if (! render::parseOptions (args, options, error))
    {
        std::cerr << "zarnet-render: " << error << " (see zarnet-render --help)" << std::endl;
        return 2;
    }
    try
    {
        return run (options);
    }
    catch (const Failure& f)
    {
        std::cerr << "zarnet-render: " << f.message << std::endl;
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "zarnet-render: " << e.what() << std::endl;
        return 1;
    }
}
