// The checks strict plugin validators run, over our loaded VST3 and LV2
// bundles in a host on JUCE's own plugin hosting: noise at every rate and
// block size (one sample, odd sizes, none, more than announced), silence after
// sound within the tail, automation every 32 samples, state that reads back
// byte for byte and restores the same sound in a fresh instance, every bus
// layout offered or refused, preparing again at a new rate mid-stream, and the
// message thread racing the audio thread, with and without the editor open.
// Where the audio thread runs alongside the message thread, the real-time
// watch also checks that processBlock never allocates or waits.

#include "HostRig.h"
#include "support/BufferChecks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <random>
#include <thread>

using namespace hostrig;
using testsupport::badSamples;
using testsupport::fillNoise;

namespace
{
constexpr int latency = 83;

/** One block as a JUCE host's audio callback plays it: under the processor's
    callback lock (which the LV2 hosting's state restore takes too). */
void play (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    const juce::ScopedLock sl (p.getCallbackLock());
    const InsideProcessBlock inside;
    p.processBlock (b, midi);
}

bool isBypass (juce::AudioPluginInstance& p, juce::AudioProcessorParameter* q)
{
    return q == p.getBypassParameter() || q->getName (100) == "Bypass";
}

/** Moves each parameter with probability `chance` to a random position, as
    automation lanes would; the bypass switches only rarely. */
void automate (juce::AudioPluginInstance& p, std::mt19937& rng, float chance)
{
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    for (auto* q : p.getParameters())
    {
        const bool bypass = isBypass (p, q);
        if (u (rng) < (bypass ? 0.01f : chance))
            q->setValueNotifyingHost (bypass ? (q->getValue() < 0.5f ? 1.0f : 0.0f) : u (rng));
    }
}

std::vector<float> positions (juce::AudioPluginInstance& p)
{
    std::vector<float> v;
    for (auto* q : p.getParameters())
        v.push_back (q->getValue());
    return v;
}

void setPositions (juce::AudioPluginInstance& p, const std::vector<float>& v)
{
    const auto& list = p.getParameters();
    ASSERT_EQ ((size_t) list.size(), v.size());
    for (int i = 0; i < list.size(); ++i)
        list[i]->setValueNotifyingHost (v[(size_t) i]);
}

/** An instance prepared at 48 kHz in blocks of 256 that has played one
    silent block, as a host has it once its transport has run. */
Hosted loadPlaying (const Format& format)
{
    auto h = load (format, 48000.0, 256);
    if (h.plugin == nullptr) return h;
    h.plugin->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> warm (2, 256);
    warm.clear();
    play (*h.plugin, warm);
    return h;
}

/** A fresh instance prepared at this rate and block size, holding the
    positions `like` holds, set through the host as a session restores them. */
Hosted loadHolding (const Format& format, juce::AudioPluginInstance& like, double rate, int block)
{
    auto fresh = load (format, rate, block);
    if (fresh.plugin == nullptr) return fresh;
    changeThroughHost (*fresh.plugin, rate, block,
                       [&]
                       {
                           setPositions (*fresh.plugin, positions (like));
                       });
    fresh.plugin->prepareToPlay (rate, block);
    return fresh;
}

void setPosition (juce::AudioPluginInstance& p, const char* name, float position)
{
    auto* q = parameterNamed (p, name);
    ASSERT_NE (q, nullptr) << name;
    q->setValueNotifyingHost (position);
}

/** Runs `blocks` noise blocks of `size` through the plugin; returns every
    output sample, channel after channel per block. */
std::vector<float> render (juce::AudioPluginInstance& p, int channels, int size, int blocks, int seed)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (channels, size);
    std::vector<float> out;
    for (int k = 0; k < blocks; ++k)
    {
        fillNoise (b, r);
        play (p, b);
        for (int c = 0; c < channels; ++c)
            out.insert (out.end(), b.getReadPointer (c), b.getReadPointer (c) + size);
    }
    return out;
}

/** The tail the VST3 plugin reports for these positions, at this rate (the
    LV2 format has no way to report one; both formats run the same code). */
double reportedTail (const std::vector<std::pair<const char*, float>>& settings, double rate)
{
    auto h = load (Format { "VST3" }, rate, 512);
    if (h.plugin == nullptr) return -1.0;
    for (const auto& [name, position] : settings)
        setPosition (*h.plugin, name, position);
    h.plugin->prepareToPlay (rate, 512);
    juce::AudioBuffer<float> b (2, 512);
    b.clear();
    play (*h.plugin, b);
    const double tail = h.plugin->getTailLengthSeconds();
    h.plugin->releaseResources();
    return tail;
}

