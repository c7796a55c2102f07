#pragma once

// The program reaching a local stand-in of the service: the development build of `make run` and the
// end-to-end runs. The stand-in's certificate authority joins the compiled-in roots of the HTTPS client and
// the updater's client, and its server certificate is accepted by the web views for the service's host and
// nowhere else.

#include "startup.hpp"

#include <moldura/context.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace sorvi_desktop {

struct TrustedService {
    std::string authority_pem; // empty: the clients keep the build's roots alone
    std::string certificate_pem;
};

// The real program's steps on GTK, trusting `service` beside everything it trusts already.
Startup program_startup_trusting(TrustedService service);

// The authority (ca.pem) and the server certificate (server.pem) from the development service's folder, or a
// sentence saying which is missing.
std::expected<TrustedService, std::string> read_trusted_service(const std::filesystem::path& folder);

// The configuration as built, changed by `change` before the program uses it: the update server or the
// version of a development or test program. A sentence from `change` is a fatal start-up failure.
void change_context(Startup&, std::function<std::expected<void, std::string>(moldura::Context&)> change);

// `change_context` that makes the program report `version`: the new version an update brings.
void use_version(Startup&, std::string version);

} // namespace sorvi_desktop
