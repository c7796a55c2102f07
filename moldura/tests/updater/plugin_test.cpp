// The updater plugin through the real page bridge on the headless backend, against a loopback HTTPS server
// whose certificate authority the plugin trusts beside the system's, with packages signed by the minisign
// command under a key pair made for the run.

#include "minisign_keys.hpp"
#include "test_authority.hpp"
#include "test_server.hpp"

#include <moldura/testing.hpp>
#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>
#include <moldura/updater_plugin.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {

using json = nlohmann::ordered_json;
using moldura::test::Format;
using moldura::test::KeyPair;
using moldura::test::read_file;
using moldura::test::write_file;
using namespace moldura::https::test_support;
namespace messages = moldura::updater::messages;
using namespace std::chrono_literals;

// {{target}} and {{arch}} are placeholders the plugin fills in for the running system; filled does
// the same here, so routes match the targets the plugin requests.
constexpr std::string_view manifest_path = "/stable/{{target}}/{{arch}}/latest.json";
// The program that installs replace; every failing case checks that it still holds this text.
constexpr std::string_view old_program = "#!/bin/sh\necho the old program\n";

const TestAuthority& authority()
{
    // Built once on first use and shared by every test, so the server's certificate and the
    // plugin's extra root always come from the same authority.
    static const TestAuthority made("Updater Test Root");
    return made;
}

std::string platform_key()
{
    return moldura::updater::running_platform().key();
}

std::string filled(std::string_view path)
{
    auto platform = moldura::updater::running_platform();
    std::string text(path);
    // Only the first occurrence of each placeholder is replaced; 10 and 8 are the lengths of
    // "{{target}}" and "{{arch}}".
    text.replace(text.find("{{target}}"), 10, platform.target);
    text.replace(text.find("{{arch}}"), 8, platform.arch);
    return text;
}

Reply ok(std::string_view body, std::string_view type = "application/octet-stream")
{
    return respond(200, { { "Content-Type", std::string(type) } }, body);
}

// The body runs until the server closes the connection: no length is known beforehand.
Reply without_length(std::string_view body)
{
    // No Content-Length is sent and Connection is close, so the reader can only find the end of
    // the body when the connection closes.
    return close_after(
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n"
        + std::string(body));
}

Reply redirect(int status, std::string_view location)
{
    return respond(status, { { "Location", std::string(location) } }, "");
}

class UpdaterPlugin : public ::testing::Test {
protected:
    UpdaterPlugin()
    {
        // Several pieces of a transfer, and bytes that no accident of a test repeats.
        for (int i = 0; package.size() < 300'000; ++i)
            package += "new program piece " + std::to_string(i) + "\n";
        // The package is written and signed inside the folder, so signature is the minisign text
        // for exactly these bytes under key.
        write_file(folder.path() / "package", package);
        signature = read_file(moldura::test::sign(key, folder.path() / "package", Format::Prehashed));
        write_file(program, old_program);
        // The mode 0750 lets the install test check that an install keeps the program's mode.
        std::filesystem::permissions(program, std::filesystem::perms(0750));
    }

    // What the server answers for a path; a path without a route gets 404.
    void route(std::string path, std::function<Reply()> reply)
    {
        // The request itself is ignored; reply builds a fresh answer for each request, so a route
        // replaced between cases takes effect on the next request.
        server.route(std::move(path), [reply = std::move(reply)](const ReceivedRequest&) { return reply(); });
    }

    json manifest(std::string_view version, std::string url, std::string signature_text) const
    {
        // Only the running platform's key gets a package, so a lookup under any other key ends in
        // manifest_platform_missing.
        return { { "version", version }, { "notes", "Correções." }, { "pub_date", "2026-12-01T10:00:00Z" },
            { "platforms", { { platform_key(), { { "signature", signature_text }, { "url", url } } } } } };
    }

    // A manifest of that version whose package is /package, signed as given.
    void offer(std::string_view version, std::string signature_text)
    {
        auto body = manifest(version, server.url("/package"), std::move(signature_text)).dump();
        route(filled(manifest_path), [body] { return ok(body, "application/json"); });
    }

    void start(std::vector<std::string> endpoints = {}, moldura::updater::PluginOptions options = {})
    {
        // By default the single endpoint is the manifest template on the test server.
        if (endpoints.empty())
            endpoints.push_back(server.url(manifest_path));
        moldura::UpdaterSettings settings;
        settings.endpoints = std::move(endpoints);
        // The plugin receives the public key's text, not the path of its file.
        settings.pubkey = read_file(key.public_key);
        // Unless a test names other roots, the plugin trusts the test authority in addition to the
        // system's store.
        if (options.extra_roots_pem.empty())
            options.extra_roots_pem = authority().root_pem();
        // Installs then replace the fixture's script instead of the test binary.
        options.program_file = program;
        auto plugin = moldura::updater::updater_plugin(settings, std::move(options));
        ASSERT_TRUE(plugin) << plugin.error();
        moldura::Builder builder;
        builder.plugin(std::move(*plugin));
        harness = std::make_unique<moldura::testing::Harness>(std::move(builder),
            // The page's receive loop, which carries the progress channel, goes with listening for events.
            moldura::testing::context_allowing({ "plugin:event|listen", "plugin:updater|check",
                "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
                "plugin:resources|close" }));
        ASSERT_TRUE(harness->has_window("control"));
    }

    json call(std::string_view command, json payload = json::object())
    {
        // Each reply is a JSON object holding ok and either value or error.
        return json::parse(harness->call("control", command, std::move(payload)));
    }

    // The hidden files beside the program that downloads stage packages in.
    std::set<std::string> staged_files() const
    {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            auto name = entry.path().filename().string();
            if (name.starts_with(".program.update-"))
                found.insert(name);
        }
        return found;
    }

