/*
 * Implements the test helpers that reach into the builder and application internals, the waits on
 * page replies bounded by the usual deadline, and permission data built from plain command names.
 * permissions_allowing splits each full name into a plugin key and a command. It groups the
 * commands into one manifest per key and adds one capability for every window that lists an allow
 * entry for each command, then resolves them together.
 */
#include <moldura/testing.hpp>

#include "core.hpp"
#include "deadlines.hpp"

#include <moldura/permission_resolution.hpp>

#include <algorithm>
#include <map>
#include <span>
#include <stdexcept>

namespace moldura::testing {

void also_refuse(Builder& builder, AccessCheck check)
{
    // Appends to the builder's list of extra checks; checks added earlier stay in place.
    detail::Internals::parts(builder).extra_access_checks.push_back(std::move(check));
}

std::weak_ptr<const void> lifetime_of(const App& app)
{
    return detail::Internals::core(app);
}

nlohmann::ordered_json reply_of(std::future<std::string>& reply)
{
    // A reply that is not ready in time gives the JSON string "no reply" without blocking further;
    // a ready reply is parsed, so text that is not JSON makes parse throw.
    if (reply.wait_for(usual_deadline()) != std::future_status::ready)
        return "no reply";
    return nlohmann::ordered_json::parse(reply.get());
}

std::optional<int> Harness::exit_code(std::chrono::milliseconds limit)
{
    if (exit_future.wait_for(scaled(limit)) != std::future_status::ready)
        return std::nullopt;
    // A shared future allows get() to be called again by later calls.
    return exit_future.get();
}

std::string Harness::call(std::string_view label, std::string_view command, nlohmann::ordered_json payload)
{
    // Sends the text of {"cmd": command, "payload": payload} as the page would, and returns the
    // reply unparsed.
    auto reply = backend->page_sends(
        label, nlohmann::ordered_json { { "cmd", command }, { "payload", payload } }.dump());
    if (reply.wait_for(usual_deadline()) != std::future_status::ready)
        return "no answer";
    return reply.get();
}

PermissionData permissions_allowing(const std::vector<std::string>& commands)
{
    // Plugin key to its commands, and the capability's references to their allow entries.
    std::map<std::string, std::vector<std::string>> plugins;
    Capability capability;
    capability.identifier = "test";
    capability.windows = { "*" };
    for (const auto& full : commands) {
        constexpr std::string_view prefix = "plugin:";
        auto bar = full.find('|');
        // For "plugin:event|listen" the key is "event" and the command is "listen"; a name without
        // the prefix or the bar throws.
        if (!full.starts_with(prefix) || bar == std::string::npos)
            throw std::invalid_argument("not a plugin command: " + full);
        auto key = full.substr(prefix.size(), bar - prefix.size());
        auto command = full.substr(bar + 1);
        plugins[key].push_back(command);
        auto entry = command;
        // Allow entries use hyphens: "set_title" under key "window" becomes
        // "window:allow-set-title".
        std::replace(entry.begin(), entry.end(), '_', '-');
        capability.permissions.push_back(key + ":allow-" + entry);
    }
    std::vector<PermissionManifest> manifests;
    for (const auto& [key, names] : plugins) {
        std::vector<std::string_view> views(names.begin(), names.end());
        manifests.push_back(builtin_manifest(key, views, {}));
    }
    // A span of one element over the single capability; a failed resolution throws with its
    // message.
    auto resolved = resolve_permissions(manifests, std::span(&capability, 1));
    if (!resolved)
        throw std::invalid_argument("test permissions: " + resolved.error().message);
    return std::move(*resolved);
}

} // namespace moldura::testing
