// The configuration compiler, run as the build runs it, on the real files and on broken copies of them.

#include <moldura/webview.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Result of one generator run: its exit code, or -1 when the process could not be started or did
// not exit normally, and everything it wrote to standard output and standard error together.
struct Outcome {
    int exit_code = -1;
    std::string output;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own temporary folder for the configuration copies and the generator's two
// outputs. It is created in SetUp and removed with all its contents in TearDown, so runs never see
// each other's files.
class GenConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder;
        // a null return fails the setup.
        char pattern[] = "/tmp/gen-config-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Writes a file into the test folder, replacing any earlier file of that name, and returns its
    // path. Tests reuse names such as app.json from one run to the next.
    fs::path write(const std::string& name, const std::string& text) const
    {
        auto path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs the generator through the shell on the given configuration, writing the header and the
    // resolved permission table into the test folder. The icon and the default capabilities folder
    // come from the build. pubkey_arguments is appended as raw shell text, so callers quote their
    // own paths in it.
    Outcome run(const fs::path& config, const std::string& pubkey_arguments,
        const fs::path& capabilities = SORVI_CAPABILITIES_DIR) const
    {
        // Every path is wrapped in single quotes for the shell, and 2>&1 folds standard error into
        // the pipe so that error messages land in output.
        std::string command = std::string("'") + SORVI_GEN_CONFIG + "' --config '" + config.string()
            + "' --output '" + (folder_ / "app_config.hpp").string() + "' --icon '" SORVI_ICON_PNG "'"
            + " --capabilities '" + capabilities.string() + "' --permissions-output '"
            + (folder_ / "resolved_table.cpp").string() + "' " + pubkey_arguments + " 2>&1";
        Outcome result;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return result;
        char buffer[512];
        // Reads until fread returns 0 at the end of the output, appending only the bytes each read
        // returned.
        while (auto n = fread(buffer, 1, sizeof buffer, pipe))
            result.output.append(buffer, n);
        // pclose waits for the generator and returns its wait status; only a normal exit yields a
        // real code.
        int status = pclose(pipe);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // Arguments that point the generator at the committed updater key file, which most runs need
    // in order to succeed.
    std::string with_committed_key() const
    {
        return std::string("--pubkey-file '") + SORVI_UPDATER_PUB + "'";
    }

    fs::path folder_;
};

TEST_F(GenConfig, CompilesTheRealFile)
{
    auto result = run(SORVI_APP_JSON, with_committed_key());
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // A successful run prints nothing at all, not even warnings.
    EXPECT_EQ(result.output, "");
    auto header = read_file(folder_ / "app_config.hpp");
    EXPECT_NE(header.find("inline constexpr std::string_view version = \"0.3.1\";"), std::string::npos);
    // The key placeholder must not survive into the header, which shows that the key was
    // substituted.
    EXPECT_EQ(header.find("@SORVI_UPDATER_PUBKEY@"), std::string::npos);
    auto table = read_file(folder_ / "resolved_table.cpp");
    // The real capability must grant the updater check command and must not grant process exit.
    EXPECT_NE(table.find("{ \"plugin:updater|check\", entries_0 },"), std::string::npos) << table;
    EXPECT_EQ(table.find("plugin:process|exit"), std::string::npos) << table;
}

// The flags come from the shell layer's one list: each is read under its camel-case key, required, and
// written into the window's options under its own name.
TEST_F(GenConfig, CarriesEveryWindowFlagOfTheShellLayer)
{
    // The shell layer's X-macro lists every window flag with its default. Expanding it with
    // FLAG_NAME keeps only each name, as a string.
    constexpr std::string_view flags[] = {
#define FLAG_NAME(name, default_value) #name,
        MOLDURA_WINDOW_FLAGS(FLAG_NAME)
#undef FLAG_NAME
    };
    // Turns snake case into camel case: an underscore followed by a character is dropped and that
    // character is upper-cased, so "skip_taskbar" becomes "skipTaskbar". An underscore at the very
    // end is kept.
    auto key_of = [](std::string_view name) {
        std::string key;
        for (std::size_t i = 0; i < name.size(); ++i)
            key += name[i] == '_' && i + 1 < name.size() ? static_cast<char>(std::toupper(name[++i]))
                                                         : name[i];
        return key;
    };
    // The rule by example, so that the generator is not checked against the test's own reading of it alone.
    const std::pair<std::string_view, std::string_view> keys[] = {
        { "always_on_top", "alwaysOnTop" },
        { "skip_taskbar", "skipTaskbar" },
        { "zoom_hotkeys_enabled", "zoomHotkeysEnabled" },
        { "drag_drop_enabled", "dragDropEnabled" },
        { "create", "create" },
    };
    for (const auto& [name, key] : keys)
        EXPECT_EQ(key_of(name), key);

    const auto real = json::parse(read_file(SORVI_APP_JSON));
    const auto& window = real["app"]["windows"][0];
    // Each flag gets two runs: one with its value flipped, which must reach the header, and one
    // with its key removed, which must fail.
    for (auto flag : flags) {
        SCOPED_TRACE(std::string(flag));
        const auto key = key_of(flag);
        ASSERT_TRUE(window.contains(key)) << key;
        const bool configured = window[key].get<bool>();

        // Flipping the configured value shows that the generator writes what the file says rather
        // than the shell layer's default, whichever that default is.
        auto flipped = real;
        flipped["app"]["windows"][0][key] = !configured;
        auto result = run(write("app.json", flipped.dump(2)), with_committed_key());
        ASSERT_EQ(result.exit_code, 0) << result.output;
        auto header = read_file(folder_ / "app_config.hpp");
        // The line is matched exactly as the generator lays out the window's designated
        // initialisers, eight spaces in and with a trailing comma, so a change of layout in the
        // generator breaks this check.
        const auto line = "        ." + std::string(flag) + " = " + (configured ? "false" : "true") + ",\n";
        EXPECT_NE(header.find(line), std::string::npos) << line;

        auto missing = real;
        missing["app"]["windows"][0].erase(key);
        result = run(write("app.json", missing.dump(2)), with_committed_key());
        // A missing flag is an error with exit code 1, not a fallback to the default.
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.output.find("app.windows[0]: missing key \"" + key + "\""), std::string::npos)
            << result.output;
    }
}

TEST_F(GenConfig, WritesTheInstallModeTheFileNames)
{
    const auto real = json::parse(read_file(SORVI_APP_JSON));
    struct Case {
        std::string_view in_file;
        std::string_view written;
    };
    // An empty written name marks a value that must be rejected. The match is case-sensitive, so
    // "Passive" with a capital fails just as "silent" does.
    const Case cases[] = {
        { "passive", "Passive" },
        { "basicUi", "BasicUi" },
        { "quiet", "Quiet" },
        { "silent", "" },
        { "Passive", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in_file));
        auto copy = real;
        copy["plugins"]["updater"]["windows"]["installMode"] = c.in_file;
        auto result = run(write("app.json", copy.dump(2)), with_committed_key());
        if (c.written.empty()) {
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_NE(result.output.find("plugins.updater.windows.installMode: \"" + std::string(c.in_file)
                          + "\" is not passive, basicUi or quiet"),
                std::string::npos)
                << result.output;
            continue;
        }
        ASSERT_EQ(result.exit_code, 0) << result.output;
        // Only the install mode line of the updater's windows options is checked, in its
        // enumerator spelling.
        EXPECT_NE(read_file(folder_ / "app_config.hpp")
                      .find(".windows = { .install_mode = moldura::UpdaterSettings::InstallMode::"
                          + std::string(c.written) + " },"),
            std::string::npos);
    }
}

