// The updater's two trips to the network: the manifest of each endpoint, and the package with its redirects.

#include "plugin_parts.hpp"

#include <moldura/updater_messages.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>

namespace asio = boost::asio;

// GCC 12 takes the frames of these coroutines, which Asio allocates and frees through its own recycling
// allocator, for memory freed by the wrong function; the warning is false here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace moldura::updater {

namespace {

template <class T> using Outcome = std::expected<T, std::string>;

std::unexpected<std::string> failure(std::string_view sentence)
{
    return std::unexpected(std::string(sentence));
}

std::optional<std::chrono::milliseconds> time_left(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero())
        return std::nullopt;
    return left;
}

// Digits only: a length the server writes any other way is no length.
std::optional<std::uint64_t> content_length(const https::StreamedResponse& response)
{
    auto text = response.header("Content-Length");
    if (!text || text->empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc {} || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

// A body read whole, but never more than the limit: the transfer is abandoned the moment it would pass it.
asio::awaitable<Outcome<std::string>> read_bounded(https::StreamedResponse& response, std::size_t limit)
{
    if (auto length = content_length(response); length && *length > limit)
        co_return failure(messages::manifest_too_large);
    std::string body;
    for (;;) {
        auto chunk = co_await response.body.next_chunk();
        if (!chunk)
            co_return failure(messages::server_unreachable);
        if (!*chunk)
            co_return body;
        if ((*chunk)->size() > limit - body.size())
            co_return failure(messages::manifest_too_large);
        body += **chunk;
    }
}

asio::awaitable<Outcome<std::optional<Update>>> check_endpoint(const Updater& updater,
    std::string_view endpoint, const SemanticVersion& current_version, Clock::time_point deadline)
{
    const auto platform = running_platform();
    auto url = endpoint_url(endpoint, { platform, current_version, updater.options.bundle_type });
    if (!url)
        co_return std::unexpected(url.error());
    auto timeout = time_left(deadline);
    if (!timeout)
        co_return failure(messages::server_unreachable);

    https::Request request;
    request.url = url->href();
    request.headers = { { "Accept", "application/json" } };
    request.timeout = *timeout;
    auto opened = co_await updater.client->open(std::move(request));
    if (!opened)
        co_return failure(messages::server_unreachable);
    if (opened->status != 200)
        co_return failure(messages::server_refused);
    auto body = co_await read_bounded(*opened, updater.options.manifest_limit);
    if (!body)
        co_return std::unexpected(body.error());
    co_return check_manifest(*body, current_version, platform);
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The package's answer, after at most the allowed number of redirects, each to an HTTPS address.
asio::awaitable<Outcome<https::StreamedResponse>> open_package(
    const Updater& updater, Url url, Clock::time_point deadline, std::chrono::milliseconds stall_timeout)
{
    for (int redirects = 0;; ++redirects) {
        auto timeout = time_left(deadline);
        if (!timeout)
            co_return failure(messages::download_failed);
        https::Request request;
        request.url = url.href();
        request.headers = { { "Accept", "application/octet-stream" } };
        request.timeout = *timeout;
        request.stall_timeout = stall_timeout;
        auto opened = co_await updater.client->open(std::move(request));
        if (!opened)
            co_return failure(messages::download_failed);
        if (!is_redirect(opened->status)) {
            if (opened->status != 200)
                co_return failure(messages::package_refused);
            co_return std::move(*opened);
        }
        if (redirects == updater.options.redirect_limit)
            co_return failure(messages::too_many_redirects);
        auto location = opened->header("Location");
        if (!location)
            co_return failure(messages::package_refused);
        auto next = Url::parse(*location, &url);
        if (!next || next->scheme() != "https")
            co_return failure(messages::redirect_invalid);
        url = std::move(*next);
    }
}

nlohmann::ordered_json progress(std::string_view event, nlohmann::ordered_json data)
{
    return { { "event", event }, { "data", std::move(data) } };
}

// "Progress" events carry the bytes since the last one, sent at most every interval, so that the page hears
// of each piece without being woken for every one: bytes that arrive sooner wait, until the interval is over
// whether or not more arrive, and the rest goes at the end.
class ProgressPacer : public std::enable_shared_from_this<ProgressPacer> {
public:
    static constexpr auto interval = std::chrono::milliseconds(100);

    ProgressPacer(Channel& channel, asio::any_io_executor executor)
        : channel_(channel)
        , timer_(std::move(executor))
    {
    }

    void add(std::size_t bytes)
    {
        std::lock_guard lock(mutex_);
        pending_ += bytes;
        if (Clock::now() - last_sent_ >= interval) {
            send();
            return;
        }
        arm();
    }

    // What is pending goes now, and the channel is not touched again.
    void finish()
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        send();
        stop();
    }

    // Nothing more is sent: the download failed, or has finished.
    void stop()
    {
        finished_ = true;
        timer_.cancel();
    }

    // Stops the pacer when the download leaves, whichever way.
    struct Guard {
        std::shared_ptr<ProgressPacer> pacer;
        ~Guard()
        {
            std::lock_guard lock(pacer->mutex_);
            pacer->stop();
        }
    };

private:
    void arm()
    {
        if (armed_)
            return;
        armed_ = true;
        timer_.expires_at(last_sent_ + interval);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->on_time(); });
    }

    // A piece may have gone out while the timer was set: what waits then waits for the interval after it.
    void on_time()
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        if (finished_)
            return;
        if (Clock::now() - last_sent_ >= interval)
            send();
        else if (pending_ > 0)
            arm();
    }

    void send()
    {
        if (pending_ == 0)
            return;
        channel_.send(progress("Progress", { { "chunkLength", pending_ } }));
        pending_ = 0;
        last_sent_ = Clock::now();
    }

    std::mutex mutex_;
    Channel& channel_;
    asio::steady_timer timer_;
    std::size_t pending_ = 0;
    Clock::time_point last_sent_ = Clock::now();
    bool armed_ = false;
    bool finished_ = false;
};

} // namespace

