/*
 * Turns capability JSON into Capability records and resolves them against permission manifests
 * into per-command lists of grants and denials. parse_capability checks that the document is an
 * object with only known keys and correctly typed values. resolve_permissions first indexes the
 * manifests by key, then for each capability compiles its address, window and web view patterns
 * into one ResolvedEntry and uses a fresh Designator to expand every permission reference into
 * full command names. Each expanded command then receives a copy of that entry in data.resolved or
 * data.denied. The first failure stops the work and is returned as a ResolutionError of a specific
 * kind.
 */
#include <moldura/expected.hpp>
#include <moldura/json_member.hpp>
#include <moldura/permission_resolution.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

namespace moldura {

namespace {

ResolutionError error(ResolutionError::Kind kind, std::string message)
{
    return ResolutionError { kind, std::move(message) };
}

// Walks references and sets, remembering the sets being expanded so that a set that reaches itself is an
// error rather than a loop.
class Designator {
public:
    // The table is held by reference, so it must outlive the Designator; resolve_permissions
    // passes data.manifests, which stays alive for the whole loop.
    explicit Designator(const ManifestTable& manifests)
        : manifests_(manifests)
    {
    }

    // Results accumulate in result_ across calls, so several references on one Designator merge
    // into one list without duplicates; e.g. "fs:allow-read" finds manifest "fs" and then the name
    // "allow-read" inside it.
    std::expected<void, ResolutionError> reference(std::string_view text)
    {
        // The split is at the last colon, so "a:b:c" gives plugin "a:b" and name "c"; an empty
        // plugin or name is refused.
        auto parsed = PermissionReference::parse(text);
        if (!parsed)
            return std::unexpected(error(ResolutionError::Kind::MalformedReference,
                "\"" + std::string(text) + "\" is not a permission reference (plugin:name)"));
        auto manifest = manifests_.find(parsed->plugin);
        if (manifest == manifests_.end())
            return std::unexpected(error(ResolutionError::Kind::UnknownManifest,
                "\"" + std::string(text) + "\": no permission manifest \"" + parsed->plugin + "\""));
        return name(manifest->second, parsed->name);
    }

    // Only result_ is moved out; the seen sets keep their commands, so each caller takes once,
    // after its last reference.
    Designation take() { return std::move(result_); }

private:
    // Lookup order matters: "default" always means the default set, then single entries are tried,
    // then named sets, so an entry wins over a set of the same name.
    std::expected<void, ResolutionError> name(const PermissionManifest& manifest, std::string_view name)
    {
        if (name == "default") {
            if (!manifest.default_set)
                return std::unexpected(unknown(manifest, name));
            return set(manifest, *manifest.default_set);
        }
        // An entry adds both its allowed and its denied commands, each qualified by the manifest
        // key, e.g. key "fs" and command "read" become "plugin:fs|read".
        if (const auto* entry = manifest.entry(name)) {
            for (const auto& command : entry->commands_allowed)
                add(result_.allowed, allowed_seen_, full_command_name(manifest.key, command));
            for (const auto& command : entry->commands_denied)
                add(result_.denied, denied_seen_, full_command_name(manifest.key, command));
            return {};
        }
        if (auto named = manifest.sets.find(name); named != manifest.sets.end())
            return set(manifest, named->second);
        return std::unexpected(unknown(manifest, name));
    }

    // expanding_ is the stack of sets currently open. With set a containing b and b containing a:
    // "m:a" is pushed, then "m:b", then a is found on the stack and a PermissionCycle is returned.
    // A set reached twice along separate branches is accepted, because it is popped once its
    // expansion ends.
    std::expected<void, ResolutionError> set(const PermissionManifest& manifest, const PermissionSet& set)
    {
        auto path = manifest.key + ':' + set.identifier;
        if (std::ranges::find(expanding_, path) != expanding_.end())
            return std::unexpected(error(ResolutionError::Kind::PermissionCycle,
                "the permission set \"" + path + "\" reaches itself"));
        expanding_.push_back(path);
        for (const auto& member : set.members) {
            // A member with a colon may name a permission in any manifest; a bare member is looked
            // up in this set's own manifest.
            auto expanded = member.contains(':') ? reference(member) : name(manifest, member);
            // The stack is left as it is on failure; both callers stop at the first error.
            if (!expanded)
                return expanded;
        }
        expanding_.pop_back();
        return {};
    }

    static ResolutionError unknown(const PermissionManifest& manifest, std::string_view name)
    {
        return error(ResolutionError::Kind::UnknownPermission,
            "\"" + manifest.key + ':' + std::string(name) + "\": no such permission in its manifest");
    }

    // The list keeps first-seen order while the set drops repeats; std::less<> permits lookups
    // without building a key string.
    static void add(
        std::vector<std::string>& list, std::set<std::string, std::less<>>& seen, std::string command)
    {
        if (seen.insert(command).second)
            list.push_back(std::move(command));
    }

