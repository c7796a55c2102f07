#pragma once

// The application context: everything the shell is built from, fixed before the event loop starts.

#include <moldura/assets.hpp>
#include <moldura/permissions.hpp>
#include <moldura/webview.hpp>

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

// The updater plugin's section of the configuration; the plugin reads it when it is registered.
struct UpdaterSettings {
    // How a downloaded Windows installer is run: with a progress bar only, with its basic screens, or unseen.
    enum class InstallMode { Passive, BasicUi, Quiet };
    struct Windows {
        InstallMode install_mode = InstallMode::Passive;
    };

    // Addresses of the update manifest, HTTPS only; {{target}}, {{arch}}, {{current_version}} and
    // {{bundle_type}} are filled in before each check.
    std::vector<std::string> endpoints;
    // The minisign public key that every downloaded package must be signed with: standard base64 of the key's
    // two-line text.
    std::string pubkey;
    Windows windows;
};

// The plugins' own sections, one member a plugin; a plugin without settings has none.
struct PluginSettings {
    std::optional<UpdaterSettings> updater;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowOptions> windows;
    std::string content_security_policy;
    PluginSettings plugins;
};

struct Context {
    Config config;
    AssetSource assets;
    std::optional<Icon> default_window_icon;
    // The window icon in every size the package carries, for window systems that pick the size they show;
    // empty leaves the default window icon alone.
    std::vector<Icon> window_icon_sizes;
    PackageInfo package;
    // Which plugin commands which pages may call; without it every plugin command is refused.
    std::optional<PermissionData> permissions;
};

} // namespace moldura
