#pragma once
// Serves the page's embedded files to the web view from the description's
// file table: one flat name space, matched by file name.

#include "shell/Config.h"
#include "webview/WebView.h"

#include <optional>

namespace bm
{

/** The file a request asks for: the part after the last "/", without any
    query; "index.html" when that is empty. */
juce::String requestedFileName (const juce::String& path);

/** The MIME type for a file name, by its ending (case ignored). */
juce::String mimeTypeFor (const juce::String& fileName);

/** The file for a requested path, with its MIME type; nothing when the table
    has no file of that name (names are matched case-sensitively). */
std::optional<WebView::Resource> serveResource (const Config& config, const juce::String& path);

}  // namespace bm
