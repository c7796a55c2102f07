#pragma once

// The program reaching a local stand-in of the service: the development build of `make run` and the
// end-to-end runs. The stand-in's certificate authority joins the compiled-in roots of the HTTPS client and
// the updater's client, and its server certificate is accepted by the web views for the service's host and
// nowhere else.

#include "startup.hpp"

#include <moldura/context.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace sorvi_desktop {

struct TrustedService {
    std::string authority_pem; // empty: the clients keep the build's roots alone
    std::string certificate_pem;
};

// The real program on GTK, trusting `service` beside everything it trusts already.
ProgramOptions program_options_trusting(TrustedService service);

// The authority (ca.pem) and the server certificate (server.pem) from the development service's folder, or a
// sentence saying which is missing.
std::expected<TrustedService, std::string> read_trusted_service(const std::filesystem::path& folder);

} // namespace sorvi_desktop
