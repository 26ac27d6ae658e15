/*
 * Loads one LV2 plugin through lilv and runs it block by block with buffers that the host owns.
 * Loading finds the plugin, maps URIs to numbers, builds the options and features, instantiates,
 * connects the ports, lists the controls and activates, and later steps rely on what earlier ones
 * stored. The plugin keeps raw pointers into the port table and the option members, so these stay
 * at fixed addresses for the life of the instance. Control values are written straight into port
 * memory, while parameters and transport wait to be forged into one atom input at the next run.
 * State and presets use the same port memory through two callbacks.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace bm::lv2
{

namespace
{
    /** The one string-to-number table a plugin and its host share. Plugins may
        map from any thread, so it is locked. */
    class UridTable
    {
    public:
        // Ids start at 1 because LV2 reserves 0 for a failed mapping. The first URI gets 1, the
        // second 2, and asking for the first again gives 1.
        LV2_URID map (const char* uri)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // emplace does nothing when the URI is already known, so the new number is used only
            // for a new entry. The name must then be appended at once, under the same lock,
            // because the id is its position in names plus one.
            const auto [it, added] = ids.emplace (uri, (LV2_URID) (names.size() + 1));
            if (added) names.push_back (it->first);
            return it->second;
        }

        // The reverse of map(): id 3 reads names[2]. An id of 0, or one that was not handed out
        // yet, gives null.
        const char* unmap (LV2_URID id)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return id >= 1 && id <= names.size() ? names[id - 1].c_str() : nullptr;
        }

        // LV2 takes plain C function pointers with an opaque handle. The handle is the table's own
        // address, set where Impl builds its map and unmap structs.
        static LV2_URID mapCallback (LV2_URID_Map_Handle h, const char* uri)
        {
            return static_cast<UridTable*> (h)->map (uri);
        }
        static const char* unmapCallback (LV2_URID_Unmap_Handle h, LV2_URID id)
        {
            return static_cast<UridTable*> (h)->unmap (id);
        }

    private:
        std::mutex mutex;
        std::map<std::string, LV2_URID> ids;
        std::vector<std::string> names;  // stable: entries are never removed
    };

    /** A lilv node freed when it goes out of scope. */
    struct Node
    {
        explicit Node (LilvNode* n) : node (n) {}
        ~Node() { lilv_node_free (node); }
        // Copying is forbidden because two owners would free the same lilv node twice.
        Node (const Node&) = delete;
        Node& operator= (const Node&) = delete;
        operator const LilvNode*() const { return node; }
        LilvNode* node;
    };

    // Cuts after whichever of the three separators comes last, so "urn:amp#gain" gives "gain".
    // Text without a separator comes back whole, and a URI that ends in a separator gives an empty
    // string.
    std::string lastPart (const std::string& uri)
    {
        const auto cut = uri.find_last_of (":/#");
        return cut == std::string::npos ? uri : uri.substr (cut + 1);
    }

    // Covers both a property that is absent (null) and one whose value is not a number, such as a
    // string. An integer literal is accepted and converted.
    float asFloat (const LilvNode* n, float fallback)
    {
        return n != nullptr && (lilv_node_is_float (n) || lilv_node_is_int (n)) ? lilv_node_as_float (n) : fallback;
    }

    // The memory behind one plugin port. The plugin holds pointers to value or to the vectors'
    // data, so after makePorts() a Port must not be moved and its vectors must not be resized.
    struct Port
    {
        enum Kind
        {
            audioIn,
            audioOut,
            controlIn,
            controlOut,
            atomIn,
            atomOut,
            cv,
            other
        } kind = other;
        uint32_t index = 0;
        float value = 0.0f;          // control ports
        std::vector<float> audio;    // audio and CV ports
        // Held as 64-bit words because atoms must start on 8-byte boundaries, while atomBytes
        // keeps the exact size in bytes that the forge may fill.
        std::vector<uint64_t> atom;  // atom ports, 8-byte aligned
        size_t atomBytes = 0;
    };
}

// Everything behind a Plugin. It holds pointers into itself (the map handles, the option values,
// the feature data), so it has to stay where it was built; Plugin keeps it on the heap and passes
// on only the owning pointer.
struct Plugin::Impl
{
    LilvWorld* world = nullptr;
    // Belongs to world, so it is not freed on its own and is valid only while world is.
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;

    UridTable urids;
    LV2_URID_Map map { &urids, &UridTable::mapCallback };
    LV2_URID_Unmap unmap { &urids, &UridTable::unmapCallback };

    // An LV2 option carries a pointer to its value, not the value itself. These are members so
    // that the pointers in options outlive makeOptions() and show later changes, such as the
    // sequence size.
    float sampleRateOption = 48000.0f;
    int32_t minBlockOption = 1, maxBlockOption = 512, nominalBlockOption = 512, sequenceSizeOption = 0;
    int64_t wideMaxBlockOption = 512;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> features;

