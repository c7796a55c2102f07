// The local application origin, moldura://localhost: every request asks the host for the asset and answers
// with its status, type, headers and body.

#include "addresses.hpp"
#include "backend_state.hpp"

#include <moldura/local_origin.hpp>

#include <string>

namespace moldura::gtk {

namespace {

AssetResponse not_found()
{
    return { 404, "text/plain; charset=utf-8", {}, "Not found" };
}

void answer(WebKitURISchemeRequest* request, const AssetResponse& asset)
{
    auto bytes = adopt_ref(g_bytes_new(asset.body.data(), asset.body.size()));
    auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt_ref(webkit_uri_scheme_response_new(stream.get(), gint64(asset.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), guint(asset.status), nullptr);
    if (!asset.content_type.empty())
        webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (!asset.content_type.empty() && !soup_message_headers_get_one(headers, "Content-Type"))
        soup_message_headers_replace(headers, "Content-Type", asset.content_type.c_str());
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& backend = *static_cast<BackendState*>(data);
    auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
    if (!path || !backend.host || backend.tearing_down) {
        answer(request, not_found());
        return;
    }
    answer(request, backend.host->asset_request(*path));
}

} // namespace

void register_asset_scheme(BackendState& backend, WebKitWebContext* context)
{
    std::string scheme(LOCAL_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &backend, nullptr);
    // Secure, so that its pages are a secure context; CORS-enabled, so that module scripts load from it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace moldura::gtk
