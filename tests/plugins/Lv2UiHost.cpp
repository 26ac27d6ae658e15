// The LV2 host of Lv2UiHost.h.
#include "Lv2UiHost.h"

#include "shell/Config.h"
#include "shell/ShellProcessor.h"
#include "webview/HelperLookup.h"
#include "webview/WebView.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/time/time.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>

#include <X11/Xlib.h>
#undef Status  // Xlib's, beside the web view's own

#include <chrono>
#include <cmath>
#include <cstring>

namespace lv2uihost
{

namespace
{
    constexpr const char* pluginUri = "https://brenmoor.com/plugins/zarnet-lite";
    constexpr size_t atomCapacity = 8192;

    // The component itself is tested first, then its children depth first, so an editor nested
    // inside wrapper components is found too. Null means that nothing in this subtree is one.
    bm::ShellEditor* findEditor (juce::Component& c)
    {
        if (auto* e = dynamic_cast<bm::ShellEditor*> (&c)) return e;
        for (auto* child : c.getChildren())
            if (auto* e = findEditor (*child)) return e;
        return nullptr;
    }
}  // namespace

std::string HostStyle::name() const
{
    // Only departures from the plain case add words: a lag of 2 and a period of 256 give "lag 2,
    // period 256", and a style without touch ends in ", no touch".
    return "lag " + std::to_string (lagPeriods) + ", period " + std::to_string (period)
         + (dropWritesWhileMakingUi ? ", drops writes while making the UI" : "") + (offersTouch ? "" : ", no touch");
}

Host::Host (HostStyle s, double sampleRate) : style (s), rate (sampleRate)
{
    // The features carry this host's address as their handle, and the captureless lambdas turn
    // into the plain C function pointers LV2 wants. The host must therefore stay at one address
    // for as long as a plugin or UI can call back.
    mapFeature = { this, [] (LV2_URID_Map_Handle h, const char* uri)
                   {
                       return static_cast<Host*> (h)->map (uri);
                   } };
    unmapFeature = { this,
                     [] (LV2_URID_Unmap_Handle h, LV2_URID urid) -> const char*
                     {
                         auto* self = static_cast<Host*> (h);
                         const std::lock_guard<std::mutex> lock (self->uridLock);
                         // URIDs count from 1 while the vector counts from 0, so URID 1 reads
                         // uris[0]. Zero, or a number not yet handed out, gives null.
                         return urid >= 1 && urid <= self->uris.size() ? self->uris[urid - 1].c_str() : nullptr;
                     } };
    touchFeature = { this, uiTouch };
    // The order taken here is the one paramIndex() answers with, and it indexes both ran and the
    // processor's liveValues. Reordering paramIds would pair ids with the wrong values.
    for (const auto& p : bm::describePlugin().params)
        paramIds.push_back (p.id.toStdString());
    ran.resize (paramIds.size());
}

Host::~Host()
{
    // The UI goes first, because it was given the plugin instance and must not outlive it. The
    // audio thread is joined next, since it calls run() on that instance until it ends. The
    // display closes last, as closeUi() still needs it to destroy the parent window.
    closeUi();
    stopAudio = true;
    // After an open() that failed before starting the thread there is nothing to join, and join()
    // would throw.
    if (audioThread.joinable()) audioThread.join();
    if (instance != nullptr)
    {
        descriptor->deactivate (instance);
        descriptor->cleanup (instance);
    }
    if (display != nullptr) XCloseDisplay (static_cast<Display*> (display));
}

LV2_URID Host::map (const char* uri)
{
    // A lock of its own, apart from processLock: runOnePeriod() and sendPosition() call map()
    // while they hold processLock, and the plugin may map URIs while it runs or saves. With one
    // shared, non-recursive mutex those calls would deadlock.
    const std::lock_guard<std::mutex> lock (uridLock);
    const auto it = urids.find (uri);
    if (it != urids.end()) return it->second;
    uris.emplace_back (uri);
    // The size after the append is the new URID, so the first URI gets 1 and 0 is never handed
    // out. LV2 keeps 0 for "no URID". Asking again for a known URI returns the number it already
    // has.
    return urids[uri] = (LV2_URID) uris.size();
}

bool Host::open (std::string& why)
{
    // LV2 wants a bundle path that ends in a separator. The same string goes to lilv, to the
    // plugin and to the UI.
    bundle = BM_LV2_BUNDLE "/";
    // The bundle's description, as a host reads it, for the ports.
    auto* world = lilv_world_new();
    auto* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
    lilv_world_load_bundle (world, bundleUri);
    auto* uriNode = lilv_new_uri (world, pluginUri);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    if (plugin == nullptr)
    {
        why = "the bundle does not describe the plugin";
        return false;
    }
    auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    portValues.assign (numPorts, 0.0f);
    std::vector<float> defaults (numPorts, 0.0f);
    // Only the defaults are wanted, so minimum and maximum are passed as null. A port without a
    // default comes back as NaN, which the loop below turns into 0.
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
    std::vector<std::pair<uint32_t, bool>> audioPorts;  // index, is input
    std::vector<std::pair<uint32_t, bool>> atomPorts;
    // Ports are sorted by class, and whatever is neither audio nor control is taken to be an atom
    // port.
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        const bool input = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass)) audioPorts.emplace_back (i, input);
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            // Keyed by symbol, and portIndex() looks parameters up here by their id, so a
            // parameter's id has to equal its port's symbol.
            controlPorts[symbol] = i;
            portValues[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
        }
        else atomPorts.emplace_back (i, input);
    }
    // The nodes are freed before the world they came from. Nothing from lilv is used after this:
    // indices and values were copied out, and symbols became std::string.
    for (auto* n : { audioClass, controlClass, inputClass, uriNode, bundleUri })
        lilv_node_free (n);
    lilv_world_free (world);
    // Set to on whatever default the bundle states. at() throws if the bundle has no such port.
    portValues[controlPorts.at ("enabled")] = 1.0f;
    // Starting out equal means that idle() tells the UI about later changes, not about every port
    // at its first call.
    echoed = portValues;

    // What a DAW gives: the URID map, options with the block lengths.
    const int32_t maxBlock = style.period;
    // Both lengths point at the local maxBlock, and the array itself is local too, so they hold
    // only while instantiate() runs. The zeroed entry ends the list.
    const LV2_Options_Option options[] { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength),
                                           sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock },
                                         { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength),
                                           sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock },
                                         { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    // Bounded block length is a promise that run() is not given more frames than the maximum
    // above. runOnePeriod() keeps it by asking for exactly style.period each time.
    const LV2_Feature mapF { LV2_URID__map, &mapFeature }, unmapF { LV2_URID__unmap, &unmapFeature },
        optionsF { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) },
        boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapF, &unmapF, &optionsF, &boundedF, nullptr };

    descriptor = lv2_descriptor (0);
    instance = descriptor != nullptr ? descriptor->instantiate (descriptor, rate, bundle.c_str(), features) : nullptr;
    if (instance == nullptr)
    {
        why = "the plugin did not instantiate";
        return false;
    }

    for (const auto& [index, input] : audioPorts)
    {
        // One period of zeros for each audio port, and the host writes no samples into them, so
        // the inputs are silent. When audio grows, the sample storage already handed to
        // connect_port() stays where it is.
        audio.emplace_back ((size_t) style.period, 0.0f);
        descriptor->connect_port (instance, index, audio.back().data());
        (void) input;
    }
    // The plugin keeps these addresses and reads them at each run, so portValues must not be
    // resized from here on. Later changes write the elements in place.
    for (const auto& [symbol, index] : controlPorts)
        descriptor->connect_port (instance, index, &portValues[index]);
    atomIn.assign (atomCapacity, 0);
    atomOut.assign (atomCapacity, 0);
    // Atom inputs share one buffer and atom outputs share the other.
    for (const auto& [index, input] : atomPorts)
        descriptor->connect_port (instance, index, input ? atomIn.data() : atomOut.data());
    auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
    in->atom.type = map (LV2_ATOM__Sequence);
    // A size of the body alone, 8 bytes, means a valid sequence with no events in it.
    in->atom.size = sizeof (LV2_Atom_Sequence_Body);

    // The thread starts last, because its first period needs an activated instance with every port
    // connected.
    descriptor->activate (instance);
    audioThread = std::thread (
        [this]
        {
            audioLoop();
        });
    return true;
}