class HostedBattery : public ::testing::TestWithParam<const char*>
{
protected:
    Format format { GetParam() };
    bool vst3() const { return format.name == "VST3"; }
};

//==============================================================================
TEST_P (HostedBattery, EveryRateAndBlockSizeGivesCleanOutput)
{
    const std::vector<double> rates { 22050, 44100, 48000, 96000, 192000, 384000 };
    const std::vector<int> sizes { 1, 7, 64, 333, 512, 4096, 8192 };
    juce::Random r (11);
    long blocks = 0;
    forEachRateAndBlock (format, rates, sizes,
                         [&] (juce::AudioPluginInstance& p, double rate, int size)
                         {
                             setPosition (p, "Resonance", 1.0f);
                             p.prepareToPlay (rate, size);

                             // Full blocks, then shorter ones (odd, one sample, none) as hosts
                             // send at the end of a loop or around a tempo change.
                             const int count = std::max (3, 4096 / size);
                             for (int n : { size, size / 2 + 1, 1, 0 })
                                 for (int k = 0; k < (n == size ? count : 2); ++k)
                                 {
                                     juce::AudioBuffer<float> b (2, n);
                                     fillNoise (b, r);
                                     play (p, b);
                                     ASSERT_EQ (badSamples (b), 0) << "block of " << n;
                                     ++blocks;
                                 }
                             p.releaseResources();
                         });
    std::cout << format.name << ": " << blocks << " blocks at " << rates.size() << " rates and " << sizes.size()
              << " prepared sizes\n";
}

// A host that sends more samples than it announced gets them all processed:
// the same sound as in announced blocks, none of it cut or left as silence.
// Both formats forbid such blocks, but hosts send them; the framework's
// wrappers as we patch them (third_party/juce) process them in pieces of the
// announced length (unpatched, the VST3 wrapper copied the block into scratch
// space of the announced size, past its end).
TEST_P (HostedBattery, BlockLargerThanPreparedIsProcessedWhole)
{
    for (int large : { 1000, 8192 })
    {
        SCOPED_TRACE ("block of " + juce::String (large) + " after announcing 64");
        auto a = load (format, 48000.0, 64);
        auto b = load (format, 48000.0, 64);
        ASSERT_NE (a.plugin, nullptr);
        ASSERT_NE (b.plugin, nullptr);
        a.plugin->prepareToPlay (48000.0, 64);
        b.plugin->prepareToPlay (48000.0, 64);

        juce::Random r (3);
        juce::AudioBuffer<float> whole (2, large);
        fillNoise (whole, r);
        juce::AudioBuffer<float> pieces (whole);
        play (*a.plugin, whole);
        for (int at = 0; at < large; at += 64)
        {
            juce::AudioBuffer<float> view (pieces.getArrayOfWritePointers(), 2, at, std::min (64, large - at));
            play (*b.plugin, view);
        }
        EXPECT_EQ (badSamples (whole), 0);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < large; ++i)
                worst = std::max (worst, std::abs (whole.getSample (c, i) - pieces.getSample (c, i)));
        EXPECT_LE (worst, 1e-6f);
        EXPECT_GT (whole.getRMSLevel (0, large - 64, 64), 0.01f) << "the end of the block came out silent";
    }
}

TEST_P (HostedBattery, SilenceAfterSoundEndsWithinTheTail)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    };
    const Case cases[] = {
        { "defaults", {} },
        { "full resonance at 20 Hz", { { "Resonance", 1.0f }, { "Frequency", 0.0f } } },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double tail = reportedTail (c.settings, rate);
        ASSERT_GT (tail, latency / rate);

        auto h = load (format, rate, 512);
        ASSERT_NE (h.plugin, nullptr);
        for (const auto& [name, position] : c.settings)
            setPosition (*h.plugin, name, position);
        h.plugin->prepareToPlay (rate, 512);
        juce::Random r (5);
        juce::AudioBuffer<float> b (2, 512);
        float loud = 0.0f;
        for (int k = 0; k < 94; ++k)  // a second of full-scale noise
        {
            fillNoise (b, r, 1.0f);
            play (*h.plugin, b);
            loud = std::max (loud, b.getMagnitude (0, 512));
        }
        ASSERT_GT (loud, 0.05f) << "no sound came out to fall silent";

        float after = 0.0f;
        const auto tailSamples = (juce::int64) std::ceil (tail * rate);
        for (juce::int64 k = 0, at = 0; k < 20 * 94; ++k, at += 512)  // twenty seconds of silence
        {
            b.clear();
            play (*h.plugin, b);
            ASSERT_EQ (badSamples (b), 0);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (at + i >= tailSamples) after = std::max (after, std::abs (b.getSample (ch, i)));
        }
        EXPECT_LT (after, 1.3e-4f) << "tail " << tail << " s";
        h.plugin->releaseResources();
    }
}

