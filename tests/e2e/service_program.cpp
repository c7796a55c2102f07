// The real program, trusting the development service for one run: its HTTPS client takes the service's
// certificate authority beside the compiled-in public roots, and its web views accept the service's own
// certificate for the service's host and nowhere else. Its updater asks the development service's update
// server, which has no newer version unless the run hands one in. Every other setting is the program's. The
// run maps the service's host to loopback, where the development service answers in the service's place.
//
//   sorvi_e2e_service --service-folder <the development service's --folder>

#include "core/service.hpp"
#include "main/testing.hpp"
#include "main/trusted_service.hpp"

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr int usage_exit_code = 2;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::string_view(argv[1]) != "--service-folder") {
        std::fputs("usage: sorvi_e2e_service --service-folder DIR\n", stderr);
        return usage_exit_code;
    }
    auto service = sorvi_desktop::read_trusted_service(argv[2]);
    if (!service) {
        std::fprintf(stderr, "sorvi_e2e_service: %s\n", service.error().c_str());
        return usage_exit_code;
    }
    auto startup
        = sorvi_desktop::program_startup(sorvi_desktop::program_options_trusting(std::move(*service)));
    startup.context_changes.push_back([](moldura::Context& context) -> std::expected<void, std::string> {
        if (!context.config.plugins.updater)
            return std::unexpected(std::string("the configuration has no updater section"));
        context.config.plugins.updater->endpoints
            = { std::string(sorvi_desktop::SERVICE_ORIGIN) + "/stable/{{target}}/{{arch}}/latest.json" };
        return {};
    });
    return sorvi_desktop::run_program(std::move(startup));
}
