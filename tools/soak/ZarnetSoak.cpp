// zarnet-soak: renders a long stretch of audio offline through the full
// engine while every one of its settings is automated at random and the
// transport jumps about, and checks that the output stays finite and bounded
// and that memory use stays flat.
//
//   zarnet-soak [--seconds N] [--seed S] [--rate HZ]

#include "zarnet/ZarnetEngine.h"
#include "zarnet/ZarnetParams.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <unistd.h>

namespace
{

// The second field of statm counts resident pages, scaled here by the page size: 300 pages of 4096
// bytes give 300 * 4 = 1200 kB. If the file cannot be opened, the result is 0.
long residentKilobytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

struct Options
{
    double seconds = 3600.0;
    unsigned seed = 1;
    double rate = 48000.0;
};

// Each option takes a value, so a lone word such as --help fails and main prints the usage. Text
// that stod or stoul cannot convert throws, which also ends in false.
bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        try
        {
            if (a == "--seconds") o.seconds = std::stod (v);
            else if (a == "--seed") o.seed = (unsigned) std::stoul (v);
            else if (a == "--rate") o.rate = std::stod (v);
            else return false;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
    // A NaN length or rate fails these comparisons and is refused too.
    return o.seconds > 0.0 && o.rate >= 8000.0 && o.rate <= 768000.0;
}

/** Input: stretches of noise, saw, sine, silence and loud bursts, all within +-1. */
class Source
{
public:
    // Keeps a reference, not a copy: main draws settings and transport events from the same
    // generator, so the whole run follows from one seed, and an added draw anywhere shifts
    // everything after it.
    explicit Source (std::mt19937& r) : rng (r) {}

    void fill (float* l, float* r, int n, double fs)
    {
        for (int i = 0; i < n; ++i)
        {
            // left counts down across calls, so a stretch can run over block ends and change in
            // mid-block. It starts at 0, which makes the very first sample choose a signal.
            if (left-- <= 0) next (fs);
            phase += hz / fs;
            // Subtracts the floor rather than 1, since one step can exceed a whole cycle: 15000 Hz
            // at a rate of 8000 moves the phase by 1.875.
            phase -= std::floor (phase);
            float v = 0.0f;
            switch (kind)
            {
                case 0: v = (float) (uni (rng) * level); break;
                case 1: v = (float) ((2.0 * phase - 1.0) * level); break;
                case 2: v = (float) (std::sin (2.0 * M_PI * phase) * level); break;
                case 3: v = 0.0f; break;
                default: v = (float) (uni (rng) > 0.0 ? level : -level); break;
            }
            l[i] = v;
            // The sine is a quarter cycle apart between the sides; the other kinds are the same on
            // both.
            r[i] = kind == 2 ? (float) (std::cos (2.0 * M_PI * phase) * level) : v;
        }
    }

private:
    void next (double fs)
    {
        kind = std::uniform_int_distribution<int> (0, 4) (rng);
        // Spread evenly in decibels, from -60 dB = 0.001 to 0 dB = 1. The frequency below is
        // spread evenly in its logarithm, so low octaves come up as often as high ones.
        level = std::pow (10.0, std::uniform_real_distribution<double> (-60.0, 0.0) (rng) / 20.0);
        hz = std::exp (std::uniform_real_distribution<double> (std::log (20.0), std::log (15000.0)) (rng));
        left = (int) (fs * std::uniform_real_distribution<double> (0.05, 2.0) (rng));
    }

