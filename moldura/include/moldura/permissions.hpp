#pragma once

// Access control of plugin commands: the plugins' permission manifests, capabilities written in their terms,
// the resolved command table that the capabilities give, and the test the page bridge runs before a plugin
// command.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moldura {

// A page's call of a plugin command that the access test refuses is rejected with this text, the full command
// name in place of the braces.
inline constexpr std::string_view ACCESS_REFUSED_FORMAT = "Command {} not allowed by ACL";

// The bridge's own command by which a page fetches the data of a channel message; the access test never
// refuses it for want of an entry.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:channel|fetch";

std::string access_refused(std::string_view command);

// A glob matched against a whole text, case-sensitively: `*` any run of characters, `?` one character,
// `[abc]`,
// `[a-z]` and `[!abc]` one character of (or not of) a class; `[*]` and `[?]` match those characters
// themselves. Characters are UTF-8 code points. The pattern is compiled once and then only matched.
class GlobPattern {
public:
    static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

private:
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        enum class Kind { Literal, AnyOne, AnyRun, Class } kind;
        char32_t literal = 0;
        bool negated = false;
        std::vector<Range> ranges {};
        bool accepts(char32_t c) const;
    };

    GlobPattern() = default;
    std::string text_ {};
    std::vector<Token> tokens_ {};
};

// One permission of a plugin: the commands it allows and those it denies, by their names within the plugin.
struct PermissionEntry {
    std::string identifier {};
    std::vector<std::string> commands_allowed {};
    std::vector<std::string> commands_denied {};
};

// A named group of permissions. A member with a colon is a permission reference into any manifest; a member
// without one names a permission entry or set of the manifest that holds the set.
struct PermissionSet {
    std::string identifier {};
    std::string description {};
    std::vector<std::string> members {};
};

// The permission vocabulary of one plugin, under its plugin key ("core:window", "process").
struct PermissionManifest {
    std::string key {};
    std::vector<std::string> commands {};
    std::optional<PermissionSet> default_set {};
    std::map<std::string, PermissionEntry, std::less<>> entries {};
    std::map<std::string, PermissionSet, std::less<>> sets {};

    const PermissionEntry* entry(std::string_view identifier) const;
};

// The manifest of a built-in plugin: for each command an entry "allow-" and an entry "deny-" followed by the
// command's name with its underscores turned into hyphens, and the default set of the members given.
PermissionManifest builtin_manifest(std::string_view key, std::span<const std::string_view> commands,
    std::span<const std::string_view> default_set);

// "core:window:allow-title": a plugin key and a name, split at the last colon, so that the key may hold one.
struct PermissionReference {
    std::string plugin {};
    std::string name {};

    static std::optional<PermissionReference> parse(std::string_view text);
    std::string to_string() const { return plugin + ':' + name; }
    bool operator==(const PermissionReference&) const = default;
};

// "plugin:" + the plugin key without a leading "core:" + "|" + the command: ("core:window", "title") gives
// "plugin:window|title".
std::string full_command_name(std::string_view plugin_key, std::string_view command);

// Who may call what: the windows and web views (by label pattern) and the pages (local, or remote by address
// pattern) that receive the permissions.
struct Capability {
    std::string identifier {};
    std::string description {};
    std::vector<std::string> windows {};
    std::vector<std::string> webviews {};
    bool local = true;
    std::vector<std::string> remote_urls {};
    std::vector<std::string> permissions {};
    bool operator==(const Capability&) const = default;
};

// The capability file: an object with "identifier", "windows" and "permissions" (arrays of strings), and
// optionally "description", "webviews", "local" (true when absent) and "remote" (an array of address
// patterns).
std::expected<Capability, std::string> parse_capability(std::string_view json_text);

using ManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

// What a permission reference allows and denies, as full command names, in the order reached.
struct Designation {
    std::vector<std::string> allowed {};
    std::vector<std::string> denied {};
};

struct ResolutionError {
    enum class Kind {
        MalformedReference,
        UnknownManifest,
        UnknownPermission,
        PermissionCycle,
        DuplicateManifest,
        InvalidPattern
    };
    Kind kind;
    std::string message {};
};

std::expected<Designation, ResolutionError> designate(
    const ManifestTable& manifests, std::string_view reference);

// One capability's grant of one command.
struct ResolvedEntry {
    bool local = false;
    std::vector<GlobPattern> remote_urls {};
    std::vector<GlobPattern> windows {};
    std::vector<GlobPattern> webviews {};
    std::optional<std::uint64_t> scope_id {};
};

// Full command name to the entries that grant (or deny) it, in byte order of the names.
using CommandTable = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;

struct ScopeValues {
    std::vector<nlohmann::json> allow {};
    std::vector<nlohmann::json> deny {};
};

// The access authority: built once, read only afterwards.
struct PermissionData {
    ManifestTable manifests;
    CommandTable resolved;
    CommandTable denied;
    std::map<std::uint64_t, ScopeValues> command_scopes {};
    std::map<std::string, ScopeValues, std::less<>> global_scopes {};
    // Whether commands outside "plugin:" need an entry too; off unless manifests describe them.
    bool check_app_commands = false;

    const PermissionManifest* manifest(std::string_view key) const;
};

// Each capability's permissions in order; a command reached several times by one capability gets one entry of
// that capability. Patterns are compiled here.
std::expected<PermissionData, ResolutionError> resolve_permissions(
    std::span<const PermissionManifest> manifests, std::span<const Capability> capabilities);

// One call as the bridge sees it. `local_origin` says whether the calling page is served from the local
// application origin (in any of its forms); `url` is the page's address, which only remote rules look at.
struct AccessRequest {
    std::string_view command {};
    std::string_view window {};
    std::string_view webview {};
    bool local_origin = false;
    std::string_view url {};
};

// The entries that let the call through (none for a command outside "plugin:" while check_app_commands is
// off), or the refusal text.
std::expected<std::vector<const ResolvedEntry*>, std::string> check_access(
    const PermissionData& data, const AccessRequest& request);

} // namespace moldura
