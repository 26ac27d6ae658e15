#pragma once
// Turns what a host's play head says about a block into the engine's
// transport record, keeping only values an engine can safely use.

#include "core/BmEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace bm
{

/** The record for one block. An empty position (no play head, or the play head
    had nothing to say) gives the defaults: 120 BPM, stopped, no position, 4/4. */
HostInfo hostInfoFrom (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position);

}  // namespace bm
