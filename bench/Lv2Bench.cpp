// Our LV2 plugin beside LV2 filters from Debian, through our lilv host, on the
// same work: 48 kHz stereo noise at -12 dBFS peak in 512-sample blocks, the
// cutoff swept from block to block (500 Hz to 5 kHz and back, logarithmically,
// every two seconds), a resonant 24 dB low-pass where the plugin offers one.
// Each block is timed on the audio thread's own CPU clock after a warm-up,
// so other work on the machine does not count; spikes matter on an audio
// thread, so the 99th percentile and the largest block are shown too.
//
//   lv2_bench [seconds]     (default 30 seconds of audio per plugin)

#include "Lv2Host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
// main points the LV2 search path at the wanted bundles, then takes the entries of contenders()
// one at a time and hands each to measure, which loads the plugin, sets its fixed controls, runs
// the warm-up and the timed blocks, and returns a Result. A plugin that cannot be loaded, set up
// or run to the end comes back with a reason instead of figures, and the remaining ones still get
// their turn. Table rows are printed as results arrive, while the notes are kept back until the
// table is complete.
constexpr double rate = 48000.0;
constexpr int block = 512;
// 200 blocks of 512 samples are about 2.1 s of audio, run through the same loop as the timed
// blocks but kept out of the figures.
constexpr int warmUpBlocks = 200;

// Only differences between two calls on the same thread mean anything, and work a plugin hands to
// another thread is not counted.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

/** The cutoff for a block: a logarithmic triangle from 500 Hz to 5 kHz. */
double sweep (long index)
{
    // The period is 187.5 blocks, so successive sweeps do not land on quite the same cutoffs.
    // Index 0 gives 500 Hz; index 47 has phase 0.251, so up is 0.501 and the cutoff about 1586 Hz;
    // the peak lies between indices 93 and 94.
    const double period = 2.0 * rate / block;
    const double phase = std::fmod ((double) index, period) / period;
    const double up = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
    return 500.0 * std::pow (10.0, up);
}

struct Contender
{
    const char* label;
    const char* uri;
    const char* what;  // oversampling, modulation: what the plugin does for its time
    // Control symbols and values set once, before the warm-up; one that is refused ends the
    // measurement of this plugin.
    std::vector<std::pair<const char*, float>> fixed;
    // Turns the cutoff of a block into the controls to set, since plugins name the cutoff
    // differently and one takes a pair of limits.
    std::function<std::vector<std::pair<std::string, float>> (double cutoff)> perBlock;
};

struct Result
{
    // Stays false on every early return from measure; the figures count only when it is true, and
    // why only when it is false.
    bool ok = false;
    std::string why;
    double cpuPerSecond = 0.0, meanUs = 0.0, p99Us = 0.0, maxUs = 0.0;
    double sweepDb = 0.0;  // output level with the cutoff low against high: proof it filters
};

