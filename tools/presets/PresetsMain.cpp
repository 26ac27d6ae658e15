// zarnet-presets: turns the factory preset table (src/plugin/FactoryPresets.cpp)
// into each format's own preset files, at build time.
//
//   zarnet-presets --lv2-bundle DIR [--vst3-binary FILE --out DIR]
//
// - LV2: presets/<slug>.ttl in the bundle and an entry for each in its
//   manifest.ttl (the plugin's state under the framework's LV2 state key).
// - VST3: OUT/vst3/<name>.vstpreset, for the "presets/Brenmoor/Velmora Zarnet
//   Lite" folder where VST3 hosts look.
// - The application: OUT/app/<name>.state, the plugin's saved state as
//   "Options > Load a saved state..." reads it.
// Each is the state the plugin itself saves with those values. Files that
// would not change are left as they are. With --lv2-bundle alone only the
// bundle's presets are written (right after the plugin is linked, before the
// VST3 plugin may exist).

#include "Lv2Presets.h"
#include "shell/Config.h"
#include "PresetState.h"
#include "Vst3Presets.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: zarnet-presets --lv2-bundle DIR [--vst3-binary FILE --out DIR]\n";
    return 2;
}

int fail (const juce::String& message)
{
    std::cerr << "zarnet-presets: " << message << std::endl;
    return 1;
}

bool writeIfChanged (const juce::File& file, const juce::MemoryBlock& data, juce::String& error)
{
    juce::MemoryBlock old;
    if (file.existsAsFile() && file.loadFileAsData (old) && old == data) return true;
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (data.getData(), data.getSize()))
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}

/** Removes the files of an earlier run that are no longer wanted. */
void removeOthers (const juce::File& folder, const juce::String& pattern, const juce::StringArray& wanted)
{
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, pattern))
        if (! wanted.contains (f.getFileName())) f.deleteFile();
}
}  // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    juce::File lv2Bundle, vst3Binary, out;
    for (int i = 0; i < args.size(); ++i)
    {
        if (i + 1 >= args.size()) return usage();
        const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (args[i + 1]);
        if (args[i] == "--lv2-bundle") lv2Bundle = path;
        else if (args[i] == "--vst3-binary") vst3Binary = path;
        else if (args[i] == "--out") out = path;
        else return usage();
        ++i;
    }
    const bool otherFormats = vst3Binary != juce::File();
    if (lv2Bundle == juce::File() || otherFormats != (out != juce::File())) return usage();

    // The processor's parameter tree and timer want the framework's message thread.
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::String error;
    const auto classId = otherFormats ? presets::readVst3ClassId (vst3Binary, error) : juce::String();
    if (otherFormats && classId.isEmpty()) return fail (error);

    std::vector<presets::Lv2Preset> lv2;
    // The LV2 control ports are named by the host parameters' ids, in this order.
    const auto params = bm::describePlugin().params;
    juce::StringArray vst3Names, appNames;
    const auto vst3Folder = out.getChildFile ("vst3"), appFolder = out.getChildFile ("app");
    for (const auto& preset : bm::factoryPresets())
    {
        auto state = presets::stateOf (preset, error);
        if (state.isEmpty()) return fail (error);

        const juce::String name (juce::CharPointer_UTF8 (preset.name));
        // The name is also the file's name, as VST3 hosts show it.
        if (name.containsAnyOf ("/\\") || name.startsWithChar ('.') || name.isEmpty())
            return fail ("the preset name \"" + name + "\" cannot be a file name");
        const auto vst3Name = name + ".vstpreset", appName = name + ".state";
        vst3Names.add (vst3Name);
        appNames.add (appName);
        if (otherFormats
            && (! writeIfChanged (vst3Folder.getChildFile (vst3Name), presets::makeVstPreset (classId, state), error)
                || ! writeIfChanged (appFolder.getChildFile (appName), state, error)))
            return fail (error);
        std::vector<std::pair<juce::String, float>> ports;
        const auto values = preset.hostValues();
        for (size_t i = 0; i < values.size() && i < params.size(); ++i)
            ports.emplace_back (params[i].id, values[i]);
        lv2.push_back ({ preset.slug, name, std::move (state), std::move (ports) });
    }
    if (otherFormats)
    {
        removeOthers (vst3Folder, "*.vstpreset", vst3Names);
        removeOthers (appFolder, "*.state", appNames);
    }

    if (! presets::writeLv2Presets (lv2Bundle, JucePlugin_LV2URI, lv2, error)) return fail (error);
    return 0;
}