// Whatever a capability holds reaches the written tables: remote pages, web views, denials, and the entries
// of each key in the order the capability gave them.
TEST_F(GenConfig, WritesTheTablesOfTheCapabilityAsResolved)
{
    // A folder of its own replaces the real capabilities. It holds one control capability with
    // every kind of entry.
    const auto capabilities = folder_ / "capabilities";
    fs::create_directory(capabilities);
    std::ofstream(capabilities / "control.json", std::ios::binary) << R"({
        "identifier": "control", "windows": ["control", "control-*"], "webviews": ["inner"], "local": false,
        "remote": ["https://x.test/*"], "permissions": ["process:default", "updater:deny-install"]
    })";
    auto result = run(SORVI_APP_JSON, with_committed_key(), capabilities);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto table = read_file(folder_ / "resolved_table.cpp");

    // Pattern arrays are numbered in the order remote URLs, windows, webviews, each keeping the
    // order given, and one entries array serves every command of the capability. process:default
    // is expected to expand to exit and restart, and the deny permission must land in the denied
    // table rather than in resolved.
    const std::string expected[] = {
        "constexpr std::string_view patterns_0[] = { \"https://x.test/*\", };\n",
        "constexpr std::string_view patterns_1[] = { \"control\", \"control-*\", };\n",
        "constexpr std::string_view patterns_2[] = { \"inner\", };\n",
        "constexpr moldura::ResolvedEntryData entries_0[] = {\n"
        "    { .local = false, .remote_urls = patterns_0, .windows = patterns_1, .webviews = patterns_2 },\n"
        "};\n",
        "constexpr moldura::ResolvedCommandData resolved[] = {\n"
        "    { \"plugin:process|exit\", entries_0 },\n"
        "    { \"plugin:process|restart\", entries_0 },\n"
        "};\n",
        "constexpr moldura::ResolvedCommandData denied[] = {\n"
        "    { \"plugin:updater|install\", entries_0 },\n"
        "};\n",
        "    return resolved;\n",
        "    return denied;\n",
    };
    for (const auto& text : expected)
        EXPECT_NE(table.find(text), std::string::npos) << text << "\nin\n" << table;
}

