#pragma once
// The factory presets as .vstpreset files, and the plugin's class ID read
// from the built VST3 binary (the framework derives it from the plugin's
// codes; reading it back means a preset always names the plugin as built).

#include <juce_core/juce_core.h>

namespace presets
{

/** The class ID of the plugin's audio processor component in the VST3
    binary, as the 32 upper-case hexadecimal digits a .vstpreset carries;
    empty with `error` set when the binary cannot be read. */
juce::String readVst3ClassId (const juce::File& vst3Binary, juce::String& error);

/** A .vstpreset: header ("VST3", format version 1, the class ID, the chunk
    list's offset), the component state as the one chunk "Comp", and the
    chunk list. All numbers little-endian. */
juce::MemoryBlock makeVstPreset (const juce::String& classId, const juce::MemoryBlock& componentState);

}  // namespace presets
