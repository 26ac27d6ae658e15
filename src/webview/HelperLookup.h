#pragma once
// Where the web view's helper program is: beside the binary that holds the
// editor's code (the application, or a plugin's shared object as the host
// loaded it), or in the Resources folder of a bundle whose binaries sit in a
// sibling folder. Test programs, whose binary lives elsewhere, name it.

#include <juce_core/juce_core.h>

namespace bm::helperlookup
{

/** The helper's file name. */
juce::String helperName();

/** Where findHelper() looks, in order, for code that lives at `binary`. */
juce::Array<juce::File> helperCandidates (const juce::File& binary);

/** The binary file that holds this code: a plugin's shared object as the
    host loaded it, or the running program as the system knows it
    (/proc/self/exe), however it was started (a name found on the PATH, a
    relative path, a symbolic link). */
juce::File binaryOfThisCode();

/** The helper executable this build uses; an empty file when there is none. */
juce::File findHelper();

/** Makes every view that names no helper of its own start this one instead of
    looking beside the binary (for test programs). An empty file restores the
    lookup. */
void setDefaultHelper (const juce::File& executable);

}  // namespace bm::helperlookup
