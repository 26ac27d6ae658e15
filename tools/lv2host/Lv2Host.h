#pragma once
// A small LV2 host on lilv, for our tests and benchmarks. It loads one plugin
// from the LV2 path and runs it on buffers of its own, giving what JUCE's LV2
// plugins require and what a DAW gives: urid:map and unmap, options with the
// sample rate and the block lengths, a bounded block length, parameters as
// control ports or as patch:Set messages, and the transport as time:Position.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bm::lv2
{

/** What a host sends as time:beat beside time:bar and time:barBeat. Hosts do
    not agree: most send the song position in beats of the metre's unit, hosts
    on JUCE's LV2 hosting send it (and time:barBeat) in quarter notes whatever
    the metre, Carla sends the whole beat within the bar, and Ardour and jalv
    send none. */
enum class BeatStyle
{
    none,
    metreBeats,
    quarterNotes,
    wholeBeatInBar
};

/** How a host hands the plugin its block lengths. */
enum class OptionsStyle
{
    standard,  // options with 4-byte atom:Int lengths, and a bounded block length
    wideInt,   // the maximum as an 8-byte atom:Int (Audacity's size_t), no bounded block length
    none       // no options and no bounded block length
};

/** The host's transport for one block; sent to the plugin as time:Position. */
struct Transport
{
    bool hasBpm = false;
    double bpm = 120.0;
    bool playing = false;
    bool hasPosition = false;
    double beat = 0.0;  // quarter notes from the start of the song
    int64_t frame = 0;
    int beatsPerBar = 4;
    int beatUnit = 4;
    BeatStyle beatStyle = BeatStyle::metreBeats;
    double speed = 1.0;  // time:speed while playing (varispeed); 0 while stopped
};

/** One property of a time:Position exactly as a particular host forges it:
    the key, the atom type the host gives it and the value. Ardour and Qtractor
    fill in their messages in ways of their own (other keys, other types, other
    meanings), so their emulations word each message field by field. */
struct PositionField
{
    enum class Key
    {
        frame,
        speed,
        bar,
        barBeat,
        beat,
        beatUnit,
        beatsPerBar,
        beatsPerMinute,
        ardourScale  // Ardour's own http://ardour.org/lv2/time#scale
    };
    enum class Type
    {
        Int,
        Long,
        Float,
        Double
    };
    Key key = Key::frame;
    Type type = Type::Long;
    double value = 0.0;
};

/** A transport message at a frame of the block: the transport worded as
    transport.beatStyle says or, when fields is not empty, those fields in
    their order and nothing else. */
struct TransportMessage
{
    int frame = 0;
    Transport transport;
    std::vector<PositionField> fields;
};

/** A value a host can set: a control input port, or a parameter the plugin
    lists as patch:writable. */
struct Control
{
    std::string name;  // the port's symbol, or the last part of the parameter's URI
    std::string label;
    bool isParameter = false;
    bool hasRange = false;
    float min = 0.0f, max = 0.0f, def = 0.0f;
};

class Plugin
{
public:
    /** Loads and activates the plugin with this URI from the LV2 path
        (LV2_PATH, or lilv's default). Blocks may hold 1 to maxBlock samples.
        Returns null and says why when it cannot. */
    static std::unique_ptr<Plugin> load (const std::string& uri, double sampleRate, int maxBlock, std::string& error,
                                         OptionsStyle options = OptionsStyle::standard);
    ~Plugin();

    std::string name() const;
    int audioInputs() const;
    int audioOutputs() const;
    int maxBlock() const;
    const std::vector<Control>& controls() const;

    /** Sets a control port now, or sends a parameter with the next block. */
    bool set (const std::string& name, float value, std::string& error);

    /** The plugin's state (its saved data and control port values) as Turtle
        text, as a host saves it with a session; empty when it cannot. */
    std::string saveState();

    /** Saves the state as a state folder (manifest.ttl and state.ttl), the
        form hosts such as jalv load with their sessions. */
    bool saveStateFolder (const std::string& folder, std::string& error);

    /** Restores a state saved by saveState(), maybe by another instance. */
    bool restoreState (const std::string& turtle, std::string& error);

    /** A preset lilv finds for the plugin, as a host lists it. */
    struct Preset
    {
        std::string uri, label;
    };

    /** The plugin's presets (pset:Preset resources that apply to it). */
    std::vector<Preset> presets();

    /** Applies a preset as a host does: its state through the plugin's state
        interface, its port values to the ports. */
    bool applyPreset (const std::string& uri, std::string& error);

    /** Asks for the parameters' values (patch:Get) with the next block, as
        Ardour does when it loads a session. */
    void askForValues();

    /** The parameter values the plugin sent (patch:Set) in the latest block's
        output, by parameter name. */
    const std::map<std::string, float>& reportedValues() const;

    /** The latency port's value after the latest block; -1 without such a port. */
    int latency() const;

    /** Runs one block: channel pointers for audioInputs() and audioOutputs()
        channels, 1..maxBlock samples. A null transport sends none. */
    void run (const float* const* inputs, float* const* outputs, int numSamples, const Transport* transport);

    /** Runs one block with transport messages at frames inside it, in frame order. */
    void run (const float* const* inputs, float* const* outputs, int numSamples,
              const std::vector<TransportMessage>& messages);

    struct Impl;

private:
    explicit Plugin (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

}  // namespace bm::lv2