    static std::string refusal(const json& reply)
    {
        // A reply without ok counts as answered, so the test reports it instead of mistaking it
        // for a refusal.
        if (reply.value("ok", true))
            return "answered " + reply.dump();
        return reply["error"].is_string() ? reply["error"].get<std::string>() : reply["error"].dump();
    }

    json check_value()
    {
        // Each check carries a timeout, so a server that hangs ends the check instead of the test.
        auto reply = call("plugin:updater|check", { { "timeout", scaled(5s).count() } });
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return reply["value"];
    }

    // The messages the channel of that id carried, in their order, up to its end; all of them have come by
    // the time the call that sent them has answered.
    std::vector<json> channel_messages(std::uint32_t channel)
    {
        auto reply = call("moldura:receive");
        // Keyed by the index each message carries, so the result is in sending order whatever the
        // order of delivery.
        std::map<std::uint64_t, json> ordered;
        bool ended = false;
        for (const auto& delivery : reply["value"]) {
            if (delivery["callback"] != channel)
                continue;
            const auto& payload = delivery["payload"];
            if (payload.contains("end"))
                ended = true;
            else
                ordered[payload["index"].get<std::uint64_t>()] = payload["message"];
        }
        // A channel that never received its end marker was left open by the plugin.
        EXPECT_TRUE(ended) << reply.dump();
        std::vector<json> messages;
        for (auto& [index, message] : ordered)
            messages.push_back(std::move(message));
        return messages;
    }

    json download(const json& rid, std::uint32_t channel = 41)
    {
        // "__CHANNEL__:" followed by an id is the form in which the page names a channel for
        // onEvent.
        return call("plugin:updater|download",
            { { "onEvent", "__CHANNEL__:" + std::to_string(channel) }, { "rid", rid } });
    }

    // Members are built in declaration order and destroyed in reverse. The folder therefore exists
    // before the keys and program are placed in it. The harness goes first, then the server, then
    // the folder.
    moldura::test::TemporaryFolder folder;
    // key signs the releases and configures the plugin; other_key makes signatures that the plugin
    // must reject.
    KeyPair key = moldura::test::generate_key_pair(folder.path(), "release");
    KeyPair other_key = moldura::test::generate_key_pair(folder.path(), "other");
    std::string package;
    std::string signature;
    std::filesystem::path program = folder.path() / "program";

    TestServer server { authority().issue() };
    // Created in start, so each test can set up routes, endpoints and options first.
    std::unique_ptr<moldura::testing::Harness> harness;
};

