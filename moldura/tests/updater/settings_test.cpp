/*
 * Tests read_settings, which turns an updater JSON section into its endpoints, its install mode
 * and a parsed public key, or refuses it with one of the messages constants. Each test starts from
 * the valid section built by section() and changes one member, so a failure points at that member
 * alone.
 */
#include "minisign_keys.hpp"

#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <gtest/gtest.h>

namespace {

namespace messages = moldura::updater::messages;
using moldura::updater::InstallMode;
using moldura::updater::read_settings;
using nlohmann::json;

// A public key of minisign's, the base64 of its text as the configuration carries it.
constexpr std::string_view pubkey
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjA0RUE3MTJCODIyMzdECl"
      "JXUjlJNElyY2VvRUFnUFhTNXhIM2FrUytuL0pUZFNrQlBiaXA1RlJGem9sdFNSMnR6a0NvcmFH"
      "Cg==";

// Builds the one valid section the tests alter: a single endpoint template, the key above, and a
// windows object that selects passive.
json section()
{
    return {
        { "endpoints", { "https://r.example.test/stable/{{target}}/{{arch}}/latest.json" } },
        { "pubkey", pubkey },
        { "windows", { { "installMode", "passive" } } },
    };
}

TEST(UpdaterSettings, ReadsTheConfiguredSection)
{
    auto settings = read_settings(section());
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoints,
        std::vector<std::string> { "https://r.example.test/stable/{{target}}/{{arch}}/latest.json" });
    EXPECT_EQ(settings->install_mode, InstallMode::Passive);
    // The eight key id bytes the configured key must yield, in the order key_id holds them.
    const moldura::minisign::KeyId id { 0x7d, 0x23, 0x82, 0x2b, 0x71, 0xea, 0x04, 0x02 };
    EXPECT_EQ(settings->public_key.key_id, id);
}

TEST(UpdaterSettings, ReadsEachInstallModeAndDefaultsToPassive)
{
    const std::pair<std::string_view, InstallMode> modes[] = {
        { "passive", InstallMode::Passive },
        { "basicUi", InstallMode::BasicUi },
        { "quiet", InstallMode::Quiet },
    };
    for (const auto& [text, mode] : modes) {
        // The trace names the mode text, so a failed iteration shows which spelling broke.
        SCOPED_TRACE(text);
        auto value = section();
        value["windows"]["installMode"] = text;
        auto settings = read_settings(value);
        ASSERT_TRUE(settings) << settings.error();
        EXPECT_EQ(settings->install_mode, mode);
    }
    // Dropping the whole windows object must still succeed and fall back to passive, so the mode
    // is optional while endpoints and pubkey are required.
    auto value = section();
    value.erase("windows");
    auto settings = read_settings(value);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->install_mode, InstallMode::Passive);
}

TEST(UpdaterSettings, RefusesAnIncompleteOrMalformedSection)
{
    // with replaces or adds one member and without drops one; both start from a fresh valid
    // section, so each case differs in one place only.
    auto with = [](std::string key, json value) {
        auto s = section();
        s[key] = std::move(value);
        return s;
    };
    auto without = [](std::string key) {
        auto s = section();
        s.erase(key);
        return s;
    };
    // Each section is paired with the exact message expected. A non-object, missing or empty
    // endpoints, endpoints that are not an array of strings, and a missing or non-string pubkey
    // give settings_invalid. A string that does not read as a key gives key_invalid, and a windows
    // that is not an object gives settings_invalid. An unknown, wrongly cased or non-string mode
    // gives install_mode_unknown.
    const std::pair<json, std::string_view> cases[] = {
        { json::array(), messages::settings_invalid },
        { without("endpoints"), messages::settings_invalid },
        { with("endpoints", json::array()), messages::settings_invalid },
        { with("endpoints", "https://r.example.test/latest.json"), messages::settings_invalid },
        { with("endpoints", { 1 }), messages::settings_invalid },
        { without("pubkey"), messages::settings_invalid },
        { with("pubkey", 7), messages::settings_invalid },
        { with("pubkey", "bm90IGEga2V5"), messages::key_invalid },
        { with("windows", "passive"), messages::settings_invalid },
        { with("windows", { { "installMode", "silent" } }), messages::install_mode_unknown },
        { with("windows", { { "installMode", "Passive" } }), messages::install_mode_unknown },
        { with("windows", { { "installMode", 1 } }), messages::install_mode_unknown },
    };
    for (const auto& [value, expected] : cases) {
        // dump prints the offending section, so a failure trace shows the case itself.
        SCOPED_TRACE(value.dump());
        auto settings = read_settings(value);
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error(), expected);
    }
}

} // namespace
