// The capability control and the access data the program carries for it.

#include "builtin_manifests.hpp"
#include "command_lists.hpp"
#include "permission_data.hpp"

#include <moldura/permission_resolution.hpp>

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

// Compares characters as unsigned bytes, so characters above 0x7F sort after ASCII whether or not
// char is signed. granted_commands must follow this order.
bool byte_less(const std::string& a, const std::string& b)
{
    return std::ranges::lexicographical_compare(
        a, b, [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

// Reads control.json from the capabilities directory that the build defines. EXPECT and not ASSERT
// is used because the function returns a value. On failure it records the error and returns an
// empty string.
std::string capability_file()
{
    std::ifstream file(std::string(SORVI_CAPABILITIES_DIR) + "/control.json", std::ios::binary);
    EXPECT_TRUE(file) << SORVI_CAPABILITIES_DIR;
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Reduces glob patterns to their source text, so two tables can be compared as plain string
// vectors.
Strings texts(const std::vector<moldura::GlobPattern>& patterns)
{
    Strings out;
    for (const auto& pattern : patterns)
        out.push_back(pattern.text());
    return out;
}

// Compares the key lists in iteration order, then each entry field by field at the same index. The
// order of entries matters, not just their content.
void expect_same_table(const moldura::CommandTable& carried, const moldura::CommandTable& resolved)
{
    Strings carried_keys, resolved_keys;
    for (const auto& [key, entries] : carried)
        carried_keys.push_back(key);
    for (const auto& [key, entries] : resolved)
        resolved_keys.push_back(key);
    // ASSERT stops here, before carried.at could throw on a key that only one table has.
    ASSERT_EQ(carried_keys, resolved_keys);
    for (const auto& [key, entries] : resolved) {
        SCOPED_TRACE(key);
        const auto& carried_entries = carried.at(key);
        ASSERT_EQ(carried_entries.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(carried_entries[i].local, entries[i].local);
            EXPECT_EQ(texts(carried_entries[i].remote_urls), texts(entries[i].remote_urls));
            EXPECT_EQ(texts(carried_entries[i].windows), texts(entries[i].windows));
            EXPECT_EQ(texts(carried_entries[i].webviews), texts(entries[i].webviews));
        }
    }
}

TEST(ControlCapability, GrantsTheCoreDefaultsTheUpdaterAndTheRestartToTheLocalControlWindow)
{
    // The committed file must grant exactly these three references to the control window alone,
    // locally and with no remote address.
    auto capability = moldura::parse_capability(capability_file());
    ASSERT_TRUE(capability) << capability.error();
    EXPECT_EQ(capability->identifier, "control");
    EXPECT_EQ(capability->windows, Strings { "control" });
    EXPECT_TRUE(capability->webviews.empty());
    EXPECT_TRUE(capability->local);
    EXPECT_TRUE(capability->remote_urls.empty());
    EXPECT_EQ(
        capability->permissions, (Strings { "core:default", "updater:default", "process:allow-restart" }));
}

// The program carries the tables as the build resolved them; resolving the committed file again gives them
// exactly, so a change of the file or the manifests cannot leave a stale table behind.
TEST(ResolvedCommandTable, IsWhatTheCapabilityFileResolvesTo)
{
    auto capability = moldura::parse_capability(capability_file());
    ASSERT_TRUE(capability) << capability.error();
    // resolve_permissions takes a range of capabilities, here a one-element array holding the
    // parsed file.
    const moldura::Capability capabilities[] = { *capability };
    auto resolved = moldura::resolve_permissions(builtin_manifests(), capabilities);
    ASSERT_TRUE(resolved) << resolved.error().message;

    auto carried = build_permission_data();
    ASSERT_TRUE(carried) << carried.error();
    {
        SCOPED_TRACE("resolved");
        expect_same_table(carried->resolved, resolved->resolved);
    }
    {
        SCOPED_TRACE("denied");
        expect_same_table(carried->denied, resolved->denied);
    }
    EXPECT_EQ(carried->check_app_commands, resolved->check_app_commands);
    ASSERT_EQ(carried->manifests.size(), resolved->manifests.size());
    for (const auto& [key, manifest] : resolved->manifests) {
        SCOPED_TRACE(key);
        ASSERT_NE(carried->manifest(key), nullptr);
        EXPECT_EQ(carried->manifest(key)->commands, manifest.commands);
        // Manifests are compared by command list and entry count only.
        EXPECT_EQ(carried->manifest(key)->entries.size(), manifest.entries.size());
    }
}

TEST(ResolvedCommandTable, HoldsThe97GrantedCommandsInByteOrderWithOneLocalEntryOfTheWindowControl)
{
    // 97 is the 92 commands of core:default plus the four of updater:default and
    // process:allow-restart.
    ASSERT_EQ(granted_commands.size(), 97u);
    ASSERT_TRUE(std::ranges::is_sorted(granted_commands, byte_less));

    auto data = build_permission_data();
    ASSERT_TRUE(data) << data.error();
    Strings keys;
    for (const auto& [key, entries] : data->resolved) {
        SCOPED_TRACE(key);
        keys.push_back(key);
        // This single entry is the one the access test expects check_access to return, compared by
        // address.
        ASSERT_EQ(entries.size(), 1u);
        const auto& entry = entries.front();
        EXPECT_TRUE(entry.local);
        EXPECT_TRUE(entry.remote_urls.empty());
        ASSERT_EQ(entry.windows.size(), 1u);
        EXPECT_EQ(entry.windows.front().text(), "control");
        EXPECT_TRUE(entry.webviews.empty());
    }
    EXPECT_EQ(keys, granted_commands);
}

TEST(ResolvedCommandTable, DeniesNothingAndKeepsTheManifests)
{
    auto data = build_permission_data();
    ASSERT_TRUE(data) << data.error();
    EXPECT_TRUE(data->denied.empty());
    EXPECT_FALSE(data->check_app_commands);

    ASSERT_EQ(data->manifests.size(), 12u);
    // Walks the carried manifests in their stored order alongside builtin_manifests, so both must
    // have the same key order.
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
    // Twelve manifests give 171 distinct full names, none shared across plugins.
    ASSERT_EQ(all.size(), 171u);

    std::set<std::string> together(granted_commands.begin(), granted_commands.end());
    // Each refused command must be absent from the resolved table and new to the set. When the set
    // ends equal to all, the two lists cover every manifest command with no gap and no overlap.
    for (const auto& command : refused_commands) {
        EXPECT_EQ(data->resolved.count(command), 0u) << command;
        EXPECT_TRUE(together.insert(command).second) << command << " is in both lists";
    }
    EXPECT_EQ(together, all);
}

} // namespace
} // namespace sorvi_desktop
