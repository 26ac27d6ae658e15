#pragma once
// The factory presets inside the LV2 bundle: one Turtle file per preset in
// the bundle's "presets" folder, and an entry for each in manifest.ttl, so
// lilv-based hosts list them with the plugin and apply them: the control
// ports' values, which hosts show in their controls, and the same values in
// the plugin's state.

#include <juce_core/juce_core.h>

#include <vector>

namespace presets
{

struct Lv2Preset
{
    juce::String slug, name;
    juce::MemoryBlock state;                            // the plugin's saved state
    std::vector<std::pair<juce::String, float>> ports;  // control port symbol and value, as in the state
};

/** The URI that names a preset in hosts' sessions: never change it. */
juce::String lv2PresetUri (const juce::String& pluginUri, const juce::String& slug);

/** Writes the presets into the bundle and replaces our section of its
    manifest (an earlier run's included); files that would not change are not
    touched. Returns false with `error` set when it cannot. */
bool writeLv2Presets (const juce::File& bundle, const juce::String& pluginUri, const std::vector<Lv2Preset>& presets,
                      juce::String& error);

}  // namespace presets
