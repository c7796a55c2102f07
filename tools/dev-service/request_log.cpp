/*
 * Keeps the state that the test controls share between the server's threads, each part behind its
 * own mutex. RequestLog appends one entry for each request before routing and gives them back as
 * JSON lines. HeldRequests parks handler threads on a condition variable until release_all changes
 * the generation or stop sets the stopping flag. cookie_value finds one cookie across every Cookie
 * header of a request.
 */
#include "routes.hpp"

#include <nlohmann/json.hpp>

namespace dev_service {

void RequestLog::record(const httplib::Request& request)
{
    // Reading the log does not add to it, so a test that polls /__log sees only the other traffic.
    if (request.path == LOG_PATH)
        return;
    std::lock_guard lock(mutex_);
    // Only whether a Cookie header came is recorded, not its value.
    entries_.push_back({ request.method, request.path, request.has_header("Cookie") });
}

std::string RequestLog::json_lines() const
{
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& entry : entries_) {
        nlohmann::ordered_json line { { "method", entry.method }, { "path", entry.path },
            { "cookie", entry.cookie } };
        // An indent of -1 keeps each object on one line. The replace handler puts substitutes in
        // place of invalid UTF-8 in a path instead of throwing, which would otherwise fail the
        // whole /__log answer.
        text += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    return text;
}

void HeldRequests::hold()
{
    std::unique_lock lock(mutex_);
    // The waiter waits for the generation to change, not for a flag. For example, it enters while
    // the generation is 3, and the next release_all makes it 4 and wakes it. A release that came
    // before hold does not free it, and a hold that enters after that release waits for the
    // release after it. The predicate also absorbs spurious wakeups.
    auto generation = generation_;
    ++held_;
    released_.wait(lock, [&] { return stopping_ || generation_ != generation; });
    // Decremented under the lock after waking, so count() never includes a request that has
    // already been let go.
    --held_;
}

std::size_t HeldRequests::count() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

// Raises the generation under the lock and notifies outside it; every request held at that moment
// is freed at once.
void HeldRequests::release_all()
{
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    released_.notify_all();
}

// stopping_ is never reset, so after stop every hold returns immediately. main calls this before
// server.stop so that pool threads blocked here can finish.
void HeldRequests::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
}

// Example: "a=1; sorvi_session=xyz" splits at ';' into "a=1" and " sorvi_session=xyz". The leading
// spaces are dropped and "xyz" is returned. Headers and pairs are scanned in order, and the first
// pair whose name matches wins.
std::optional<std::string> cookie_value(const httplib::Request& request, std::string_view name)
{
    // Several Cookie headers may come; each is "name=value" pairs joined by ";".
    auto count = request.get_header_value_count("Cookie");
    for (std::size_t i = 0; i < count; ++i) {
        auto text = request.get_header_value("Cookie", i);
        std::string_view header = text;
        while (!header.empty()) {
            auto end = header.find(';');
            auto pair = header.substr(0, end);
            header = end == std::string_view::npos ? std::string_view {} : header.substr(end + 1);
            auto start = pair.find_first_not_of(' ');
            // A pair made only of spaces, such as the piece after a trailing ';', is skipped.
            if (start == std::string_view::npos)
                continue;
            pair.remove_prefix(start);
            auto equals = pair.find('=');
            // The name must match exactly and case-sensitively; a pair without '=' never matches.
            if (equals != std::string_view::npos && pair.substr(0, equals) == name)
                return std::string(pair.substr(equals + 1));
        }
    }
    // No Cookie header, or no matching pair; session_line then reports the cookie as absent.
    return std::nullopt;
}

} // namespace dev_service
