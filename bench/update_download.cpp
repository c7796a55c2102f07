// The parts of bench/update_download.sh that are C++ (not a test: it prints figures).
//
//   sorvi_bench_update serve FOLDER
//       A loopback HTTPS server (the tests' own) for the packages FOLDER holds: FOLDER/<size>.minisig signs a
//       package of <size> bytes of 'x', which the server writes from no copy of its own. It answers
//       /manifest/<size> with a manifest of that package, /package/<size> with the package and /session with
//       a session check's small answer. It writes its root certificate to FOLDER/root.pem, then prints its
//       port and serves until its standard input ends.
//   sorvi_bench_update download MANIFEST-URL PUBLIC-KEY-FILE ROOT-FILE PROGRAM-FILE
//       The updater plugin's check, download and verify of that update, through the page bridge of the
//       headless backend, with its package staged beside PROGRAM-FILE. Prints "seconds peak-growth-KiB size".
//   sorvi_bench_update session URL ROOT-FILE COUNT
//       COUNT session checks with the HTTPS client, as the program's service client makes them (the
//       compiled-in public roots and the root of ROOT-FILE), and COUNT with a libcurl handle for each request
//       that loads the same roots from a blob, as every request did before its client kept one store. Prints
//       the CPU milliseconds of each.

#include "test_authority.hpp"
#include "test_server.hpp"

#include <moldura/https.hpp>
#include <moldura/public_roots.hpp>
#include <moldura/testing.hpp>
#include <moldura/updater.hpp>
#include <moldura/updater_plugin.hpp>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace moldura::https;
using namespace moldura::https::test_support;

std::string read_file(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

std::optional<std::uint64_t> number_after(std::string_view target, std::string_view prefix)
{
    if (!target.starts_with(prefix))
        return std::nullopt;
    auto digits = target.substr(prefix.size());
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc {} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

int serve(const fs::path& folder)
{
    TestAuthority authority("Update Bench Root");
    std::ofstream(folder / "root.pem") << authority.root_pem();
    const auto platform = moldura::updater::running_platform().key();
    std::uint16_t port = 0;
    auto answer = [&](const ReceivedRequest& request) -> Reply {
        if (request.target == "/session")
            return respond(200, { { "Content-Type", "application/json" } }, R"({"valid":true})");
        if (auto size = number_after(request.target, "/package/")) {
            auto head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                + std::to_string(*size) + "\r\n\r\n";
            return Reply { head, false, *size };
        }
        if (auto size = number_after(request.target, "/manifest/")) {
            auto url = "https://127.0.0.1:" + std::to_string(port) + "/package/" + std::to_string(*size);
            json manifest {
                { "version", "9.9.9" }, { "pub_date", "2026-12-01T10:00:00Z" },
                { "platforms",
                    { { platform,
                        { { "url", url },
                            { "signature", read_file(folder / (std::to_string(*size) + ".minisig")) } } } } }
            };
            return respond(200, { { "Content-Type", "application/json" } }, manifest.dump());
        }
        return respond(404, {}, "not here");
    };
    TestServer server(authority.issue(), answer);
    port = server.port();
    std::cout << port << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) { }
    return 0;
}

// Kilobytes of the process's resident set, now or at its peak.
long status_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::stol(line.substr(field.size()));
    }
    return -1;
}

int download(const std::string& manifest_url, const fs::path& key_file, const fs::path& root_file,
    const fs::path& program)
{
    moldura::UpdaterSettings settings;
    settings.endpoints = { manifest_url };
    settings.pubkey = read_file(key_file);
    moldura::updater::PluginOptions options;
    options.extra_roots_pem = read_file(root_file);
    options.program_file = program;
    auto plugin = moldura::updater::updater_plugin(settings, std::move(options));
    if (!plugin) {
        std::cerr << plugin.error() << '\n';
        return 1;
    }
    moldura::Builder builder;
    builder.plugin(std::move(*plugin));
    moldura::testing::Harness harness(std::move(builder),
        moldura::testing::context_allowing(
            { "plugin:event|listen", "plugin:updater|check", "plugin:updater|download" }));

    const long before = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    auto update = json::parse(harness.call("control", "plugin:updater|check", { { "timeout", 25000 } }));
    if (!update.value("ok", false) || !update["value"].is_object()) {
        std::cerr << "check: " << update.dump() << '\n';
        return 1;
    }
    auto downloaded = json::parse(harness.call("control", "plugin:updater|download",
        { { "onEvent", "__CHANNEL__:7" }, { "rid", update["value"]["rid"] } }));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const long peak = status_kib("VmHWM:");
    if (!downloaded.value("ok", false)) {
        std::cerr << "download: " << downloaded.dump() << '\n';
        return 1;
    }
    // The verified package waits beside the program file.
    std::uintmax_t size = 0;
    for (const auto& entry : fs::directory_iterator(program.parent_path())) {
        if (entry.path().filename().string().starts_with("." + program.filename().string() + ".update-"))
            size = entry.file_size();
    }
    std::printf("%.3f %ld %ju\n", took.count(), peak - before, size);
    return 0;
}

double cpu_ms()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// One request as each was made before: a handle of its own that reads every root from the blob again.
bool blob_request(const std::string& url, const std::string& roots)
{
    CURL* easy = curl_easy_init();
    if (!easy)
        return false;
    curl_blob blob { const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY };
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    long status = 0;
    bool sent = curl_easy_perform(easy) == CURLE_OK;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    return sent && status == 200;
}

int session(const std::string& url, const fs::path& root_file, int count)
{
    Settings settings;
    settings.user_agent = "Sorvi-Bench";
    settings.trusted_roots_pem = std::string(public_web_roots()) + "\n" + read_file(root_file);
    const std::string roots = settings.trusted_roots_pem;

    double started = cpu_ms();
    auto client = Client::build(settings);
    if (!client) {
        std::cerr << client.error() << '\n';
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        Request request;
        request.url = url;
        auto answer = (*client)->send_blocking(std::move(request));
        if (!answer || answer->status != 200) {
            std::cerr << "session check failed\n";
            return 1;
        }
    }
    client->reset();
    const double shared = cpu_ms() - started;

    started = cpu_ms();
    for (int i = 0; i < count; ++i) {
        if (!blob_request(url, roots)) {
            std::cerr << "session check with a blob failed\n";
            return 1;
        }
    }
    const double rebuilt = cpu_ms() - started;
    std::printf("%.1f %.1f\n", rebuilt, shared);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Loopback only: no proxy of the environment stands between.
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3)
        return serve(argv[2]);
    if (mode == "download" && argc == 6)
        return download(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "session" && argc == 5)
        return session(argv[2], argv[3], std::stoi(argv[4]));
    std::cerr
        << "usage: sorvi_bench_update serve FOLDER | download MANIFEST-URL KEY ROOT PROGRAM | session URL "
           "ROOT COUNT\n";
    return 2;
}
