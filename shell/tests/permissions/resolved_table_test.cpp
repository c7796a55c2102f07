// The capability control and the access data it resolves to.

#include "command_lists.hpp"
#include "control_capability.hpp"
#include "permission_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace sorvi_desktop {
namespace {

using Strings = std::vector<std::string>;
using testing::granted_commands;
using testing::refused_commands;

bool byte_less(const std::string& a, const std::string& b)
{
    return std::ranges::lexicographical_compare(
        a, b, [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

TEST(ControlCapability, IsTheFileTheProgramCarries)
{
    std::ifstream file(SORVI_CONTROL_CAPABILITY, std::ios::binary);
    ASSERT_TRUE(file) << SORVI_CONTROL_CAPABILITY;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(control_capability_json(), text);

    auto capability = moldura::parse_capability(text);
    ASSERT_TRUE(capability) << capability.error();
    EXPECT_EQ(capability->identifier, "control");
    EXPECT_EQ(capability->windows, Strings { "control" });
    EXPECT_TRUE(capability->webviews.empty());
    EXPECT_TRUE(capability->local);
    EXPECT_TRUE(capability->remote_urls.empty());
    EXPECT_EQ(
        capability->permissions, (Strings { "core:default", "updater:default", "process:allow-restart" }));
}

TEST(ResolvedCommandTable, HoldsThe97GrantedCommandsInByteOrderWithOneLocalEntryOfTheWindowControl)
{
    ASSERT_EQ(granted_commands.size(), 97u);
    ASSERT_TRUE(std::ranges::is_sorted(granted_commands, byte_less));

    auto data = build_permission_data();
    ASSERT_TRUE(data) << data.error();
    Strings keys;
    for (const auto& [key, entries] : data->resolved) {
        SCOPED_TRACE(key);
        keys.push_back(key);
        ASSERT_EQ(entries.size(), 1u);
        const auto& entry = entries.front();
        EXPECT_TRUE(entry.local);
        EXPECT_TRUE(entry.remote_urls.empty());
        ASSERT_EQ(entry.windows.size(), 1u);
        EXPECT_EQ(entry.windows.front().text(), "control");
        EXPECT_TRUE(entry.webviews.empty());
        EXPECT_FALSE(entry.scope_id);
    }
    EXPECT_EQ(keys, granted_commands);
}

TEST(ResolvedCommandTable, DeniesNothingCarriesNoScopesAndKeepsTheManifests)
{
    auto data = build_permission_data();
    ASSERT_TRUE(data) << data.error();
    EXPECT_TRUE(data->denied.empty());
    EXPECT_TRUE(data->command_scopes.empty());
    EXPECT_TRUE(data->global_scopes.empty());
    EXPECT_FALSE(data->check_app_commands);

    ASSERT_EQ(data->manifests.size(), 12u);
    auto manifest = data->manifests.begin();
    for (const auto& builtin : builtin_manifests()) {
        EXPECT_EQ(manifest->first, builtin.key);
        EXPECT_EQ(manifest->second.entries.size(), builtin.entries.size());
        ++manifest;
    }
}

TEST(ResolvedCommandTable, LeavesOutThe74OtherCommandsOfTheManifests)
{
    ASSERT_EQ(refused_commands.size(), 74u);
    auto data = build_permission_data();
    ASSERT_TRUE(data) << data.error();

    std::set<std::string> all;
    for (const auto& manifest : builtin_manifests()) {
        for (const auto& command : manifest.commands)
            all.insert(moldura::full_command_name(manifest.key, command));
    }
    ASSERT_EQ(all.size(), 171u);

    std::set<std::string> together(granted_commands.begin(), granted_commands.end());
    for (const auto& command : refused_commands) {
        EXPECT_EQ(data->resolved.count(command), 0u) << command;
        EXPECT_TRUE(together.insert(command).second) << command << " is in both lists";
    }
    EXPECT_EQ(together, all);
}

} // namespace
} // namespace sorvi_desktop
