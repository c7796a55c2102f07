// The generic parts of access control on a small made-up set of plugins: glob patterns, references, what a
// reference designates, resolution and its errors, the capability file, the table built from constant data
// and the access test.

#include <moldura/permission_resolution.hpp>
#include <moldura/permissions.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moldura {
namespace {

using Kind = ResolutionError::Kind;
using Strings = std::vector<std::string>;

// Five manifests shaped for the tests below. core's default set only names "core:lamp:default", so
// designating it has to cross into another manifest. door mixes allow and deny in its default and
// adds a named set. loop's two sets refer to each other. bare has no default set and no entries.
std::vector<PermissionManifest> fixture_manifests()
{
    const std::string_view lamp_commands[] = { "off", "on", "set_colour" };
    // The Designate cases expect "plugin:lamp|on" before "plugin:lamp|off", the order of this
    // list, not the order of the commands.
    const std::string_view lamp_default[] = { "allow-on", "allow-off" };
    const std::string_view core_default[] = { "core:lamp:default" };
    const std::string_view door_commands[] = { "lock", "open" };
    const std::string_view door_default[] = { "allow-open", "deny-lock" };

    auto door = builtin_manifest("door", door_commands, door_default);
    // The members are bare entry identifiers of door. Designating "door:everything" is expected to
    // give open, then lock, in member order.
    door.sets.emplace("everything", PermissionSet { "everything", "", { "allow-open", "allow-lock" } });

    PermissionManifest loop { .key = "loop" };
    // Set a names b by its bare name, and b names a by the full reference "loop:a", closing a
    // cycle. Designating "loop:a" is expected to fail with PermissionCycle.
    loop.sets.emplace("a", PermissionSet { "a", "", { "b" } });
    loop.sets.emplace("b", PermissionSet { "b", "", { "loop:a" } });

    // The first element, core, is the one the duplicate-manifest case copies.
    return {
        builtin_manifest("core", {}, core_default),
        builtin_manifest("core:lamp", lamp_commands, lamp_default),
        door,
        loop,
        PermissionManifest { .key = "bare" },
    };
}

// Indexes the fixture by manifest key, the form `designate` takes; `resolve_permissions` takes the
// plain vector instead.
ManifestTable fixture_table()
{
    ManifestTable table;
    for (auto& manifest : fixture_manifests())
        table.emplace(manifest.key, manifest);
    return table;
}

TEST(GlobPattern, MatchesTheWholeLabelCaseSensitively)
{
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    };
    // Inside brackets, "]" as the first member and "-" as the last are literal, and so are `*` and
    // `?`. The last three cases use text that is not UTF-8, which is still matched rather than
    // refused. A pattern of two bytes does not match its first byte alone.
    const Case cases[] = {
        { "control", "control", true },
        { "control", "Control", false },
        { "control", "control2", false },
        { "control", "xcontrol", false },
        { "control", "", false },
        { "", "", true },
        { "*", "", true },
        { "*", "anything at all", true },
        { "work*", "workspace", true },
        { "work*", "work", true },
        { "work*", "wor", false },
        { "*space", "workspace", true },
        { "w*k*e", "workspace", true },
        { "w*k*e", "workspaces", false },
        { "a**b", "ab", true },
        { "a*b*c", "abxbxc", true },
        { "?", "a", true },
        { "?", "", false },
        { "?", "ab", false },
        { "?", "é", true },
        { "??", "é", false },
        { "win-?", "win-7", true },
        { "[abc]x", "bx", true },
        { "[abc]x", "dx", false },
        { "[a-c]", "b", true },
        { "[a-c]", "B", false },
        { "[!a-c]", "d", true },
        { "[!a-c]", "a", false },
        { "[]]", "]", true },
        { "[!]]", "]", false },
        { "[a-]", "-", true },
        { "[*]", "*", true },
        { "[*]", "x", false },
        { "[?]", "?", true },
        { "[?]", "a", false },
        { "https://example.test/*", "https://example.test/a/b?c", true },
        { "https://example.test/*", "https://example.test.evil/", false },
        { "caf[é]", "café", true },
        { "*", "\xff\xfe", true },
        { "?", "\xff", true },
        { "\xc3\xa9", "\xc3", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
        auto glob = GlobPattern::compile(c.pattern);
        // `compile` returns a value or an error message, and `error()` is shown only when the
        // assertion fails.
        ASSERT_TRUE(glob) << glob.error();
        EXPECT_EQ(glob->text(), c.pattern);
        EXPECT_EQ(glob->matches(c.text), c.matches);
    }
}

// Refusal is checked by a substring of the message, so rewording the message beyond these phrases
// keeps the test passing. "[]" and "[!" count as unclosed because a "]" right after the opening
// bracket is a member, as "[]]" above shows. Unlike matched text, a pattern that is not UTF-8 is
// refused.
TEST(GlobPattern, RefusesPatternsThatDoNotCompile)
{
    struct Case {
        std::string_view pattern;
        std::string_view why;
    };
    const Case cases[] = {
        { "[abc", "unclosed character class" },
        { "control[", "unclosed character class" },
        { "[]", "unclosed character class" },
        { "[!", "unclosed character class" },
        { "[z-a]", "reversed range" },
        { "\xff", "is not UTF-8" },
        { "\xc0\x80", "is not UTF-8" },
        { "\xed\xa0\x80", "is not UTF-8" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto glob = GlobPattern::compile(c.pattern);
        ASSERT_FALSE(glob);
        EXPECT_NE(glob.error().find(c.why), std::string::npos) << glob.error();
    }
}

// The text before the last colon becomes the manifest key and the text after it the identifier:
// "core:app:default" gives {"core:app", "default"}. A missing colon or an empty side gives
// nullopt. Every parsed case must print back to its exact input.
TEST(PermissionReference, SplitsAtTheLastColon)
{
    struct Case {
        std::string_view text;
        std::optional<PermissionReference> expected;
    };
    const Case cases[] = {
        { "core:app:default", PermissionReference { "core:app", "default" } },
        { "process:allow-restart", PermissionReference { "process", "allow-restart" } },
        { "core:default", PermissionReference { "core", "default" } },
        { "allow-restart", std::nullopt },
        { ":default", std::nullopt },
        { "process:", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = PermissionReference::parse(c.text);
        EXPECT_EQ(parsed, c.expected);
        if (parsed) {
            EXPECT_EQ(parsed->to_string(), c.text);
        }
    }
}

// Only a leading "core:" segment is dropped, and only once: "core:window" becomes "window" and
// "core:core:a" keeps "core:a". "corebased" has no colon after "core", so it stays whole. The
// result is "plugin:" + key + "|" + command.
TEST(FullCommandName, DropsTheCorePrefixOfThePluginKey)
{
    EXPECT_EQ(full_command_name("core:window", "set_title"), "plugin:window|set_title");
    EXPECT_EQ(full_command_name("process", "exit"), "plugin:process|exit");
    EXPECT_EQ(full_command_name("corebased", "x"), "plugin:corebased|x");
    EXPECT_EQ(full_command_name("core:core:a", "x"), "plugin:core:a|x");
}

// Each command gets "allow-" and "deny-" entries with underscores turned into hyphens. Iterating
// the entries gives them in lexical order, while `commands` keeps the given order. The underscore
// spelling finds nothing. The defaults become a separate set named "default" with an empty
// description, which leaves `sets` empty.
TEST(BuiltinManifest, GivesEachCommandAnAllowAndADenyEntry)
{
    const std::string_view commands[] = { "set_show_menu_on_left_click", "new" };
    const std::string_view defaults[] = { "allow-new" };
    auto manifest = builtin_manifest("core:tray", commands, defaults);

    EXPECT_EQ(manifest.key, "core:tray");
    EXPECT_EQ(manifest.commands, (Strings { "set_show_menu_on_left_click", "new" }));
    Strings identifiers;
    for (const auto& [identifier, entry] : manifest.entries) {
        EXPECT_EQ(identifier, entry.identifier);
        identifiers.push_back(identifier);
    }
    EXPECT_EQ(identifiers,
        (Strings { "allow-new", "allow-set-show-menu-on-left-click", "deny-new",
            "deny-set-show-menu-on-left-click" }));

    const auto* allow = manifest.entry("allow-set-show-menu-on-left-click");
    ASSERT_NE(allow, nullptr);
    EXPECT_EQ(allow->commands_allowed, Strings { "set_show_menu_on_left_click" });
    EXPECT_TRUE(allow->commands_denied.empty());
    const auto* deny = manifest.entry("deny-new");
    ASSERT_NE(deny, nullptr);
    EXPECT_TRUE(deny->commands_allowed.empty());
    EXPECT_EQ(deny->commands_denied, Strings { "new" });
    EXPECT_EQ(manifest.entry("allow-set_show_menu_on_left_click"), nullptr);

    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->members, Strings { "allow-new" });
    EXPECT_TRUE(manifest.sets.empty());
}

// A successful case gives the designated full command names in order. "core:default" reaches the
// lamp commands only through its member "core:lamp:default". A manifest without a default set
// ("bare") gives UnknownPermission, not UnknownManifest. "core:allow-on" fails because core has no
// entries of its own.
TEST(Designate, FollowsReferencesSetsAndEntries)
{
    struct Case {
        std::string_view reference;
        Strings allowed;
        Strings denied;
        std::optional<Kind> failure;
    };
    const Case cases[] = {
        { "core:default", { "plugin:lamp|on", "plugin:lamp|off" }, {}, {} },
        { "core:lamp:default", { "plugin:lamp|on", "plugin:lamp|off" }, {}, {} },
        { "core:lamp:allow-set-colour", { "plugin:lamp|set_colour" }, {}, {} },
        { "core:lamp:deny-on", {}, { "plugin:lamp|on" }, {} },
        { "door:default", { "plugin:door|open" }, { "plugin:door|lock" }, {} },
        { "door:everything", { "plugin:door|open", "plugin:door|lock" }, {}, {} },
        { "core:lamp:allow-nothing", {}, {}, Kind::UnknownPermission },
        { "core:lamp:allow_set_colour", {}, {}, Kind::UnknownPermission },
        { "core:allow-on", {}, {}, Kind::UnknownPermission },
        { "bare:default", {}, {}, Kind::UnknownPermission },
        { "garden:default", {}, {}, Kind::UnknownManifest },
        { "core:garden:default", {}, {}, Kind::UnknownManifest },
        { "default", {}, {}, Kind::MalformedReference },
        { "loop:a", {}, {}, Kind::PermissionCycle },
    };
    auto table = fixture_table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        auto designation = designate(table, c.reference);
        if (c.failure) {
            ASSERT_FALSE(designation);
            EXPECT_EQ(designation.error().kind, *c.failure);
            // The message must name the part before the last colon: for "core:garden:default" that
            // is "core:garden". For "default", rfind gives npos, so substr keeps the whole word.
            EXPECT_NE(designation.error().message.find(c.reference.substr(0, c.reference.rfind(':'))),
                std::string::npos)
                << designation.error().message;
            continue;
        }
        ASSERT_TRUE(designation) << designation.error().message;
        EXPECT_EQ(designation->allowed, c.allowed);
        EXPECT_EQ(designation->denied, c.denied);
    }
}

// Fills only identifier, windows and permissions; the tests set local, webviews and remote_urls on
// the result when they need them.
Capability capability(std::string identifier, Strings windows, Strings permissions)
{
    return Capability { .identifier = std::move(identifier),
        .windows = std::move(windows),
        .permissions = std::move(permissions) };
}

TEST(ResolvePermissions, ReportsWhatCannotBeResolved)
{
    auto with_webview = capability("panel", { "panel" }, { "core:default" });
    with_webview.webviews = { "[inner" };
    auto with_remote = capability("panel", { "panel" }, { "core:default" });
    with_remote.remote_urls = { "https://[z-a]/" };
    struct Case {
        std::string_view name;
        Capability capability;
        Kind kind;
        std::string_view mentions;
    };
    const Case cases[] = {
        { "unknown permission", capability("panel", { "panel" }, { "core:default", "core:lamp:allow-dim" }),
            Kind::UnknownPermission, "core:lamp:allow-dim" },
        { "unknown manifest", capability("panel", { "panel" }, { "garden:default" }), Kind::UnknownManifest,
            "garden" },
        { "malformed reference", capability("panel", { "panel" }, { "allow-on" }), Kind::MalformedReference,
            "allow-on" },
        { "window pattern", capability("panel", { "panel", "[panel" }, { "core:default" }),
            Kind::InvalidPattern, "[panel" },
        { "webview pattern", with_webview, Kind::InvalidPattern, "[inner" },
        { "remote pattern", with_remote, Kind::InvalidPattern, "https://[z-a]/" },
    };
    auto manifests = fixture_manifests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Capability capabilities[] = { c.capability };
        auto data = resolve_permissions(manifests, capabilities);
        ASSERT_FALSE(data);
        EXPECT_EQ(data.error().kind, c.kind);
        EXPECT_NE(data.error().message.find(c.mentions), std::string::npos) << data.error().message;
    }

