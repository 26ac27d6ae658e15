#include "editor/ShellEditor.h"
#include "editor/ResourceProvider.h"

#include <cmath>

namespace bm
{

namespace
{
    constexpr int maxIdLength = 64;
    constexpr int pushIntervalMs = 33;
    // A push that would tell the page what the last one told it is left out
    // (an engine that stands, controls nobody moves), so an editor at rest
    // costs the web view next to nothing; one still goes this often, well
    // inside the second after which the page takes the editor for gone.
    constexpr juce::uint32 samePushIntervalMs = 250;
    // Once the pushes have had no news for that long, or while the view is
    // hidden, the editor looks for news at the rate the face draws at rest:
    // every tick wakes the application's message and timer threads, which at
    // rest is most of what the application costs. News, or any event from
    // the page, brings the full rate back.
    constexpr int restPushIntervalMs = 100;

    // A var converts a string such as "abc" to 0 without complaint, so callers test the type
    // before they cast. Booleans are not numbers here and are asked for separately.
    bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }
}

//==============================================================================
juce::File ShellEditor::dataFolderFor (const juce::File& host)
{
    // One folder per host application, so two hosts never share (or lock)
    // each other's page data.
    juce::String name;
    // Just ASCII letters and digits survive, so the folder name holds no separator or other
    // special character: "My Host 2" becomes "MyHost2-a".
    for (auto c : host.getFileNameWithoutExtension())
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += juce::String::charToString (c);
    name = name.substring (0, 40);

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Brenmoor")
        .getChildFile ("WebView")
        .getChildFile (name + "-a");
}

double ShellEditor::openingScale (double saved, std::optional<juce::Rectangle<int>> usableArea, const Config& config)
{
    // A saved scale that is not a number fails both tests and is not used.
    if (saved > 0.39 && saved < 2.01) return saved;
    if (usableArea.has_value())
    {
        const auto fit =
            std::min (usableArea->getWidth() * 0.88 / config.width, usableArea->getHeight() * 0.86 / config.height);
        return juce::jlimit (0.4, 1.0, fit);
    }
    return 1.0;
}

//==============================================================================
ShellEditor::ShellEditor (ShellProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    const auto& config = processor.config;

    const auto folder = dataFolderFor (juce::File::getSpecialLocation (juce::File::hostApplicationPath));
    folder.createDirectory();  // a failure only costs the page its memory

    auto options = WebView::Options()
                       .withUserDataFolder (folder)
                       .withBackgroundColour (juce::Colour (background))
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider (
                           [this] (const juce::String& path)
                           {
                               return serveResource (processor.config, path);
                           })
                       .withEventListener ("bm",
                                           [this] (const juce::var& event)
                                           {
                                               handlePageEvent (event);
                                           });
    view = std::make_unique<WebView> (options);
    addAndMakeVisible (*view);

    setResizable (true, false);
    if (auto* bounds = getConstrainer())
    {
        bounds->setFixedAspectRatio ((double) config.width / (double) config.height);
        bounds->setSizeLimits (2 * config.width / 5, 2 * config.height / 5, 2 * config.width, 2 * config.height);
    }

    std::optional<juce::Rectangle<int>> usable;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) usable = display->userArea;
    const auto scale = openingScale (processor.winScale.load(), usable, config);
    setSize (juce::roundToInt (config.width * scale), juce::roundToInt (config.height * scale));

    view->goToURL (WebView::getResourceProviderRoot());
    startTimer (pushIntervalMs);
}

ShellEditor::~ShellEditor()
{
    stopTimer();
    // A window closed mid-drag must not leave the host with an open gesture.
    for (const auto& id : grabbed)
        if (auto* param = processor.parameters.getParameter (id)) param->endChangeGesture();
    grabbed.clear();
    view = nullptr;
}

void ShellEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (background)); }

void ShellEditor::resized()
{
    if (view != nullptr) view->setBounds (0, 0, getWidth(), getHeight());
    // A host that collapses the window does not change the remembered scale.
    if (getWidth() > 50) processor.winScale.store ((double) getWidth() / (double) processor.config.width);
}

//==============================================================================
void ShellEditor::timerCallback()
{
    // The count is read on every tick, also before the page is ready, so a
    // state loaded earlier reaches the page in the full push that answers
    // its "ready" and not a second time.
    const int count = processor.restoreCount.load();
    // Any difference counts, not only an increase. The member starts at -1, so a first tick that
    // finds 0 asks for a full push, which sendState() drops if the page is not ready.
    const bool full = count != lastRestoreCount;
    lastRestoreCount = count;
    sendState (full);
}