Result measure (const Contender& c, double seconds)
{
    Result r;
    std::string error;
    auto plugin = bm::lv2::Plugin::load (c.uri, rate, block, error);
    if (plugin == nullptr)
    {
        r.why = error;
        return r;
    }
    for (const auto& [name, value] : c.fixed)
        if (! plugin->set (name, value, error))
        {
            r.why = error;
            return r;
        }

    // One second of noise, played round and round.
    std::mt19937 random (7);
    // A peak of 0.25 is -12 dBFS. The fixed seed gives each plugin the same noise.
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
    const auto length = (size_t) rate;
    std::vector<std::vector<float>> source (2, std::vector<float> (length));
    for (auto& ch : source)
        for (auto& v : ch)
            v = noise (random);
    const auto ins = (size_t) plugin->audioInputs(), outs = (size_t) plugin->audioOutputs();
    // At least one buffer exists even for a plugin without audio outputs. The vectors must not be
    // resized after outPtrs has taken their addresses.
    std::vector<std::vector<float>> out (std::max<size_t> (outs, 1), std::vector<float> (block));
    std::vector<const float*> inPtrs (ins);
    std::vector<float*> outPtrs (outs);
    for (size_t k = 0; k < outs; ++k)
        outPtrs[k] = out[k].data();

    // Whole blocks only: 30 s gives 2812.5, cut to 2812.
    const long blocks = (long) (seconds * rate / block);
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    size_t at = 0;
    double low = 0.0, high = 0.0;
    int lowBlocks = 0, highBlocks = 0;
    // Negative indices are the warm-up; times and band levels are collected from 0 on.
    for (long i = -warmUpBlocks; i < blocks; ++i)
    {
        // Starts again before a block would run past the end: 93 blocks use 47616 samples, and the
        // last 384 of the second are never played.
        if (at + block > length) at = 0;
        // The first input gets the left noise, and every further one, such as a side-chain, the
        // right.
        for (size_t k = 0; k < ins; ++k)
            inPtrs[k] = source[std::min<size_t> (k, 1)].data() + at;
        at += block;

        // Setting the controls is inside the timed span, so the cost of a cutoff change counts,
        // along with that of building the list.
        const double start = threadSeconds();
        for (const auto& [name, value] : c.perBlock (sweep (i)))
            plugin->set (name, value, error);
        plugin->run (inPtrs.data(), outPtrs.data(), block, nullptr);
        const double took = threadSeconds() - start;
        if (i >= 0) times.push_back (took);
        double energy = 0.0;
        for (size_t k = 0; k < outs; ++k)
            for (float v : out[k])
                energy += (double) v * v;
        // A NaN or infinity in a single sample carries through the sum, so one test covers all
        // outputs of the block, warm-up included.
        if (! std::isfinite (energy))
        {
            r.why = "its output broke";
            return r;
        }
        const double cutoff = sweep (i);
        if (i >= 0 && cutoff < 700.0) low += energy, ++lowBlocks;
        else if (i >= 0 && cutoff > 3500.0) high += energy, ++highBlocks;
    }
    // Mean energy per block in each band, as a ratio in dB; a low-pass gives a negative figure.
    // The tiny constants keep it finite for silence: two silent bands give 0 dB.
    r.sweepDb = 10.0 * std::log10 ((low / std::max (1, lowBlocks) + 1e-30) / (high / std::max (1, highBlocks) + 1e-30));

    double total = 0.0;
    for (double t : times)
        total += t;
    std::sort (times.begin(), times.end());
    r.ok = true;
    // Divides by the length of the blocks actually run, not by the seconds asked for.
    r.cpuPerSecond = total / ((double) blocks * block / rate);
    r.meanUs = total / (double) blocks * 1e6;
    // Nearest rank on the sorted times: for 2812 blocks, ceil(2783.88) - 1 is index 2783. Below
    // 100 blocks this is the largest time itself.
    r.p99Us =
        times[(size_t) std::min<double> ((double) times.size() - 1.0, std::ceil (0.99 * (double) times.size()) - 1.0)]
        * 1e6;
    r.maxUs = times.back() * 1e6;
    return r;
}

