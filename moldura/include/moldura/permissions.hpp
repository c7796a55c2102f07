#pragma once

// Access control of plugin commands: the plugins' permission manifests, the resolved command table that the
// capabilities give (resolved when the program is built, see permission_resolution.hpp, and carried as
// constant data), and the test the page bridge runs before a plugin command.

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

using ManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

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

// One capability's grant of one command.
struct ResolvedEntry {
    bool local = false;
    std::vector<GlobPattern> remote_urls {};
    std::vector<GlobPattern> windows {};
    std::vector<GlobPattern> webviews {};
};

// Full command name to the entries that grant (or deny) it, in byte order of the names.
using CommandTable = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;

// The access authority: built once, read only afterwards.
struct PermissionData {
    ManifestTable manifests;
    CommandTable resolved;
    CommandTable denied;
    // Whether commands outside "plugin:" need an entry too; off unless manifests describe them.
    bool check_app_commands = false;

    const PermissionManifest* manifest(std::string_view key) const;
};

// A resolved entry as the build writes it out: the patterns in their text form, compiled when the table is
// built.
struct ResolvedEntryData {
    bool local = false;
    std::span<const std::string_view> remote_urls {};
    std::span<const std::string_view> windows {};
    std::span<const std::string_view> webviews {};
};

// One key of a command table as constant data.
struct ResolvedCommandData {
    std::string_view command {};
    std::span<const ResolvedEntryData> entries {};
};

// The table of the constant data, its patterns compiled once here; fails only when a pattern does not
// compile.
std::expected<CommandTable, std::string> build_command_table(std::span<const ResolvedCommandData> commands);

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
