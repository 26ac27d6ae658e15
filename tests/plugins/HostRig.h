#pragma once
// What the tests of our bundles in a host built on JUCE's own plugin hosting
// share: the test program's environment (a home folder of its own, an X
// server, the framework), loading either bundle as a DAW would, a playing
// transport, the plugin's own state inside the host's, and the editor's
// helper processes.

#include <juce_audio_processors/juce_audio_processors.h>

#include "TransportScript.h"

#include <optional>
#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hostrig
{

constexpr const char* lv2Uri = "https://brenmoor.com/plugins/zarnet-lite";

//==============================================================================
struct Environment : ::testing::Environment
{
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::string home;
    static inline bool xServer = false;
    static inline std::string whyNoX;
};

/** Runs the message loop for `ms` milliseconds. */
void runFor (int ms);

/** Runs the message loop until `done` or `ms` milliseconds have passed. */
bool runUntil (const std::function<bool()>& done, int ms);

//==============================================================================
/** One of the two formats, as a host sets it up. */
struct Format
{
    juce::String name;

    std::unique_ptr<juce::AudioPluginFormat> make() const;
    juce::String identifier() const;
    juce::File bundle() const;
};

struct Hosted
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

Hosted load (const Format& f, double rate = 48000.0, int block = 512);

/** A fresh instance at every rate and block size, each traced by both, handed
    to `body` as loaded (not yet prepared); stops at the first that does not
    load or whose body fails fatally. */
void forEachRateAndBlock (const Format& f, const std::vector<double>& rates, const std::vector<int>& sizes,
                          const std::function<void (juce::AudioPluginInstance&, double rate, int size)>& body);

/** Two tones (one a side) under white noise: level * sin + noise in -noise..noise. */
struct Tones
{
    double left, right, level;
    float noise;
    int seed;
};
std::vector<std::vector<float>> tonesUnderNoise (double rate, double seconds, const Tones& tones);

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name);

//==============================================================================
/** The plugin's own saved state (its XML) inside a host's. */
std::unique_ptr<juce::XmlElement> pluginXmlIn (const juce::MemoryBlock& data, int depth = 0);

/** The values the plugin holds (by parameter id), from its own saved state. */
std::map<juce::String, double> heldValues (juce::AudioPluginInstance& p);

//==============================================================================
// A transport like the renderer's: --bpm/--play (song position from 0,
// advancing by each block), or a starting state with changes at samples
// (--at, --metre), which a host tells at the start of the block they fall in.

class Transport : public juce::AudioPlayHead
{
public:
    explicit Transport (double tempo);
    Transport (bm::transport::State start, std::vector<bm::transport::Change> changes, double rate, int numerator = 4,
               int denominator = 4);

    juce::Optional<PositionInfo> getPosition() const override;
    void advance (int n, double rate);
    void setTempo (double tempo);
    /** Says the tempo is 0 while the song moves at its own, as a host
        without a tempo map may. */
    void reportTempoAsZero() { tempoZero = true; }

private:
    bm::transport::Timeline song;
    int numerator = 4, denominator = 4;
    bool tempoZero = false;
};

/** Changes parameters through the host as a DAW's user does: on a prepared
    plugin, the change carried to it by a block. JUCE's LV2 hosting writes a
    change into the plugin's control port only with the next block, and its
    prepareToPlay re-creates the plugin from a saved state of the ports as
    they are, so there a change made before prepareToPlay is lost (for every
    plugin whose parameters are ports), whatever the plugin does. */
void changeThroughHost (juce::AudioPluginInstance& p, double rate, int block, const std::function<void()>& change);

/** Plays the signal through the hosted plugin in blocks of `block`, the
    transport (if any) moving on by each block. */
std::vector<std::vector<float>> process (juce::AudioPluginInstance& p, const std::vector<std::vector<float>>& in,
                                         double rate, int block, Transport* transport);

//==============================================================================
// The real-time watch (RealtimeWatch.h), where it is linked in.

#if BM_RT_WATCH
constexpr bool realtimeWatch = true;
#else
constexpr bool realtimeWatch = false;
#endif

/** Marks the calling thread as inside processBlock while it lives. */
struct InsideProcessBlock
{
    InsideProcessBlock();
    ~InsideProcessBlock();
    InsideProcessBlock (const InsideProcessBlock&) = delete;
    InsideProcessBlock& operator= (const InsideProcessBlock&) = delete;
};

/** Where the watch saw calls of one kind, and how many. */
struct RealtimeSite
{
    int kind = 0;      // a ZarnetRtKind
    std::string call;  // the entry point called (malloc, pthread_mutex_lock, ...)
    long count = 0;
    std::string function;            // the function the call came from (demangled)
    std::string library;             // the binary that function is in
    std::vector<std::string> stack;  // the first such call's stack, innermost first

    bool isFault() const;  // anything but a lock of a mutex no other code takes
    std::string describe() const;
};

/** What the watch has counted since it was last reset. */
struct RealtimeReport
{
    long allocations = 0, frees = 0, locks = 0, contended = 0, shared = 0, waits = 0, sleeps = 0, systemCalls = 0;
    long elsewhere = 0;  // calls inside processBlock by code not watched (the host's own)
    std::vector<RealtimeSite> sites;

    /** Nothing that could make processBlock wait: no allocation or free, no
        contended or shared lock, no wait, sleep or blocking system call. */
    bool clean() const;

    /** The counts, then every site with its count and first stack. */
    std::string describe() const;
};

/** Forgets everything counted and starts (or stops) watching for mutexes
    that processBlock shares with other code. */
void resetRealtimeWatch (bool watchShared = true);

/** From now on only calls from the binaries inside `folder` (a plugin's
    bundle) count. */
void watchCodeIn (const juce::File& folder);

RealtimeReport readRealtimeWatch();

/** Why a call inside processBlock that the framework's plugin wrappers make
    (JUCE 7.0.5 as Debian ships it, compiled into every plugin built on it),
    out of reach of our code, is known and set aside; nullptr for any other. */
const char* frameworkWrapperCall (const RealtimeSite& site);

/** Expects that the watched plugin made no call inside processBlock that can
    wait, but for the framework's own known ones (their allocations at most
    once per block of the `blocks` played); returns how many of those there
    were. */
long expectRealtimeSafe (const RealtimeReport& report, long blocks, const std::string& what);

//==============================================================================
/** Helper processes of the editor's web view that are our children. */
std::vector<int> helperChildren();

/** Whether GTK or WebKit is loaded into this process. */
bool guiToolkitLoaded();

/** Takes the editor out of its window and deletes both, then waits until the
    helper processes started since `before` have ended. */
void closeEditor (std::unique_ptr<juce::DocumentWindow>& window, juce::AudioProcessorEditor* editor,
                  const std::vector<int>& before);

//==============================================================================
/** What zarnet-render gave: the audio, and the tail it says hosts are told. */
struct Rendered
{
    std::vector<std::vector<float>> audio;
    double tail = -1.0;
};

/** zarnet-render with exactly these values, at this rate and block size; with
    a tempo, the transport plays from the song's start; `transport` adds the
    renderer's own transport arguments. */
Rendered render (const std::vector<std::vector<float>>& in, double rate, int block,
                 const std::map<juce::String, double>& values, std::optional<double> bpm,
                 const juce::StringArray& transport = {});

/** The largest sample difference of two renders; infinite when their shapes differ. */
double largestDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b);

}  // namespace hostrig