// A build of its own (the development one) names its update server; an empty setting keeps the file's.
TEST_F(GenConfig, TheBuildsEndpointTakesThePlaceOfTheFilesList)
{
    // The file's endpoint as it appears, quoted, in the header.
    const std::string file_endpoint
        = "\"https://releases.sorvi.com.br/stable/{{target}}/{{arch}}/latest.json\"";
    const std::string own = "https://localhost:8443/stable/{{target}}/{{arch}}/latest.json";
    const std::pair<std::string, std::string> cases[]
        = { { own + "\n", "\"" + own + "\"" }, { "\n", file_endpoint } };
    for (const auto& [setting, expected] : cases) {
        SCOPED_TRACE(setting);
        auto endpoint = write("endpoint.txt", setting);
        auto result = run(
            SORVI_APP_JSON, with_committed_key() + " --updater-endpoint-file '" + endpoint.string() + "'");
        ASSERT_EQ(result.exit_code, 0) << result.output;
        auto header = read_file(folder_ / "app_config.hpp");
        EXPECT_NE(header.find(expected), std::string::npos) << header;
        // When the build's endpoint is used, the file's endpoint is replaced, not kept beside it.
        if (expected != file_endpoint) {
            EXPECT_EQ(header.find(file_endpoint), std::string::npos);
        }
    }
}

