#pragma once
// What a build of the shell carries: the face's size, the host parameters, the
// bus and MIDI flags, the embedded page files and the engine factory.

#include "core/BmEngine.h"
#include "core/ParamSpec.h"

#include <functional>
#include <memory>
#include <vector>

namespace bm
{

struct Config
{
    int width = 900;
    int height = 660;
    std::vector<ParamSpec> params;
    juce::String bypassId = "bypass";
    bool engineBypass = false;
    bool sidechain = false;
    bool midiInput = false;
    bool instrument = false;
    bool midiEffect = false;
    const char* const* resourceNames = nullptr;
    int resourceCount = 0;
    const char* (*getResource) (const char* name, int& size) = nullptr;
    const char* (*getResourceFilename) (const char* name) = nullptr;
    std::function<std::unique_ptr<Engine>()> makeEngine;
};

/** This build's description; every call returns an equal, independent record. */
Config describePlugin();

}  // namespace bm
