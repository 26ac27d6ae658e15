#pragma once
// An LV2 host for the plugin and its editor, behaving as the hosts people use
// do: the plugin's own LV2 entry points (compiled into this test with the
// product), its audio run on a thread of the host's at real-time pace, the
// editor in an X window the host gives it, and the UI's port writes applied
// by the host some periods late, as Ardour and jalv apply them at their next
// cycle or later. It can drop the writes a UI makes while it is being made
// (Ardour 7 does), records ui:touch, moves its own controls, and saves and
// restores the plugin's state with or without its port values. The editor's
// page is reached in-process, so the tests act on it as a user would: with
// pointer and keyboard events in the page.

#include "editor/ShellEditor.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lv2uihost
{

/** How the host treats the UI's writes and its own periods. */
struct HostStyle
{
    int lagPeriods = 1;                    // a write reaches the port at the start of the lag-th period after it
    int period = 256;                      // frames per run()
    bool dropWritesWhileMakingUi = false;  // Ardour 7: its control list is not made yet
    bool offersTouch = true;

    std::string name() const;
};

/** One thing the UI told the host, in order. */
struct UiMessage
{
    bool isTouch = false;
    bool on = false;  // a touch: grabbed or let go
    uint32_t port = 0;
    float value = 0.0f;  // a write: its value
    bool dropped = false;
};

/** The plugin's state as a host keeps it: what the state interface stored,
    and, when the host keeps them too, its ports' values. */
struct SavedState
{
    struct Property
    {
        uint32_t type = 0, flags = 0;
        std::vector<char> data;
    };
    std::map<uint32_t, Property> properties;  // by key
    std::map<std::string, float> ports;       // empty: a state-only preset
};

class Host
{
public:
    explicit Host (HostStyle style, double sampleRate = 48000.0);
    ~Host();

    /** Instantiates and activates the plugin and starts its audio; false with
        `why` when it cannot. */
    bool open (std::string& why);
    /** Makes the plugin's UI in a window of the host's and waits until the
        page has said it is ready. */
    bool openUi (std::string& why);
    void closeUi();

    /** One turn of the host's UI thread: the UI's idle call (the editor's
        timers and page events run in it). */
    void idle();
    /** Turns the UI thread until `done` or `ms` have passed. */
    bool idleUntil (const std::function<bool()>& done, int ms = 20000);
    /** Waits until `n` more periods have run. */
    bool waitPeriods (int n);

    /** The host's port value, by the port's symbol (the parameter's id). */
    float port (const std::string& id);
    /** The host moves its own control (its automation, its generic UI). */
    void setPort (const std::string& id, float value);
    /** What the plugin runs for a parameter: from the processor while the
        editor is open, else from the state the plugin saves. */
    float engine (const std::string& id);
    /** The editor's page's value of a parameter. */
    double page (const std::string& id);
    /** Evaluates JavaScript in the page (the UI must be open). */
    juce::var eval (const juce::String& script);
    bool evalUntil (const juce::String& condition, int ms = 20000);

    SavedState save (bool withPorts);
    /** Restores as hosts do, under the host's processing lock: the ports
        first and then the state (Ardour's session load), or the other way
        round (lilv's and jalv's presets). */
    void restore (const SavedState& state, bool portsFirst);

    /** A time:Position with the next period, as the host writes it; the
        numbers go in as the atom types given (atom:Double where a host could
        send a float, atom:Long for whole numbers). */
    struct Position
    {
        double bar = 0.0, barBeat = 0.0, beatsPerBar = 4.0, beatUnit = 4.0, bpm = 120.0, speed = 1.0;
    };
    void sendPosition (const Position& position);

    std::vector<UiMessage> uiMessages();
    void clearUiMessages();
    /** How many of the UI's writes the host has yet to apply. */
    size_t writesInFlight();
    /** Every value the plugin ran for a parameter, one per period since the
        record was last cleared (only while the editor is open). */
    std::vector<float> ranSince (const std::string& id);
    void clearRan();
    int64_t periodsRun() const { return runs.load(); }

    LV2_URID uridOf (const std::string& uri) { return map (uri.c_str()); }

    const HostStyle style;
    const double rate;
    bm::ShellEditor* editor = nullptr;

private:
    struct Pending
    {
        int64_t due;
        uint32_t port;
        float value;
    };

    static void uiWrite (LV2UI_Controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer);
    static void uiTouch (LV2UI_Feature_Handle, uint32_t port, bool grabbed);
    void audioLoop();
    void runOnePeriod();
    uint32_t portIndex (const std::string& id) const;
    int paramIndex (const std::string& id) const;

    LV2_URID map (const char* uri);
    std::mutex uridLock;
    std::map<std::string, LV2_URID> urids;
    std::vector<std::string> uris;
    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    const LV2UI_Descriptor* uiDescriptor = nullptr;
    LV2UI_Handle ui = nullptr;
    const LV2UI_Idle_Interface* uiIdle = nullptr;
    LV2UI_Touch touchFeature {};
    unsigned long parentWindow = 0;
    void* display = nullptr;
    std::string bundle;

    std::map<std::string, uint32_t> controlPorts;  // by symbol
    std::vector<std::string> paramIds;             // in the processor's order
    std::vector<float> portValues;                 // every port's control buffer
    std::vector<std::vector<float>> audio;
    std::vector<uint8_t> atomIn, atomOut;
    bool positionQueued = false;
    std::vector<float> echoed;

    std::mutex processLock;  // the host's: run() and restores never overlap
    std::condition_variable periodDone;
    std::vector<Pending> pending;
    std::vector<UiMessage> messages;
    bool makingUi = false;
    std::atomic<int64_t> runs { 0 };
    std::atomic<bool> stopAudio { false };
    std::thread audioThread;
    std::vector<std::vector<float>> ran;  // per parameter
};

}  // namespace lv2uihost
