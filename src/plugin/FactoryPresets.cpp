// The factory presets. Every value here survives a host's round trip through
// a 0..1 position unchanged, so a loaded preset holds exactly these numbers:
// that is why the frequencies are 505 Hz rather than 500 Hz and so on (the
// generator refuses a value that does not, and says so).

#include "plugin/FactoryPresets.h"
#include "zarnet/ZarnetChoices.h"

namespace bm
{

std::vector<float> FactoryPreset::values() const
{
    return { freqHz, resPercent, depthOctaves, (float) note, mixPercent, bypass ? 1.0f : 0.0f };
}

const std::vector<FactoryPreset>& factoryPresets()
{
    // slug, name, Hz, resonance %, depth oct, note, mix %, bypass
    using Note = fxp::Division;
    static const std::vector<FactoryPreset> presets {
        { "slow-quarter-pump", "Slow Quarter-Note Pump", 505.0f, 32.0f, 2.5f, (int) Note::quarter, 100.0f, false },
        { "eighth-note-wobble", "Eighth-Note Wobble", 400.0f, 55.0f, 3.0f, (int) Note::eighth, 100.0f, false },
        { "sixteenth-trance-sweep", "Sixteenth Trance Sweep", 1250.0f, 40.0f, 3.5f, (int) Note::sixteenth, 100.0f,
          false },
        { "gentle-four-bar-tide", "Gentle 4-Bar Tide", 2475.0f, 20.0f, 1.5f, (int) Note::fourBars, 100.0f, false },
        { "resonant-acid-squelch", "Resonant Acid Squelch", 300.0f, 85.0f, 4.0f, (int) Note::eighth, 100.0f, false },
        { "dark-pad-darkener", "Dark Pad Darkener", 705.0f, 16.0f, 1.0f, (int) Note::twoBars, 100.0f, false },
        { "subtle-movement", "Subtle Movement (70% Mix)", 2950.0f, 25.0f, 1.0f, (int) Note::oneBar, 70.0f, false },
        { "triplet-shuffle", "Triplet Shuffle", 896.0f, 50.0f, 2.5f, (int) Note::eighthTriplet, 100.0f, false },
        { "half-note-breath", "Half-Note Breath", 1520.0f, 35.0f, 2.0f, (int) Note::half, 100.0f, false },
        { "next-room-muffle", "Next Room Muffle", 255.0f, 10.0f, 0.5f, (int) Note::oneBar, 100.0f, false },
        { "singing-resonance", "Singing Resonance", 2050.0f, 95.0f, 2.0f, (int) Note::twoBars, 100.0f, false },
        { "half-wet-bar-sweep", "Half-Wet Bar Sweep", 605.0f, 62.0f, 5.0f, (int) Note::oneBar, 50.0f, false },
    };
    return presets;
}

}  // namespace bm
