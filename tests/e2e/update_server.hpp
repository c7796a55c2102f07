#pragma once

// The test programs whose updater asks a test's update server: the endpoint and the public key the run gives
// in place of the build's, the run's certificate authority trusted beside the system's roots, and, where the
// program is built as the "new version" an update brings (SORVI_E2E_VERSION), that version.

#include "file_text.hpp"

#include "main/testing.hpp"

#include <moldura/context.hpp>

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace e2e {

struct UpdateServer {
    std::string endpoint;
    std::string key;
    std::string authority_pem;
};

// The server from its endpoint and the paths of the key and the authority; nullopt when a file cannot be
// read.
inline std::optional<UpdateServer> read_update_server(
    std::string endpoint, const std::string& key_path, const std::string& authority_path)
{
    auto key = file_text(key_path);
    auto authority = file_text(authority_path);
    if (!key || !authority)
        return std::nullopt;
    return UpdateServer { std::move(endpoint), std::move(*key), std::move(*authority) };
}

inline void use_update_server(sorvi_desktop::Startup& startup, UpdateServer server)
{
    startup.updater.extra_roots_pem = std::move(server.authority_pem);
    startup.context_changes.push_back([endpoint = std::move(server.endpoint), key = std::move(server.key)](
                                          moldura::Context& context) -> std::expected<void, std::string> {
        auto& updater = context.config.plugins.updater;
        if (!updater)
            return std::unexpected(std::string("the configuration has no updater section"));
        updater->endpoints = { endpoint };
        updater->pubkey = key;
        return {};
    });
#ifdef SORVI_E2E_VERSION
    startup.context_changes.push_back(sorvi_desktop::use_version(SORVI_E2E_VERSION));
#endif
}

} // namespace e2e
