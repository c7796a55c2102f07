// The update server's stand-in: a manifest at /stable/<target>/<arch>/latest.json and its package at
// /updates/package. The test hands in the release (POST /__updates/package with the package's bytes,
// POST /__updates/release with {"version", "signature", "notes"}) and picks a case with
// POST /__updates/case, whose body is one of the names in `cases` below.

#include "routes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <memory>

namespace dev_service {
namespace {

constexpr std::string_view PACKAGE_PATH = "/updates/package";
constexpr std::string_view REDIRECT_PATH = "/updates/redirect";
constexpr std::size_t FIRST_PART = 64 * 1024;

// The systems whose manifests are served: every one of them gets the same package.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> PLATFORMS { {
    { "linux", "x86_64" },
    { "linux", "aarch64" },
    { "windows", "x86_64" },
} };

constexpr std::array<std::string_view, 9> CASES {
    "normal", // the manifest and the package as handed in
    "not-json", // a manifest that is no JSON
    "no-platform", // a manifest without a package for any system
    "bad-version", // a manifest whose version is no semantic version
    "http-error", // the manifest answers 500
    "tampered", // the package with one byte changed
    "no-length", // the package without a Content-Length
    "redirect", // the manifest names a path that redirects to the package
    "hold", // the package's first 64 KiB, then the rest only after the next GET /__release
};

struct Release {
    std::mutex mutex;
    std::string version = "0.0.0";
    std::string signature;
    std::string notes;
    std::shared_ptr<const std::string> package = std::make_shared<const std::string>();
    std::string selected = "normal";
};

std::string origin_of(const httplib::Request& request)
{
    return "https://" + request.get_header_value("Host");
}

void manifest(Release& release, std::string_view target, std::string_view arch,
    const httplib::Request& request, httplib::Response& response)
{
    std::lock_guard lock(release.mutex);
    response.set_header("Cache-Control", "no-store");
    const auto& selected = release.selected;
    if (selected == "http-error") {
        response.status = 500;
        response.set_content("the update server failed", "text/plain");
        return;
    }
    if (selected == "not-json") {
        response.set_content("<html>no manifest here</html>", "text/html");
        return;
    }
    auto path = selected == "redirect" ? REDIRECT_PATH : PACKAGE_PATH;
    nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
    if (selected != "no-platform") {
        platforms[std::string(target) + "-" + std::string(arch)]
            = { { "signature", release.signature }, { "url", origin_of(request) + std::string(path) } };
    }
    nlohmann::ordered_json body { { "version", selected == "bad-version" ? "0.4" : release.version },
        { "notes", release.notes }, { "pub_date", "2026-12-01T10:00:00Z" }, { "platforms", platforms } };
    response.set_content(body.dump(), "application/json");
}

void package(Release& release, HeldRequests& held, httplib::Response& response)
{
    std::shared_ptr<const std::string> bytes;
    std::string selected;
    {
        std::lock_guard lock(release.mutex);
        bytes = release.package;
        selected = release.selected;
    }
    if (selected == "tampered" && !bytes->empty()) {
        auto changed = std::make_shared<std::string>(*bytes);
        (*changed)[changed->size() / 2] ^= 0x01;
        bytes = std::move(changed);
    }
    if (selected == "no-length") {
        response.set_chunked_content_provider(
            "application/octet-stream", [bytes](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= bytes->size()) {
                    sink.done();
                    return true;
                }
                auto size = std::min<std::size_t>(FIRST_PART, bytes->size() - offset);
                return sink.write(bytes->data() + offset, size);
            });
        return;
    }
    const bool hold = selected == "hold";
    response.set_content_provider(bytes->size(), "application/octet-stream",
        [bytes, hold, &held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The page shows the first part on its progress bar while the rest waits for the release.
            if (hold && offset == FIRST_PART)
                held.hold();
            auto size = std::min(length, hold && offset < FIRST_PART ? FIRST_PART - offset : length);
            return sink.write(bytes->data() + offset, size);
        });
}

} // namespace

Area updates(HeldRequests& held)
{
    auto release = std::make_shared<Release>();
    Area area;
    for (const auto& [target, arch] : PLATFORMS) {
        area.push_back(
            { Method::Get, "/stable/" + std::string(target) + "/" + std::string(arch) + "/latest.json",
                [release, target, arch](const httplib::Request& request, httplib::Response& response) {
                    manifest(*release, target, arch, request, response);
                } });
    }
    area.push_back({ Method::Get, std::string(PACKAGE_PATH),
        [release, &held](
            const httplib::Request&, httplib::Response& response) { package(*release, held, response); } });
    area.push_back({ Method::Get, std::string(REDIRECT_PATH),
        [](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(origin_of(request) + std::string(PACKAGE_PATH), 302);
        } });
    area.push_back({ Method::Post, "/__updates/package",
        [release](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(release->mutex);
            release->package = std::make_shared<const std::string>(request.body);
            response.status = 204;
        } });
    area.push_back({ Method::Post, "/__updates/release",
        [release](const httplib::Request& request, httplib::Response& response) {
            auto given = nlohmann::json::parse(request.body, nullptr, false);
            if (!given.is_object() || !given.value("version", nlohmann::json()).is_string()
                || !given.value("signature", nlohmann::json()).is_string()) {
                response.status = 400;
                response.set_content("a release is {\"version\", \"signature\", \"notes\"}\n", "text/plain");
                return;
            }
            std::lock_guard lock(release->mutex);
            release->version = given["version"].get<std::string>();
            release->signature = given["signature"].get<std::string>();
            release->notes = given.value("notes", "");
            response.status = 204;
        } });
    area.push_back({ Method::Post, "/__updates/case",
        [release](const httplib::Request& request, httplib::Response& response) {
            if (std::ranges::find(CASES, request.body) == CASES.end()) {
                response.status = 400;
                response.set_content("unknown case\n", "text/plain");
                return;
            }
            std::lock_guard lock(release->mutex);
            release->selected = request.body;
            response.status = 204;
        } });
    return area;
}

} // namespace dev_service
