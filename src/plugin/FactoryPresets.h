#pragma once
// The factory presets: what the filter can do, as a musician would name it.
// Each preset is the six host parameters in their own units; the page's view
// state is left empty, so a preset never changes how the window looks. The
// build turns this table into every format's own preset files
// (tools/presets): LV2 presets in the bundle, .vstpreset files and saved-state
// files for the application. Plain data: no framework code, so the test hosts
// can compile it too.

#include <string>
#include <vector>

namespace bm
{

struct FactoryPreset
{
    const char* slug;    // lower-case words and hyphens: file and URI names
    const char* name;    // what hosts show
    float freqHz;        // "freq", 20 .. 20000
    float resPercent;    // "res", 0 .. 100
    float depthOctaves;  // "depth", 0 .. 5
    int note;            // "div", index into "4 bars" .. "1/16"
    float mixPercent;    // "mix", 0 .. 100
    bool bypass;         // "bypass"

    /** The six values in host parameter order (freq, res, depth, div, mix, bypass). */
    std::vector<float> values() const;
};

/** The twelve presets, in the order hosts list them. */
const std::vector<FactoryPreset>& factoryPresets();

}  // namespace bm
