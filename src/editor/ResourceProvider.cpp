/*
 * Turns a requested path into a bare file name, looks it up in the config's resource table and
 * returns a copy of the bytes with a MIME type chosen by the name's ending. Nothing is kept
 * between calls.
 */
#include "editor/ResourceProvider.h"

#include <cstring>

namespace bm
{

juce::String requestedFileName (const juce::String& path)
{
    // Folders are ignored: every file lives in one flat name space.
    auto name = path.fromLastOccurrenceOf ("/", false, false);
    // "/ui/app.js?v=2" becomes "app.js"; "/" and "/?x=1" leave nothing and so get the index page.
    name = name.upToFirstOccurrenceOf ("?", false, false);
    return name.isEmpty() ? juce::String ("index.html") : name;
}

juce::String mimeTypeFor (const juce::String& fileName)
{
    static const std::pair<const char*, const char*> types[] = {
        { ".html", "text/html" },
        { ".css", "text/css" },
        { ".js", "text/javascript" },
        { ".woff2", "font/woff2" },
        { ".png", "image/png" },
        { ".svg", "image/svg+xml" },
        { ".jpg", "image/jpeg" },
        { ".json", "application/json" },
        // The fonts' licences travel with them in the table.
        { ".txt", "text/plain" },
    };
    for (const auto& [ending, type] : types)
        if (fileName.endsWithIgnoreCase (ending)) return type;
    return "application/octet-stream";
}

std::optional<WebView::Resource> serveResource (const Config& config, const juce::String& path)
{
    if (config.resourceNames == nullptr || config.getResource == nullptr || config.getResourceFilename == nullptr)
        return std::nullopt;

    const auto name = requestedFileName (path);
    for (int i = 0; i < config.resourceCount; ++i)
    {
        const char* resource = config.resourceNames[i];
        const char* file = resource != nullptr ? config.getResourceFilename (resource) : nullptr;
        // The table lists resource names, so the file name is asked for per entry. Entries without
        // one are skipped and the first match wins.
        if (file == nullptr || name != juce::String::fromUTF8 (file)) continue;

        int size = 0;
        const char* bytes = config.getResource (resource, size);
        WebView::Resource r;
        // An entry without bytes still counts as found: it is answered with an empty body, not
        // with nullopt.
        if (bytes != nullptr && size > 0)
        {
            r.data.resize ((size_t) size);
            std::memcpy (r.data.data(), bytes, (size_t) size);
        }
        r.mimeType = mimeTypeFor (name);
        return r;
    }
    return std::nullopt;
}

}  // namespace bm
