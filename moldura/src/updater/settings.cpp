/*
 * Parses the updater's configuration: a JSON section that must hold a non-empty array of endpoint
 * strings and a minisign public key string, and may hold a windows object with an installMode. The
 * first problem found ends the read with its message, so nothing partial is returned. Release tags
 * and install-mode names are turned into their values here too.
 */
#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

namespace moldura::updater {

std::expected<SemanticVersion, std::string> parse_release_version(std::string_view text)
{
    // Only one leading 'v' is dropped, so "v1.2.3" is parsed as "1.2.3"; any other text goes to
    // the parser unchanged.
    if (text.starts_with('v'))
        text.remove_prefix(1);
    auto version = SemanticVersion::parse(text);
    if (!version)
        return std::unexpected(std::string(messages::manifest_version_invalid));
    return version;
}

std::expected<InstallMode, std::string> parse_install_mode(std::string_view text)
{
    // Names match exactly, case included, so "Passive" is refused as unknown.
    if (text == "passive")
        return InstallMode::Passive;
    if (text == "basicUi")
        return InstallMode::BasicUi;
    if (text == "quiet")
        return InstallMode::Quiet;
    return std::unexpected(std::string(messages::install_mode_unknown));
}

std::expected<Settings, std::string> read_settings(const nlohmann::json& section)
{
    if (!section.is_object())
        return std::unexpected(std::string(messages::settings_invalid));

    Settings settings;
    auto endpoints = section.find("endpoints");
    if (endpoints == section.end() || !endpoints->is_array() || endpoints->empty())
        return std::unexpected(std::string(messages::settings_invalid));
    // Endpoints keep their listed order, which is the order a check tries them; a single
    // non-string entry refuses the whole section.
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string())
            return std::unexpected(std::string(messages::settings_invalid));
        settings.endpoints.push_back(endpoint.get<std::string>());
    }

    auto pubkey = section.find("pubkey");
    if (pubkey == section.end() || !pubkey->is_string())
        return std::unexpected(std::string(messages::settings_invalid));
    auto key = read_public_key(pubkey->get_ref<const std::string&>());
    if (!key)
        return std::unexpected(key.error());
    settings.public_key = *key;

    // A missing windows object or installMode leaves the install mode at Settings' default; a
    // non-string mode counts as an unknown mode, not as invalid settings.
    auto windows = section.find("windows");
    if (windows == section.end())
        return settings;
    if (!windows->is_object())
        return std::unexpected(std::string(messages::settings_invalid));
    auto mode = windows->find("installMode");
    if (mode == windows->end())
        return settings;
    if (!mode->is_string())
        return std::unexpected(std::string(messages::install_mode_unknown));
    auto install_mode = parse_install_mode(mode->get_ref<const std::string&>());
    if (!install_mode)
        return std::unexpected(install_mode.error());
    settings.install_mode = *install_mode;
    return settings;
}

} // namespace moldura::updater