    // A second copy of core makes two manifests with one key. This is refused even with no
    // capabilities at all, so the check does not depend on what is granted.
    auto twice = fixture_manifests();
    twice.push_back(twice.front());
    auto duplicate = resolve_permissions(twice, {});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind, Kind::DuplicateManifest);
}

// panel grants lamp|on twice, through core:default and core:lamp:allow-on, yet lamp|on ends with
// two entries, one per capability, in capability order. door:default splits into an allowed open
// and a denied lock. Keys iterate sorted.
TEST(ResolvePermissions, GivesOneEntryPerCapabilityAndCommand)
{
    auto panel = capability(
        "panel", { "panel", "panel-*" }, { "core:default", "core:lamp:allow-on", "door:default" });
    auto other = capability("other", { "other" }, { "core:lamp:allow-on" });
    other.local = false;
    other.remote_urls = { "https://example.test/*" };
    const Capability capabilities[] = { panel, other };
    auto data = resolve_permissions(fixture_manifests(), capabilities);
    ASSERT_TRUE(data) << data.error().message;

    // All five fixture manifests are kept, looked up by the full key "core:lamp", never by the
    // shortened plugin name.
    EXPECT_EQ(data->manifests.size(), 5u);
    ASSERT_NE(data->manifest("core:lamp"), nullptr);
    EXPECT_EQ(data->manifest("core:lamp")->key, "core:lamp");
    EXPECT_EQ(data->manifest("lamp"), nullptr);

    Strings keys;
    for (const auto& [key, entries] : data->resolved)
        keys.push_back(key);
    EXPECT_EQ(keys, (Strings { "plugin:door|open", "plugin:lamp|off", "plugin:lamp|on" }));
    ASSERT_EQ(data->resolved.at("plugin:lamp|off").size(), 1u);
    ASSERT_EQ(data->resolved.at("plugin:lamp|on").size(), 2u);

    const auto& first = data->resolved.at("plugin:lamp|on")[0];
    EXPECT_TRUE(first.local);
    EXPECT_TRUE(first.remote_urls.empty());
    ASSERT_EQ(first.windows.size(), 2u);
    EXPECT_EQ(first.windows[0].text(), "panel");
    EXPECT_EQ(first.windows[1].text(), "panel-*");
    EXPECT_TRUE(first.webviews.empty());
    const auto& second = data->resolved.at("plugin:lamp|on")[1];
    EXPECT_FALSE(second.local);
    ASSERT_EQ(second.remote_urls.size(), 1u);
    EXPECT_EQ(second.remote_urls[0].text(), "https://example.test/*");

    ASSERT_EQ(data->denied.size(), 1u);
    ASSERT_EQ(data->denied.count("plugin:door|lock"), 1u);
    EXPECT_EQ(data->denied.at("plugin:door|lock").size(), 1u);
    // Resolution leaves check_app_commands off; the CheckAccess test turns it on by hand.
    EXPECT_FALSE(data->check_app_commands);
}