    std::vector<Port> ports;
    std::vector<size_t> audioInputs, audioOutputs;
    // Stays -1 when the plugin declares no latency port, and latency() passes that on.
    int latencyPort = -1;
    // Kept between blocks so that the run() taking a single transport can reuse its storage.
    std::vector<TransportMessage> oneMessage;
    size_t eventPort = SIZE_MAX;  // the atom input that takes patch:Set and time:Position
    std::vector<Control> controls;
    // Short parameter name to mapped property URI. set() looks names up here, and
    // readReportedValues() searches it the other way round.
    std::map<std::string, LV2_URID> parameterUrids;
    // Filled by set() and emptied by the next writeEvents(). A list and not a map, so repeated
    // changes to one parameter are all sent, in the order they were made.
    std::vector<std::pair<LV2_URID, float>> pendingParameters;
    // The longest block run() passes to the plugin. It must be set before makePorts(), which sizes
    // the audio and CV buffers by it.
    int blockLimit = 512;

    LV2_Atom_Forge forge {};
    struct
    {
        LV2_URID atomChunk, atomSequence, atomFloat, atomInt, atomObject, atomUrid, patchSet, patchGet, patchProperty,
            patchValue;
        LV2_URID timePosition, timeFrame, timeSpeed, timeBar, timeBarBeat, timeBeat, timeBeatUnit, timeBeatsPerBar,
            timeBpm;
        LV2_URID ardourTimeScale;
    } u {};

