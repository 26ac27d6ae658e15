// The factory presets in a host on JUCE's own plugin hosting, as DAWs apply
// them: each .vstpreset file through the VST3 SDK's preset reader (which
// refuses a file that names another class), and each LV2 preset as one of
// the programs the framework's LV2 host makes of the presets lilv finds.
// Either way the plugin must hold exactly the values the preset table states
// and sound exactly like zarnet-render with those values.

#include "HostRig.h"
#include "Wav.h"
#include "plugin/FactoryPresets.h"
#include "plugin/LiteParameters.h"

#include <cmath>

using namespace hostrig;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr double tempo = 124.0;

// The host parameters, as the plugin's own table lists them.
using bm::lite::HOST_PARAMETERS;

/** A preset's value of one host parameter. */
float valueOf (const bm::FactoryPreset& preset, const char* id)
{
    return preset.hostValues()[(size_t) bm::lite::hostIndex (id)];
}

juce::File vst3PresetOf (const bm::FactoryPreset& p)
{
    return juce::File (BM_PRESETS_DIR)
        .getChildFile ("vst3")
        .getChildFile (juce::String (juce::CharPointer_UTF8 (p.name)) + ".vstpreset");
}

std::vector<std::vector<float>> signal() { return tonesUnderNoise (rate, 0.3, { 110.0, 1650.0, 0.25, 0.1f, 7 }); }

std::vector<std::vector<float>> play (juce::AudioPluginInstance& p, const std::vector<std::vector<float>>& in)
{
    Transport transport (tempo);
    return process (p, in, rate, block, &transport);
}

/** zarnet-render with the preset's values, a playing transport at `tempo`. */
std::vector<std::vector<float>> render (const std::vector<std::vector<float>>& in, const bm::FactoryPreset& preset)
{
    std::map<juce::String, double> values;
    const auto held = preset.hostValues();
    for (size_t i = 0; i < held.size(); ++i)
        values[HOST_PARAMETERS[i].id] = held[i];
    return hostrig::render (in, rate, block, values, tempo).audio;
}


/** Every parameter away from where the preset puts it, as a user's session
    would leave them. */
void moveAway (juce::AudioPluginInstance& p)
{
    changeThroughHost (p, rate, block,
                       [&p]
                       {
                           for (const auto& hp : HOST_PARAMETERS)
                               if (auto* param = parameterNamed (p, hp.name))
                                   param->setValueNotifyingHost (std::string (hp.id) == bm::lite::BYPASS_ID ? 0.0f
                                                                                                            : 0.137f);
                       });
}

void expectHolds (juce::AudioPluginInstance& p, const bm::FactoryPreset& preset)
{
    const auto held = heldValues (p);
    const auto values = preset.hostValues();
    for (size_t i = 0; i < values.size(); ++i)
    {
        const char* id = HOST_PARAMETERS[i].id;
        ASSERT_EQ (held.count (id), 1u) << id;
        EXPECT_EQ ((float) held.at (id), values[i]) << preset.slug << ": " << id;
    }
}

/** The host's own controls show the preset's values: the LV2 host reads them
    from the control ports the preset sets (its parameters run linearly over
    each port's range). */
void expectHostShows (juce::AudioPluginInstance& p, const bm::FactoryPreset& preset)
{
    const auto values = preset.hostValues();
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto& hp = HOST_PARAMETERS[i];
        const auto& range = bm::lite::settingOf (hp);
        auto* param = parameterNamed (p, hp.name);
        ASSERT_NE (param, nullptr) << hp.name;
        const auto shown = range.min + param->getValue() * (range.max - range.min);
        EXPECT_NEAR (shown, values[i], 1e-4f * std::max (1.0f, std::abs (values[i]))) << preset.slug << ": " << hp.name;
    }
}

