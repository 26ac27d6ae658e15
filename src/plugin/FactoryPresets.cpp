// The factory presets. Every value here survives a host's round trip through
// a 0..1 position unchanged, so a loaded preset holds exactly these numbers:
// that is why the frequencies are 505 Hz rather than 500 Hz and so on (the
// generator refuses a value that does not, and says so).

#include "plugin/FactoryPresets.h"
#include "plugin/LiteParameters.h"

#include <cstring>

namespace bm
{

// Walks the host parameter table rather than the preset's own list, so entry i of the result
// belongs to HOST_PARAMETERS[i] whatever order the preset names its values in. For
// next-room-muffle that gives 255, 10, 0.5, the number of Note::oneBar, 100, 0. If its mix entry
// were removed, position 4 would hold the mix setting's default and the length would still be six.
std::vector<float> FactoryPreset::hostValues() const
{
    std::vector<float> out;
    for (const auto& p : lite::HOST_PARAMETERS)
    {
        // Start from the engine's default, which stays when the loop below finds no matching id.
        float v = lite::settingOf (p).def;
        // The ids are C strings, so strcmp compares their text where == would compare addresses.
        // The search doesn't stop at a match: if a preset names an id twice, the last value wins.
        // Values pass through without a range check, and an id that matches no host parameter has
        // no effect here; unknownIds() is what reveals it.
        for (const auto& [id, value] : values)
            if (std::strcmp (id, p.id) == 0) v = value;
        out.push_back (v);
    }
    return out;
}

// Returns the preset's own pointers, not copies of the text, in table order and with repeats kept.
std::vector<const char*> FactoryPreset::unknownIds() const
{
    std::vector<const char*> out;
    // Index 0 is a valid result (freq), so only a negative one means unknown.
    for (const auto& entry : values)
        if (lite::hostIndex (entry.first) < 0) out.push_back (entry.first);
    return out;
}

namespace
{
    using Note = fxp::Division;
    // Settings travel as floats, so a choice is stored as its enumerator's number. Naming the
    // enumerator keeps the table right if the enum is renumbered.
    constexpr float note (Note n) { return (float) n; }
}  // namespace

const std::vector<FactoryPreset>& factoryPresets()
{
    // Built once, on the first call, and that call allocates; later calls return the same vector,
    // so references to it stay valid until program exit. The entries are aggregates, so their
    // braces must follow the member order of FactoryPreset: slug, name, values.
    static const std::vector<FactoryPreset> presets {
        { "slow-quarter-pump",
          "Slow Quarter-Note Pump",
          { { "freq", 505.0f },
            { "res", 32.0f },
            { "depth", 2.5f },
            { "div", note (Note::quarter) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "eighth-note-wobble",
          "Eighth-Note Wobble",
          { { "freq", 400.0f },
            { "res", 55.0f },
            { "depth", 3.0f },
            { "div", note (Note::eighth) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "sixteenth-trance-sweep",
          "Sixteenth Trance Sweep",
          { { "freq", 1250.0f },
            { "res", 40.0f },
            { "depth", 3.5f },
            { "div", note (Note::sixteenth) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "gentle-four-bar-tide",
          "Gentle 4-Bar Tide",
          { { "freq", 2475.0f },
            { "res", 20.0f },
            { "depth", 1.5f },
            { "div", note (Note::fourBars) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "resonant-acid-squelch",
          "Resonant Acid Squelch",
          { { "freq", 300.0f },
            { "res", 85.0f },
            { "depth", 4.0f },
            { "div", note (Note::eighth) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "dark-pad-darkener",
          "Dark Pad Darkener",
          { { "freq", 705.0f },
            { "res", 16.0f },
            { "depth", 1.0f },
            { "div", note (Note::twoBars) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "subtle-movement",
          "Subtle Movement (70% Mix)",
          { { "freq", 2950.0f },
            { "res", 25.0f },
            { "depth", 1.0f },
            { "div", note (Note::oneBar) },
            { "mix", 70.0f },
            { "bypass", 0.0f } } },
        { "triplet-shuffle",
          "Triplet Shuffle",
          { { "freq", 896.0f },
            { "res", 50.0f },
            { "depth", 2.5f },
            { "div", note (Note::eighthTriplet) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "half-note-breath",
          "Half-Note Breath",
          { { "freq", 1520.0f },
            { "res", 35.0f },
            { "depth", 2.0f },
            { "div", note (Note::half) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "next-room-muffle",
          "Next Room Muffle",
          { { "freq", 255.0f },
            { "res", 10.0f },
            { "depth", 0.5f },
            { "div", note (Note::oneBar) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "singing-resonance",
          "Singing Resonance",
          { { "freq", 2050.0f },
            { "res", 95.0f },
            { "depth", 2.0f },
            { "div", note (Note::twoBars) },
            { "mix", 100.0f },
            { "bypass", 0.0f } } },
        { "half-wet-bar-sweep",
          "Half-Wet Bar Sweep",
          { { "freq", 605.0f },
            { "res", 62.0f },
            { "depth", 5.0f },
            { "div", note (Note::oneBar) },
            { "mix", 50.0f },
            { "bypass", 0.0f } } },
    };
    return presets;
}

}  // namespace bm
