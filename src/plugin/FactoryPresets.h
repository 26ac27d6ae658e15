#pragma once
// The factory presets: what the filter can do, as a musician would name it.
// Each preset gives host parameters by id, in their own units; a parameter a
// preset does not name stands at its default. The page's view state is left
// empty, so a preset never changes how the window looks. The build turns this
// table into every format's own preset files (tools/presets): LV2 presets in
// the bundle, .vstpreset files and saved-state files for the application.
// Plain data: no framework code, so the test hosts can compile it too.

#include <utility>
#include <vector>

namespace bm
{

struct FactoryPreset
{
    const char* slug;                                   // lower-case words and hyphens: file and URI names
    const char* name;                                   // what hosts show
    std::vector<std::pair<const char*, float>> values;  // host parameter id -> plain value

    /** The value of every host parameter, in host parameter order. */
    std::vector<float> hostValues() const;

    /** The ids this preset names that are not host parameters (none, in a good table). */
    std::vector<const char*> unknownIds() const;
};

/** The twelve presets, in the order hosts list them. */
const std::vector<FactoryPreset>& factoryPresets();

}  // namespace bm