    const ManifestTable& manifests_;
    Designation result_;
    std::set<std::string, std::less<>> allowed_seen_;
    std::set<std::string, std::less<>> denied_seen_;
    std::vector<std::string> expanding_;
};

// The message names both the capability and which list held the bad pattern; the first invalid
// pattern ends the work.
std::expected<std::vector<GlobPattern>, ResolutionError> compile_all(
    const Capability& capability, const std::vector<std::string>& patterns, std::string_view what)
{
    std::vector<GlobPattern> compiled;
    for (const auto& pattern : patterns) {
        auto glob = GlobPattern::compile(pattern);
        if (!glob)
            return std::unexpected(error(ResolutionError::Kind::InvalidPattern,
                "capability \"" + capability.identifier + "\", " + std::string(what) + ": " + glob.error()));
        compiled.push_back(std::move(*glob));
    }
    return compiled;
}

} // namespace

std::expected<Capability, std::string> parse_capability(std::string_view json_text)
{
    // With no callback and exceptions turned off, malformed text yields a discarded value instead
    // of throwing.
    auto document = nlohmann::json::parse(json_text, nullptr, false);
    if (document.is_discarded())
        return std::unexpected(std::string("the capability is not JSON"));
    if (!document.is_object())
        return std::unexpected(std::string("the capability is not a JSON object"));

    // A missing optional key gives an empty list; a present key must be an array whose items are
    // all strings, so ["a", 1] is refused.
    auto strings
        = [&](std::string_view key, bool required) -> std::expected<std::vector<std::string>, std::string> {
        auto found = document.find(key);
        if (found == document.end()) {
            if (required)
                return std::unexpected("the capability has no \"" + std::string(key) + "\"");
            return std::vector<std::string> {};
        }
        if (!found->is_array()
            || !std::ranges::all_of(*found, [](const nlohmann::json& item) { return item.is_string(); }))
            return std::unexpected(
                "the capability's \"" + std::string(key) + "\" is not an array of strings");
        return found->get<std::vector<std::string>>();
    };

    // Any other key rejects the whole capability, so a misspelt key is reported instead of
    // silently ignored.
    constexpr std::string_view known[]
        = { "identifier", "description", "windows", "webviews", "local", "remote", "permissions" };
    for (const auto& [key, value] : document.items()) {
        if (std::ranges::find(known, key) == std::end(known))
            return std::unexpected("the capability has an unknown key \"" + key + "\"");
    }

    Capability capability;
    auto identifier = json_member<std::string>(document, "identifier");
    // Both a failed lookup and an empty string are refused.
    if (!identifier || identifier->empty())
        return std::unexpected(std::string("the capability's \"identifier\" is not a non-empty string"));
    capability.identifier = std::move(*identifier);

    if (auto description = document.find("description"); description != document.end()) {
        if (!description->is_string())
            return std::unexpected(std::string("the capability's \"description\" is not a string"));
        capability.description = description->get<std::string>();
    }
    if (auto local = document.find("local"); local != document.end()) {
        if (!local->is_boolean())
            return std::unexpected(std::string("the capability's \"local\" is not true or false"));
        capability.local = local->get<bool>();
    }

    // Table-driven: windows and permissions are required, while webviews and remote may be
    // missing; note that "remote" fills remote_urls.
    struct ListField {
        std::string_view key;
        bool required;
        std::vector<std::string>* target;
    };
    const ListField lists[] = {
        { "windows", true, &capability.windows },
        { "webviews", false, &capability.webviews },
        { "remote", false, &capability.remote_urls },
        { "permissions", true, &capability.permissions },
    };
    for (const auto& list : lists) {
        auto values = strings(list.key, list.required);
        if (!values)
            return failure_of(values);
        *list.target = std::move(*values);
    }
    return capability;
}

std::expected<Designation, ResolutionError> designate(
    const ManifestTable& manifests, std::string_view reference)
{
    // A fresh Designator per call, so nothing carries over from earlier designations.
    Designator designator(manifests);
    if (auto walked = designator.reference(reference); !walked)
        return failure_of(walked);
    return designator.take();
}

std::expected<PermissionData, ResolutionError> resolve_permissions(
    std::span<const PermissionManifest> manifests, std::span<const Capability> capabilities)
{
    PermissionData data;
    for (const auto& manifest : manifests) {
        // A second manifest with the same key is an error instead of replacing the first.
        if (!data.manifests.emplace(manifest.key, manifest).second)
            return std::unexpected(error(ResolutionError::Kind::DuplicateManifest,
                "two permission manifests \"" + manifest.key + "\""));
    }

    for (const auto& capability : capabilities) {
        // One grant per capability, copied into the list of every command that capability allows
        // or denies.
        ResolvedEntry grant { .local = capability.local };
        auto remote = compile_all(capability, capability.remote_urls, "remote address");
        auto windows = compile_all(capability, capability.windows, "window");
        auto webviews = compile_all(capability, capability.webviews, "web view");
        // All three lists are compiled before any is checked; the first failure in the order
        // remote, windows, web views is reported.
        for (auto* compiled : { &remote, &windows, &webviews }) {
            if (!*compiled)
                return std::unexpected(compiled->error());
        }
        grant.remote_urls = std::move(*remote);
        grant.windows = std::move(*windows);
        grant.webviews = std::move(*webviews);

        // A new Designator per capability: repeats are removed within one capability, but two
        // capabilities naming the same command each add their own entry.
        Designator designator(data.manifests);
        for (const auto& permission : capability.permissions) {
            if (auto walked = designator.reference(permission); !walked)
                return failure_of(walked);
        }
        auto designation = designator.take();
        for (auto& command : designation.allowed)
            data.resolved[std::move(command)].push_back(grant);
        for (auto& command : designation.denied)
            data.denied[std::move(command)].push_back(grant);
    }
    return data;
}

} // namespace moldura