void Host::audioLoop()
{
    // Periods at the pace of real time, as an audio device gives them.
    const auto periodLength = std::chrono::duration<double> ((double) style.period / rate);
    auto next = std::chrono::steady_clock::now();
    while (! stopAudio)
    {
        // The deadline moves on from the previous deadline and not from the current time, so late
        // wake-ups do not add up. With 480 frames at 48000 Hz it moves 10 ms each turn, and after
        // a stall the missed periods run back to back until the pace is met again.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (periodLength);
        std::this_thread::sleep_until (next);
        runOnePeriod();
    }
}

void Host::runOnePeriod()
{
    // Held for the whole period, so UI writes, port changes, saves and restores fall between two
    // runs and not inside one.
    std::unique_lock<std::mutex> lock (processLock);
    const auto now = runs.load();
    for (auto it = pending.begin(); it != pending.end();)
    {
        if (it->due > now) break;  // in order: a later write never overtakes an earlier one
        portValues[it->port] = it->value;
        it = pending.erase (it);
    }
    auto* out = reinterpret_cast<LV2_Atom*> (atomOut.data());
    // The plugin overwrites this header with what it wrote, so the free space has to be stated
    // again before each run: 8192 less the 8 bytes of the header, 8184.
    out->type = map (LV2_ATOM__Chunk);
    out->size = (uint32_t) (atomCapacity - sizeof (LV2_Atom));
    descriptor->run (instance, (uint32_t) style.period);
    // The position has been seen by one run. Shrinking the sequence to its empty size keeps the
    // next run from getting it again.
    if (positionQueued)
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        positionQueued = false;
    }
    // The processor is reached through the editor, so values are recorded only while a UI is open.
    // They are read after run(), one for each parameter and period.
    if (editor != nullptr)
        if (auto* p = dynamic_cast<bm::ShellProcessor*> (editor->getAudioProcessor()))
            for (size_t i = 0; i < ran.size(); ++i)
                ran[i].push_back (p->liveValues[i].load());
    // Counted before the lock is released, so a waiter that wakes and checks under the lock sees
    // this period as finished.
    runs = now + 1;
    lock.unlock();
    periodDone.notify_all();
}

