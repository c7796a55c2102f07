// The channel's own scheme, `ipc`: registered so that no other handler can serve it, and every request to it
// fails. The web process extension stops such requests before they get here; this is where one would end.

#include "backend_state.hpp"
#include "reserved_address.hpp"

#include <string>

namespace moldura::gtk {

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer)
{
    GError* error
        = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "moldura: reserved address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

} // namespace

void register_reserved_scheme(WebKitWebContext* context)
{
    webkit_web_context_register_uri_scheme(
        context, std::string(reserved_scheme).c_str(), on_request, nullptr, nullptr);
}

} // namespace moldura::gtk
