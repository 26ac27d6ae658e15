// Real-time factor of the engine at 48 kHz stereo in 512-sample blocks, at
// every instruction-set level this processor has, with the 99th-percentile
// and largest time of one block (spikes matter more than averages on an audio
// thread), against a reference chain built from JUCE's own oversampler and
// state-variable filter. The reference runs first; every case reports its
// ratio to it, measured in the same run (absolute figures drift on a shared
// machine, ratios much less). The reference is compiled for the baseline
// instruction set, as a JUCE developer would ship it. The last line is the
// machine's floor for the spread of block times (see BM_MachineFloor).

#include "shell/Config.h"
#include "shell/Lite.h"
#include "zarnet/ZarnetEngine.h"
#include "zarnet/ZarnetParams.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

namespace
{
constexpr double FS = 48000.0;
constexpr int BLOCK = 512;
constexpr int BLOCKS_PER_ITERATION = 94;  // about one second of audio

double referenceRealtime = 0.0;  // x real time of the reference chain, this run
double shortestMeanBlock = 0.0;  // seconds: the shortest mean block of any case, this run

// The audio thread's own CPU time: other work on the machine does not count.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

juce::AudioBuffer<float> noiseBlock()
{
    juce::AudioBuffer<float> b (2, BLOCK);
    juce::Random r (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < BLOCK; ++i)
            b.setSample (c, i, (r.nextFloat() * 2.0f - 1.0f) * 0.25f);  // -12 dBFS peak noise
    return b;
}

/** Runs `processOne(blockIndex, buffer)` for the benchmark and reports the figures. */
double measure (benchmark::State& state, const std::function<void (int, juce::AudioBuffer<float>&)>& processOne)
{
    const auto source = noiseBlock();
    juce::AudioBuffer<float> work (2, BLOCK);
    std::vector<double> blockSeconds;
    blockSeconds.reserve (100000);
    int index = 0;
    for (int k = 0; k < 200; ++k, ++index)  // warm-up
    {
        work.makeCopyOf (source, true);
        processOne (index, work);
    }
    double busy = 0.0;
    long blocks = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < BLOCKS_PER_ITERATION; ++k, ++index)
        {
            work.makeCopyOf (source, true);
            const double t0 = threadSeconds();
            processOne (index, work);
            const double s = threadSeconds() - t0;
            busy += s;
            blockSeconds.push_back (s);
            ++blocks;
        }
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    std::sort (blockSeconds.begin(), blockSeconds.end());
    const double audio = (double) blocks * BLOCK / FS;
    const double mean = busy / (double) blocks;
    const double p99 = blockSeconds[(size_t) (0.99 * (double) (blockSeconds.size() - 1))];
    state.counters["x_realtime"] = audio / busy;
    if (referenceRealtime > 0.0) state.counters["x_reference"] = audio / busy / referenceRealtime;
    state.counters["mean_block_us"] = mean * 1e6;
    state.counters["p99_block_us"] = p99 * 1e6;
    state.counters["p99_over_mean"] = p99 / mean;
    state.counters["max_block_us"] = blockSeconds.back() * 1e6;
    if (shortestMeanBlock == 0.0 || mean < shortestMeanBlock) shortestMeanBlock = mean;
    return audio / busy;
}

std::vector<float> fullSettings()
{
    std::vector<float> s;
    for (const auto& p : fxp::list())
        s.push_back (p.def);
    return s;
}

bm::HostInfo playing120()
{
    bm::HostInfo h;
    h.bpm = 120.0;
    h.hasBpm = true;
    h.playing = true;
    h.hasPosition = true;
    return h;
}

using zarnet::simd::Level;

void BM_LiteDefaults (benchmark::State& state, Level level)
{
    auto config = bm::describePlugin();
    auto engine = config.makeEngine();
    if (auto* lite = dynamic_cast<bm::LiteEngine*> (engine.get()))
        if (auto* full = dynamic_cast<zarnet::Engine*> (&lite->fullEngine())) full->setLevel (level);
    std::vector<float> params;
    for (const auto& p : config.params)
        params.push_back (p.def);
    engine->prepare (FS, BLOCK, 2);
    engine->latencyHint (params.data());
    auto host = playing120();
    measure (state,
             [&] (int, juce::AudioBuffer<float>& b)
             {
                 engine->setSidechain (nullptr, nullptr);
                 engine->process (b, params.data(), host);
                 host.ppq += BLOCK / FS * 2.0;
             });
}

void runFull (benchmark::State& state, Level level, std::vector<float> s,
              std::function<void (int, std::vector<float>&)> automate)
{
    zarnet::Engine engine;
    engine.setLevel (level);
    engine.prepare (FS, BLOCK, 2);
    engine.latencyHint (s.data());
    measure (state,
             [&] (int index, juce::AudioBuffer<float>& b)
             {
                 if (automate) automate (index, s);
                 engine.process (b, s.data(), {});
             });
}