// A capability that does not resolve fails the build with one line naming its file and the problem.
TEST_F(GenConfig, FailsOnACapabilityThatDoesNotResolve)
{
    // The cases start from the real control capability and change one thing each.
    const auto capability = json::parse(read_file(fs::path(SORVI_CAPABILITIES_DIR) / "control.json"));
    auto with_permissions = [&](const json& permissions) {
        auto copy = capability;
        copy["permissions"] = permissions;
        return copy.dump(2);
    };
    auto edited = [&](const std::function<void(json&)>& edit) {
        auto copy = capability;
        edit(copy);
        return copy.dump(2);
    };
    struct Case {
        std::string name;
        std::string text;
        std::string problem;
    };
    // Each case breaks one rule: a reference to a permission or manifest that does not exist, a
    // reference without the plugin:name form, a window pattern that does not compile, an
    // identifier other than control, a key the format does not know, or text that is not JSON.
    const Case cases[] = {
        { "unknown permission", with_permissions({ "core:default", "updater:allow-self-destruct" }),
            "\"updater:allow-self-destruct\": no such permission in its manifest" },
        { "unknown permission of a core module", with_permissions({ "core:window:allow-fly" }),
            "\"core:window:allow-fly\": no such permission in its manifest" },
        { "malformed reference", with_permissions({ "allow-restart" }),
            "\"allow-restart\" is not a permission reference (plugin:name)" },
        { "reference without a name", with_permissions({ "process:" }),
            "\"process:\" is not a permission reference" },
        { "unknown manifest", with_permissions({ "garden:default" }),
            "\"garden:default\": no permission manifest \"garden\"" },
        { "window pattern", edited([](json& c) { c["windows"] = { "[control" }; }),
            "the pattern \"[control\" has an unclosed character class" },
        { "other identifier", edited([](json& c) { c["identifier"] = "panel"; }),
            "the identifier is \"panel\", not \"control\"" },
        { "unknown key", edited([](json& c) { c["window"] = { "control" }; }), "unknown key \"window\"" },
        { "not JSON", "{\"identifier\": ", "the capability is not JSON" },
    };
    const auto capabilities = folder_ / "capabilities";
    fs::create_directory(capabilities);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = capabilities / "control.json";
        // Truncating replaces the previous case's text completely.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        auto result = run(SORVI_APP_JSON, with_committed_key(), capabilities);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        ASSERT_FALSE(result.output.empty());
        // The first line break is the last character, so the message is exactly one line.
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << "one line: " << result.output;
        EXPECT_TRUE(result.output.starts_with(path.string() + ": ")) << result.output;
        EXPECT_NE(result.output.find(c.problem), std::string::npos) << result.output;
        // A failed resolution leaves no table behind. The folder is new for this test and every
        // run here fails, so any table would have come from one of these runs.
        EXPECT_FALSE(fs::exists(folder_ / "resolved_table.cpp"));
    }

    // The configuration names a capability that has no file.
    fs::remove(capabilities / "control.json");
    auto result = run(SORVI_APP_JSON, with_committed_key(), capabilities);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, (capabilities / "control.json").string() + ": cannot be read\n");
}

