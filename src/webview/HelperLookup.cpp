// Finding the web view's helper program (see HelperLookup.h).

#include "webview/HelperLookup.h"

#include <climits>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#ifndef BM_WEBVIEW_HELPER_NAME
#define BM_WEBVIEW_HELPER_NAME "zarnet-webview"
#endif

namespace bm::helperlookup
{

juce::String helperName() { return BM_WEBVIEW_HELPER_NAME; }

juce::Array<juce::File> helperCandidates (const juce::File& binary)
{
    const auto dir = binary.getParentDirectory();
    return { dir.getChildFile (helperName()),
             // A bundle keeps its binaries in Contents/<arch>/ and its other
             // files in Contents/Resources/.
             dir.getParentDirectory().getChildFile ("Resources").getChildFile (helperName()) };
}

namespace
{
    juce::File& defaultHelper()
    {
        static juce::File file;
        return file;
    }
}  // namespace

void setDefaultHelper (const juce::File& executable) { defaultHelper() = executable; }

juce::File binaryOfThisCode()
{
    // The loader's record of the object that holds this function. A shared
    // object carries the path it was loaded from; the program itself carries
    // no name there (the loader's other answer for it, argv[0], is whatever
    // the program was started as, often a bare name found on the PATH).
    Dl_info info {};
    link_map* object = nullptr;
    if (::dladdr1 (reinterpret_cast<void*> (&binaryOfThisCode), &info, reinterpret_cast<void**> (&object),
                   RTLD_DL_LINKMAP)
            != 0
        && object != nullptr && object->l_name != nullptr && object->l_name[0] != 0)
    {
        const auto name = juce::String::fromUTF8 (object->l_name);
        if (juce::File::isAbsolutePath (name)) return juce::File (name);
        return juce::File::getCurrentWorkingDirectory().getChildFile (name);  // loaded by a relative path
    }

    char path[PATH_MAX];
    const auto n = ::readlink ("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return juce::File (juce::String::fromUTF8 (path, (int) n));
}

juce::File findHelper()
{
    if (defaultHelper() != juce::File()) return defaultHelper();

    // Beside the binary as it was loaded, then beside the file it links to
    // (a plugin's shared object linked into a host's folder).
    juce::Array<juce::File> binaries;
    const auto binary = binaryOfThisCode();
    if (binary == juce::File()) return {};
    binaries.add (binary);
    const auto resolved = juce::File (binary.getFullPathName()).getLinkedTarget();
    if (resolved != binary) binaries.add (resolved);

    for (const auto& b : binaries)
        for (const auto& candidate : helperCandidates (b))
            if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
    return {};
}

}  // namespace bm::helperlookup