    ~Impl()
    {
        // The instance goes before the world that its plugin description belongs to, and it is
        // deactivated first only if load() got as far as activating it. The port buffers are
        // members, so they still exist while the plugin cleans up.
        if (instance != nullptr)
        {
            if (active) lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        if (world != nullptr) lilv_world_free (world);
    }

    void mapUrids()
    {
        auto m = [this] (const char* s)
        {
            return urids.map (s);
        };
        // The values are assigned by position, so this list must keep the order in which the
        // struct u declares its members. Swapping two entries would still compile but would give
        // atoms the wrong types or keys.
        u = { m (LV2_ATOM__Chunk),          m (LV2_ATOM__Sequence),
              m (LV2_ATOM__Float),          m (LV2_ATOM__Int),
              m (LV2_ATOM__Object),         m (LV2_ATOM__URID),
              m (LV2_PATCH__Set),           m (LV2_PATCH__Get),
              m (LV2_PATCH__property),      m (LV2_PATCH__value),
              m (LV2_TIME__Position),       m (LV2_TIME__frame),
              m (LV2_TIME__speed),          m (LV2_TIME__bar),
              m (LV2_TIME__barBeat),        m (LV2_TIME__beat),
              m (LV2_TIME__beatUnit),       m (LV2_TIME__beatsPerBar),
              m (LV2_TIME__beatsPerMinute), m ("http://ardour.org/lv2/time#scale") };
        // The forge looks up its own atom types through the map feature, so the ids it writes
        // agree with those in u.
        lv2_atom_forge_init (&forge, &map);
    }

    // Needs mapUrids() first, since the options are typed with u.atomFloat and u.atomInt. It is
    // meant to run once per Impl: it appends to options and does not clear them.
    void makeOptions (double sampleRate, int maxBlock, OptionsStyle style)
    {
        sampleRateOption = (float) sampleRate;
        maxBlockOption = maxBlock;
        wideMaxBlockOption = maxBlock;
        nominalBlockOption = maxBlock;
        auto option = [this] (const char* key, uint32_t size, LV2_URID type, const void* value)
        {
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (key), size, type, value });
        };
        option (LV2_PARAMETERS__sampleRate, sizeof (float), u.atomFloat, &sampleRateOption);
        // The minimum of 1 agrees with run(), which returns without calling the plugin when there
        // are no samples.
        option (LV2_BUF_SIZE__minBlockLength, sizeof (int32_t), u.atomInt, &minBlockOption);
        if (style == OptionsStyle::wideInt)
        {
            // As Audacity does: the maximum is a size_t, typed atom:Int, and nothing else.
            option (LV2_BUF_SIZE__maxBlockLength, sizeof (int64_t), u.atomInt, &wideMaxBlockOption);
        }
        else
        {
            option (LV2_BUF_SIZE__maxBlockLength, sizeof (int32_t), u.atomInt, &maxBlockOption);
            option (LV2_BUF_SIZE__nominalBlockLength, sizeof (int32_t), u.atomInt, &nominalBlockOption);
            option (LV2_BUF_SIZE__sequenceSize, sizeof (int32_t), u.atomInt, &sequenceSizeOption);
        }
        // A zeroed entry ends the array, as the options extension requires.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        // Taken only after the last push_back, because growing the vector could move its storage
        // and leave this pointer dangling.
        optionsFeature.data = options.data();
        // The style also decides which required features count as supported. A plugin that
        // requires bounded block lengths loads only with the standard style, and one that requires
        // options does not load with none.
        switch (style)
        {
            case OptionsStyle::standard:
                features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
                break;
            case OptionsStyle::wideInt: features = { &mapFeature, &unmapFeature, &optionsFeature, nullptr }; break;
            case OptionsStyle::none: features = { &mapFeature, &unmapFeature, nullptr }; break;
        }
    }

    // Compares the plugin's required features with the list makeOptions() chose, so that must have
    // run. It does not stop at the first gap: the missing features are joined with "; " in one
    // message.
    bool supportsAllRequiredFeatures (std::string& error) const
    {
        LilvNodes* required = lilv_plugin_get_required_features (plugin);
        bool ok = true;
        LILV_FOREACH (nodes, i, required)
        {
            const char* uri = lilv_node_as_uri (lilv_nodes_get (required, i));
            // The last element of features is the null that ends the list for LV2, so the search
            // stops one short of it and does not dereference it.
            const bool known = std::any_of (features.begin(), features.end() - 1,
                                            [uri] (const LV2_Feature* f)
                                            {
                                                return std::strcmp (f->URI, uri) == 0;
                                            });
            if (! known)
            {
                error +=
                    std::string (error.empty() ? "" : "; ") + "the plugin requires " + uri + ", which this host lacks";
                ok = false;
            }
        }
        lilv_nodes_free (required);
        return ok;
    }

    /** The atom buffers' size: 64 KiB, or more when a port asks for more. */
    void chooseSequenceSize()
    {
        Node minimumSize (lilv_new_uri (world, LV2_RESIZE_PORT__minimumSize));
        size_t bytes = 65536;
        for (uint32_t i = 0, count = lilv_plugin_get_num_ports (plugin); i < count; ++i)
            if (LilvNodes* sizes = lilv_port_get_value (plugin, lilv_plugin_get_port_by_index (plugin, i), minimumSize))
            {
                // The largest request wins and one size serves every atom port. A port asking for
                // 100000 bytes raises it to 100000, while one asking for 100 leaves 65536.
                if (lilv_nodes_size (sizes) > 0)
                    bytes = std::max (bytes, (size_t) lilv_node_as_int (lilv_nodes_get_first (sizes)));
                lilv_nodes_free (sizes);
            }
        // The options array already points at this member, so a plugin that was given the option
        // sees the new size without the array being rebuilt.
        sequenceSizeOption = (int32_t) bytes;
    }

    // Builds the host's memory for each port and connects it, so it needs the instance, blockLimit
    // and the final sequenceSizeOption. It also records which ports carry audio, events and
    // latency for run() and latency().
    void makePorts()
    {
        Node audioClass (lilv_new_uri (world, LV2_CORE__AudioPort));
        Node controlClass (lilv_new_uri (world, LV2_CORE__ControlPort));
        Node atomClass (lilv_new_uri (world, LV2_ATOM__AtomPort));
        Node cvClass (lilv_new_uri (world, LV2_CORE__CVPort));
        Node inputClass (lilv_new_uri (world, LV2_CORE__InputPort));
        Node patchMessage (lilv_new_uri (world, LV2_PATCH__Message));
        Node timePosition (lilv_new_uri (world, LV2_TIME__Position));

        const uint32_t count = lilv_plugin_get_num_ports (plugin);
        // lilv writes NaN for a range value that the plugin does not declare, hence the isnan
        // tests below.
        std::vector<float> mins (count), maxs (count), defs (count);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defs.data());
        const auto sequenceBytes = (size_t) sequenceSizeOption;
        bool eventPortTakesMessages = false;

        // Sized once, before the first connection. Adding ports one by one could move earlier ones
        // and break the addresses the plugin already holds.
        ports.resize (count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const LilvPort* p = lilv_plugin_get_port_by_index (plugin, i);
            Port& port = ports[i];
            port.index = i;
            const bool input = lilv_port_is_a (plugin, p, inputClass);
            if (lilv_port_is_a (plugin, p, audioClass)) port.kind = input ? Port::audioIn : Port::audioOut;
            else if (lilv_port_is_a (plugin, p, controlClass)) port.kind = input ? Port::controlIn : Port::controlOut;
            else if (lilv_port_is_a (plugin, p, atomClass)) port.kind = input ? Port::atomIn : Port::atomOut;
            else if (lilv_port_is_a (plugin, p, cvClass)) port.kind = Port::cv;

            switch (port.kind)
            {
                case Port::audioIn:
                case Port::audioOut:
                case Port::cv:
                    // A whole maximum block of silence. run() fills only the audio inputs, so the
                    // host itself leaves CV buffers as they are here.
                    port.audio.assign ((size_t) blockLimit, 0.0f);
                    (port.kind == Port::audioIn    ? audioInputs
                     : port.kind == Port::audioOut ? audioOutputs
                                                   : cvPorts)
                        .push_back (i);
                    lilv_instance_connect_port (instance, i, port.audio.data());
                    break;
                case Port::controlIn:
                case Port::controlOut:
                {
                    const bool hasDefault = ! std::isnan (defs[i]);
                    // The start value is the default, else the minimum, else 0. With no default
                    // and a minimum of -60 the port starts at -60.
                    port.value = hasDefault ? defs[i] : (! std::isnan (mins[i]) ? mins[i] : 0.0f);
                    lilv_instance_connect_port (instance, i, &port.value);
                    if (port.kind == Port::controlIn)
                    {
                        Control c;
                        c.name = lilv_node_as_string (lilv_port_get_symbol (plugin, p));
                        if (LilvNode* label = lilv_port_get_name (plugin, p))
                        {
                            c.label = lilv_node_as_string (label);
                            lilv_node_free (label);
                        }
                        // Both limits must be declared. When this is false, min or max may be NaN,
                        // so hasRange has to be checked before either is used.
                        c.hasRange = ! std::isnan (mins[i]) && ! std::isnan (maxs[i]);
                        c.min = mins[i];
                        c.max = maxs[i];
                        c.def = port.value;
                        controls.push_back (c);
                    }
                    break;
                }
                case Port::atomIn:
                case Port::atomOut:
                    port.atomBytes = sequenceBytes;
                    // Rounds up to whole 8-byte words: 65536 bytes take 8192 words, and 65537
                    // would take 8193.
                    port.atom.assign ((sequenceBytes + 7) / 8, 0);
                    lilv_instance_connect_port (instance, i, port.atom.data());
                    if (port.kind == Port::atomIn)
                    {
                        // Parameters and the transport go to the first input
                        // that takes them, or else to the first input.
                        const bool takesMessages = lilv_port_supports_event (plugin, p, patchMessage)
                                                || lilv_port_supports_event (plugin, p, timePosition);
                        // The first atom input is taken provisionally and replaced at most once.
                        // If port 2 accepts neither message type and ports 4 and 5 both do,
                        // eventPort becomes 2, then 4, and stays 4.
                        if (eventPort == SIZE_MAX || (takesMessages && ! eventPortTakesMessages))
                        {
                            eventPort = i;
                            eventPortTakesMessages = takesMessages;
                        }
                    }
                    break;
                case Port::other: lilv_instance_connect_port (instance, i, nullptr); break;
            }
        }
        if (lilv_plugin_has_latency (plugin)) latencyPort = (int) lilv_plugin_get_latency_port_index (plugin);
    }

    // Lists the properties the plugin marks patch:writable and adds them to controls after the
    // control ports. Unlike ports they have no memory here: their values travel as patch:Set
    // events.
    void findParameters()
    {
        Node writable (lilv_new_uri (world, LV2_PATCH__writable));
        Node label (lilv_new_uri (world, LILV_NS_RDFS "label"));
        Node minimum (lilv_new_uri (world, LV2_CORE__minimum));
        Node maximum (lilv_new_uri (world, LV2_CORE__maximum));
        Node deflt (lilv_new_uri (world, LV2_CORE__default));

        LilvNodes* properties = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable, nullptr);
        LILV_FOREACH (nodes, i, properties)
        {
            const LilvNode* property = lilv_nodes_get (properties, i);
            // Only a URI can be mapped and named in a patch:Set, so other kinds of node are
            // skipped.
            if (! lilv_node_is_uri (property)) continue;
            const std::string uri = lilv_node_as_uri (property);
            Control c;
            // This short name is the one set() accepts and the key used in reportedValues().
            c.name = lastPart (uri);
            c.isParameter = true;
            LilvNode* l = lilv_world_get (world, property, label, nullptr);
            LilvNode* lo = lilv_world_get (world, property, minimum, nullptr);
            LilvNode* hi = lilv_world_get (world, property, maximum, nullptr);
            LilvNode* d = lilv_world_get (world, property, deflt, nullptr);
            c.label = l != nullptr ? lilv_node_as_string (l) : c.name;
            c.hasRange = lo != nullptr && hi != nullptr;
            c.min = asFloat (lo, 0.0f);
            c.max = asFloat (hi, 0.0f);
            // Without a default the minimum is used, and that is itself 0 when it is missing.
            c.def = asFloat (d, c.min);
            for (LilvNode* n : { l, lo, hi, d })
                lilv_node_free (n);
            controls.push_back (c);
            parameterUrids[c.name] = urids.map (uri.c_str());
        }
        lilv_nodes_free (properties);
    }

    // Forges the whole input sequence for the next block: queued parameters, then the request for
    // values, then the transport messages. These are written in the order given, so the caller
    // must pass them sorted by frame.
    void writeEvents (const std::vector<TransportMessage>& messages)
    {
        if (eventPort == SIZE_MAX) return;
        Port& port = ports[eventPort];
        // Starts again at the front of the buffer, which drops the previous block's events. With
        // nothing to send, the plugin still gets a valid empty sequence.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (port.atom.data()), port.atomBytes);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        // Parameters first, at frame 0: events must come in frame order.
        for (const auto& [property, value] : pendingParameters)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, u.patchSet);
            lv2_atom_forge_key (&forge, u.patchProperty);
            lv2_atom_forge_urid (&forge, property);
            lv2_atom_forge_key (&forge, u.patchValue);
            lv2_atom_forge_float (&forge, value);
            // While a frame is open, whatever is forged adds to its size. The object must be
            // closed before the next event, or it would claim that event as part of its own body.
            lv2_atom_forge_pop (&forge, &object);
        }
        pendingParameters.clear();

        if (pendingGet)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            // A patch:Get with no property named asks for the plugin's values as a whole.
            lv2_atom_forge_object (&forge, &object, 0, u.patchGet);
            lv2_atom_forge_pop (&forge, &object);
            pendingGet = false;
        }

        for (const auto& message : messages)
        {
            const Transport* transport = &message.transport;
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, message.frame);
            lv2_atom_forge_object (&forge, &object, 0, u.timePosition);
            // A message with its own fields sends exactly those, and its transport member is
            // ignored. It closes the object itself because continue skips the pop at the end of
            // the loop.
            if (! message.fields.empty())
            {
                writeFields (message.fields);
                lv2_atom_forge_pop (&forge, &object);
                continue;
            }
            lv2_atom_forge_key (&forge, u.timeFrame);
            lv2_atom_forge_long (&forge, transport->frame);
            lv2_atom_forge_key (&forge, u.timeSpeed);
            // A stopped transport is sent as speed 0, whatever speed the caller stored.
            lv2_atom_forge_float (&forge, transport->playing ? (float) transport->speed : 0.0f);
            if (transport->hasBpm)
            {
                lv2_atom_forge_key (&forge, u.timeBpm);
                lv2_atom_forge_float (&forge, (float) transport->bpm);
            }
            if (transport->hasPosition)
            {
                // time:beat counts beats of the metre's unit; with a quarter-note
                // unit (as here) it is the song position in quarter notes.
                const double beats = transport->beat * transport->beatUnit / 4.0;
                // Traced for 6/8 with beat at 7 quarter notes: beats is 7 * 8 / 4 = 14, and bar is
                // floor(14 / 6) = 2, counted from 0. beatsPerBar and beatUnit are divisors here,
                // so a message with a position needs both to be non-zero.
                const double bar = std::floor (beats / transport->beatsPerBar);
                lv2_atom_forge_key (&forge, u.timeBar);
                lv2_atom_forge_long (&forge, (int64_t) bar);
                lv2_atom_forge_key (&forge, u.timeBarBeat);
                // JUCE's LV2 hosting counts the beat within the bar in quarter
                // notes too, like its time:beat.
                const double quartersPerBeat = 4.0 / transport->beatUnit;
                // In the same 6/8 example, 14 - 2 * 6 leaves 2 eighths into the bar. That is sent
                // as 2, or as 2 * 4 / 8 = 1 in the quarterNotes style.
                lv2_atom_forge_float (
                    &forge, (float) ((beats - bar * transport->beatsPerBar)
                                     * (transport->beatStyle == BeatStyle::quarterNotes ? quartersPerBeat : 1.0)));
                // For that example time:beat is 14 with metreBeats, 7 with quarterNotes, 2 with
                // wholeBeatInBar, and left out with none.
                switch (transport->beatStyle)
                {
                    case BeatStyle::none: break;
                    case BeatStyle::metreBeats:
                        lv2_atom_forge_key (&forge, u.timeBeat);
                        lv2_atom_forge_double (&forge, beats);
                        break;
                    case BeatStyle::quarterNotes:
                        lv2_atom_forge_key (&forge, u.timeBeat);
                        lv2_atom_forge_double (&forge, transport->beat);
                        break;
                    case BeatStyle::wholeBeatInBar:
                        lv2_atom_forge_key (&forge, u.timeBeat);
                        lv2_atom_forge_double (&forge, std::floor (beats - bar * transport->beatsPerBar));
                        break;
                }
            }
            lv2_atom_forge_key (&forge, u.timeBeatsPerBar);
            lv2_atom_forge_float (&forge, (float) transport->beatsPerBar);
            lv2_atom_forge_key (&forge, u.timeBeatUnit);
            lv2_atom_forge_int (&forge, transport->beatUnit);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
    }

    // A message worded field by field, as the host it comes from forges it.
    void writeFields (const std::vector<PositionField>& fields)
    {
        // Appends to the object writeEvents() has open, in the caller's order. Repeated or missing
        // fields are passed on as they are.
        for (const auto& field : fields)
        {
            LV2_URID key = 0;
            switch (field.key)
            {
                case PositionField::Key::frame: key = u.timeFrame; break;
                case PositionField::Key::speed: key = u.timeSpeed; break;
                case PositionField::Key::bar: key = u.timeBar; break;
                case PositionField::Key::barBeat: key = u.timeBarBeat; break;
                case PositionField::Key::beat: key = u.timeBeat; break;
                case PositionField::Key::beatUnit: key = u.timeBeatUnit; break;
                case PositionField::Key::beatsPerBar: key = u.timeBeatsPerBar; break;
                case PositionField::Key::beatsPerMinute: key = u.timeBpm; break;
                case PositionField::Key::ardourScale: key = u.ardourTimeScale; break;
            }
            lv2_atom_forge_key (&forge, key);
            switch (field.type)
            {
                // The cast drops the fraction toward zero, so 2.9 is sent as 2.
                case PositionField::Type::Int: lv2_atom_forge_int (&forge, (int32_t) field.value); break;
                case PositionField::Type::Long: lv2_atom_forge_long (&forge, (int64_t) field.value); break;
                case PositionField::Type::Float: lv2_atom_forge_float (&forge, (float) field.value); break;
                case PositionField::Type::Double: lv2_atom_forge_double (&forge, field.value); break;
            }
        }
    }

    void prepareOutputs()
    {
        // An output sequence starts as an empty chunk the size of the buffer.
        for (auto& port : ports)
            if (port.kind == Port::atomOut)
            {
                auto* atom = reinterpret_cast<LV2_Atom*> (port.atom.data());
                // An atom's size leaves out its own 8-byte header, so a 65536-byte buffer
                // announces 65528. The plugin overwrites this header with the size of its output,
                // so it has to be restored before every run.
                atom->size = (uint32_t) (port.atomBytes - sizeof (LV2_Atom));
                atom->type = u.atomChunk;
            }
    }

    /** The parameter values the plugin sent as patch:Set in its output. */
    void readReportedValues()
    {
        // The map holds only what the latest block reported. A caller that wants every report has
        // to read it after each run.
        reported.clear();
        for (const auto& port : ports)
        {
            if (port.kind != Port::atomOut) continue;
            const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (port.atom.data());
            // A plugin that wrote nothing leaves the chunk type set by prepareOutputs(), and its
            // port is skipped here.
            if (seq->atom.type != u.atomSequence) continue;
            LV2_ATOM_SEQUENCE_FOREACH (seq, ev)
            {
                if (ev->body.type != u.atomObject) continue;
                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
                if (object->body.otype != u.patchSet) continue;
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                // The closing 0 ends the list of keys. A key that the object lacks leaves its
                // pointer null, which the next test catches.
                lv2_atom_object_get (object, u.patchProperty, &property, u.patchValue, &value, 0);
                if (property == nullptr || value == nullptr || property->type != u.atomUrid
                    || value->type != u.atomFloat)
                    continue;
                const auto urid = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
                // Properties that findParameters() did not list are ignored. If one is reported
                // twice in a block, the later value replaces the earlier.
                for (const auto& [name, known] : parameterUrids)
                    if (known == urid) reported[name] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            }
        }
    }

    bool pendingGet = false;
    std::map<std::string, float> reported;
    std::vector<size_t> cvPorts;
};