TEST_F(UpdaterPlugin, OffersOnlyAVersionThatTakesPrecedence)
{
    // The application runs as version 0.3.1, as currentVersion shows below.
    start();
    struct Case {
        std::string_view manifest_version;
        std::optional<std::string_view> offered;
    };
    const Case cases[] = {
        { "0.3.1", std::nullopt },
        { "0.3.0", std::nullopt },
        { "0.3.1-rc.1", std::nullopt },
        { "0.3.1+build.7", std::nullopt },
        { "0.3.2-rc.1", "0.3.2-rc.1" },
        { "v0.4.0", "0.4.0" },
        { "1.0.0", "1.0.0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest_version);
        // Each case replaces the manifest route, so every check sees only that case's version.
        offer(c.manifest_version, signature);
        auto value = check_value();
        if (!c.offered) {
            EXPECT_TRUE(value.is_null()) << value.dump();
            continue;
        }
        ASSERT_TRUE(value.is_object()) << value.dump();
        EXPECT_TRUE(value["rid"].is_number_unsigned());
        EXPECT_EQ(value["currentVersion"], "0.3.1");
        EXPECT_EQ(value["version"], *c.offered);
        EXPECT_EQ(value["date"], "2026-12-01T10:00:00Z");
        EXPECT_EQ(value["body"], "Correções.");
        // rawJson keeps the version as written, leading v included, while version drops the v.
        EXPECT_EQ(value["rawJson"]["version"], c.manifest_version);
    }
    // Every check asked for the manifest of this system, filled in from the template.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.target, filled(manifest_path));
}

TEST_F(UpdaterPlugin, RefusesWhatIsNoUsableManifestWithItsSentence)
{
    // A limit of 4096 bytes lets the size cases stay small.
    start({}, { .manifest_limit = 4096 });
    struct Case {
        std::string name;
        std::function<Reply()> reply;
        std::string_view sentence;
    };
    auto signed_manifest = manifest("0.4.0", server.url("/package"), signature);
    auto without_platform = signed_manifest;
    without_platform["platforms"] = { { "windows-x86_64", signed_manifest["platforms"][platform_key()] } };
    auto bad_version = signed_manifest;
    bad_version["version"] = "0.4";
    auto http_package = signed_manifest;
    http_package["platforms"][platform_key()]["url"] = "http://127.0.0.1/package";
    // 5000 spaces followed by {} is valid JSON over 4096 bytes, so only the size limit can refuse
    // it. The variant without a length shows the limit is applied while reading, not just taken
    // from a header. A manifest redirect is refused, and an answer with an error status gives
    // server_refused. A connection that closes without any answer gives server_unreachable.
    const Case cases[] = {
        { "not JSON", [] { return ok("<html>releases</html>", "text/html"); }, messages::manifest_invalid },
        { "lacks this platform", [=] { return ok(without_platform.dump()); },
            messages::manifest_platform_missing },
        { "a bad version", [=] { return ok(bad_version.dump()); }, messages::manifest_version_invalid },
        { "a package over plain HTTP", [=] { return ok(http_package.dump()); },
            messages::package_url_invalid },
        { "larger than the limit", [] { return ok(std::string(5000, ' ') + "{}"); },
            messages::manifest_too_large },
        { "larger than the limit, no length given", [] { return without_length(std::string(5000, ' ')); },
            messages::manifest_too_large },
        { "an HTTP error", [] { return respond(500, {}, "broken"); }, messages::server_refused },
        { "not found", [] { return respond(404, {}, "gone"); }, messages::server_refused },
        { "a redirect", [this] { return redirect(302, server.url("/elsewhere.json")); },
            messages::server_refused },
        { "a connection closed before any answer", [] { return close_after(""); },
            messages::server_unreachable },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        route(filled(manifest_path), c.reply);
        EXPECT_EQ(refusal(call("plugin:updater|check", { { "timeout", scaled(5s).count() } })), c.sentence);
    }
}

TEST_F(UpdaterPlugin, AsksTheEndpointsInOrderUntilOneAnswers)
{
    // The request expected from the second endpoint once all four placeholders are filled: the
    // current version 0.3.1 and the bundle type appimage.
    const auto second = filled(manifest_path) + "?from=0.3.1&as=appimage";
    // The first endpoint answers 503, so the plugin moves on to the next one.
    route("/first/manifest.json", [] { return respond(503, {}, "busy"); });
    auto body = manifest("0.4.0", server.url("/package"), signature).dump();
    route(second, [body] { return ok(body, "application/json"); });
    start(
        { server.url("/first/manifest.json"),
            server.url("/stable/{{target}}/{{arch}}/latest.json?from={{current_version}}&as={{bundle_type}}"),
            server.url("/never/asked.json") },
        { .bundle_type = "appimage" });

    auto value = check_value();
    EXPECT_EQ(value["version"], "0.4.0") << value.dump();
    auto requests = server.requests();
    // Two requests and no more: the third endpoint is not asked once the second has answered.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/first/manifest.json");
    EXPECT_EQ(requests[1].target, second);

    // When none answers, the last failure is the answer.
    route(second, [] { return ok("[]"); });
    // Here the first endpoint answers 503, the second [] and the third has no route, so it answers
    // 404; the sentence comes from that 404, the last attempt.
    EXPECT_EQ(refusal(call("plugin:updater|check")), messages::server_refused);
}

TEST_F(UpdaterPlugin, KeepsToThePagesTimeOut)
{
    route(filled(manifest_path), [] { return never_answer(); });
    start();
    // The server never answers, so the 300 given by the page ends the check.
    EXPECT_EQ(refusal(call("plugin:updater|check", { { "timeout", 300 } })), messages::server_unreachable);
    // A text, zero, a negative number, a fraction and an array are each refused before any request
    // is made.
    for (const json& timeout : { json("25000"), json(0), json(-5), json(2.5), json::array() }) {
        SCOPED_TRACE(timeout.dump());
        EXPECT_EQ(refusal(call("plugin:updater|check", { { "timeout", timeout } })),
            messages::check_timeout_invalid);
    }
}

TEST_F(UpdaterPlugin, TrustsNoServerOutsideTheSystemsRoots)
{
    offer("0.4.0", signature);
    // A root of another authority stands in for the test's: the system's store alone does not know the
    // server's.
    TestAuthority stranger("Updater Stranger Root");
    // Naming another root replaces the test authority, so the handshake fails as it would for an
    // unknown server.
    start({}, { .extra_roots_pem = stranger.root_pem() });
    EXPECT_EQ(refusal(call("plugin:updater|check")), messages::server_unreachable);
}

TEST_F(UpdaterPlugin, DownloadsWithProgressVerifiesAndInstalls)
{
    struct Case {
        std::string name;
        std::function<Reply()> package_reply;
        bool length_known;
    };
    // The third case follows two redirects: 302 to /cdn/one, then 307 to /cdn/two with its query
    // kept.
    const std::vector<Case> cases = {
        { "with a length", [this] { return ok(package); }, true },
        { "without a length", [this] { return without_length(package); }, false },
        { "through redirects", [this] { return redirect(302, "/cdn/one"); }, true },
    };
    route("/cdn/one", [this] { return redirect(307, server.url("/cdn/two?token=x")); });
    route("/cdn/two?token=x", [this] { return ok(package); });
    offer("0.4.0", signature);
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case installed the package, so the old program is put back before each
        // case.
        write_file(program, old_program);
        route("/package", c.package_reply);
        auto update = check_value();
        ASSERT_TRUE(update.is_object());
        const auto began = std::chrono::steady_clock::now();
        auto downloaded = download(update["rid"], 41);
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_EQ(downloaded["ok"], true) << downloaded.dump();
        // The download answers with a new resource id for the bytes, distinct from the update's
        // id.
        EXPECT_NE(downloaded["value"], update["rid"]);

        auto events = channel_messages(41);
        // At least Started, one Progress and Finished.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front()["event"], "Started");
        if (c.length_known)
            EXPECT_EQ(events.front()["data"], json({ { "contentLength", package.size() } }));
        else
            EXPECT_EQ(events.front()["data"], json::object());
        std::size_t received = 0;
        // Every event between the first and the last is a Progress event with a positive chunk,
        // and the chunks add up to the whole package.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["event"], "Progress");
            EXPECT_GT(events[i]["data"]["chunkLength"].get<std::size_t>(), 0u);
            received += events[i]["data"]["chunkLength"].get<std::size_t>();
        }
        EXPECT_EQ(received, package.size());
        EXPECT_EQ(events.back(), json({ { "event", "Finished" } }));
        // The page hears of progress at most every 100 ms and once at the end, however many pieces arrived.
        const auto paced
            = std::size_t(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100) + 1;
        EXPECT_LE(events.size() - 2, paced) << "over " << std::chrono::duration<double>(took).count() << " s";

        // Nothing is installed before the page asks; the package waits beside the program, for its owner
        // alone.
        EXPECT_EQ(read_file(program), old_program);
        auto staged = staged_files();
        ASSERT_EQ(staged.size(), 1u);
        EXPECT_EQ(read_file(folder.path() / *staged.begin()), package);
        struct stat waiting { };
        ASSERT_EQ(::stat((folder.path() / *staged.begin()).c_str(), &waiting), 0);
        // The staged copy has mode 0600, readable and writable by its owner only.
        EXPECT_EQ(waiting.st_mode & 07777, 0600u);
        auto installed = call("plugin:updater|install",
            { { "updateRid", update["rid"] }, { "bytesRid", downloaded["value"] } });
        EXPECT_EQ(installed, json({ { "ok", true }, { "value", nullptr } }));
        EXPECT_EQ(read_file(program), package);
        struct stat after { };
        ASSERT_EQ(::stat(program.c_str(), &after), 0);
        // The installed program keeps its own mode 0750, not the staged file's 0600.
        EXPECT_EQ(after.st_mode & 07777, 0750u);
        EXPECT_EQ(staged_files(), std::set<std::string> {});
    }
}

