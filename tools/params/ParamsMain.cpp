// zarnet-params: writes the plugin's parameter tables for the page and the
// tests, from the C++ tables themselves (src/zarnet/ZarnetSettings.h,
// src/plugin/LiteParameters.h, src/plugin/FactoryPresets.cpp), so nothing
// outside C++ keeps a list of its own.
//
//   zarnet-params [--js FILE] [--json FILE]
//
// --js writes the page's script (window.ZarnetParams = {...}), which the build
// embeds with the page's other files and `make web` puts beside them; --json
// writes the same object as JSON for the tests. Plain C++: it runs before the
// framework's code is built, and the page is embedded from what it writes.

#include "plugin/FactoryPresets.h"
#include "plugin/LiteParameters.h"
#include "zarnet/ZarnetSettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

std::string quoted (const char* s)
{
    std::string out = "\"";
    for (const char* p = s; *p != 0; ++p)
    {
        const char c = *p;
        if (c == '"' || c == '\\') out += '\\';
        if ((unsigned char) c < 0x20)
        {
            char buf[8];
            std::snprintf (buf, sizeof buf, "\\u%04x", (unsigned) c);
            out += buf;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The shortest decimal that reads back as the same float, so 0.01f is
// written 0.01 and every reader gets exactly the C++ value.
std::string number (float v)
{
    char buf[32];
    if (v == (float) (long) v && std::fabs (v) < 1.0e7f)
    {
        std::snprintf (buf, sizeof buf, "%ld", (long) v);
        return buf;
    }
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf (buf, sizeof buf, "%.*g", digits, (double) v);
        if (std::strtof (buf, nullptr) == v) break;
    }
    return buf;
}

const char* kindName (fxp::Setting::Kind k)
{
    switch (k)
    {
        case fxp::Setting::Range: return "range";
        case fxp::Setting::Choice: return "choice";
        case fxp::Setting::Toggle: return "toggle";
    }
    return "range";
}

const char* curveName (fxp::Setting::Curve c)
{
    switch (c)
    {
        case fxp::Setting::Auto: return "auto";
        case fxp::Setting::Linear: return "linear";
        case fxp::Setting::Log: return "log";
        case fxp::Setting::Time: return "time";
        case fxp::Setting::Decibel: return "decibel";
    }
    return "auto";
}

std::string spec (const fxp::Setting& s, const char* name)
{
    std::ostringstream o;
    o << "{ \"id\": " << quoted (s.id) << ", \"name\": " << quoted (name)
      << ", \"kind\": " << quoted (kindName (s.kind)) << ", \"min\": " << number (s.min)
      << ", \"max\": " << number (s.max) << ", \"def\": " << number (s.def) << ", \"unit\": " << quoted (s.unit)
      << ", \"curve\": " << quoted (curveName (s.curve));
    if (s.kind == fxp::Setting::Choice)
    {
        o << ", \"choices\": [";
        for (int i = 0; i < s.choiceCount; ++i)
            o << (i > 0 ? ", " : "") << quoted (s.choices[i]);
        o << "]";
    }
    o << " }";
    return o.str();
}

std::string table()
{
    std::ostringstream o;
    o << "{\n  \"bypass\": " << quoted (bm::lite::BYPASS_ID) << ",\n  \"params\": [\n";
    for (int i = 0; i < bm::lite::HOST_PARAMETER_COUNT; ++i)
    {
        const auto& p = bm::lite::HOST_PARAMETERS[i];
        o << "    " << spec (bm::lite::settingOf (p), p.name) << (i + 1 < bm::lite::HOST_PARAMETER_COUNT ? "," : "")
          << "\n";
    }
    o << "  ],\n  \"settings\": [\n";
    for (int i = 0; i < fxp::SETTING_COUNT; ++i)
        o << "    " << spec (fxp::SETTINGS[i], fxp::SETTINGS[i].name) << (i + 1 < fxp::SETTING_COUNT ? "," : "")
          << "\n";
    o << "  ],\n  \"fixed\": {";
    bool first = true;
    for (const auto& f : bm::lite::FIXED_SETTINGS)
    {
        o << (first ? " " : ", ") << quoted (f.id) << ": " << number (f.value);
        first = false;
    }
    o << " },\n  \"presets\": [\n";
    const auto& presets = bm::factoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& p = presets[i];
        o << "    { \"slug\": " << quoted (p.slug) << ", \"name\": " << quoted (p.name) << ", \"values\": {";
        for (size_t k = 0; k < p.values.size(); ++k)
            o << (k > 0 ? ", " : " ") << quoted (p.values[k].first) << ": " << number (p.values[k].second);
        o << " } }" << (i + 1 < presets.size() ? "," : "") << "\n";
    }
    o << "  ]\n}";
    return o.str();
}

bool write (const char* path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (! out)
    {
        std::fprintf (stderr, "zarnet-params: cannot write %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main (int argc, char** argv)
{
    for (const auto& p : bm::lite::HOST_PARAMETERS)
        if (fxp::settingIndex (p.id) < 0)
        {
            std::fprintf (stderr, "zarnet-params: the host parameter %s is not one of the engine's settings\n", p.id);
            return 1;
        }
    for (const auto& f : bm::lite::FIXED_SETTINGS)
        if (fxp::settingIndex (f.id) < 0)
        {
            std::fprintf (stderr, "zarnet-params: the fixed setting %s is not one of the engine's settings\n", f.id);
            return 1;
        }
    for (const auto& p : bm::factoryPresets())
        for (const char* id : p.unknownIds())
        {
            std::fprintf (stderr, "zarnet-params: the preset %s sets %s, which is not a host parameter\n", p.slug, id);
            return 1;
        }

    const std::string json = table();
    bool wrote = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if ((arg == "--js" || arg == "--json") && i + 1 < argc)
        {
            const char* path = argv[++i];
            const std::string text = arg == "--json"
                                       ? json + "\n"
                                       : "// Written by zarnet-params from the plugin's C++ tables: do not edit.\n"
                                         "window.ZarnetParams = "
                                             + json + ";\n";
            if (! write (path, text)) return 1;
            wrote = true;
            continue;
        }
        std::fprintf (stderr, "usage: zarnet-params [--js FILE] [--json FILE]\n");
        return 2;
    }
    if (! wrote) std::fputs ((json + "\n").c_str(), stdout);
    return 0;
}
