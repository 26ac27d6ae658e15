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
    // The six host parameters: the engine's settings of these ids (their ranges,
    // defaults, units and choices), under the names hosts show, in this order.
    struct HostParameter
    {
        const char* id;
        const char* name;
    };
    constexpr HostParameter hostParameters[] = {
        { "freq", "Frequency" }, { "res", "Resonance" }, { "depth", "Depth" },
        { "div", "Note" },       { "mix", "Mix" },       { "bypass", "Bypass" },
    };

    // Where the engine's settings list holds a setting.
    int settingIndex (const std::vector<ParamSpec>& settings, const char* id)
    {
        for (size_t i = 0; i < settings.size(); ++i)
            if (settings[i].id == id) return (int) i;
        jassertfalse;  // an id the engine does not have
        return -1;
    }

    std::vector<ParamSpec> liteParams()
    {
        const auto settings = fxp::list();
        std::vector<ParamSpec> params;
        for (const auto& p : hostParameters)
        {
            auto spec = settings[(size_t) settingIndex (settings, p.id)];
            spec.name = p.name;
            params.push_back (spec);
        }
        return params;
    }

    Lite zarnetLite()
    {
        const auto settings = fxp::list();
        Lite lite;
        for (const auto& spec : settings)
            lite.base.push_back (spec.def);

        // What the Lite holds fixed: Clean 24 dB low-pass, synced sine LFO, no key.
        const std::pair<const char*, float> fixed[] = {
            { "circuit", (float) fxp::Circuit::clean },
            { "type", (float) fxp::Response::lowPass },
            { "slope", (float) fxp::Slope::db24 },
            { "shape", (float) fxp::Shape::sine },
            { "sync", 1.0f },
            { "key", 0.0f },
        };
        for (const auto& [id, value] : fixed)
            lite.base[(size_t) settingIndex (settings, id)] = value;

        // Each host parameter drives the engine's setting of its id.
        for (size_t i = 0; i < std::size (hostParameters); ++i)
            lite.link ((int) i, settingIndex (settings, hostParameters[i].id));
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