TEST_F(UpdaterPlugin, RefusesEveryPackageThatFailsItsSignatureAndInstallsNothing)
{
    auto tampered = package;
    // Flipping the lowest bit of the middle byte keeps the length and changes the content.
    tampered[tampered.size() / 2] ^= 0x01;
    auto other_signature
        = read_file(moldura::test::sign(other_key, folder.path() / "package", Format::Prehashed));
    // A legacy signature by the right key over the unchanged package, used for both a failure and
    // a success below.
    auto legacy_signature = read_file(moldura::test::sign(key, folder.path() / "package", Format::Legacy));
    // Splits on newlines; a final line without a newline is kept, and a trailing newline adds no
    // empty line.
    auto lines = [](const std::string& text) {
        std::vector<std::string> found;
        for (std::size_t at = 0; at < text.size();) {
            auto end = text.find('\n', at);
            found.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return found;
    };
    auto with_line = [&](const std::string& text, std::size_t index, const std::string& line) {
        auto all = lines(text);
        all.at(index) = line;
        std::string joined;
        for (const auto& l : all)
            joined += l + "\n";
        return joined;
    };
    // The key id sits in bytes 2 to 9 of the decoded signature line; a changed character of its base64 form
    // changes it.
    auto signature_line = lines(signature).at(1);
    auto wrong_id_line = signature_line;
    // Switching between two letters always changes the character, whatever it was.
    wrong_id_line[4] = wrong_id_line[4] == 'A' ? 'B' : 'A';

    struct Case {
        std::string name;
        std::string served;
        std::string signature_text;
        std::string_view sentence;
    };
    // The truncated case cuts off the last line. For "a\nb\nc\nd\n", rfind from size - 2 finds the
    // newline after c, leaving "a\nb\nc\n". That removes the global signature, which would cover
    // the trusted comment. A changed trusted comment with that line intact gives its own sentence
    // instead.
    const Case cases[] = {
        { "a tampered package", tampered, signature, messages::signature_mismatch },
        { "a tampered package under a legacy signature", tampered, legacy_signature,
            messages::signature_mismatch },
        { "a package cut short", package.substr(0, package.size() - 1), signature,
            messages::signature_mismatch },
        { "a signature by another key", package, other_signature, messages::signature_other_key },
        { "a wrong key id", package, with_line(signature, 1, wrong_id_line), messages::signature_other_key },
        { "a changed trusted comment", package,
            with_line(signature, 2, "trusted comment: timestamp:1797420001\tfile:package"),
            messages::trusted_comment_mismatch },
        { "a truncated signature", package,
            signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1),
            messages::global_signature_invalid },
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer("0.4.0", c.signature_text);
        route("/package", [served = c.served] { return ok(served); });
        auto update = check_value();
        ASSERT_TRUE(update.is_object()) << update.dump();
        EXPECT_EQ(refusal(download(update["rid"])), c.sentence);
        // Whatever came over the channel, it was closed.
        channel_messages(41);
        // download_and_install must refuse with the same sentence as download, on its own channel,
        // 42.
        EXPECT_EQ(refusal(call("plugin:updater|download_and_install",
                      { { "onEvent", "__CHANNEL__:42" }, { "rid", update["rid"] } })),
            c.sentence);
        channel_messages(42);
        EXPECT_EQ(read_file(program), old_program);
        // Neither refusal leaves a staged file behind.
        EXPECT_EQ(staged_files(), std::set<std::string> {});
    }
    // The legacy form of a good signature is accepted.
    offer("0.4.0", legacy_signature);
    route("/package", [this] { return ok(package); });
    auto update = check_value();
    EXPECT_EQ(download(update["rid"])["ok"], true);
}

