// The real program, its own start-up on the GTK backend, with what a run gives it on the command line:
// - a session token: once the loop runs, the workspace opens with it, as a stored session would open it. The
//   account commands that find and check a stored token need the service's sign-in, which a run on this
//   machine stands in for with tools/dev-service; everything from open_workspace on is the program's own.
// - the service's server certificate, accepted for the service's host and nowhere else: the run maps that
//   host to a loopback address in a network of its own (run.sh), where the development service answers.
// - an update server (update_server.hpp), which its updater then asks in place of the build's.
// Built a second time, with SORVI_E2E_VERSION, as the new version an update brings.
//
//   sorvi_e2e_session [--session-token TOKEN --trust-certificate <server.pem>]
//       [--update-endpoint URL --update-key MINISIGN_PUB --trust-authority CA_PEM]

#include "main/testing.hpp"
#include "main/trusted_service.hpp"
#include "workspace/open_workspace.hpp"

#include "file_text.hpp"
#include "update_server.hpp"

#include <moldura/gtk_backend.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr int usage_exit_code = 2;

struct Arguments {
    std::optional<std::string> session_token;
    std::optional<std::string> certificate_pem;
    std::optional<e2e::UpdateServer> update_server;
};

using e2e::file_text;

std::optional<Arguments> parse(int argc, char** argv)
{
    std::optional<std::string> token;
    std::optional<std::string> certificate_path;
    std::optional<std::string> endpoint, key_path, authority_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i];
        if (name == "--session-token")
            token = argv[i + 1];
        else if (name == "--trust-certificate")
            certificate_path = argv[i + 1];
        else if (name == "--update-endpoint")
            endpoint = argv[i + 1];
        else if (name == "--update-key")
            key_path = argv[i + 1];
        else if (name == "--trust-authority")
            authority_path = argv[i + 1];
        else
            return std::nullopt;
    }
    if (argc % 2 == 0 || token.has_value() != certificate_path.has_value())
        return std::nullopt;
    bool updates = endpoint || key_path || authority_path;
    if (updates && !(endpoint && key_path && authority_path))
        return std::nullopt;
    Arguments arguments { std::move(token), std::nullopt, std::nullopt };
    if (certificate_path) {
        arguments.certificate_pem = file_text(*certificate_path);
        if (!arguments.certificate_pem) {
            std::fprintf(stderr, "sorvi_e2e_session: %s cannot be read\n", certificate_path->c_str());
            return std::nullopt;
        }
    }
    if (updates) {
        arguments.update_server = e2e::read_update_server(*endpoint, *key_path, *authority_path);
        if (!arguments.update_server) {
            std::fputs("sorvi_e2e_session: the update key or the authority cannot be read\n", stderr);
            return std::nullopt;
        }
    }
    return arguments;
}

boost::asio::awaitable<void> open_at_start(moldura::App app, std::string token)
{
    auto opened = co_await sorvi_desktop::open_workspace(app, token);
    if (!opened) {
        std::fprintf(stderr, "sorvi_e2e_session: %s\n", opened.error().c_str());
        app.request_exit(moldura::FATAL_EXIT_CODE);
    }
}

} // namespace

int main(int argc, char** argv)
{
    auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fputs("usage: sorvi_e2e_session [--session-token TOKEN --trust-certificate PEM_FILE] "
                   "[--update-endpoint URL --update-key MINISIGN_PUB --trust-authority CA_PEM]\n",
            stderr);
        return usage_exit_code;
    }

    // The service's own certificate in the web views; no authority, so the clients keep the build's roots.
    auto startup = sorvi_desktop::program_startup(arguments->certificate_pem
            ? sorvi_desktop::program_options_trusting({ {}, std::move(*arguments->certificate_pem) })
            : sorvi_desktop::ProgramOptions { .backend = moldura::make_gtk_backend });
    if (arguments->update_server)
        e2e::use_update_server(startup, std::move(*arguments->update_server));
    if (arguments->session_token) {
        startup.built = [token = std::move(*arguments->session_token)](
                            const moldura::App& app) { app.spawn(open_at_start(app, token)); };
    }
    return sorvi_desktop::run_program(std::move(startup));
}