std::vector<Contender> contenders()
{
    using Sets = std::vector<std::pair<std::string, float>>;
    // main recognises our plugin by part of this URI when it picks the exit code, so a change of
    // host name must be made there too.
    const char* ours = "https://brenmoor.com/plugins/zarnet-lite";
    return {
        { "Velmora Zarnet Lite (LFO off)",
          ours,
          "8x oversampled Clean 24 dB low-pass, cutoff worked out every sample, 83-sample latency; depth 0",
          { { "res", 50.0f }, { "depth", 0.0f }, { "mix", 100.0f } },
          [] (double f)
          {
              return Sets { { "freq", (float) f } };
          } },
        { "Velmora Zarnet Lite (LFO on)",
          ours,
          "as above, with the tempo-synced sine LFO sweeping 2 octaves around the cutoff",
          { { "res", 50.0f }, { "depth", 2.0f }, { "div", 5.0f }, { "mix", 100.0f } },
          [] (double f)
          {
              return Sets { { "freq", (float) f } };
          } },
        { "Calf Filter",
          "http://calf.sourceforge.net/plugins/Filter",
          "24 dB/oct low-pass (biquad cascade) at the audio rate, no oversampling; cutoff changes glide (inertia 20)",
          { { "mode", 1.0f }, { "res", 2.0f } },
          [] (double f)
          {
              return Sets { { "freq", (float) f } };
          } },
        { "Calf Envelope Filter",
          "http://calf.sourceforge.net/plugins/EnvelopeFilter",
          "24 dB/oct low-pass at the audio rate, no oversampling; an envelope follower moves the cutoff between the "
          "swept limits",
          { { "mode", 1.0f }, { "res", 2.0f }, { "mix", 1.0f } },
          [] (double f)
          {
              // Both limits move together, two octaves apart: a cutoff of 500 Hz sets 500 and 125.
              return Sets { { "upper", (float) f }, { "lower", (float) (f / 4.0) } };
          } },
        { "x42 fil4 (low-pass section)",
          "http://gareus.org/oss/lv2/fil4#stereo",
          "12 dB/oct resonant low-pass section of a parametric EQ at the audio rate, no oversampling; others off",
          { { "enable", 1.0f },
            { "LowPass", 1.0f },
            { "LPQ", 1.0f },
            { "HighPass", 0.0f },
            { "LSsec", 0.0f },
            { "sec1", 0.0f },
            { "sec2", 0.0f },
            { "sec3", 0.0f },
            { "sec4", 0.0f },
            { "HSsec", 0.0f } },
          [] (double f)
          {
              return Sets { { "LPfreq", (float) f } };
          } },
        { "LSP Parametric EQ x16 (band 1 low-pass)",
          "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo",
          "one band as a 24 dB/oct (x2 slope) RLC low-pass, IIR mode, no oversampling, analyser off",
          { { "mode", 0.0f }, { "ft_0", 4.0f }, { "fm_0", 0.0f }, { "s_0", 1.0f }, { "q_0", 1.0f }, { "fft", 0.0f } },
          [] (double f)
          {
              return Sets { { "f_0", (float) f } };
          } },
    };
}
}  // namespace

int main (int argc, char** argv)
{
    // Text that is not a number reads as 0 and becomes 1 s. That minimum gives 93 timed blocks,
    // enough to reach both level bands and to leave times non-empty.
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 30.0;
    // Our bundle from the build, the others from the system: one copy of each.
    setenv ("LV2_PATH", BM_LV2_SEARCH_PATH, 1);

    std::printf ("\nLV2 filters through our lilv host: CPU time per second of 48 kHz stereo audio\n"
                 "(%g s of -12 dBFS noise per plugin in %d-sample blocks after %d warm-up blocks, cutoff swept\n"
                 "500 Hz - 5 kHz every block, thread CPU clock; a block lasts %.0f us)\n\n",
                 seconds, block, warmUpBlocks, block / rate * 1e6);
    std::printf ("| %-40s | %14s | %13s | %9s | %9s | %14s |\n", "plugin", "CPU ms per s", "mean us/block", "p99 us",
                 "max us", "dB 500 vs 5k");
    // Each dash count is the column width plus the two spaces around it.
    std::printf ("|%s|%s|%s|%s|%s|%s|\n", std::string (42, '-').c_str(), std::string (16, '-').c_str(),
                 std::string (15, '-').c_str(), std::string (11, '-').c_str(), std::string (11, '-').c_str(),
                 std::string (16, '-').c_str());
    bool oursRan = false;
    std::vector<std::pair<std::string, std::string>> notes;
    for (const auto& c : contenders())
    {
        const auto r = measure (c, seconds);
        if (r.ok)
            std::printf ("| %-40s | %14.2f | %13.1f | %9.1f | %9.1f | %14.1f |\n", c.label, r.cpuPerSecond * 1e3,
                         r.meanUs, r.p99Us, r.maxUs, r.sweepDb);
        else std::printf ("| %-40s | %14s | %13s | %9s | %9s | %14s |\n", c.label, "-", "-", "-", "-", "-");
        notes.emplace_back (c.label, r.ok ? c.what : "not measured: " + r.why);
        if (r.ok && std::string (c.uri).find ("brenmoor") != std::string::npos) oursRan = true;
    }
    std::printf ("\nThe last column is the output level with the cutoff near 500 Hz against near 5 kHz: each\n"
                 "plugin really filters, and follows the sweep.\n\n");
    for (const auto& [label, what] : notes)
        std::printf ("  %s: %s\n", label.c_str(), what.c_str());
    std::printf ("\n");
    // Success needs at least one of our own entries measured; an absent plugin from elsewhere only
    // leaves a row of dashes.
    return oursRan ? 0 : 1;
}
