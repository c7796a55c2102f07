/*
 * Reads the development service's certificates from a folder and turns them into program options:
 * the authority goes to ProgramOptions for the HTTPS clients, and the server certificate, bound to
 * the service's host, goes to a GTK backend.
 */
#include "trusted_service.hpp"

#include "core/service.hpp"

#include <moldura/gtk_backend.hpp>
#include <moldura/url.hpp>

#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace sorvi_desktop {
namespace {

// An empty file reads as an empty string; the caller rejects it just like one that cannot be
// opened.
std::optional<std::string> file_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Empty when SERVICE_ORIGIN does not parse or has no host.
std::string service_host()
{
    auto service = moldura::Url::parse(SERVICE_ORIGIN);
    return service && service->host() ? std::string(*service->host()) : std::string();
}

} // namespace

ProgramOptions program_options_trusting(TrustedService service)
{
    moldura::TrustedCertificate certificate { service_host(), std::move(service.certificate_pem) };
    ProgramOptions options;
    // Each backend built gets its own copy of the one certificate, captured by value.
    options.backend = [certificate] {
        return std::unique_ptr<moldura::Backend>(
            std::make_unique<moldura::GtkBackend>(std::vector<moldura::TrustedCertificate> { certificate }));
    };
    options.authority_pem = std::move(service.authority_pem);
    return options;
}

std::expected<TrustedService, std::string> read_trusted_service(const std::filesystem::path& folder)
{
    TrustedService service;
    // ca.pem is checked before server.pem; the first one missing or empty ends the read and is
    // named in the sentence.
    for (auto [name, text] : { std::pair { "ca.pem", &service.authority_pem },
             std::pair { "server.pem", &service.certificate_pem } }) {
        auto content = file_text(folder / name);
        if (!content || content->empty())
            return std::unexpected((folder / name).string() + " cannot be read");
        *text = std::move(*content);
    }
    return service;
}

} // namespace sorvi_desktop