TEST_P (HostedBattery, AutomationEveryThirtyTwoSamples)
{
    const double rate = 48000.0;
    auto h = load (format, rate, 32);
    ASSERT_NE (h.plugin, nullptr);
    auto& p = *h.plugin;
    p.prepareToPlay (rate, 32);
    Transport transport (128.0);
    p.setPlayHead (&transport);
    std::mt19937 rng (17);
    juce::Random r (2);
    juce::AudioBuffer<float> b (2, 32);
    float loudest = 0.0f;
    const int blocks = (int) rate * 4 / 32;
    for (int k = 0; k < blocks; ++k)
    {
        automate (p, rng, 0.5f);
        fillNoise (b, r);
        play (p, b);
        transport.advance (32, rate);
        ASSERT_EQ (badSamples (b), 0) << "block " << k;
        loudest = std::max (loudest, b.getMagnitude (0, 32));
    }
    EXPECT_LT (loudest, 64.0f);
    p.setPlayHead (nullptr);

    // The last value of every lane reached the plugin: it holds what a fresh
    // instance given the same positions holds.
    auto fresh = loadHolding (format, p, rate, 32);
    ASSERT_NE (fresh.plugin, nullptr);
    b.clear();
    play (*fresh.plugin, b);
    EXPECT_EQ (heldValues (p), heldValues (*fresh.plugin));
    std::cout << format.name << ": " << blocks << " blocks of 32 with automation\n";
}

TEST_P (HostedBattery, StateReadsBackByteForByteAndRestoresTheSameSound)
{
    const double rate = 44100.0;
    std::mt19937 rng (23);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        // Round 0 saves the defaults; the others, positions drawn at random.
        auto a = load (format, rate, 256);
        ASSERT_NE (a.plugin, nullptr);
        if (round > 0)
            changeThroughHost (*a.plugin, rate, 256,
                               [&]
                               {
                                   for (auto* q : a.plugin->getParameters())
                                       if (! isBypass (*a.plugin, q)) q->setValueNotifyingHost (u (rng));
                               });
        a.plugin->prepareToPlay (rate, 256);
        render (*a.plugin, 2, 256, 2, 1);
        juce::MemoryBlock given;
        a.plugin->getStateInformation (given);

        auto b = load (format, rate, 256);
        ASSERT_NE (b.plugin, nullptr);
        b.plugin->setStateInformation (given.getData(), (int) given.getSize());
        runFor (50);
        juce::MemoryBlock readBack;
        b.plugin->getStateInformation (readBack);
        EXPECT_EQ (readBack, given) << "given:\n" << given.toString() << "\nread back:\n" << readBack.toString();
        EXPECT_EQ (heldValues (*b.plugin), heldValues (*a.plugin));

        // A fresh instance restored from what was read back sounds exactly
        // like the one it was read from.
        auto c = load (format, rate, 256);
        ASSERT_NE (c.plugin, nullptr);
        c.plugin->setStateInformation (readBack.getData(), (int) readBack.getSize());
        b.plugin->prepareToPlay (rate, 256);
        c.plugin->prepareToPlay (rate, 256);
        const auto fromB = render (*b.plugin, 2, 256, 150, 9);
        const auto fromC = render (*c.plugin, 2, 256, 150, 9);
        ASSERT_EQ (fromB.size(), fromC.size());
        EXPECT_TRUE (std::equal (fromB.begin(), fromB.end(), fromC.begin())) << "restored instances sound different";
        EXPECT_TRUE (std::any_of (fromB.begin(), fromB.end(),
                                  [] (float v)
                                  {
                                      return std::abs (v) > 1e-3f;
                                  }));
    }
}

