// The real program, trusting the development service for one run: its HTTPS client takes the service's
// certificate authority beside the compiled-in public roots, and its web views accept the service's own
// certificate for the service's host and nowhere else. Its updater asks the development service's update
// server, which has no newer version unless the run hands one in. Every other setting is the program's. The
// run maps the service's host to loopback, where the development service answers in the service's place.
//
//   sorvi_e2e_service --service-authority <ca.pem> --service-certificate <server.pem>

#include "core/service.hpp"
#include "main/trusted_service.hpp"

#include "file_text.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int usage_exit_code = 2;

struct Arguments {
    std::string authority_pem;
    std::string certificate_pem;
};

using e2e::file_text;

std::optional<Arguments> parse(int argc, char** argv)
{
    std::optional<std::string> authority;
    std::optional<std::string> certificate;
    if (argc != 5)
        return std::nullopt;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i];
        auto text = file_text(argv[i + 1]);
        if (!text) {
            std::fprintf(stderr, "sorvi_e2e_service: %s cannot be read\n", argv[i + 1]);
            return std::nullopt;
        }
        if (name == "--service-authority")
            authority = std::move(text);
        else if (name == "--service-certificate")
            certificate = std::move(text);
        else
            return std::nullopt;
    }
    if (!authority || !certificate)
        return std::nullopt;
    return Arguments { std::move(*authority), std::move(*certificate) };
}

} // namespace

int main(int argc, char** argv)
{
    auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fputs(
            "usage: sorvi_e2e_service --service-authority PEM_FILE --service-certificate PEM_FILE\n", stderr);
        return usage_exit_code;
    }
    auto startup = sorvi_desktop::program_startup_trusting(
        { std::move(arguments->authority_pem), std::move(arguments->certificate_pem) });
    sorvi_desktop::change_context(startup, [](moldura::Context& context) -> std::expected<void, std::string> {
        if (!context.config.plugins.updater)
            return std::unexpected(std::string("the configuration has no updater section"));
        context.config.plugins.updater->endpoints
            = { std::string(sorvi_desktop::SERVICE_ORIGIN) + "/stable/{{target}}/{{arch}}/latest.json" };
        return {};
    });
    return sorvi_desktop::run_program(std::move(startup));
}