Plugin::Plugin (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
Plugin::~Plugin() = default;

std::unique_ptr<Plugin> Plugin::load (const std::string& uri, double sampleRate, int maxBlock, std::string& error,
                                      OptionsStyle optionsStyle)
{
    // Written as a negated comparison so that a NaN sample rate is refused too.
    if (maxBlock < 1 || ! (sampleRate > 0.0))
    {
        error = "the block length and the sample rate must be positive";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->blockLimit = maxBlock;
    impl->world = lilv_world_new();
    lilv_world_load_all (impl->world);

    // Declared after impl, so on an early return it is freed before the world is.
    Node uriNode (lilv_new_uri (impl->world, uri.c_str()));
    impl->plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (impl->world), uriNode);
    if (impl->plugin == nullptr)
    {
        error = "no LV2 plugin " + uri + " on the LV2 path";
        return nullptr;
    }

    impl->mapUrids();
    impl->makeOptions (sampleRate, maxBlock, optionsStyle);
    // Checked before instantiation, so a plugin is not started without something it says it needs.
    if (! impl->supportsAllRequiredFeatures (error)) return nullptr;

    impl->chooseSequenceSize();  // an option the plugin may read while it is instantiated
    impl->instance = lilv_plugin_instantiate (impl->plugin, sampleRate, impl->features.data());
    if (impl->instance == nullptr)
    {
        error = "the plugin " + uri + " failed to instantiate";
        return nullptr;
    }
    impl->makePorts();
    impl->findParameters();
    // Comes last because LV2 wants activation before the first run, and by now every port has been
    // connected.
    lilv_instance_activate (impl->instance);
    impl->active = true;
    return std::unique_ptr<Plugin> (new Plugin (std::move (impl)));
}

std::string Plugin::name() const
{
    LilvNode* n = lilv_plugin_get_name (impl->plugin);
    std::string s = n != nullptr ? lilv_node_as_string (n) : std::string();
    lilv_node_free (n);
    return s;
}

int Plugin::audioInputs() const { return (int) impl->audioInputs.size(); }
int Plugin::audioOutputs() const { return (int) impl->audioOutputs.size(); }
int Plugin::maxBlock() const { return impl->blockLimit; }
const std::vector<Control>& Plugin::controls() const { return impl->controls; }

// Control ports are searched first, so a port hides a parameter of the same name. The value is
// stored as given, without clamping to the range. A port has it at once and a parameter gets it
// with the next run. Only the URID table is locked, so this must not overlap with run().
bool Plugin::set (const std::string& name, float value, std::string& error)
{
    for (auto& port : impl->ports)
        if (port.kind == Port::controlIn
            && name
                   == lilv_node_as_string (
                       lilv_port_get_symbol (impl->plugin, lilv_plugin_get_port_by_index (impl->plugin, port.index))))
        {
            port.value = value;
            return true;
        }
    if (const auto it = impl->parameterUrids.find (name); it != impl->parameterUrids.end())
    {
        if (impl->eventPort == SIZE_MAX)
        {
            error = "the plugin has parameters but no port to send them through";
            return false;
        }
        impl->pendingParameters.emplace_back (it->second, value);
        return true;
    }
    error = "the plugin has no control or parameter \"" + name + "\"";
    return false;
}

namespace
{
    // lilv calls this for port symbols while it builds a state. Anything other than a control
    // input answers null with size and type 0. The pointer returned is the live port value, not a
    // copy.
    const void* portValue (const char* symbol, void* user, uint32_t* size, uint32_t* type)
    {
        auto& impl = *static_cast<Plugin::Impl*> (user);
        for (auto& port : impl.ports)
            if (port.kind == Port::controlIn
                && std::strcmp (symbol, lilv_node_as_string (lilv_port_get_symbol (
                                            impl.plugin, lilv_plugin_get_port_by_index (impl.plugin, port.index))))
                       == 0)
            {
                *size = sizeof (float);
                *type = impl.u.atomFloat;
                return &port.value;
            }
        *size = 0;
        *type = 0;
        return nullptr;
    }

    // The counterpart for restoring: it writes into the memory the plugin is connected to, so the
    // value counts from the next run. Values that are not a 4-byte atom:Float are ignored.
    void setPortValue (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
    {
        auto& impl = *static_cast<Plugin::Impl*> (user);
        if (size != sizeof (float) || type != impl.u.atomFloat) return;
        for (auto& port : impl.ports)
            if (port.kind == Port::controlIn
                && std::strcmp (symbol, lilv_node_as_string (lilv_port_get_symbol (
                                            impl.plugin, lilv_plugin_get_port_by_index (impl.plugin, port.index))))
                       == 0)
                std::memcpy (&port.value, value, sizeof (float));
    }
}

namespace
{
    // Takes a snapshot of the control inputs, through portValue(), and of what the plugin's own
    // state interface saves. The caller owns the result and must free it; it is null on failure.
    LilvState* stateOf (Plugin::Impl& impl)
    {
        return lilv_state_new_from_instance (impl.plugin, impl.instance, &impl.map, nullptr, nullptr, nullptr, nullptr,
                                             &portValue, &impl, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                             impl.features.data());
    }
}

bool Plugin::saveStateFolder (const std::string& folder, std::string& error)
{
    LilvState* state = stateOf (*impl);
    // A state that could not be made counts as -1, so both kinds of failure end in the same error
    // message.
    const int result = state != nullptr ? lilv_state_save (impl->world, &impl->map, &impl->unmap, state, nullptr,
                                                           folder.c_str(), "state.ttl")
                                        : -1;
    lilv_state_free (state);
    if (result != 0) error = "cannot save the plugin's state in " + folder;
    return result == 0;
}

// Returns the state as Turtle text that restoreState() can read. An empty string means that no
// state or no text could be made.
std::string Plugin::saveState()
{
    LilvState* state = stateOf (*impl);
    if (state == nullptr) return {};
    char* text =
        lilv_state_to_string (impl->world, &impl->map, &impl->unmap, state, "urn:brenmoor:lv2host:state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

bool Plugin::restoreState (const std::string& turtle, std::string& error)
{
    LilvState* state = lilv_state_new_from_string (impl->world, &impl->map, turtle.c_str());
    if (state == nullptr)
    {
        error = "the state text cannot be read";
        return false;
    }
    // Control values come back through setPortValue(), and the rest goes to the plugin's state
    // interface. Parameters still queued by set() are not cleared, so they are sent after the
    // restored state and can override it.
    lilv_state_restore (state, impl->instance, &setPortValue, impl.get(), 0, impl->features.data());
    lilv_state_free (state);
    return true;
}

std::vector<Plugin::Preset> Plugin::presets()
{
    std::vector<Preset> found;
    Node presetClass (lilv_new_uri (impl->world, LV2_PRESETS__Preset));
    Node label (lilv_new_uri (impl->world, LILV_NS_RDFS "label"));
    LilvNodes* related = lilv_plugin_get_related (impl->plugin, presetClass);
    LILV_FOREACH (nodes, i, related)
    {
        const LilvNode* preset = lilv_nodes_get (related, i);
        // A preset's own file (its label, its state) is read when it is asked for.
        lilv_world_load_resource (impl->world, preset);
        LilvNodes* labels = lilv_world_find_nodes (impl->world, preset, label, nullptr);
        const LilvNode* first = labels != nullptr ? lilv_nodes_get_first (labels) : nullptr;
        // A preset without a label is still listed, with an empty name, since its URI is enough
        // for applyPreset().
        found.push_back ({ lilv_node_as_uri (preset), first != nullptr ? lilv_node_as_string (first) : "" });
        lilv_nodes_free (labels);
    }
    lilv_nodes_free (related);
    return found;
}

bool Plugin::applyPreset (const std::string& uri, std::string& error)
{
    Node preset (lilv_new_uri (impl->world, uri.c_str()));
    // Loads the preset's data first, so a URI works here even if presets() was not called before.
    lilv_world_load_resource (impl->world, preset);
    LilvState* state = lilv_state_new_from_world (impl->world, &impl->map, preset);
    if (state == nullptr)
    {
        error = "lilv finds no preset " + uri;
        return false;
    }
    lilv_state_restore (state, impl->instance, &setPortValue, impl.get(), 0, impl->features.data());
    lilv_state_free (state);
    return true;
}

int Plugin::latency() const
{
    // The port is a float and is rounded to whole samples, so 63.6 gives 64. Until the plugin
    // writes it, this is the start value from makePorts().
    return impl->latencyPort >= 0 ? (int) std::lround (impl->ports[(size_t) impl->latencyPort].value) : -1;
}

void Plugin::run (const float* const* inputs, float* const* outputs, int numSamples, const Transport* transport)
{
    impl->oneMessage.clear();
    // Placed at frame 0 with no fields, so writeEvents() words it from the transport. A null
    // transport sends no position at all.
    if (transport != nullptr) impl->oneMessage.push_back ({ 0, *transport, {} });
    run (inputs, outputs, numSamples, impl->oneMessage);
}

// Needs one input pointer per audio input and one output pointer per audio output, with at least
// as many samples as are processed. Inputs are copied in before any output is written, so the same
// buffers may serve for both.
void Plugin::run (const float* const* inputs, float* const* outputs, int numSamples,
                  const std::vector<TransportMessage>& messages)
{
    // With a limit of 512, a call for 600 processes 512 and leaves the last 88 output samples
    // untouched. Zero or less does nothing, and queued parameters and earlier reports are kept.
    const auto n = (size_t) std::clamp (numSamples, 0, impl->blockLimit);
    if (n == 0) return;
    for (size_t c = 0; c < impl->audioInputs.size(); ++c)
        std::copy (inputs[c], inputs[c] + n, impl->ports[impl->audioInputs[c]].audio.data());
    // Events and empty output chunks must be in place before the plugin runs, and its reports can
    // be read only afterwards.
    impl->writeEvents (messages);
    impl->prepareOutputs();
    lilv_instance_run (impl->instance, (uint32_t) n);
    for (size_t c = 0; c < impl->audioOutputs.size(); ++c)
        std::copy_n (impl->ports[impl->audioOutputs[c]].audio.data(), n, outputs[c]);
    impl->readReportedValues();
}

// Only sets a flag: the request goes out with the next run that has samples. The answers appear in
// reportedValues() after whichever run the plugin replies in.
void Plugin::askForValues() { impl->pendingGet = true; }

const std::map<std::string, float>& Plugin::reportedValues() const { return impl->reported; }

}  // namespace bm::lv2
