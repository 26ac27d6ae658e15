// The page's files: every request of our scheme goes to the editor, and its
// answer is served under our content policy.
#include "webview/HelperState.h"

#include <gio/gio.h>

namespace bm::helper
{

// Every response is served under this policy: our scheme, data: and blob:
// only, so no fetch, image, font, socket or frame can leave the machine.
// Inline styles stay allowed because the page's scripts add style elements.
const char* const contentPolicy = "default-src bmpage: data: blob:; "
                                  "script-src bmpage: blob:; "
                                  "style-src bmpage: 'unsafe-inline'; "
                                  "img-src bmpage: data: blob:; "
                                  "font-src bmpage: data:; "
                                  "connect-src bmpage: data: blob:; "
                                  "media-src bmpage: data: blob:; "
                                  "worker-src bmpage: blob:; "
                                  "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const char* uri = webkit_uri_scheme_request_get_uri (request);
    if (! isOurs (uri) || helper.quitting)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }
    // The path the editor sees starts at the root's "/", query included.
    const std::string path = uri + std::strlen (bm::wire::root) - 1;
    const auto id = helper.nextRequest++;
    helper.pending[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    sendFrame (bm::wire::frame (bm::wire::ResourceRequest { id, path }));
}

void answerRequest (uint64_t id, bool found, const std::string& mime, const std::string& bytes)
{
    auto it = helper.pending.find (id);
    if (it == helper.pending.end()) return;
    auto* request = it->second;
    helper.pending.erase (it);

    if (! found)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
    }
    else
    {
        GBytes* data = g_bytes_new (bytes.data(), bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes (data);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, (gint64) bytes.size());
        // Our files are UTF-8; say so, or WebKit reads a script without a
        // declared charset as Latin-1.
        std::string type = mime;
        const bool textual = type.rfind ("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml";
        if (textual && type.find ("charset") == std::string::npos) type += "; charset=utf-8";
        webkit_uri_scheme_response_set_content_type (response, type.c_str());
        webkit_uri_scheme_response_set_status (response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append (headers, "Content-Security-Policy", contentPolicy);
        soup_message_headers_append (headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers (response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response (request, response);
        g_object_unref (response);
        g_object_unref (stream);
        g_bytes_unref (data);
    }
    g_object_unref (request);
}

void failPendingRequests()
{
    auto pending = std::move (helper.pending);
    helper.pending.clear();
    for (auto& [id, request] : pending)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "closed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
    }
}

}  // namespace bm::helper