TEST_P (HostedBattery, BusLayoutsSupportedAndRefused)
{
    using Set = juce::AudioChannelSet;
    const Set sets[] = { Set::disabled(),     Set::mono(),          Set::stereo(),       Set::createLCR(),
                         Set::quadraphonic(), Set::create5point1(), Set::create7point1() };
    auto layout = [] (const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    // Mono or stereo in and out, never fewer outputs than inputs. A VST3 host
    // may also switch a bus off, which keeps its last layout (stereo); an
    // LV2 plugin's ports are fixed at two in, two out.
    auto offered = [&] (const Set& in, const Set& out)
    {
        if (! vst3()) return in == Set::stereo() && out == Set::stereo();
        const auto& i = in.isDisabled() ? Set::stereo() : in;
        const auto& o = out.isDisabled() ? Set::stereo() : out;
        return (i == Set::mono() || i == Set::stereo()) && (o == Set::mono() || o == Set::stereo())
            && i.size() <= o.size();
    };

    int tried = 0, supported = 0;
    for (const auto& in : sets)
        for (const auto& out : sets)
        {
            SCOPED_TRACE ((in.getDescription() + " -> " + out.getDescription()).toStdString());
            auto h = load (format, 48000.0, 128);
            ASSERT_NE (h.plugin, nullptr);
            auto& p = *h.plugin;
            const bool want = offered (in, out);
            ++tried;
            EXPECT_EQ (p.checkBusesLayoutSupported (layout (in, out)), want);
            EXPECT_EQ (p.setBusesLayout (layout (in, out)), want);
            if (want)
            {
                ++supported;
                EXPECT_EQ (p.getTotalNumInputChannels(), in.size());
                EXPECT_EQ (p.getTotalNumOutputChannels(), out.size());
            }
            else
            {
                // A refused layout leaves the plugin as it was.
                EXPECT_EQ (p.getTotalNumInputChannels(), 2);
                EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
            }

            // Whatever it ended up with, it plays cleanly, and makes a sound
            // when it has both input and output.
            const int ins = p.getTotalNumInputChannels(), outs = p.getTotalNumOutputChannels();
            p.prepareToPlay (48000.0, 128);
            const auto sound = render (p, std::max (ins, outs), 128, 40, 4);
            EXPECT_TRUE (std::all_of (sound.begin(), sound.end(),
                                      [] (float v)
                                      {
                                          return std::isfinite (v);
                                      }));
            if (ins > 0 && outs > 0)
                EXPECT_TRUE (std::any_of (sound.begin(), sound.end(),
                                          [] (float v)
                                          {
                                              return std::abs (v) > 1e-3f;
                                          }));
            p.releaseResources();
        }
    EXPECT_EQ (supported, vst3() ? 7 : 1);
    std::cout << format.name << ": layouts tried " << tried << ", supported " << supported << "\n";
}

// Every bypass control a host shows works: the input comes out as it went
// in, late by the latency, once the fade is over, and the sound returns when
// it is switched off. (LV2 hosts show the plugin's own switch and their
// lv2:enabled port; the port leaves the switch where it is.)
TEST_P (HostedBattery, BypassFromEveryControlPassesTheInputThrough)
{
    struct Control
    {
        const char* name;
        bool hosts;  // the host's own bypass rather than the plugin's switch
    };
    std::vector<Control> controls { { "the plugin's Bypass", false } };
    if (! vst3()) controls.push_back ({ "the host's lv2:enabled", true });

    for (const auto& control : controls)
    {
        SCOPED_TRACE (control.name);
        auto h = load (format, 48000.0, 256);
        ASSERT_NE (h.plugin, nullptr);
        auto& p = *h.plugin;
        juce::AudioProcessorParameter* bypass = nullptr;
        for (auto* q : p.getParameters())
            if (control.hosts ? q == p.getBypassParameter()
                              : (q->getName (100) == "Bypass" && (vst3() || q != p.getBypassParameter())))
                bypass = q;
        ASSERT_NE (bypass, nullptr);
        p.prepareToPlay (48000.0, 256);

        juce::Random r (12);
        std::vector<float> in, out;
        auto blocks = [&] (int count)
        {
            juce::AudioBuffer<float> b (2, 256);
            for (int k = 0; k < count; ++k)
            {
                fillNoise (b, r);
                in.insert (in.end(), b.getReadPointer (0), b.getReadPointer (0) + 256);
                play (p, b);
                out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + 256);
            }
        };
        // Largest difference from the delayed input over the last `n` samples.
        auto offTheInput = [&] (size_t n)
        {
            float worst = 0.0f;
            for (size_t i = out.size() - n; i < out.size(); ++i)
                worst = std::max (worst, std::abs (out[i] - in[i - latency]));
            return worst;
        };

        blocks (20);
        EXPECT_GT (offTheInput (2560), 0.01f) << "the plugin passes its input through before it is bypassed";
        bypass->setValueNotifyingHost (1.0f);
        blocks (80);  // 0.43 s: the glide's time constant is 20 ms
        EXPECT_LE (offTheInput (2560), 1e-6f);
        EXPECT_EQ (heldValues (p)["bypass"], control.hosts ? 0.0 : 1.0);
        bypass->setValueNotifyingHost (0.0f);
        blocks (40);
        EXPECT_GT (offTheInput (5120), 0.01f) << "the sound did not come back";
        EXPECT_EQ (heldValues (p)["bypass"], 0.0);
        p.releaseResources();
    }
}

