// The configuration compiler, run as the build runs it, on the real file and on broken copies of it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
    int exit_code = -1;
    std::string output;
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class GenConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/gen-config-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const std::string& text) const
    {
        auto path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    Outcome run(const fs::path& config, const std::string& pubkey_arguments) const
    {
        std::string command = std::string("'") + SORVI_GEN_CONFIG + "' --config '" + config.string()
            + "' --output '" + (folder_ / "app_config.hpp").string() + "' --icon '" SORVI_ICON_PNG "' "
            + pubkey_arguments + " 2>&1";
        Outcome result;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return result;
        char buffer[512];
        while (auto n = fread(buffer, 1, sizeof buffer, pipe))
            result.output.append(buffer, n);
        int status = pclose(pipe);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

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
    EXPECT_EQ(result.output, "");
    auto header = read_file(folder_ / "app_config.hpp");
    EXPECT_NE(header.find("inline constexpr std::string_view version = \"0.3.1\";"), std::string::npos);
    EXPECT_EQ(header.find("@SORVI_UPDATER_PUBKEY@"), std::string::npos);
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = write("app.json", c.text);
        auto result = run(path, c.pubkey_arguments);
        EXPECT_NE(result.exit_code, 0);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        ASSERT_FALSE(result.output.empty());
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << "one line: " << result.output;
        EXPECT_TRUE(result.output.starts_with(path.string() + ": ")) << result.output;
        EXPECT_NE(result.output.find(c.problem), std::string::npos) << result.output;
    }
}

} // namespace
