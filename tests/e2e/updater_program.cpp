// The real program with its updater pointed at a test's update server: its own start-up on the GTK backend,
// with the endpoint and the public key taken from the command line instead of the build's, and the test's
// certificate authority trusted beside the system's roots (update_server.hpp). Built twice: as the installed
// program, and, with SORVI_E2E_VERSION, as the "new version" its update brings, which reports that version.
//
//   sorvi_e2e_updater --update-endpoint URL --update-key MINISIGN_PUB --trust-authority CA_PEM

#include "main/startup.hpp"

#include "update_server.hpp"

#include <moldura/gtk_backend.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr int usage_exit_code = 2;

std::optional<e2e::UpdateServer> parse(int argc, char** argv)
{
    std::optional<std::string> endpoint, key_path, authority_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i];
        if (name == "--update-endpoint")
            endpoint = argv[i + 1];
        else if (name == "--update-key")
            key_path = argv[i + 1];
        else if (name == "--trust-authority")
            authority_path = argv[i + 1];
        else
            return std::nullopt;
    }
    if (argc % 2 == 0 || !endpoint || !key_path || !authority_path)
        return std::nullopt;
    auto server = e2e::read_update_server(*endpoint, *key_path, *authority_path);
    if (!server)
        std::fputs("sorvi_e2e_updater: the key or the authority cannot be read\n", stderr);
    return server;
}

} // namespace

int main(int argc, char** argv)
{
    auto server = parse(argc, argv);
    if (!server) {
        std::fputs("usage: sorvi_e2e_updater --update-endpoint URL --update-key MINISIGN_PUB "
                   "--trust-authority CA_PEM\n",
            stderr);
        return usage_exit_code;
    }

    auto startup = sorvi_desktop::program_startup(moldura::make_gtk_backend);
    e2e::use_update_server(startup, std::move(*server));
    return sorvi_desktop::run_program(std::move(startup));
}
