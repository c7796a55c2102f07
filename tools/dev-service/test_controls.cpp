// What only tests use: the request log, and the held write behind the page's switch.

#include "routes.hpp"

namespace dev_service {

// The handlers capture log and held by reference, so both must outlive the server; main keeps them
// until after the listener thread is joined.
Area test_controls(RequestLog& log, HeldRequests& held)
{
    return {
        { Method::Get, std::string(LOG_PATH),
            [&log](const httplib::Request&, httplib::Response& response) {
                // no-store keeps a client that polls the log from reusing an old answer.
                response.set_header("Cache-Control", "no-store");
                response.set_content(log.json_lines(), "application/x-ndjson");
            } },
        { Method::Post, "/__hold",
            [&held](const httplib::Request&, httplib::Response& response) {
                // Blocks this pool thread until the next /__release or until stop, then answers
                // 204.
                held.hold();
                response.status = 204;
            } },
        { Method::Get, "/__held",
            [&held](const httplib::Request&, httplib::Response& response) {
                response.set_header("Cache-Control", "no-store");
                response.set_content(std::to_string(held.count()) + "\n", "text/plain");
            } },
        { Method::Get, "/__release",
            [&held](const httplib::Request&, httplib::Response& response) {
                // Frees only the requests held now; a later /__hold waits for the next release.
                held.release_all();
                response.status = 204;
            } },
    };
}

} // namespace dev_service
