// Fuzzes the resource provider's path handling with any path the web view can
// ask for (the helper passes the page's request through as text: folders,
// queries, "..", percent signs, bytes that are not UTF-8), and the embedded
// file table's two lookups with any name.
//
// For every path the provider serves exactly the table's file whose name is
// the part after the last "/" and before the first "?" ("index.html" when
// that is empty), byte for byte with its MIME type, and nothing else; the
// lookups never answer a name that is not in the table.

#include "FuzzSupport.h"

#include "BmWeb.h"
#include "editor/ResourceProvider.h"
#include "webview/PageJson.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{

const bm::Config* config = nullptr;

/** The file name a path asks for, worked out on the UTF-8 bytes. */
std::string expectedName (const std::string& path)
{
    const auto slash = path.rfind ('/');
    auto name = slash == std::string::npos ? path : path.substr (slash + 1);
    name = name.substr (0, name.find ('?'));
    return name.empty() ? std::string ("index.html") : name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    config = new bm::Config (bm::describePlugin());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As the web view reads a request from the helper.
    const std::string raw (reinterpret_cast<const char*> (data), size);
    const auto path = bm::pagejson::readText (raw);

    const auto name = expectedName (path.toStdString());
    FUZZ_CHECK (bm::requestedFileName (path).toStdString() == name);

    int entry = -1;
    for (int i = 0; i < BmWeb::namedResourceListSize && entry < 0; ++i)
        if (name == BmWeb::originalFilenames[i]) entry = i;

    const auto served = bm::serveResource (*config, path);
    FUZZ_CHECK (served.has_value() == (entry >= 0));
    if (served.has_value())
    {
        int bytes = 0;
        const char* file = BmWeb::getNamedResource (BmWeb::namedResourceList[entry], bytes);
        FUZZ_CHECK (file != nullptr && bytes > 0);
        FUZZ_CHECK (served->data.size() == (size_t) bytes);
        FUZZ_CHECK (std::memcmp (served->data.data(), file, (size_t) bytes) == 0);
        FUZZ_CHECK (served->mimeType == bm::mimeTypeFor (juce::String::fromUTF8 (name.c_str())));
        FUZZ_CHECK (served->mimeType != "application/octet-stream");
    }

    // The table's lookups, with the same bytes as a resource name.
    int bytes = -1;
    const char* file = BmWeb::getNamedResource (raw.c_str(), bytes);
    FUZZ_CHECK ((file == nullptr) == (bytes == 0));
    const char* original = BmWeb::getNamedResourceOriginalFilename (raw.c_str());
    if (original != nullptr)
    {
        bool listed = false;
        for (int i = 0; i < BmWeb::namedResourceListSize; ++i)
            listed = listed || std::strcmp (raw.c_str(), BmWeb::namedResourceList[i]) == 0;
        FUZZ_CHECK (listed);
    }
    return 0;
}