bool Host::waitPeriods (int n)
{
    std::unique_lock<std::mutex> lock (processLock);
    // With 10 runs done and n at 2 this waits for 12. The wait gives processLock up, which lets
    // the audio thread go on; false means that 30 seconds were not enough.
    const auto target = runs.load() + n;
    return periodDone.wait_for (lock, std::chrono::seconds (30),
                                [&]
                                {
                                    return runs.load() >= target;
                                });
}

void Host::uiWrite (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    auto* self = static_cast<Host*> (controller);
    // Protocol 0 is LV2's plain float control value. Anything else is left out of both the record
    // and the queue.
    if (protocol != 0 || size != sizeof (float)) return;
    float value;
    std::memcpy (&value, buffer, sizeof value);
    const std::lock_guard<std::mutex> lock (self->processLock);
    const bool dropped = self->makingUi && self->style.dropWritesWhileMakingUi;
    self->messages.push_back ({ false, false, port, value, dropped });
    // Due is counted in runs: a write made after 10 runs with a lag of 3 is due at 13, so three
    // more runs pass without it and the next one uses it. A lag of 0 reaches the very next run. A
    // dropped write stays in messages but is not queued.
    if (! dropped) self->pending.push_back ({ self->runs.load() + self->style.lagPeriods, port, value });
}

void Host::uiTouch (LV2UI_Feature_Handle handle, uint32_t port, bool grabbed)
{
    auto* self = static_cast<Host*> (handle);
    const std::lock_guard<std::mutex> lock (self->processLock);
    // Touches share one list with the writes, so a test can see whether a grab came before the
    // value and the release after it. The value has no meaning here.
    self->messages.push_back ({ true, grabbed, port, 0.0f, false });
}

