#include "shell/gtk/page_scheme.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/page_origin.hpp"

#include <string>

namespace kestrova::shell::gtk {
namespace {

constexpr const char* scheme = "app";
static_assert(enginePageOrigin.starts_with("app://"), "this engine serves the page on its own scheme");

const PageFile* requestedFile(WebKitURISchemeRequest* request, const PageFiles& page)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !onPageOrigin(enginePageOrigin, uri))
        return nullptr;
    GChars path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
    return path ? findPageFile(page, path.get()) : nullptr;
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& options = *static_cast<const ShellOptions*>(data);
    const PageFile* file = requestedFile(request, options.page);
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are static: the stream borrows them.
    GRef<GInputStream> stream(
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
    GRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
    // mimeTypeFor returns a view, while the C calls below need a NUL-terminated string.
    std::string type(mimeTypeFor(file->path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The content type above steers the engine; page script sees only these headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // An empty policy sends no header at all.
    if (!options.contentSecurityPolicy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", options.contentSecurityPolicy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void registerPageScheme(WebKitWebContext* context, const ShellOptions& options)
{
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    // GLib user data is not const; serve() only reads it.
    webkit_web_context_register_uri_scheme(context, scheme, serve, const_cast<ShellOptions*>(&options), nullptr);
}

} // namespace kestrova::shell::gtk