// The input holds plain string views. The table compiles them into GlobPattern values, copying
// them into an ordered table.
TEST(BuildCommandTable, CompilesTheConstantDataIntoTheTable)
{
    const std::string_view panels[] = { "panel", "panel-*" };
    const std::string_view remote[] = { "https://example.test/*" };
    const std::string_view inner[] = { "inner" };
    const ResolvedEntryData local_panels[] = { { .local = true, .windows = panels } };
    const ResolvedEntryData two[] = {
        { .local = true, .windows = panels },
        { .local = false, .remote_urls = remote, .webviews = inner },
    };
    // Given out of order and one key twice: the table orders the keys and joins the entries of a key.
    const ResolvedCommandData commands[] = {
        { "plugin:lamp|on", two },
        { "plugin:door|open", local_panels },
        { "plugin:lamp|on", local_panels },
    };
    auto table = build_command_table(commands);
    ASSERT_TRUE(table) << table.error();

    Strings keys;
    for (const auto& [key, entries] : *table)
        keys.push_back(key);
    EXPECT_EQ(keys, (Strings { "plugin:door|open", "plugin:lamp|on" }));
    const auto& on = table->at("plugin:lamp|on");
    // Entries of a repeated key keep input order: the two of the first "plugin:lamp|on" row, then
    // the one of the third.
    ASSERT_EQ(on.size(), 3u);
    auto texts = [](const std::vector<GlobPattern>& patterns) {
        Strings out;
        for (const auto& pattern : patterns)
            out.push_back(pattern.text());
        return out;
    };
    EXPECT_TRUE(on[0].local);
    EXPECT_EQ(texts(on[0].windows), (Strings { "panel", "panel-*" }));
    EXPECT_TRUE(on[0].remote_urls.empty());
    EXPECT_TRUE(on[0].webviews.empty());
    EXPECT_FALSE(on[1].local);
    EXPECT_EQ(texts(on[1].remote_urls), (Strings { "https://example.test/*" }));
    EXPECT_TRUE(on[1].windows.empty());
    EXPECT_EQ(texts(on[1].webviews), (Strings { "inner" }));
    EXPECT_TRUE(on[2].local);
    // The compiled patterns match as patterns, not as texts.
    EXPECT_TRUE(on[0].windows[1].matches("panel-2"));
    EXPECT_FALSE(on[0].windows[1].matches("panel"));

    // No commands gives an empty table, not an error.
    EXPECT_TRUE(build_command_table({}).value().empty());
}