    std::mt19937& rng;
    std::uniform_real_distribution<double> uni { -1.0, 1.0 };
    int kind = 0, left = 0;
    double level = 0.1, hz = 100.0, phase = 0.0;
};

}  // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        std::cerr << "usage: zarnet-soak [--seconds N] [--seed S] [--rate HZ]" << std::endl;
        return 2;
    }

    std::mt19937 rng (o.seed);
    const auto specs = fxp::list();
    std::vector<float> s;
    for (const auto& p : specs)
        s.push_back (p.def);

    const int maxBlock = 2048;
    zarnet::Engine engine;
    engine.prepare (o.rate, maxBlock, 2);
    engine.latencyHint (s.data());

    std::vector<float> left ((size_t) maxBlock), right ((size_t) maxBlock);
    Source source (rng);
    bm::HostInfo host;
    auto setRandom = [&] (size_t index)
    {
        const auto& p = specs[index];
        // The other kinds take whole numbers from 0 to max inclusive, so max has to be the last
        // valid index.
        if (p.kind == bm::ParamSpec::Range) s[index] = std::uniform_real_distribution<float> (p.min, p.max) (rng);
        else s[index] = (float) std::uniform_int_distribution<int> (0, (int) p.max) (rng);
    };

    // Input within +-1, "out" at most +24 dB, resonance lifting a tone by at
    // most 40 (a square's fundamental by 4/pi more): no output can pass 810.
    const double bound = 40.0 * 4.0 / M_PI * std::pow (10.0, 24.0 / 20.0);
    const auto total = (long long) (o.seconds * o.rate);
    long long done = 0, blocks = 0, nextReport = total / 10;
    double loudest = 0.0;
    long rssAfterWarmUp = -1;
    const bool terminal = isatty (2) != 0;

    while (done < total)
    {
        // About nine blocks in ten have 512 samples and the rest any size from 1 to maxBlock, the
        // limit given to prepare; the last block is cut to what is left.
        const int n =
            (int) std::min<long long> (total - done, std::uniform_int_distribution<int> (0, 9) (rng) == 0
                                                         ? std::uniform_int_distribution<int> (1, maxBlock) (rng)
                                                         : 512);
        // Automation: a few settings move most blocks, now and then all at once.
        const int moves = std::uniform_int_distribution<int> (0, 3) (rng);
        for (int m = 0; m < moves; ++m)
            setRandom ((size_t) std::uniform_int_distribution<int> (0, fxp::COUNT - 1) (rng));
        if (std::uniform_int_distribution<int> (0, 199) (rng) == 0)
            for (size_t i = 0; i < specs.size(); ++i)
                setRandom (i);

        // Transport: tempo changes, start/stop, locates and loops.
        const int t = std::uniform_int_distribution<int> (0, 99) (rng);
        // One draw decides for the whole block, so at most one of these events happens in it, each
        // with a chance of 1 in 100. A draw of 4 hides the position for that block alone.
        if (t == 0) host.playing = ! host.playing;
        if (t == 1) host.ppq = std::uniform_real_distribution<double> (0.0, 2000.0) (rng);
        if (t == 2)
        {
            host.hasBpm = true;
            host.bpm = std::uniform_real_distribution<double> (30.0, 300.0) (rng);
        }
        if (t == 3) host.hasBpm = false;
        host.hasPosition = t != 4;

        source.fill (left.data(), right.data(), n, o.rate);
        float* chans[2] = { left.data(), right.data() };
        juce::AudioBuffer<float> view (chans, 2, n);
        engine.setSidechain (right.data(), left.data());
        engine.process (view, s.data(), host);
        // 512 samples at 48000 Hz and 120 BPM move the song by about 0.0213 quarter notes. bpm
        // counts here even while hasBpm is false.
        if (host.playing) host.ppq += n / o.rate * host.bpm / 60.0;

        for (int i = 0; i < n; ++i)
        {
            const double a = std::max (std::abs ((double) left[(size_t) i]), std::abs ((double) right[(size_t) i]));
            if (! std::isfinite (a) || a > bound)
            {
                // The seed and the time in the message let the same run be repeated up to this
                // point.
                std::cerr << "zarnet-soak: output " << a << " at " << (done + i) / o.rate << " s (seed " << o.seed
                          << ") is not finite or beyond " << bound << std::endl;
                return 1;
            }
            loudest = std::max (loudest, a);
        }
        done += n;
        ++blocks;
        // The baseline is taken once, after 5 s of audio, so that start-up allocations do not
        // count as growth. A shorter run leaves it at -1 and its growth is reported as 0.
        if (rssAfterWarmUp < 0 && done >= (long long) (o.rate * 5.0)) rssAfterWarmUp = residentKilobytes();
        if (terminal && done >= nextReport)
        {
            std::fprintf (stderr, "\r%3d%% of %.0f s", (int) (done * 100 / total), o.seconds);
            nextReport += total / 10;
        }
    }
    if (terminal) std::fprintf (stderr, "\n");

    const long rssEnd = residentKilobytes();
    const long growth = rssAfterWarmUp < 0 ? 0 : rssEnd - rssAfterWarmUp;
    std::cout << "soak: " << o.seconds << " s at " << o.rate << " Hz, " << blocks << " blocks, loudest " << loudest
              << ", resident memory " << rssEnd << " kB (" << (growth >= 0 ? "+" : "") << growth << " kB after warm-up)"
              << std::endl;
    // Growth of up to 1024 kB is tolerated, and a shrinking process passes as well.
    if (growth > 1024)
    {
        std::cerr << "zarnet-soak: memory grew by " << growth << " kB" << std::endl;
        return 1;
    }
    return 0;
}
