// The embedded page table (BmWeb) and the resource provider that serves it:
// the table must hold exactly the gathered files, byte for byte, under the
// names the build derives from their file names; the provider must map
// requests onto those files and give each its MIME type.

#include "editor/ResourceProvider.h"
#include "BmWeb.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// The folder the build gathered the page into. The tests compare served bytes with these files, so
// it has to match the build that made the table.
const juce::File gathered { BM_WEB_DIR };


// Built from pointer and length, so zero bytes inside fonts or images do not end the comparison
// early.
std::string asString (const bm::WebView::Resource& r)
{
    return std::string (reinterpret_cast<const char*> (r.data.data()), r.data.size());
}

std::string fileBytes (const juce::File& f)
{
    // A file that cannot be read leaves the block empty and gives an empty string, which then
    // differs from any resource that has content.
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return std::string (static_cast<const char*> (mb.getData()), mb.getSize());
}

// What the build promises about a resource name: spaces and dots become
// underscores, then everything but ASCII letters, digits and underscores goes.
std::string resourceNameFor (const std::string& file)
{
    std::string out;
    for (char c : file)
    {
        // Replaced before the filter below, which lets the underscore through: "bm-host.js"
        // becomes "bm-host_js" and then, without its hyphen, "bmhost_js".
        if (c == ' ' || c == '.') c = '_';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += c;
    }
    return out;
}

}  // namespace

TEST (BmWebTable, HoldsEveryGatheredFileByteForByteInNameOrder)
{
    juce::Array<juce::File> files;
    // Looks at the folder itself and not at folders inside it, so the table is expected to hold
    // the files of one level.
    gathered.findChildFiles (files, juce::File::findFiles, false);
    ASSERT_GT (files.size(), 0) << "nothing gathered in " << gathered.getFullPathName();
    // Equal counts complete the comparison: the loop shows that each entry matches a gathered
    // file, and this shows that no file was left out.
    ASSERT_EQ (BmWeb::namedResourceListSize, files.size());

    std::vector<std::string> names;
    for (int i = 0; i < BmWeb::namedResourceListSize; ++i)
    {
        // The two lists run in parallel: index i names the same file in both, once as a resource
        // and once as it was on disk.
        const std::string resource = BmWeb::namedResourceList[i];
        const std::string file = BmWeb::originalFilenames[i];
        names.push_back (file);
        EXPECT_EQ (resource, resourceNameFor (file));
        EXPECT_STREQ (BmWeb::getNamedResourceOriginalFilename (resource.c_str()), file.c_str());

        int size = -1;
        const char* data = BmWeb::getNamedResource (resource.c_str(), size);
        ASSERT_NE (data, nullptr) << resource;
        EXPECT_EQ (std::string (data, (size_t) size), fileBytes (gathered.getChildFile (file))) << file;
    }
    // std::string compares bytes, so capitals come before small letters: "Italiana-n400.woff2"
    // stands ahead of "bm-host.js". A sort that ignores case would fail here.
    EXPECT_TRUE (std::is_sorted (names.begin(), names.end())) << "entries must be in byte order of their file names";

    // The page, its scripts and the fonts the style sheet names are all there.
    for (const char* needed : { "index.html", "bm-host.js", "bm-window.js", "bm-lite.js", "bm-lite.css", "velmora.js",
                                "zarnet-lite.js", "zarnet-lite.css", "Italiana-n400.woff2", "Montserrat-n400.woff2",
                                "Montserrat-n500.woff2", "Montserrat-n600.woff2" })
        EXPECT_NE (std::find (names.begin(), names.end(), needed), names.end()) << needed;
}

TEST (BmWebTable, LookupsOfNamesThatAreNotThere)
{
    // Starts at -1, and is put back before each failed lookup, to show that the lookup itself
    // writes 0 and does not leave the caller's old size standing.
    int size = -1;
    EXPECT_EQ (BmWeb::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BmWeb::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BmWeb::getNamedResource ("index.html", size), nullptr);  // a file name is not a resource name
    EXPECT_EQ (size, 0);

    size = 0;
    const char* page = BmWeb::getNamedResource ("index_html", size);
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (std::string (page, (size_t) size), fileBytes (gathered.getChildFile ("index.html")));

    EXPECT_STREQ (BmWeb::getNamedResourceOriginalFilename ("bmhost_js"), "bm-host.js");
    // The whole name has to match, in its exact case: one letter too many or capitals find
    // nothing.
    EXPECT_EQ (BmWeb::getNamedResourceOriginalFilename ("bmhost_jsx"), nullptr);
    EXPECT_EQ (BmWeb::getNamedResourceOriginalFilename ("BMHOST_JS"), nullptr);
}

