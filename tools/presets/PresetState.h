#pragma once
// A factory preset as the plugin's own saved state: the same bytes the
// plugin writes when a host saves it with those six values.

#include "plugin/FactoryPresets.h"

#include <juce_core/juce_core.h>

namespace presets
{

/** The state blob of a processor holding the preset's values, or an empty
    block with `error` set when a value does not come back from the host's
    0..1 position exactly as written. */
juce::MemoryBlock stateOf (const bm::FactoryPreset& preset, juce::String& error);

}  // namespace presets