TEST_F(UpdaterPlugin, RefusesAPackageThatCannotBeFetchedSafely)
{
    struct Case {
        std::string name;
        std::function<Reply()> reply;
        std::string_view sentence;
    };
    // /hop redirects to itself, so following it never ends.
    route("/hop", [this] { return redirect(302, server.url("/hop")); });
    // A 302 without Location cannot be followed and counts as a refused package. The short body
    // promises 50 000 bytes, under the limit, then closes after 1000, so the size check does not
    // apply and the transfer fails.
    const Case cases[] = {
        { "a redirect to plain HTTP", [] { return redirect(301, "http://127.0.0.1/package"); },
            messages::redirect_invalid },
        { "a redirect with no address", [] { return respond(302, {}, ""); }, messages::package_refused },
        { "redirects without end", [] { return redirect(302, "/hop"); }, messages::too_many_redirects },
        { "an HTTP error", [] { return respond(403, {}, "no"); }, messages::package_refused },
        { "larger than the limit", [this] { return ok(package); }, messages::package_too_large },
        { "larger than the limit, no length given", [this] { return without_length(package); },
            messages::package_too_large },
        { "a body cut short of its length",
            [this] {
                return close_after(
                    "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + package.substr(0, 1000));
            },
            messages::download_failed },
    };
    offer("0.4.0", signature);
    // A limit of 100 000 bytes is below the roughly 300 000 of the package, so both size cases
    // fail on size.
    start({}, { .package_limit = 100'000 });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        route("/package", c.reply);
        auto update = check_value();
        ASSERT_TRUE(update.is_object());
        EXPECT_EQ(refusal(download(update["rid"])), c.sentence);
        channel_messages(41);
        EXPECT_EQ(read_file(program), old_program);
        EXPECT_EQ(staged_files(), std::set<std::string> {});
    }
}

TEST_F(UpdaterPlugin, TellsItsResourcesApartAndForgetsClosedOnes)
{
    offer("0.4.0", signature);
    route("/package", [this] { return ok(package); });
    start();
    // Two checks give two update resources, and each download gives its own bytes resource.
    auto first = check_value()["rid"];
    auto first_bytes = download(first)["value"];
    channel_messages(41);
    auto second = check_value()["rid"];
    auto second_bytes = download(second)["value"];
    channel_messages(41);
    ASSERT_TRUE(first_bytes.is_number_unsigned());
    ASSERT_TRUE(second_bytes.is_number_unsigned());

    auto install = [&](const json& update, const json& bytes) {
        return refusal(call("plugin:updater|install", { { "updateRid", update }, { "bytesRid", bytes } }));
    };
    // A bytes id is not an update id, 999 was never issued, and "1" is a text, so ids are only
    // accepted as numbers.
    EXPECT_EQ(refusal(download(first_bytes)), messages::update_unknown);
    EXPECT_EQ(refusal(download(999)), messages::update_unknown);
    EXPECT_EQ(refusal(download("1")), messages::update_unknown);
    // A download without onEvent is refused before anything is fetched.
    EXPECT_EQ(
        refusal(call("plugin:updater|download", { { "rid", first } })), messages::progress_channel_missing);
    EXPECT_EQ(install(first_bytes, first_bytes), messages::update_unknown);
    EXPECT_EQ(install(first, first), messages::package_unknown);
    EXPECT_EQ(install(first, nullptr), messages::package_unknown);
    // A package can be installed only with the update it was downloaded for.
    EXPECT_EQ(install(first, second_bytes), messages::package_of_other_update);

    EXPECT_EQ(call("plugin:resources|close", { { "rid", first_bytes } })["ok"], true);
    // Closing the bytes resource forgets it, so the same pair that would have installed is now
    // refused.
    EXPECT_EQ(install(first, first_bytes), messages::package_unknown);
    EXPECT_EQ(call("plugin:resources|close", { { "rid", first } })["ok"], true);
    EXPECT_EQ(refusal(download(first)), messages::update_unknown);
    // A closed id cannot be closed twice.
    EXPECT_EQ(call("plugin:resources|close", { { "rid", first } })["ok"], false);
    EXPECT_EQ(read_file(program), old_program);

    // The second pair is untouched by the first's closing.
    EXPECT_EQ(call("plugin:updater|install", { { "updateRid", second }, { "bytesRid", second_bytes } })["ok"],
        true);
    // Closing the first pair left the second pair's staged package usable.
    EXPECT_EQ(read_file(program), package);
}

TEST_F(UpdaterPlugin, DownloadsAndInstallsInOneCall)
{
    offer("0.4.0", signature);
    route("/package", [this] { return ok(package); });
    start();
    auto update = check_value();
    auto reply = call(
        "plugin:updater|download_and_install", { { "onEvent", "__CHANNEL__:9" }, { "rid", update["rid"] } });
    EXPECT_EQ(reply, json({ { "ok", true }, { "value", nullptr } }));
    auto events = channel_messages(9);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "Finished");
    EXPECT_EQ(read_file(program), package);
}

TEST_F(UpdaterPlugin, GivesUpOnADownloadThatStallsAndLeavesNothing)
{
    const std::string head
        = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\n\r\n";
    struct Case {
        std::string name;
        std::string sent; // all the server sends before it falls silent, the connection kept open
    };
    const Case cases[] = {
        { "after the head", head },
        { "after some bytes", head + package.substr(0, 70'000) },
    };
    offer("0.4.0", signature);
    // A stall timeout of 400 ms, so a silent server is given up on quickly.
    start({}, { .stall_timeout = scaled(std::chrono::milliseconds(400)) });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        route("/package", [sent = c.sent] { return stall_after(sent); });
        auto update = check_value();
        ASSERT_TRUE(update.is_object());
        // Both silences, before any byte and in the middle of the body, end in the same sentence.
        EXPECT_EQ(refusal(download(update["rid"])), messages::download_failed);
        channel_messages(41);
        EXPECT_EQ(read_file(program), old_program);
        EXPECT_EQ(staged_files(), std::set<std::string> {});
    }
    // A server that keeps sending is not taken for a stalled one.
    route("/package", [this] { return ok(package); });
    auto update = check_value();
    EXPECT_EQ(download(update["rid"])["ok"], true);
}

// Quitting during a download stops its transfer: nothing of the application stays behind, waiting on a
// server that may never send another byte.
TEST_F(UpdaterPlugin, StopsADownloadUnderWayWhenTheApplicationGoes)
{
    offer("0.4.0", signature);
    start();
    route("/package", [this] {
        return stall_after("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\n\r\n"
            + package.substr(0, 1000));
    });
    auto update = check_value();
    ASSERT_TRUE(update.is_object());
    // page_sends delivers the command without waiting for its answer, so the download is still
    // running when the harness goes.
    harness->backend->page_sends("control",
        json { { "cmd", "plugin:updater|download" },
            { "payload", { { "onEvent", "__CHANNEL__:41" }, { "rid", update["rid"] } } } }
            .dump());
    // Waits until the server has sent its one stalled reply in full, so the plugin is reading a
    // body that will not arrive; value_or turns a timeout into a failed assertion.
    ASSERT_TRUE(server.wait_for_delivery(1, 10s).value_or(Delivery {}).complete);
    // A weak reference to the application's core that does not keep the core alive.
    auto core = moldura::testing::lifetime_of(harness->app());
    harness.reset();
    // Once the harness is gone, nothing left running still holds the core.
    EXPECT_TRUE(core.expired());
}

// The system refuses to let this process write a file larger than 100 KB: the disk is full for the package.
TEST_F(UpdaterPlugin, RefusesAPackageTheDiskCannotHoldAndLeavesNothing)
{
    offer("0.4.0", signature);
    route("/package", [this] { return ok(package); });
    start();
    auto update = check_value();
    ASSERT_TRUE(update.is_object());

    struct rlimit old_limit { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the test
    // process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // 100 000 bytes is below the package's size, so the staged file cannot be completed.
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Only the download runs under the small limit. Both the limit and the handler are restored
    // before any assertion, because a failed ASSERT returns early and would leave the rest of the
    // test binary unable to write files over 100 KB.
    auto reply = download(update["rid"]);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(refusal(reply), messages::download_failed);
    channel_messages(41);
    EXPECT_EQ(read_file(program), old_program);
    EXPECT_EQ(staged_files(), std::set<std::string> {});
}

TEST_F(UpdaterPlugin, RemovesAtStartOnlyThePartialFilesThatNoInstallHolds)
{
    auto make = [&](const std::string& name) {
        write_file(folder.path() / name, "part of an earlier download");
        return folder.path() / name;
    };
    // A six-character suffix after ".program.update-" matches the names a download stages.
    make(".program.update-Ab12Cd"); // left by a run that was killed
    make(".program.update-Zz99Yy"); // left as well
    auto held = make(".program.update-Hh00Ll");
    // A running install holds its file's lock; an open file of its own stands in for it.
    int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // Eight characters after the prefix, so the plugin does not treat it as its own.
    make(".program.update-toolong1"); // not a name an install makes
    make(".other.update-Ab12Cd"); // another program's
    make("program.update-Ab12Cd"); // not hidden
    // A directory with a matching name is left alone as well.
    std::filesystem::create_directory(folder.path() / ".program.update-Dd44Ee");

    start();

    // Of the matching names, only the two unlocked files are gone.
    EXPECT_EQ(staged_files(),
        (std::set<std::string> {
            ".program.update-Hh00Ll", ".program.update-toolong1", ".program.update-Dd44Ee" }));
    // These names fall outside staged_files' prefix, so their survival is checked directly.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / ".other.update-Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "program.update-Ab12Cd"));
    EXPECT_EQ(read_file(program), old_program);
    ::close(holder);

    // Once its holder has let go, the next start removes it too; a download made meanwhile is held and stays.
    offer("0.4.0", signature);
    route("/package", [this] { return ok(package); });
    auto update = check_value();
    auto downloaded = download(update["rid"]);
    ASSERT_EQ(downloaded["ok"], true) << downloaded.dump();
    channel_messages(41);
    auto with_download = staged_files();
    // The locked file, the long name, the directory and the new download.
    ASSERT_EQ(with_download.size(), 4u);
    // Moving the harness into first keeps the first plugin alive, so its staged download stays
    // locked while a second plugin starts on the same folder.
    auto first = std::move(harness);
    start();
    // The lock on Hh00Ll was released by close above, so only that file is expected to be removed
    // this time.
    with_download.erase(".program.update-Hh00Ll");
    EXPECT_EQ(staged_files(), with_download);
}

TEST(UpdaterPluginSettings, RefusesAKeyItCannotRead)
{
    moldura::UpdaterSettings settings;
    settings.pubkey = "not a key";
    auto plugin = moldura::updater::updater_plugin(settings);
    ASSERT_FALSE(plugin);
    // The error contains the key_invalid sentence and may add detail around it, so the test
    // searches for it instead of comparing the whole text.
    EXPECT_NE(plugin.error().find(messages::key_invalid), std::string::npos) << plugin.error();
}

} // namespace
