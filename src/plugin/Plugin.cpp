// This build's description: "Velmora Zarnet Lite" — six host parameters over
// the full filter engine, held as a Clean 24 dB low-pass with a tempo-synced
// sine LFO.

#include "shell/Config.h"
#include "BmWeb.h"
#include "shell/Lite.h"
#include "zarnet/ZarnetEngine.h"
#include "zarnet/ZarnetParams.h"

namespace bm
{

namespace
{
    std::vector<ParamSpec> liteParams()
    {
        return {
            ParamSpec::range ("freq", "Frequency", 20.0f, 20000.0f, 900.0f, "Hz", ParamSpec::Log),
            ParamSpec::range ("res", "Resonance", 0.0f, 100.0f, 35.0f, "%", ParamSpec::Linear),
            ParamSpec::range ("depth", "Depth", 0.0f, 5.0f, 2.0f, "oct", ParamSpec::Linear),
            ParamSpec::choice ("div", "Note", { "4 bars", "2 bars", "1 bar", "1/2", "1/4", "1/8", "1/8 T", "1/16" },
                               4.0f),
            ParamSpec::range ("mix", "Mix", 0.0f, 100.0f, 100.0f, "%", ParamSpec::Linear),
            ParamSpec::toggle ("bypass", "Bypass", 0.0f),
        };
    }

    Lite zarnetLite()
    {
        Lite lite;
        for (const auto& spec : fxp::list())
            lite.base.push_back (spec.def);

        // What the Lite holds fixed: Clean 24 dB low-pass, synced sine LFO, no key.
        const std::pair<int, float> fixed[] = {
            { fxp::CIRCUIT, 0.0f }, { fxp::TYPE, 0.0f }, { fxp::SLOPE, 1.0f },
            { fxp::SHAPE, 0.0f },   { fxp::SYNC, 1.0f }, { fxp::KEY, 0.0f },
        };
        for (const auto& [index, value] : fixed)
            if ((size_t) index < lite.base.size()) lite.base[(size_t) index] = value;

        lite.link (0, fxp::FREQ)
            .link (1, fxp::RES)
            .link (2, fxp::DEPTH)
            .link (3, fxp::DIV)
            .link (4, fxp::MIX)
            .link (5, fxp::BYPASS);
        return lite;
    }
}

Config describePlugin()
{
    Config c;
    c.width = 900;
    c.height = 560;
    c.params = liteParams();
    c.engineBypass = true;
    // The page's files, compiled in (see the BmWeb table in the build).
    c.resourceNames = BmWeb::namedResourceList;
    c.resourceCount = BmWeb::namedResourceListSize;
    c.getResource = &BmWeb::getNamedResource;
    c.getResourceFilename = &BmWeb::getNamedResourceOriginalFilename;
    c.makeEngine = [lite = zarnetLite()]() -> std::unique_ptr<Engine>
    {
        return std::make_unique<LiteEngine> (lite, std::make_unique<zarnet::Engine>());
    };
    return c;
}

}  // namespace bm
