// The real program with its updater pointed at a test's update server: its own start-up on the GTK backend,
// with the endpoint and the public key taken from the command line instead of the build's, and the test's
// certificate authority trusted beside the system's roots. Built twice: as the installed program, and, with
// SORVI_E2E_VERSION, as the "new version" its update brings, which reports that version.
//
//   sorvi_e2e_updater --update-endpoint URL --update-key MINISIGN_PUB --trust-authority CA_PEM

#include "main/startup.hpp"

#include "file_text.hpp"

#include <moldura/gtk_backend.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr int usage_exit_code = 2;

struct Arguments {
    std::string endpoint;
    std::string key;
    std::string authority_pem;
};

using e2e::file_text;

std::optional<Arguments> parse(int argc, char** argv)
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
    auto key = file_text(*key_path);
    auto authority = file_text(*authority_path);
    if (!key || !authority) {
        std::fputs("sorvi_e2e_updater: the key or the authority cannot be read\n", stderr);
        return std::nullopt;
    }
    return Arguments { std::move(*endpoint), std::move(*key), std::move(*authority) };
}

} // namespace

int main(int argc, char** argv)
{
    auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fputs("usage: sorvi_e2e_updater --update-endpoint URL --update-key MINISIGN_PUB "
                   "--trust-authority CA_PEM\n",
            stderr);
        return usage_exit_code;
    }

    auto startup = sorvi_desktop::program_startup(moldura::make_gtk_backend);
    startup.updater.extra_roots_pem = std::move(arguments->authority_pem);
    startup.build_context
        = [build = std::move(startup.build_context), endpoint = arguments->endpoint, key = arguments->key](
              moldura::AssetSource assets) -> std::expected<moldura::Context, std::string> {
        auto context = build(std::move(assets));
        if (!context)
            return context;
        auto& updater = context->config.plugins.updater;
        if (!updater)
            return std::unexpected(std::string("the configuration has no updater section"));
        updater->endpoints = { endpoint };
        updater->pubkey = key;
#ifdef SORVI_E2E_VERSION
        auto version = moldura::SemanticVersion::parse(SORVI_E2E_VERSION);
        if (!version)
            return std::unexpected(version.error());
        context->package.version = std::move(*version);
        context->config.version = SORVI_E2E_VERSION;
#endif
        return context;
    };
    return sorvi_desktop::run_program(std::move(startup));
}
