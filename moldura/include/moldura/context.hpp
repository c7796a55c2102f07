#pragma once

// The application context: everything the shell is built from, fixed before the event loop starts.

#include <moldura/assets.hpp>
#include <moldura/permissions.hpp>
#include <moldura/webview.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moldura {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build_metadata;

    static std::expected<SemanticVersion, std::string> parse(std::string_view);
    std::string to_string() const;
    bool operator==(const SemanticVersion&) const = default;
    // Precedence: build metadata takes no part in it, so two versions that differ may be equivalent.
    std::weak_ordering operator<=>(const SemanticVersion&) const;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowOptions> windows;
    std::string content_security_policy;
    std::vector<std::string> capabilities;
    std::string frontend_dist;
    std::vector<std::string> icons;
    // Settings of the plugins, keyed by plugin name.
    nlohmann::json plugins = nlohmann::json::object();
    bool with_global_page_api = false;
};

struct Context {
    Config config;
    AssetSource assets;
    std::optional<Icon> default_window_icon;
    PackageInfo package;
    // Which plugin commands which pages may call; without it every plugin command is refused.
    std::optional<PermissionData> permissions;
    std::vector<std::string> page_plugin_scripts;
};

} // namespace moldura
