#pragma once

// The service's stand-in is a table of routes, one list per area of the service; main registers every area's
// routes on the server. A new area is a function that returns its routes.

#include "connection_store.hpp"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dev_service {

enum class Method { Get, Post };

struct Route {
    Method method;
    std::string path; // exact: registering escapes it for cpp-httplib, which reads paths as patterns
    httplib::Server::Handler handler;
};

using Area = std::vector<Route>;

// Requests held open until the test (or the page) releases them, so that the page has a write under way.
class HeldRequests {
public:
    // Waits until the next release, or until the service stops.
    void hold();
    void release_all();
    void stop();
    // How many are held now: a test waits for its write to be held before it releases it.
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    unsigned long generation_ = 0;
    std::size_t held_ = 0;
    bool stopping_ = false;
};

// Every request the service has read, in the order of arrival, but those for the log itself.
class RequestLog {
public:
    void record(const httplib::Request&);
    // One JSON object a line: "method", "path" (without the query) and "cookie" (whether a Cookie header
    // came).
    std::string json_lines() const;

private:
    struct Entry {
        std::string method;
        std::string path;
        bool cookie;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The value of one cookie of the request's Cookie header, if it is there.
std::optional<std::string> cookie_value(const httplib::Request&, std::string_view name);

inline constexpr std::string_view SESSION_COOKIE = "sorvi_session";

// A whole HTML page in Portuguese around the body.
std::string html_page(std::string_view title, std::string_view body);

// A line of a page saying whether the session cookie came and how long its value is; never the value itself.
std::string session_line(const httplib::Request&);

inline constexpr std::string_view LOG_PATH = "/__log";

Area workspace_pages();
Area document_endpoints();
Area downloads();
Area test_controls(RequestLog&, HeldRequests&);
// `approve_on_get`: opening the authorization page approves the request, as if "Permitir" had been pressed.
// The connections start as the store holds them, and the store follows every change.
Area desktop_connect(HeldRequests&, bool approve_on_get, ConnectionStore);
// The update server: manifests, the package, and the test's controls of both; "hold" waits on `held`.
Area updates(HeldRequests& held);

} // namespace dev_service
