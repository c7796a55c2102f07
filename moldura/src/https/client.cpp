#include <moldura/https.hpp>

#include "transfer.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace asio = boost::asio;

namespace moldura::https {
namespace {

CURLcode initialise_libcurl()
{
    // Once per process and never undone: other parts of the program may hold libcurl handles until exit.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

constexpr std::string_view shut_down = "the HTTPS client was shut down";

constexpr int idle_wait_ms = 10'000; // only an upper bound: a new request or a stop wakes the thread at once

} // namespace

// One thread drives every transfer through a multi handle; callers hand requests in through `incoming` and
// are answered through each transfer's completion, called on that thread.
struct Client::Impl {
    explicit Impl(Settings s)
        : settings(std::move(s))
    {
    }
    ~Impl();

    void submit(Request request, Completion completion);
    void run();

    Settings settings;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> incoming; // guarded by mutex
    bool stopping = false; // guarded by mutex
};

Client::Impl::~Impl()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    if (thread.joinable()) {
        curl_multi_wakeup(multi);
        thread.join();
    }
    if (multi)
        curl_multi_cleanup(multi);
}

void Client::Impl::submit(Request request, Completion completion)
{
    auto transfer = Transfer::prepare(settings, std::move(request));
    if (!transfer) {
        completion(std::unexpected(std::move(transfer.error())));
        return;
    }
    (*transfer)->completion = std::move(completion);
    {
        std::lock_guard lock(mutex);
        if (!stopping) {
            incoming.push_back(std::move(*transfer));
            curl_multi_wakeup(multi);
            return;
        }
    }
    auto refused = (*transfer)->abandon(shut_down);
    (*transfer)->completion(std::unexpected(std::move(refused)));
}

void Client::Impl::run()
{
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    auto complete = [](Transfer& transfer, Outcome outcome) { transfer.completion(std::move(outcome)); };

    for (;;) {
        std::vector<std::unique_ptr<Transfer>> arrived;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                break;
            arrived.swap(incoming);
        }
        for (auto& transfer : arrived) {
            if (auto rc = curl_multi_add_handle(multi, transfer->easy()); rc != CURLM_OK) {
                complete(*transfer, std::unexpected(transfer->abandon(curl_multi_strerror(rc))));
                continue;
            }
            CURL* easy = transfer->easy();
            active.emplace(easy, std::move(transfer));
        }

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            // The message is freed by the removal; keep what it says first.
            CURL* easy = message->easy_handle;
            CURLcode result = message->data.result;
            curl_multi_remove_handle(multi, easy);
            auto node = active.extract(easy);
            if (!node.empty())
                complete(*node.mapped(), node.mapped()->finish(result));
        }

        curl_multi_poll(multi, nullptr, 0, idle_wait_ms, nullptr);
    }

    for (auto& [easy, transfer] : active) {
        curl_multi_remove_handle(multi, easy);
        complete(*transfer, std::unexpected(transfer->abandon(shut_down)));
    }
    std::vector<std::unique_ptr<Transfer>> left;
    {
        std::lock_guard lock(mutex);
        left.swap(incoming);
    }
    for (auto& transfer : left)
        complete(*transfer, std::unexpected(transfer->abandon(shut_down)));
}

std::expected<std::unique_ptr<Client>, std::string> Client::build(Settings settings)
{
    if (auto rc = initialise_libcurl(); rc != CURLE_OK)
        return std::unexpected(std::string(curl_easy_strerror(rc)));

    // Every option a request will carry is tried once here, so that a libcurl built without them (no TLS, no
    // certificate blobs) refuses the client instead of its first request.
    CURL* probe = curl_easy_init();
    if (!probe)
        return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    CURLcode probed = apply_common_options(probe, settings);
    curl_easy_cleanup(probe);
    if (probed != CURLE_OK)
        return std::unexpected(std::string(curl_easy_strerror(probed)));

    auto impl = std::make_unique<Impl>(std::move(settings));
    impl->multi = curl_multi_init();
    if (!impl->multi)
        return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    try {
        impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

Client::~Client() = default;

const Settings& Client::settings() const
{
    return impl_->settings;
}

asio::awaitable<Outcome> Client::send(Request request) const
{
    Impl* impl = impl_.get();
    auto initiation = [impl](auto handler, Request request) {
        // The awaiting task's executor counts the request as outstanding work, so its context keeps running
        // while no thread of it is busy with the request.
        auto executor
            = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        impl->submit(std::move(request), [handler = std::move(handler), executor](Outcome outcome) mutable {
            asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                std::move(handler)(std::move(outcome));
            });
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        std::move(initiation), asio::use_awaitable, std::move(request));
}

Outcome Client::send_blocking(Request request) const
{
    std::promise<Outcome> promise;
    auto answer = promise.get_future();
    impl_->submit(std::move(request),
        [promise = std::move(promise)](Outcome outcome) mutable { promise.set_value(std::move(outcome)); });
    return answer.get();
}

} // namespace moldura::https