TEST (BmWebTable, TheThreeMontserratWeightsAreOneFile)
{
    int a = 0, b = 0, c = 0;
    const char* n400 = BmWeb::getNamedResource ("Montserratn400_woff2", a);
    const char* n500 = BmWeb::getNamedResource ("Montserratn500_woff2", b);
    const char* n600 = BmWeb::getNamedResource ("Montserratn600_woff2", c);
    ASSERT_TRUE (n400 != nullptr && n500 != nullptr && n600 != nullptr);
    // Guards the comparisons below, which would also hold for three empty resources.
    ASSERT_GT (a, 1000);
    EXPECT_EQ (std::string (n400, (size_t) a), std::string (n500, (size_t) b));
    EXPECT_EQ (std::string (n400, (size_t) a), std::string (n600, (size_t) c));
    // The four bytes that open a WOFF2 file, which shows that the shared content is a font.
    EXPECT_EQ (std::string (n400, 4), "wOF2");
}

TEST (ResourceProvider, MapsRequestsOntoTheTable)
{
    const auto config = bm::describePlugin();
    struct Case
    {
        const char* path;
        const char* file;  // nullptr: no resource
        const char* mime;
    };
    // The query goes first, then the part after the last slash is looked up as a file name:
    // "/zarnet-lite.js?v=3" becomes "/zarnet-lite.js" and then "zarnet-lite.js". When nothing is
    // left, as for "/?x=1" or "/index.html/", the answer is index.html.
    const Case cases[] = {
        { "/", "index.html", "text/html" },
        { "", "index.html", "text/html" },
        { "/?x=1", "index.html", "text/html" },
        { "/index.html", "index.html", "text/html" },
        { "/zarnet-lite.js?v=3", "zarnet-lite.js", "text/javascript" },
        { "/any/folder/bm-lite.css", "bm-lite.css", "text/css" },
        { "bm-host.js", "bm-host.js", "text/javascript" },
        { "/Italiana-n400.woff2", "Italiana-n400.woff2", "font/woff2" },
        { "/OFL-Italiana.txt", "OFL-Italiana.txt", "text/plain" },
        { "/Index.html", nullptr, nullptr },            // names match case-sensitively
        { "/index.html/", "index.html", "text/html" },  // a trailing slash asks for the root file
        { "/missing.js", nullptr, nullptr },
        { "/bm-host.js#x", nullptr, nullptr },  // nothing but the query is dropped
        { "/index_html", nullptr, nullptr },    // resource names are not file names
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto r = bm::serveResource (config, c.path);
        if (c.file == nullptr)
        {
            EXPECT_FALSE (r.has_value());
            continue;
        }
        // Stops this test if there is no resource, because the next lines read through the
        // optional.
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (r->mimeType, c.mime);
        EXPECT_EQ (asString (*r), fileBytes (gathered.getChildFile (c.file)));
    }
}

TEST (ResourceProvider, MimeTypesByEndingIgnoringCase)
{
    // The name must end in a listed ending, dot included, with case ignored. "a.js.map" ends in
    // ".map" and "html" has no dot, so both get the general binary type, as do endings that are
    // not in the list.
    const std::pair<const char*, const char*> cases[] = {
        { "a.html", "text/html" },
        { "A.HTML", "text/html" },
        { "a.css", "text/css" },
        { "a.Js", "text/javascript" },
        { "a.woff2", "font/woff2" },
        { "a.PNG", "image/png" },
        { "a.svg", "image/svg+xml" },
        { "a.jpg", "image/jpeg" },
        { "a.json", "application/json" },
        { "a.txt", "text/plain" },
        { "a.jpeg", "application/octet-stream" },  // only ".jpg" is listed
        { "a.woff", "application/octet-stream" },
        { "a.htm", "application/octet-stream" },
        { "html", "application/octet-stream" },
        { "a.js.map", "application/octet-stream" },
    };
    for (const auto& [name, mime] : cases)
        EXPECT_EQ (bm::mimeTypeFor (name), mime) << name;
}

TEST (ResourceProvider, AnEmptyOrMissingTableServesNothing)
{
    // A description with no table at all. Even the root request must come back empty without
    // calling a lookup.
    bm::Config none;
    EXPECT_FALSE (bm::serveResource (none, "/").has_value());

    // A table whose entries exist but whose names do not match.
    static const char* const names[] = { "only_txt" };
    bm::Config one;
    one.resourceNames = names;
    one.resourceCount = 1;
    one.getResource = [] (const char*, int& size) -> const char*
    {
        // The length without the closing zero; the served bytes are exactly "abc".
        size = 3;
        return "abc";
    };
    one.getResourceFilename = [] (const char*) -> const char*
    {
        return "only.txt";
    };
    // The root asks for index.html, which this table does not hold. The one entry it has is not
    // served in its place.
    EXPECT_FALSE (bm::serveResource (one, "/").has_value());
    // Found through the original file name "only.txt", not the resource name "only_txt".
    const auto r = bm::serveResource (one, "/x/only.txt");
    ASSERT_TRUE (r.has_value());
    EXPECT_EQ (asString (*r), "abc");
    // The names are still set, but the count alone says how many entries may be read, so a table
    // of 0 entries finds nothing.
    one.resourceCount = 0;
    EXPECT_FALSE (bm::serveResource (one, "/only.txt").has_value());
}
