#pragma once

// The updater plugin ("updater"): the page's commands `check`, `download`, `install` and
// `download_and_install`, over an HTTPS client of its own that trusts the operating system's roots. An update
// and its downloaded package are resources the page holds by id and releases with plugin:resources|close.

#include <moldura/app.hpp>
#include <moldura/context.hpp>
#include <moldura/updater.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace moldura::updater {

struct PluginOptions {
    std::string user_agent = "Moldura-Updater";
    // PEM roots trusted beside the operating system's; only tests hand any in.
    std::string extra_roots_pem {};
    // Filled in for {{bundle_type}}.
    std::string bundle_type {};
    // A check whose page gives no time-out of its own.
    std::chrono::milliseconds default_check_timeout { 60000 };
    std::chrono::milliseconds connect_timeout { 8000 };
    // A download, from its first request to its last byte.
    std::chrono::milliseconds download_timeout { 30 * 60 * 1000 };
    // A download gives up once no byte of it has arrived for this long.
    std::chrono::milliseconds stall_timeout { 60000 };
    std::size_t manifest_limit = 256 * 1024;
    // The package is written to a file beside the install destination as it arrives, never held in memory.
    std::size_t package_limit = default_package_limit;
    // Redirects a package may go through on its way to a CDN, each to an HTTPS address.
    int redirect_limit = 5;
    // The file an installation replaces; the running program's own when absent. Staged files that earlier
    // runs left beside it are removed when the plugin is built.
    std::optional<std::filesystem::path> program_file {};
};

// Reads the public key and builds the client; fails with the reason when either cannot be had.
std::expected<Plugin, std::string> updater_plugin(const UpdaterSettings&, PluginOptions = {});

} // namespace moldura::updater