/** The class ID text of a .vstpreset's header. */
juce::String classIdIn (const juce::MemoryBlock& preset)
{
    if (preset.getSize() < 48 || std::memcmp (preset.getData(), "VST3", 4) != 0) return {};
    return juce::String (static_cast<const char*> (preset.getData()) + 8, 32);
}

/** The host's own .vstpreset of the plugin, as the SDK's writer makes it. */
struct PresetOfTheHost : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { preset = client.getPreset(); }
    juce::MemoryBlock preset;
};

/** Loads a .vstpreset through the SDK's reader, as a host's preset browser does. */
struct LoadPreset : juce::ExtensionsVisitor
{
    explicit LoadPreset (const juce::MemoryBlock& file) : data (file) {}
    void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }
    const juce::MemoryBlock& data;
    bool loaded = false;
};
}  // namespace

TEST (HostedPresets, EveryVstPresetNamesThePluginsClassAsTheSdkWritesIt)
{
    auto h = load (Format { "VST3" }, rate, block);
    ASSERT_NE (h.plugin, nullptr);
    PresetOfTheHost own;
    h.plugin->getExtensions (own);
    const auto classId = classIdIn (own.preset);
    ASSERT_EQ (classId.length(), 32) << "the host wrote no .vstpreset of its own";

    for (const auto& preset : bm::factoryPresets())
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (vst3PresetOf (preset).loadFileAsData (data)) << vst3PresetOf (preset).getFullPathName();
        EXPECT_EQ (classIdIn (data), classId) << preset.slug;
    }
}

TEST (HostedPresets, VstPresetFilesGiveTheStatedValuesAndTheRenderersSound)
{
    const auto in = signal();
    auto h = load (Format { "VST3" }, rate, block);
    ASSERT_NE (h.plugin, nullptr);
    for (const auto& preset : bm::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        moveAway (*h.plugin);
        juce::MemoryBlock data;
        ASSERT_TRUE (vst3PresetOf (preset).loadFileAsData (data));
        LoadPreset loader (data);
        h.plugin->getExtensions (loader);
        ASSERT_TRUE (loader.loaded);
        expectHolds (*h.plugin, preset);

        // The host's own view of the parameters follows the preset.
        const auto& div = HOST_PARAMETERS[bm::lite::hostIndex ("div")];
        const float noteMax = bm::lite::settingOf (div).max;
        auto* note = parameterNamed (*h.plugin, div.name);
        ASSERT_NE (note, nullptr);
        EXPECT_TRUE (runUntil (
            [&]
            {
                return std::abs (note->getValue() - valueOf (preset, "div") / noteMax) < 1e-6f;
            },
            2000))
            << "the host still shows Note at " << note->getValue();

        const auto got = play (*h.plugin, in);
        EXPECT_LE (largestDifference (got, render (in, preset)), 1e-6);
    }
}

TEST (HostedPresets, Lv2PresetsAreProgramsThatGiveTheStatedValuesAndTheRenderersSound)
{
    const auto in = signal();
    auto h = load (Format { "LV2" }, rate, block);
    ASSERT_NE (h.plugin, nullptr);
    juce::StringArray programs;
    for (int i = 0; i < h.plugin->getNumPrograms(); ++i)
        programs.add (h.plugin->getProgramName (i));

    for (const auto& preset : bm::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        const auto index = programs.indexOf (juce::CharPointer_UTF8 (preset.name));
        ASSERT_GE (index, 0) << "the host lists no preset " << preset.name
                             << " among: " << programs.joinIntoString (", ");
        moveAway (*h.plugin);
        EXPECT_NE ((float) heldValues (*h.plugin).at ("res"), valueOf (preset, "res"))
            << "moving away did not reach the plugin";
        h.plugin->setCurrentProgram (index);
        expectHolds (*h.plugin, preset);
        expectHostShows (*h.plugin, preset);
        const auto got = play (*h.plugin, in);
        EXPECT_LE (largestDifference (got, render (in, preset)), 1e-6);
    }
}