void BM_Ladder24Drive60 (benchmark::State& state, Level level)
{
    auto s = fullSettings();
    s[fxp::CIRCUIT] = 1.0f;
    s[fxp::DRIVE] = 60.0f;
    runFull (state, level, s, {});
}

void BM_BiteDrive60 (benchmark::State& state, Level level)
{
    auto s = fullSettings();
    s[fxp::CIRCUIT] = 2.0f;
    s[fxp::DRIVE] = 60.0f;
    runFull (state, level, s, {});
}

void BM_CleanLadderSwitchEvery20ms (benchmark::State& state, Level level)
{
    // 20 ms is about two blocks: both circuits run nearly all the time.
    auto s = fullSettings();
    runFull (state, level, s,
             [] (int index, std::vector<float>& v)
             {
                 v[fxp::CIRCUIT] = (index / 2) % 2 == 0 ? 0.0f : 1.0f;
             });
}

void BM_JuceOversampling8xTwoSvf (benchmark::State& state)
{
    juce::dsp::Oversampling<float> os (2, 3, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
    os.initProcessing (BLOCK);
    juce::dsp::StateVariableTPTFilter<float> a, b;
    const juce::dsp::ProcessSpec spec { FS * 8.0, (juce::uint32) BLOCK * 8, 2 };
    for (auto* f : { &a, &b })
    {
        f->prepare (spec);
        f->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        f->setResonance (1.0f);
    }
    double lfo = 0.0;
    referenceRealtime = 0.0;
    referenceRealtime = measure (state,
                                 [&] (int, juce::AudioBuffer<float>& buf)
                                 {
                                     juce::dsp::AudioBlock<float> block (buf);
                                     auto up = os.processSamplesUp (block);
                                     const int n = (int) up.getNumSamples();
                                     for (int i = 0; i < n; ++i)
                                     {
                                         lfo += 0.25 / (FS * 8.0);
                                         const float cutoff =
                                             (float) (900.0 * std::exp2 (2.0 * std::sin (2.0 * M_PI * lfo)));
                                         a.setCutoffFrequency (cutoff);
                                         b.setCutoffFrequency (cutoff);
                                         for (int c = 0; c < 2; ++c)
                                         {
                                             float* d = up.getChannelPointer ((size_t) c);
                                             d[i] = b.processSample (c, a.processSample (c, d[i]));
                                         }
                                     }
                                     os.processSamplesDown (block);
                                 });
}
// The machine's own floor for the spread of block times: a loop of plain
// arithmetic that takes as long as the shortest case's mean block, timed the
// same way. On a virtual machine the host's timer and its other guests cost
// the same few tens of microseconds whatever runs, so a short block's p99
// over its mean cannot be lower than this loop's.
void BM_MachineFloor (benchmark::State& state)
{
    auto spin = [] (long count)
    {
        double a = 1.0;
        for (long i = 0; i < count; ++i)
        {
            a = a * 1.0000001 + 1e-9;
            benchmark::DoNotOptimize (a);
        }
    };
    const double target = shortestMeanBlock > 0.0 ? shortestMeanBlock : 40e-6;
    long count = 1000;
    for (;;)
    {
        const double t0 = threadSeconds();
        spin (count);
        const double took = threadSeconds() - t0;
        if (took >= 0.2 * target || count > (1L << 30))
        {
            count = (long) ((double) count * target / std::max (took, 1e-9));
            break;
        }
        count *= 4;
    }
    const double saved = referenceRealtime;
    referenceRealtime = 0.0;  // no ratio to the reference: this is not audio
    measure (state,
             [&] (int, juce::AudioBuffer<float>&)
             {
                 spin (count);
             });
    referenceRealtime = saved;
    state.counters.erase ("x_realtime");
}
}  // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv)) return 1;
    auto unit = [] (benchmark::internal::Benchmark* b)
    {
        b->Unit (benchmark::kMillisecond)->MinTime (2.0);
    };
    unit (benchmark::RegisterBenchmark ("(e) juce::dsp reference, baseline", BM_JuceOversampling8xTwoSvf));
    using Case = void (*) (benchmark::State&, Level);
    const std::pair<const char*, Case> cases[] = {
        { "(a) Lite defaults", BM_LiteDefaults },
        { "(b) Ladder 24 dB, drive 60 %", BM_Ladder24Drive60 },
        { "(c) Bite, drive 60 %", BM_BiteDrive60 },
        { "(d) Clean/Ladder every 20 ms", BM_CleanLadderSwitchEvery20ms },
    };
    for (int l = zarnet::simd::LEVELS - 1; l >= 0; --l)
    {
        const auto level = (Level) l;
        if (! zarnet::simd::available (level)) continue;
        for (const auto& [name, run] : cases)
            unit (benchmark::RegisterBenchmark ((std::string (name) + ", " + zarnet::simd::levelName (level)).c_str(),
                                                [run = run, level] (benchmark::State& st)
                                                {
                                                    run (st, level);
                                                }));
    }
    unit (benchmark::RegisterBenchmark ("(f) machine floor: arithmetic as long as the shortest mean block",
                                        BM_MachineFloor));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
