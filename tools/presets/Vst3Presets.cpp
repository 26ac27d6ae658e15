#include "Vst3Presets.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace presets
{

// The few declarations of the VST3 plug-in factory this reader needs, in the
// SDK's binary layout (every call is a virtual function of a COM-like
// interface; Linux uses the platform's C++ ABI). Outside an anonymous
// namespace on purpose: with internal linkage the compiler may conclude that
// no object of these types exists here and replace the calls.
namespace vst3abi
{
    struct PClassInfo
    {
        uint8_t cid[16];
        int32_t cardinality;
        char category[32];
        char name[64];
    };

    struct IPluginFactory
    {
        virtual int32_t queryInterface (const char*, void**) = 0;
        virtual uint32_t addRef() = 0;
        virtual uint32_t release() = 0;
        virtual int32_t getFactoryInfo (void*) = 0;
        virtual int32_t countClasses() = 0;
        virtual int32_t getClassInfo (int32_t index, PClassInfo* info) = 0;
    };
}

namespace
{
    using vst3abi::IPluginFactory;
    using vst3abi::PClassInfo;

    constexpr const char* audioModuleClass = "Audio Module Class";
    constexpr int32_t resultOk = 0;

    void writeLittle32 (juce::MemoryOutputStream& out, int32_t v) { out.writeInt (v); }
    void writeLittle64 (juce::MemoryOutputStream& out, int64_t v) { out.writeInt64 (v); }
}

juce::String readVst3ClassId (const juce::File& vst3Binary, juce::String& error)
{
    // Kept loaded: a plug-in's library is not made to be unloaded and loaded
    // again in one process, and this program ends soon after.
    void* library = dlopen (vst3Binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        error = "cannot load " + vst3Binary.getFullPathName() + ": " + juce::String (dlerror());
        return {};
    }
    using GetFactory = IPluginFactory* (*) ();
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (library, "GetPluginFactory"));
    IPluginFactory* factory = getFactory != nullptr ? getFactory() : nullptr;
    if (factory == nullptr)
    {
        error = vst3Binary.getFullPathName() + " has no VST3 plug-in factory";
        return {};
    }

    juce::String id;
    int found = 0;
    for (int32_t i = 0, n = factory->countClasses(); i < n; ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) != resultOk) continue;
        if (std::strncmp (info.category, audioModuleClass, sizeof (info.category)) != 0) continue;
        ++found;
        id = juce::String::toHexString (info.cid, (int) sizeof (info.cid), 0).toUpperCase();
    }
    factory->release();
    if (found != 1)
    {
        error = vst3Binary.getFullPathName() + " has " + juce::String (found) + " audio processor classes, not one";
        return {};
    }
    return id;
}

juce::MemoryBlock makeVstPreset (const juce::String& classId, const juce::MemoryBlock& componentState)
{
    jassert (classId.length() == 32);
    constexpr int64_t headerSize = 4 + 4 + 32 + 8;
    const auto stateSize = (int64_t) componentState.getSize();

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    writeLittle32 (out, 1);                       // format version
    out.write (classId.toRawUTF8(), 32);          // ASCII, no terminator
    writeLittle64 (out, headerSize + stateSize);  // where the chunk list starts

    out.write (componentState.getData(), componentState.getSize());

    out.write ("List", 4);
    writeLittle32 (out, 1);  // entries
    out.write ("Comp", 4);
    writeLittle64 (out, headerSize);  // the chunk's offset
    writeLittle64 (out, stateSize);   // and size
    return out.getMemoryBlock();
}

}  // namespace presets