TEST_F(GenConfig, FailsWithOneLineNamingTheFileAndTheProblem)
{
    const auto original = read_file(SORVI_APP_JSON);
    const auto real = json::parse(original);
    auto edited = [&](const std::function<void(json&)>& edit) {
        auto copy = real;
        edit(copy);
        return copy.dump(2);
    };
    // Edits the raw text, for cases a json value cannot hold, such as a key written twice. The
    // text it replaces is expected to be present.
    auto replaced = [&](const std::string& from, const std::string& to) {
        auto text = original;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string committed = with_committed_key();
    struct Case {
        std::string name;
        std::string text;
        std::string problem;
        std::string pubkey_arguments;
    };
    // Most cases edit one field of the real file and pass the committed key. The last four keep
    // the file as it is and vary the key and endpoint arguments instead: no key at all, a key that
    // is not base64, a base64 key whose text lacks the two lines, and a build endpoint that is not
    // HTTPS.
    const Case cases[] = {
        { "cut short", original.substr(0, original.size() / 2), "not valid JSON: ", committed },
        { "not an object", "[1, 2]", "must be an object", committed },
        { "duplicate key",
            replaced("\"version\": \"0.3.1\",", "\"version\": \"0.3.1\", \"version\": \"0.3.2\","),
            "the key \"version\" appears twice in one object", committed },
        { "missing version", edited([](json& c) { c.erase("version"); }), "missing key \"version\"",
            committed },
        { "missing window width", edited([](json& c) { c["app"]["windows"][0].erase("width"); }),
            "app.windows[0]: missing key \"width\"", committed },
        { "width as text", edited([](json& c) { c["app"]["windows"][0]["width"] = "440"; }),
            "app.windows[0].width: must be a number", committed },
        { "flag as number", edited([](json& c) { c["app"]["windows"][0]["resizable"] = 1; }),
            "app.windows[0].resizable: must be true or false", committed },
        { "unknown window key", edited([](json& c) { c["app"]["windows"][0]["resizeable"] = true; }),
            "app.windows[0]: unknown key \"resizeable\"", committed },
        { "no windows", edited([](json& c) { c["app"]["windows"] = json::array(); }),
            "app.windows: must hold at least one window", committed },
        { "secure scheme", edited([](json& c) { c["app"]["windows"][0]["useHttpsScheme"] = true; }),
            "app.windows[0]: useHttpsScheme true is not supported", committed },
        { "empty policy", edited([](json& c) { c["app"]["security"]["csp"] = ""; }),
            "app.security.csp: must not be empty", committed },
        { "capability as text", edited([](json& c) { c["app"]["security"]["capabilities"] = "control"; }),
            "app.security.capabilities: must be an array of strings", committed },
        { "capability twice", edited([](json& c) {
             c["app"]["security"]["capabilities"] = { "control", "control" };
         }),
            "app.security.capabilities: \"control\" is listed twice", committed },
        { "capability as a path",
            edited([](json& c) { c["app"]["security"]["capabilities"] = { "../app" }; }),
            "app.security.capabilities: \"../app\" is not a capability identifier", committed },
        { "global page interface", edited([](json& c) { c["app"]["withGlobalPageApi"] = true; }),
            "app.withGlobalPageApi: true is not supported", committed },
        { "icon not text", edited([](json& c) { c["bundle"]["icons"][1] = 128; }),
            "bundle.icons: entry 1 must be a non-empty string", committed },
        { "identifier", edited([](json& c) { c["identifier"] = "sorvi desktop"; }),
            "identifier: \"sorvi desktop\" is not in reverse-domain notation", committed },
        { "plain endpoint",
            edited([](json& c) { c["plugins"]["updater"]["endpoints"][0] = "http://x.test/l.json"; }),
            "plugins.updater.endpoints: \"http://x.test/l.json\" is not an HTTPS address", committed },
        { "extra updater option",
            edited([](json& c) { c["plugins"]["updater"]["dangerousInsecureTransportProtocol"] = true; }),
            "plugins.updater: unknown key \"dangerousInsecureTransportProtocol\"", committed },
        { "extra install option",
            edited([](json& c) { c["plugins"]["updater"]["windows"]["installerArgs"] = 1; }),
            "plugins.updater.windows: unknown key \"installerArgs\"", committed },
        { "no updater", edited([](json& c) { c["plugins"].erase("updater"); }),
            "plugins: missing key \"updater\"", committed },
        { "no key from the build", original, "plugins.updater.pubkey: the build gave no key", "" },
        { "key not base64", original, "plugins.updater.pubkey: not standard base64",
            "--pubkey 'not*base64'" },
        { "key of one line", original, "does not hold the two lines of a minisign public key",
            "--pubkey 'dW50cnVzdGVkIGNvbW1lbnQ6IGtleQo='" },
        { "build's endpoint not HTTPS", original,
            "plugins.updater.endpoints: \"http://127.0.0.1:8443/l.json\" is not an HTTPS address",
            committed + " --updater-endpoint-file '"
                + write("endpoint.txt", "http://127.0.0.1:8443/l.json\n").string() + "'" },
    };
    // The endpoint file for the last case is written while the case table is built. The loop only
    // rewrites app.json, so that file is still there when the case runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = write("app.json", c.text);
        // Each case writes its text over app.json and passes its own key arguments, which are
        // empty for the case that gives no key.
        auto result = run(path, c.pubkey_arguments);
        EXPECT_NE(result.exit_code, 0);
        // Every case must exit with exactly 1; any other code fails, including -1 for a run that
        // did not exit normally.
        EXPECT_EQ(result.exit_code, 1) << result.output;
        ASSERT_FALSE(result.output.empty());
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << "one line: " << result.output;
        // The message starts with the configuration path and a colon, then names the field path
        // and the problem.
        EXPECT_TRUE(result.output.starts_with(path.string() + ": ")) << result.output;
        EXPECT_NE(result.output.find(c.problem), std::string::npos) << result.output;
    }
}

} // namespace