bool Host::openUi (std::string& why)
{
    bm::helperlookup::setDefaultHelper (juce::File (BM_TEST_HELPER));
    // The connection is kept when the UI closes, and a later openUi() uses it again.
    if (display == nullptr) display = XOpenDisplay (nullptr);
    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
    {
        why = "no X display";
        return false;
    }
    parentWindow = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, 900, 560, 0, 0, 0);
    XMapWindow (d, parentWindow);
    // Xlib buffers requests. Without the flush, a UI with its own X connection could ask for a
    // parent window the server has not created yet.
    XFlush (d);

    uiDescriptor = lv2ui_descriptor (0);
    // The parent feature's data is the window id itself, cast to a pointer, and not an address.
    // Instance access hands over the plugin's handle, which works because plugin and UI share this
    // process.
    const LV2_Feature mapF { LV2_URID__map, &mapFeature }, parentF { LV2_UI__parent, (void*) parentWindow },
        instanceF { LV2_INSTANCE_ACCESS_URI, instance }, touchF { LV2_UI__touch, &touchFeature };
    std::vector<const LV2_Feature*> features { &mapF, &parentF, &instanceF };
    if (style.offersTouch) features.push_back (&touchF);
    features.push_back (nullptr);

    LV2UI_Widget widget = nullptr;
    {
        // The lock covers the flag alone and is released before instantiate(), because the UI may
        // write during it and uiWrite() takes the same lock.
        const std::lock_guard<std::mutex> lock (processLock);
        makingUi = true;
    }
    ui = uiDescriptor->instantiate (uiDescriptor, pluginUri, bundle.c_str(), uiWrite, this, &widget, features.data());
    {
        const std::lock_guard<std::mutex> lock (processLock);
        makingUi = false;
    }
    if (ui == nullptr)
    {
        why = "the UI did not instantiate";
        return false;
    }
    uiIdle = static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface));

    // The UI thread is the editor's message thread now: find the editor there.
    bm::ShellEditor* found = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && found == nullptr; ++i)
        found = findEditor (*juce::Desktop::getInstance().getComponent (i));
    {
        // Set under the lock because the audio thread reads editor in each period.
        const std::lock_guard<std::mutex> lock (processLock);
        editor = found;
    }
    if (editor == nullptr)
    {
        why = "no editor in the UI";
        return false;
    }
    // A failed page ends the wait at once instead of using up the 60 seconds. The second test then
    // tells ready from failed or timed out.
    if (! idleUntil (
            [this]
            {
                return editor->isPageReady() || editor->getWebView()->getStatus() == bm::WebView::Status::failed;
            },
            60000)
        || ! editor->isPageReady())
    {
        why = "the page never said it was ready: " + editor->getWebView()->getFailureReason().toStdString();
        return false;
    }
    return true;
}

void Host::closeUi()
{
    if (ui == nullptr) return;
    {
        const std::lock_guard<std::mutex> lock (processLock);
        // Cleared before the UI is destroyed. Once the lock has been taken no period is halfway
        // through using the editor, and later ones find null.
        editor = nullptr;
    }
    // The UI goes before the window that contains it.
    uiDescriptor->cleanup (ui);
    ui = nullptr;
    if (parentWindow != 0) XDestroyWindow (static_cast<Display*> (display), parentWindow);
    parentWindow = 0;
}

void Host::idle()
{
    if (ui == nullptr)
    {
        // Without a UI there is nothing to call, but the sleep keeps loops such as idleUntil()
        // from spinning.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return;
    }
    // As hosts do: the ports that changed, told to the UI, then its idle call.
    std::vector<std::pair<uint32_t, float>> changed;
    {
        // Changes are collected under the lock and told after it is released, since the UI may
        // answer port_event() with a write and uiWrite() needs the lock. Only the latest value
        // counts: 0.2 to 0.5 to 0.7 between two calls gives one event with 0.7. The UI's own
        // writes come back this way too, once they have reached the port.
        const std::lock_guard<std::mutex> lock (processLock);
        for (const auto& [symbol, index] : controlPorts)
            if (portValues[index] != echoed[index]) changed.emplace_back (index, echoed[index] = portValues[index]);
    }
    for (const auto& [index, value] : changed)
        uiDescriptor->port_event (ui, index, sizeof (float), 0, &value);
    if (uiIdle != nullptr) uiIdle->idle (ui);
    std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

bool Host::idleUntil (const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    // The condition is tested before the clock, so one that already holds succeeds even with 0 ms.
    // The clock is read between idle calls, so a slow one can overrun the limit.
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        idle();
    }
    return true;
}

