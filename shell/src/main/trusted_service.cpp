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

std::optional<std::string> file_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string service_host()
{
    auto service = moldura::Url::parse(SERVICE_ORIGIN);
    return service && service->host() ? std::string(*service->host()) : std::string();
}

} // namespace

Startup program_startup_trusting(TrustedService service)
{
    moldura::TrustedCertificate certificate { service_host(), std::move(service.certificate_pem) };
    auto startup = program_startup([certificate] {
        return std::unique_ptr<moldura::Backend>(
            std::make_unique<moldura::GtkBackend>(std::vector<moldura::TrustedCertificate> { certificate }));
    });
    if (service.authority_pem.empty())
        return startup;
    startup.build_client = [authority = service.authority_pem] {
        auto settings = client_settings();
        settings.trusted_roots_pem += "\n" + authority;
        return moldura::https::Client::build(std::move(settings));
    };
    startup.updater.extra_roots_pem = std::move(service.authority_pem);
    return startup;
}

std::expected<TrustedService, std::string> read_trusted_service(const std::filesystem::path& folder)
{
    TrustedService service;
    for (auto [name, text] : { std::pair { "ca.pem", &service.authority_pem },
             std::pair { "server.pem", &service.certificate_pem } }) {
        auto content = file_text(folder / name);
        if (!content || content->empty())
            return std::unexpected((folder / name).string() + " cannot be read");
        *text = std::move(*content);
    }
    return service;
}

void change_context(
    Startup& startup, std::function<std::expected<void, std::string>(moldura::Context&)> change)
{
    startup.build_context = [build = std::move(startup.build_context), change = std::move(change)](
                                moldura::AssetSource assets) -> std::expected<moldura::Context, std::string> {
        auto context = build(std::move(assets));
        if (!context)
            return context;
        if (auto changed = change(*context); !changed)
            return std::unexpected(changed.error());
        return context;
    };
}

void use_version(Startup& startup, std::string version)
{
    change_context(startup,
        [version = std::move(version)](moldura::Context& context) -> std::expected<void, std::string> {
            auto parsed = moldura::SemanticVersion::parse(version);
            if (!parsed)
                return std::unexpected(parsed.error());
            context.package.version = std::move(*parsed);
            context.config.version = version;
            return {};
        });
}

} // namespace sorvi_desktop