// Each case has one bad pattern, in windows, webviews or remote_urls. In the last two the window
// is valid, so the error must come from the other field. The message is expected to start with the
// command and ": ", followed somewhere by the bad pattern.
TEST(BuildCommandTable, NamesTheCommandWhosePatternDoesNotCompile)
{
    const std::string_view good[] = { "panel" };
    const std::string_view bad[] = { "[panel" };
    struct Case {
        std::string_view name;
        ResolvedEntryData entry;
    };
    const Case cases[] = {
        { "window", { .local = true, .windows = bad } },
        { "web view", { .local = true, .windows = good, .webviews = bad } },
        { "remote address", { .local = false, .remote_urls = bad, .windows = good } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolvedEntryData entries[] = { c.entry };
        const ResolvedCommandData commands[] = { { "plugin:lamp|on", entries } };
        auto table = build_command_table(commands);
        ASSERT_FALSE(table);
        EXPECT_TRUE(table.error().starts_with("plugin:lamp|on: ")) << table.error();
        EXPECT_NE(table.error().find("[panel"), std::string::npos) << table.error();
    }
}

// A request is given as command, window label, web view label, whether the origin is local, and
// the page address. `entries` is how many resolved entries matched.
TEST(CheckAccess, AllowsOnlyWhatAnEntryOfTheRightOriginAndLabelGrants)
{
    // panel: local pages of the window "panel"; web: remote pages of windows "web-*"; inner: local pages of
    // the web view "inner" in any window. door:default denies lock to every local page.
    auto panel = capability("panel", { "panel" }, { "core:default", "door:default" });
    auto web = capability("web", { "web-*" }, { "core:lamp:allow-set-colour", "door:allow-lock" });
    web.local = false;
    web.remote_urls = { "https://example.test/*" };
    auto inner = capability("inner", {}, { "core:lamp:allow-set-colour", "door:allow-lock" });
    inner.webviews = { "inner" };
    const Capability capabilities[] = { panel, web, inner };
    auto resolved = resolve_permissions(fixture_manifests(), capabilities);
    ASSERT_TRUE(resolved) << resolved.error().message;
    auto app_checked = *resolved;
    app_checked.check_app_commands = true;

    struct Case {
        std::string_view name;
        AccessRequest request;
        std::size_t entries; // 0 with `allowed` for a command that needs none
        bool allowed;
        const PermissionData* data = nullptr;
    };
    // Expected outcomes: "Panel" and "panel2" show labels match whole and with case. "webview
    // pattern" passes through the web view label alone, whatever the window. panel's deny of lock
    // applies even to the inner web view of another window, but not to remote pages. A command
    // without the "plugin:" form passes with no entries until check_app_commands is set. The
    // channel fetch command passes for any page.
    const Case cases[] = {
        { "granted", { "plugin:lamp|on", "panel", "panel", true, "moldura://localhost/" }, 1, true },
        { "other letter case", { "plugin:lamp|on", "Panel", "Panel", true, "moldura://localhost/" }, 0,
            false },
        { "longer label", { "plugin:lamp|on", "panel2", "panel2", true, "moldura://localhost/" }, 0, false },
        { "remote page of the window", { "plugin:lamp|on", "panel", "panel", false, "https://example.test/" },
            0, false },
        { "not granted", { "plugin:lamp|set_colour", "panel", "panel", true, "" }, 0, false },
        { "unknown command", { "plugin:lamp|dim", "panel", "panel", true, "" }, 0, false },
        { "remote rule", { "plugin:lamp|set_colour", "web-2", "web-2", false, "https://example.test/page" },
            1, true },
        { "remote rule, other address",
            { "plugin:lamp|set_colour", "web-2", "web-2", false, "https://other.test/page" }, 0, false },
        { "remote rule, local page", { "plugin:lamp|set_colour", "web-2", "web-2", true, "" }, 0, false },
        { "webview pattern", { "plugin:lamp|set_colour", "anywhere", "inner", true, "" }, 1, true },
        { "webview pattern, remote page", { "plugin:lamp|set_colour", "anywhere", "inner", false, "" }, 0,
            false },
        { "denied to every local page", { "plugin:door|lock", "anywhere", "inner", true, "" }, 0, false },
        { "deny is local only", { "plugin:door|lock", "web-1", "web-1", false, "https://example.test/x" }, 1,
            true },
        { "own command", { "app_info", "nobody", "nobody", false, "https://other.test/" }, 0, true },
        { "own command, checked", { "app_info", "panel", "panel", true, "" }, 0, false, &app_checked },
        { "channel fetch", { CHANNEL_FETCH_COMMAND, "nobody", "nobody", false, "https://other.test/" }, 0,
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `data` defaults to null, which selects the resolution shared by all cases; only the
        // checked-app case swaps in its copy.
        auto access = check_access(c.data ? *c.data : *resolved, c.request);
        ASSERT_EQ(access.has_value(), c.allowed);
        if (c.allowed) {
            EXPECT_EQ(access->size(), c.entries);
        } else {
            // Every refusal uses the same message, naming the command and nothing else.
            EXPECT_EQ(access.error(), "Command " + std::string(c.request.command) + " not allowed by ACL");
        }
    }
}

// "main" and "ma*" both match the window "main", and "other" does not. The result holds addresses
// of the matching entries inside `data->resolved`, in capability order. These pointers are valid
// only while `data` lives.
TEST(CheckAccess, HandsOverTheEntriesThatMatched)
{
    auto one = capability("one", { "main" }, { "core:lamp:allow-on" });
    auto two = capability("two", { "ma*" }, { "core:lamp:allow-on" });
    auto three = capability("three", { "other" }, { "core:lamp:allow-on" });
    const Capability capabilities[] = { one, two, three };
    auto data = resolve_permissions(fixture_manifests(), capabilities);
    ASSERT_TRUE(data);
    auto access = check_access(
        *data, { .command = "plugin:lamp|on", .window = "main", .webview = "main", .local_origin = true });
    ASSERT_TRUE(access);
    const auto& entries = data->resolved.at("plugin:lamp|on");
    EXPECT_EQ(*access, (std::vector<const ResolvedEntry*> { &entries[0], &entries[1] }));
}

// The command is inserted as given, without quotes, so an empty one leaves two spaces.
TEST(AccessRefused, PutsTheCommandInPlaceOfTheBraces)
{
    EXPECT_EQ(access_refused("plugin:process|exit"), "Command plugin:process|exit not allowed by ACL");
    EXPECT_EQ(access_refused(""), "Command  not allowed by ACL");
}

// "remote" in the file fills remote_urls. identifier, windows and permissions must be present,
// though the arrays may be empty. An empty identifier is refused. Every other key is optional, but
// an unrecognised key, such as the misspelled "window", is refused. Errors are checked by
// substring.
TEST(ParseCapability, ReadsTheFileOrSaysWhatIsWrong)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::optional<Capability> expected;
        std::string_view error;
    };
    const Case cases[] = {
        { "every key",
            R"({"identifier": "panel", "description": "d", "windows": ["panel", "panel-*"], "webviews": ["inner"],
                "local": false, "remote": ["https://example.test/*"], "permissions": ["core:default"]})",
            Capability { "panel", "d", { "panel", "panel-*" }, { "inner" }, false,
                { "https://example.test/*" }, { "core:default" } },
            "" },
        { "the least", R"({"identifier": "panel", "windows": [], "permissions": []})",
            Capability { .identifier = "panel", .local = true }, "" },
        { "not JSON", R"({"identifier": )", std::nullopt, "not JSON" },
        { "not an object", R"(["panel"])", std::nullopt, "not a JSON object" },
        { "no identifier", R"({"windows": [], "permissions": []})", std::nullopt, "\"identifier\"" },
        { "empty identifier", R"({"identifier": "", "windows": [], "permissions": []})", std::nullopt,
            "\"identifier\"" },
        { "no windows", R"({"identifier": "p", "permissions": []})", std::nullopt, "no \"windows\"" },
        { "no permissions", R"({"identifier": "p", "windows": []})", std::nullopt, "no \"permissions\"" },
        { "window as text", R"({"identifier": "p", "windows": "p", "permissions": []})", std::nullopt,
            "\"windows\" is not an array of strings" },
        { "permission as number", R"({"identifier": "p", "windows": [], "permissions": [1]})", std::nullopt,
            "\"permissions\" is not an array of strings" },
        { "remote as text", R"({"identifier": "p", "windows": [], "permissions": [], "remote": "x"})",
            std::nullopt, "\"remote\" is not an array of strings" },
        { "local as text", R"({"identifier": "p", "windows": [], "permissions": [], "local": "yes"})",
            std::nullopt, "\"local\"" },
        { "description as number",
            R"({"identifier": "p", "windows": [], "permissions": [], "description": 1})", std::nullopt,
            "\"description\"" },
        { "unknown key", R"({"identifier": "p", "windows": [], "permissions": [], "window": ["p"]})",
            std::nullopt, "unknown key \"window\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_capability(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *c.expected);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
        }
    }
}

} // namespace
} // namespace moldura