// An id without a control port makes at() throw.
uint32_t Host::portIndex (const std::string& id) const { return controlPorts.at (id); }

int Host::paramIndex (const std::string& id) const
{
    for (size_t i = 0; i < paramIds.size(); ++i)
        if (paramIds[i] == id) return (int) i;
    return -1;
}

float Host::port (const std::string& id)
{
    const std::lock_guard<std::mutex> lock (processLock);
    return portValues[portIndex (id)];
}

void Host::setPort (const std::string& id, float value)
{
    const std::lock_guard<std::mutex> lock (processLock);
    // This skips the lag of UI writes and counts from the next run. A UI write still queued can
    // overwrite it when it falls due.
    portValues[portIndex (id)] = value;
}

float Host::engine (const std::string& id)
{
    // With an editor open the live value is read directly. Without one the saved state is parsed
    // instead, and save() takes processLock, so the caller must not hold it.
    if (editor != nullptr)
        if (auto* p = dynamic_cast<bm::ShellProcessor*> (editor->getAudioProcessor()))
            return p->liveValues[(size_t) paramIndex (id)].load();

    // The state the plugin saves holds the values its audio thread uses.
    const auto state = save (false);
    const auto key = map ((std::string (pluginUri) + ":StateString").c_str());
    const auto it = state.properties.find (key);
    // Whatever is missing, from the property to the parameter's entry, gives NaN, which equals no
    // number and so cannot pass for a real value.
    if (it == state.properties.end()) return std::nanf ("");
    juce::MemoryBlock blob;
    blob.fromBase64Encoding (
        juce::String::fromUTF8 (it->second.data.data(), (int) std::strlen (it->second.data.data())));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr) return std::nanf ("");
    for (auto* e : xml->getChildIterator())
        if (e->getStringAttribute ("id") == juce::String (id)) return (float) e->getDoubleAttribute ("value");
    return std::nanf ("");
}

juce::var Host::eval (const juce::String& script)
{
    bool done = false;
    bm::WebView::EvaluationResult result;
    editor->getWebView()->evaluateJavascript (script,
                                              [&] (const bm::WebView::EvaluationResult& r)
                                              {
                                                  result = r;
                                                  done = true;
                                              });
    // The result comes through the callback, so the UI is idled until it has arrived. A failed
    // script gives a void var, which reads as false or 0.
    idleUntil (
        [&]
        {
            return done;
        });
    return result.ok ? result.value : juce::var();
}

bool Host::evalUntil (const juce::String& condition, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    // A script that fails counts as false and is tried again, so a condition may name things the
    // page has yet to create.
    while (! (bool) eval (condition))
    {
        if (std::chrono::steady_clock::now() > end) return false;
        idle();
    }
    return true;
}

double Host::page (const std::string& id)
{
    return (double) eval ("Number(ZarnetLite.kit.v['" + juce::String (id) + "'])");
}

