// This build's description: "Velmora Zarnet Lite" — six host parameters over
// the full filter engine, held as a Clean 24 dB low-pass with a tempo-synced
// sine LFO.

#include "shell/Config.h"
#include "BmWeb.h"
#include "plugin/LiteParameters.h"
#include "shell/Lite.h"
#include "zarnet/ZarnetEngine.h"
#include "zarnet/ZarnetParams.h"
#include "zarnet/ZarnetSettings.h"

namespace bm
{

namespace
{
    // Where the engine's settings list holds a setting.
    int settingIndex (const char* id)
    {
        const int i = fxp::settingIndex (id);
        jassert (i >= 0);  // an id the engine does not have
        return i;
    }

    std::vector<ParamSpec> liteParams()
    {
        const auto settings = fxp::list();
        std::vector<ParamSpec> params;
        for (const auto& p : lite::HOST_PARAMETERS)
        {
            auto spec = settings[(size_t) settingIndex (p.id)];
            spec.name = p.name;
            params.push_back (spec);
        }
        return params;
    }

    Lite zarnetLite()
    {
        Lite lite;
        for (const auto& s : fxp::SETTINGS)
            lite.base.push_back (s.def);
        for (const auto& [id, value] : lite::FIXED_SETTINGS)
            lite.base[(size_t) settingIndex (id)] = value;

        // Each host parameter drives the engine's setting of its id.
        for (int i = 0; i < lite::HOST_PARAMETER_COUNT; ++i)
            lite.link (i, settingIndex (lite::HOST_PARAMETERS[i].id));
        return lite;
    }
}

Config describePlugin()
{
    Config c;
    c.width = 900;
    c.height = 560;
    c.params = liteParams();
    c.bypassId = lite::BYPASS_ID;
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