juce::var ShellEditor::buildState (bool full)
{
    const auto& params = processor.config.params;

    auto* p = new juce::DynamicObject();
    for (size_t i = 0; i < params.size(); ++i)
    {
        // liveValues runs parallel to config.params, so one index serves both. A choice is
        // rounded: 1.9999 is sent as 2, not cut to 1.
        const float value = processor.liveValues[i].load();
        switch (params[i].kind)
        {
            case ParamSpec::Choice: p->setProperty (params[i].id, juce::roundToInt (value)); break;
            case ParamSpec::Toggle: p->setProperty (params[i].id, value > 0.5f); break;
            case ParamSpec::Range:
            default: p->setProperty (params[i].id, (double) value); break;
        }
    }

    auto* x = new juce::DynamicObject();
    processor.engine->report (*x);

    auto* state = new juce::DynamicObject();
    state->setProperty ("p", juce::var (p));
    state->setProperty ("x", juce::var (x));
    // Reading the peak also sets it to 0, so a push carries what was stored since the one before,
    // and an extra buildState() call takes it away from the next push. rms is just read.
    state->setProperty ("peak", (double) processor.peak.exchange (0.0f));
    state->setProperty ("rms", (double) processor.rms.load());
    state->setProperty ("clip", 1.0);
    state->setProperty ("bpm", (double) processor.bpm.load());
    state->setProperty ("playing", processor.playing.load());
    state->setProperty ("ppq", processor.ppq.load());
    state->setProperty ("hasPos", processor.hasPos.load());
    if (full)
    {
        state->setProperty ("ui", processor.getUiText());
        state->setProperty ("sr", processor.getSampleRate());
        state->setProperty ("standalone", processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    }
    return juce::var (state);
}

void ShellEditor::sendState (bool full)
{
    if (view == nullptr || ! pageReady) return;
    const auto state = buildState (full);
    if (onPush) onPush (state, full);
    auto text = juce::JSON::toString (state, true);
    const auto now = juce::Time::getMillisecondCounter();
    const bool news = full || text != lastSent;
    if (news) lastNewsAt = now;
    if (! news && now - lastSentAt < samePushIntervalMs)
    {
        if (now - lastNewsAt >= samePushIntervalMs) pushAt (restPushIntervalMs);
        return;
    }
    if (view->emitEventIfBrowserIsVisible ("bmState", state))
    {
        lastSent = std::move (text);
        lastSentAt = now;
        if (news) pushAt (pushIntervalMs);
    }
    else
    {
        pushAt (restPushIntervalMs);
    }
}

void ShellEditor::pushAt (int intervalMs)
{
    // Restarting the timer at the rate it already has would put its next
    // tick off by a whole period.
    if (getTimerInterval() != intervalMs) startTimer (intervalMs);
}

//==============================================================================
void ShellEditor::handlePageEvent (const juce::var& event)
{
    if (! event.isObject()) return;
    const auto type = event.getProperty ("t", {}).toString();
    const auto value = event.getProperty ("v", {});
    const auto id = event.getProperty ("id", {}).toString().substring (0, maxIdLength);

    // Whatever the page does next may change what it is to be told.
    pushAt (pushIntervalMs);

    if (type == "ready")
    {
        pageReady = true;
        sendState (true);
    }
    else if (type == "set")
    {
        if (isNumber (value) || value.isBool()) setParameter (id, value);
    }
    else if (type == "grab")
    {
        if (value.isBool()) grab (id, (bool) value);
    }
    else if (type == "ui")
    {
        if (value.isString()) processor.setUiText (value.toString().substring (0, ShellProcessor::maxUiTextLength));
    }
    else if (type == "msg")
    {
        processor.engine->message (value);
    }
    else if (type == "zoom")
    {
        // A 64-bit integer is no window scale.
        if (value.isInt() || value.isDouble()) zoom ((double) value);
    }
}

void ShellEditor::setParameter (const juce::String& id, const juce::var& value)
{
    const auto& params = processor.config.params;
    int index = -1;
    for (size_t i = 0; i < params.size() && index < 0; ++i)
        if (params[i].id == id) index = (int) i;

    const double v = value.isBool() ? ((bool) value ? 1.0 : 0.0) : (double) value;
    if (index < 0 || ! std::isfinite (v)) return;
    auto* param = processor.parameters.getParameter (id);
    if (param == nullptr) return;

    const auto& spec = params[(size_t) index];
    auto plain = (float) v;
    plain = plain < spec.min ? spec.min : std::min (plain, spec.max);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void ShellEditor::grab (const juce::String& id, bool on)
{
    auto* param = processor.parameters.getParameter (id);
    if (param == nullptr) return;
    // Begun once and ended once, however often the page repeats itself.
    if (grabbed.contains (id))
    {
        if (! on)
        {
            grabbed.removeString (id);
            param->endChangeGesture();
        }
    }
    else if (on)
    {
        grabbed.add (id);
        param->beginChangeGesture();
    }
}

void ShellEditor::zoom (double scale)
{
    if (std::isnan (scale)) return;
    scale = juce::jlimit (0.5, 4.0, scale);
    // Set directly: the page's size menu may ask for more than a host drag.
    setSize (juce::roundToInt (processor.config.width * scale), juce::roundToInt (processor.config.height * scale));
}

}  // namespace bm