SavedState Host::save (bool withPorts)
{
    SavedState state;
    const auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    const std::lock_guard<std::mutex> lock (processLock);
    iface->save (
        instance,
        [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
        {
            auto& p = static_cast<SavedState*> (h)->properties[key];
            p.type = type;
            p.flags = flags;
            // The bytes are copied, because the plugin's pointer need not last beyond this
            // callback.
            p.data.assign (static_cast<const char*> (value), static_cast<const char*> (value) + size);
            return LV2_STATE_SUCCESS;
        },
        &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    // Read under the same lock as the state, so both belong to the same moment between two runs.
    if (withPorts)
        for (const auto& id : paramIds)
            state.ports[id] = portValues[portIndex (id)];
    return state;
}

void Host::restore (const SavedState& state, bool portsFirst)
{
    const auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    const std::lock_guard<std::mutex> lock (processLock);
    // Hosts differ in whether port values are set before or after the state is restored, and
    // portsFirst picks the order. The lock spans both steps, so no run sees one without the other.
    const auto setPorts = [&]
    {
        for (const auto& [id, value] : state.ports)
            portValues[portIndex (id)] = value;
    };
    if (portsFirst) setPorts();
    iface->restore (
        instance,
        [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
        {
            const auto& props = static_cast<const SavedState*> (h)->properties;
            const auto it = props.find (key);
            if (it == props.end()) return nullptr;
            *size = it->second.data.size();
            *type = it->second.type;
            *flags = it->second.flags;
            // The pointer leads into the caller's SavedState, which outlives the restore call. The
            // const_cast below only fits LV2's handle type, as this callback just reads.
            return it->second.data.data();
        },
        const_cast<SavedState*> (&state), 0, nullptr);
    if (! portsFirst) setPorts();
}

void Host::sendPosition (const Position& position)
{
    const std::lock_guard<std::mutex> lock (processLock);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &mapFeature);
    // Writing starts at the front of atomIn and replaces what was there, so a second position sent
    // before the next run takes the place of the first.
    lv2_atom_forge_set_buffer (&forge, atomIn.data(), atomIn.size());
    LV2_Atom_Forge_Frame sequence, object;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    lv2_atom_forge_frame_time (&forge, 0);
    lv2_atom_forge_object (&forge, &object, 0, map (LV2_TIME__Position));
    lv2_atom_forge_key (&forge, map (LV2_TIME__bar));
    lv2_atom_forge_long (&forge, (int64_t) position.bar);
    lv2_atom_forge_key (&forge, map (LV2_TIME__barBeat));
    lv2_atom_forge_float (&forge, (float) position.barBeat);
    lv2_atom_forge_key (&forge, map (LV2_TIME__beatsPerBar));
    lv2_atom_forge_double (&forge, position.beatsPerBar);
    lv2_atom_forge_key (&forge, map (LV2_TIME__beatUnit));
    // A whole beat unit is sent as a long and any other as a double: 4.0 becomes the integer 4,
    // 4.5 stays as it is. The bound lies just under 2^63, about 9.22e18, so the cast cannot
    // overflow; infinity and NaN go out as doubles.
    if (position.beatUnit == std::floor (position.beatUnit) && std::abs (position.beatUnit) < 9.0e18)
        lv2_atom_forge_long (&forge, (int64_t) position.beatUnit);
    else lv2_atom_forge_double (&forge, position.beatUnit);
    lv2_atom_forge_key (&forge, map (LV2_TIME__beatsPerMinute));
    lv2_atom_forge_double (&forge, position.bpm);
    lv2_atom_forge_key (&forge, map (LV2_TIME__speed));
    lv2_atom_forge_double (&forge, position.speed);
    // Frames close in the reverse order of opening, the object inside the sequence first.
    lv2_atom_forge_pop (&forge, &object);
    lv2_atom_forge_pop (&forge, &sequence);
    positionQueued = true;
}

std::vector<UiMessage> Host::uiMessages()
{
    const std::lock_guard<std::mutex> lock (processLock);
    return messages;
}

void Host::clearUiMessages()
{
    const std::lock_guard<std::mutex> lock (processLock);
    messages.clear();
}

size_t Host::writesInFlight()
{
    const std::lock_guard<std::mutex> lock (processLock);
    // Counts writes that have not reached their port yet. Dropped ones were never queued.
    return pending.size();
}

std::vector<float> Host::ranSince (const std::string& id)
{
    const std::lock_guard<std::mutex> lock (processLock);
    return ran[(size_t) paramIndex (id)];
}

void Host::clearRan()
{
    const std::lock_guard<std::mutex> lock (processLock);
    // Each list is emptied but the outer vector keeps its size, so parameter indices stay valid
    // for the next period.
    for (auto& r : ran)
        r.clear();
}

}  // namespace lv2uihost