// prepareToPlay again at another rate with no releaseResources in between:
// the plugin starts afresh at the new rate, as a new instance would.
TEST_P (HostedBattery, PreparingAgainMidStreamAtANewRate)
{
    auto h = load (format, 44100.0, 300);
    ASSERT_NE (h.plugin, nullptr);
    auto& p = *h.plugin;
    setPosition (p, "Resonance", 0.9f);
    setPosition (p, "Frequency", 0.4f);
    for (double rate : { 44100.0, 96000.0, 22050.0, 192000.0, 48000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        p.prepareToPlay (rate, 300);
        const auto again = render (p, 2, 300, 40, 8);
        EXPECT_TRUE (std::all_of (again.begin(), again.end(),
                                  [] (float v)
                                  {
                                      return std::isfinite (v);
                                  }));
        EXPECT_TRUE (runUntil (
            [&]
            {
                return p.getLatencySamples() == latency;
            },
            2000))
            << p.getLatencySamples();

        auto fresh = loadHolding (format, p, rate, 300);
        ASSERT_NE (fresh.plugin, nullptr);
        const auto want = render (*fresh.plugin, 2, 300, 40, 8);
        float worst = 0.0f;
        for (size_t i = 0; i < want.size(); ++i)
            worst = std::max (worst, std::abs (want[i] - again[i]));
        EXPECT_LE (worst, 1e-6f) << "the re-prepared plugin did not start afresh";
        // Keep the stream going at this rate before the next change.
        render (p, 2, 300, 5, 2);
    }
}

//==============================================================================
// The message thread racing the audio thread: parameter changes, state saved
// and restored, latency and tail asked, the message loop run (and with it the
// editor's page, when it is open), all while processBlock runs.

struct Race
{
    juce::AudioPluginInstance& p;
    std::atomic<bool> stop { false }, warm { false }, go { false };
    std::atomic<long> blocks { 0 };
    std::atomic<int> bad { 0 };
    std::thread audio;

    /** Starts the audio thread: a warm-up block of its own with a parameter
        change in it (the first of those on a thread sets up the framework's
        per-thread data), then blocks until stopped, watched from the second
        block on. */
    Race (juce::AudioPluginInstance& plugin, const Format& format) : p (plugin)
    {
        auto* first = p.getParameters()[0];
        first->setValueNotifyingHost (first->getValue() < 0.5f ? 0.75f : 0.25f);
        audio = std::thread (
            [this]
            {
                juce::Random r (1);
                juce::AudioBuffer<float> b (2, 256);
                b.clear();
                play (p, b);
                warm = true;
                while (! go)
                    std::this_thread::yield();
                while (! stop)
                {
                    fillNoise (b, r);
                    play (p, b);
                    bad += badSamples (b);
                    ++blocks;
                }
            });
        while (! warm)
            std::this_thread::yield();
        resetRealtimeWatch();
        watchCodeIn (format.bundle());
        go = true;
    }

    ~Race() { finish(); }

    void finish()
    {
        stop = true;
        if (audio.joinable()) audio.join();
    }

    /** Stops the audio thread and checks what it saw: no bad sample, blocks
        enough to count, and nothing in processBlock that can wait but the
        framework's known calls; says how many `rounds` of `doing` raced it. */
    void finishAndCheck (const Format& format, const std::string& doing, int rounds, const std::string& what)
    {
        finish();
        EXPECT_EQ (bad.load(), 0);
        EXPECT_GT (blocks.load(), 10);
        const auto report = readRealtimeWatch();
        const auto known = expectRealtimeSafe (report, blocks.load(), format.name.toStdString() + " " + doing);
        std::cout << format.name << ": " << rounds << " " << what << " against " << blocks.load()
                  << " blocks; in processBlock " << report.locks << " locks, " << known
                  << " calls of the framework's own that can wait\n";
    }
};

TEST_P (HostedBattery, MessageThreadRacesTheAudioThread)
{
    auto h = loadPlaying (format);
    ASSERT_NE (h.plugin, nullptr);
    auto& p = *h.plugin;

    std::mt19937 rng (5);
    juce::MemoryBlock first, state;
    p.getStateInformation (first);
    long rounds = 0;
    {
        Race race (p, format);
        const auto until = juce::Time::getMillisecondCounter() + 1500;
        while (juce::Time::getMillisecondCounter() < until)
        {
            automate (p, rng, 0.7f);
            p.getStateInformation (state);
            p.setStateInformation (rounds % 3 == 0 ? first.getData() : state.getData(),
                                   (int) (rounds % 3 == 0 ? first.getSize() : state.getSize()));
            EXPECT_GE (p.getTailLengthSeconds(), 0.0);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            ++rounds;
        }
        race.finishAndCheck (format, "racing the message thread", rounds, "rounds on the message thread");
    }
    EXPECT_GT (rounds, 10);
    EXPECT_TRUE (runUntil (
        [&]
        {
            return p.getLatencySamples() == latency;
        },
        2000));

    // After the race the plugin still restores exactly what it is given.
    p.setStateInformation (first.getData(), (int) first.getSize());
    runFor (50);
    juce::MemoryBlock readBack;
    p.getStateInformation (readBack);
    EXPECT_EQ (readBack, first);
    p.releaseResources();
}

TEST_P (HostedBattery, ProcessingAndRestoringWithTheEditorOpen)
{
    if (! Environment::xServer) GTEST_SKIP() << "no X server could be started: " << Environment::whyNoX;

    auto h = loadPlaying (format);
    ASSERT_NE (h.plugin, nullptr);
    auto& p = *h.plugin;

    const auto before = helperChildren();
    auto* editor = p.createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0, true);
    window->setUsingNativeTitleBar (true);
    window->setContentNonOwned (editor, true);
    window->setVisible (true);
    ASSERT_TRUE (runUntil (
        [&]
        {
            return helperChildren().size() > before.size();
        },
        5000))
        << "the editor started no web view helper";
    runFor (300);

    // Two states to switch between, saved as a host saves with the editor
    // open (so they carry the window's scale, which a state without one
    // leaves as it is): the defaults and a setting of its own.
    juce::MemoryBlock defaults, other;
    p.getStateInformation (defaults);
    setPosition (p, "Frequency", 0.2f);
    setPosition (p, "Resonance", 0.95f);
    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    play (p, silence);
    runFor (100);
    p.getStateInformation (other);
    ASSERT_NE (other, defaults);

    std::mt19937 rng (9);
    int restores = 0;
    {
        Race race (p, format);
        const auto until = juce::Time::getMillisecondCounter() + 2000;
        while (juce::Time::getMillisecondCounter() < until)
        {
            const auto& s = restores % 2 == 0 ? other : defaults;
            p.setStateInformation (s.getData(), (int) s.getSize());
            ++restores;
            runFor (40);  // the editor shows what was restored
            automate (p, rng, 0.3f);
            runFor (20);
        }
        race.finishAndCheck (format, "with the editor open", restores, "restores with the editor open");
    }
    EXPECT_GT (restores, 5);

    // The editor is still up, its helper running, and the plugin restores
    // exactly what it is given while the editor shows it.
    EXPECT_GT (helperChildren().size(), before.size()) << "the editor's helper is gone";
    EXPECT_EQ (p.getActiveEditor(), editor);
    p.setStateInformation (other.getData(), (int) other.getSize());
    runFor (200);
    juce::MemoryBlock readBack;
    p.getStateInformation (readBack);
    EXPECT_EQ (readBack, other);

    closeEditor (window, editor, before);
    p.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedBattery, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& info)
                          {
                              return std::string (info.param);
                          });

}  // namespace