asio::awaitable<Outcome<std::optional<Update>>> check_endpoints(
    const Updater& updater, const SemanticVersion& current_version, Clock::time_point deadline)
{
    const auto& endpoints = updater.settings.endpoints;
    Outcome<std::optional<Update>> answer = failure(messages::no_endpoint);
    for (const auto& endpoint : endpoints) {
        answer = co_await check_endpoint(updater, endpoint, current_version, deadline);
        if (answer)
            co_return answer;
    }
    co_return answer;
}

asio::awaitable<Outcome<std::unique_ptr<StagedFile>>> download_package(
    const Updater& updater, const Update& update, Channel& channel)
{
    // What needs no byte of the package is refused before any is fetched.
    auto signature = read_signature(update.release.signature);
    if (!signature)
        co_return std::unexpected(signature.error());
    auto verifier = SignatureVerifier::start(updater.key, *signature);
    if (!verifier)
        co_return std::unexpected(verifier.error());
    auto destination = install_destination(updater.options, update);
    if (!destination)
        co_return std::unexpected(destination.error());

    const auto limit = updater.options.package_limit;
    auto opened = co_await open_package(updater, update.release.url,
        Clock::now() + updater.options.download_timeout, updater.options.stall_timeout);
    if (!opened)
        co_return std::unexpected(opened.error());
    auto length = content_length(*opened);
    if (length && *length > limit)
        co_return failure(messages::package_too_large);
    auto staged = StagedFile::create_beside(*destination);
    if (!staged)
        co_return failure(messages::install_failed);

    auto started = nlohmann::ordered_json::object();
    if (length)
        started["contentLength"] = *length;
    channel.send(progress("Started", std::move(started)));

    // A plain signature covers the file itself: it is checked from the file once the file is complete.
    const bool prehashed = signature->algorithm == minisign::Algorithm::Prehashed;
    auto pacer = std::make_shared<ProgressPacer>(channel, co_await asio::this_coro::executor);
    ProgressPacer::Guard pacing { pacer };
    std::size_t received = 0;
    for (;;) {
        auto chunk = co_await opened->body.next_chunk();
        if (!chunk)
            co_return failure(messages::download_failed);
        if (!*chunk)
            break;
        const auto& piece = **chunk;
        if (piece.size() > limit - received)
            co_return failure(messages::package_too_large);
        if (prehashed) {
            if (auto fed = verifier->update(piece); !fed)
                co_return std::unexpected(fed.error());
        }
        // A full disk ends the download; the staged file goes with it.
        if (!(*staged)->append(piece))
            co_return failure(messages::download_failed);
        received += piece.size();
        pacer->add(piece.size());
    }
    pacer->finish();
    channel.send({ { "event", "Finished" } });

    auto verified = prehashed ? verifier->finish()
                              : verify_file(updater.key, *signature, (*staged)->descriptor(), limit);
    if (!verified)
        co_return std::unexpected(verified.error());
    co_return std::move(*staged);
}

} // namespace moldura::updater
