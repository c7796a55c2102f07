#include <moldura/https.hpp>

#include "transfer.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace asio = boost::asio;

namespace moldura::https {
namespace {

using Outcome = std::expected<Response, TransportError>;
using Opened = std::expected<StreamedResponse, TransportError>;
using OpenCompletion = std::move_only_function<void(Opened)>;

CURLcode initialise_libcurl()
{
    // Once per process and never undone: other parts of the program may hold libcurl handles until exit.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

constexpr std::string_view shut_down = "the HTTPS client was shut down";
constexpr std::string_view abandoned = "the body was abandoned";
constexpr std::string_view read_under_way = "another read of this body is under way";

constexpr int idle_wait_ms = 10'000; // only an upper bound: a new request, a read or a stop wakes the thread

// Hands a completion's value to the awaiting task through its own executor, which counts the pending answer
// as outstanding work so that its context keeps running while no thread of it is busy with the request.
template <class Value, class Handler>
std::move_only_function<void(Value)> answer_through_executor(Handler handler)
{
    auto executor
        = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    return [handler = std::move(handler), executor](Value value) mutable {
        asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
            std::move(handler)(std::move(value));
        });
    };
}

} // namespace

// One thread drives every transfer through a multi handle. Callers hand in requests, reads and abandoned
// bodies through queues under the mutex; libcurl and every transfer are touched by that thread alone.
struct Client::Engine : std::enable_shared_from_this<Client::Engine> {
    Engine(Settings s, std::shared_ptr<const TrustStore> r)
        : settings(std::move(s))
        , roots(std::move(r))
    {
    }
    ~Engine();

    void open(Request request, OpenCompletion completion);
    void read(std::shared_ptr<Transfer> transfer, ChunkCompletion completion);
    void abandon(std::shared_ptr<Transfer> transfer);
    void stop();

    struct Command {
        std::shared_ptr<Transfer> transfer;
        ChunkCompletion read; // none: the body was dropped
    };

    void run();
    void start(std::shared_ptr<Transfer> transfer, OpenCompletion completion);
    void carry_out(Command& command);
    void finish(CURL* easy, CURLcode result);
    void remove(Transfer& transfer, ChunkOutcome last);
    void drain_after_stop();
    void give_up_stalled();
    int poll_wait_ms() const;

    Settings settings;
    std::shared_ptr<const TrustStore> roots;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<Transfer>, OpenCompletion>> incoming; // guarded by mutex
    std::vector<Command> commands; // guarded by mutex
    bool stopping = false; // guarded by mutex
    bool thread_done = false; // guarded by mutex: nothing is touched by the thread any more

    // The thread's own.
    struct Active {
        std::shared_ptr<Transfer> transfer;
        OpenCompletion opened; // until the head arrives
    };
    std::unordered_map<CURL*, Active> active;
};

struct BodyStream::Source {
    std::shared_ptr<Client::Engine> engine;
    std::shared_ptr<Transfer> transfer;

    ~Source()
    {
        if (engine)
            engine->abandon(std::move(transfer));
    }
};

Client::Engine::~Engine()
{
    if (multi)
        curl_multi_cleanup(multi);
}

void Client::Engine::open(Request request, OpenCompletion completion)
{
    auto transfer = Transfer::prepare(settings, *roots, std::move(request));
    if (!transfer) {
        completion(std::unexpected(std::move(transfer.error())));
        return;
    }
    {
        std::lock_guard lock(mutex);
        if (!stopping) {
            incoming.emplace_back(std::move(*transfer), std::move(completion));
            curl_multi_wakeup(multi);
            return;
        }
    }
    completion(std::unexpected((*transfer)->failure(shut_down)));
}

void Client::Engine::read(std::shared_ptr<Transfer> transfer, ChunkCompletion completion)
{
    {
        std::lock_guard lock(mutex);
        if (!thread_done) {
            commands.push_back({ std::move(transfer), std::move(completion) });
            curl_multi_wakeup(multi);
            return;
        }
    }
    // The thread has let go of every transfer, so this one can be read here.
    transfer->cut_off(transfer->failure(shut_down));
    transfer->read(std::move(completion));
}

void Client::Engine::abandon(std::shared_ptr<Transfer> transfer)
{
    std::lock_guard lock(mutex);
    if (thread_done)
        return; // out of the multi handle already; dropping it is all that is left
    // The thread drops it, so that its handle is never cleaned up while libcurl may still use it.
    commands.push_back({ std::move(transfer), nullptr });
    curl_multi_wakeup(multi);
}

void Client::Engine::stop()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    if (thread.joinable()) {
        curl_multi_wakeup(multi);
        thread.join();
    }
}

void Client::Engine::start(std::shared_ptr<Transfer> transfer, OpenCompletion completion)
{
    // The head travels with a stream that keeps the transfer, and with it the easy handle, alive.
    transfer->on_head = [this](CURL* easy, Head head) {
        auto found = active.find(easy);
        if (found == active.end() || !found->second.opened)
            return;
        auto source = std::make_unique<BodyStream::Source>(shared_from_this(), found->second.transfer);
        std::exchange(found->second.opened, nullptr)(
            StreamedResponse { head.status, std::move(head.headers), BodyStream(std::move(source)) });
    };
    if (auto rc = curl_multi_add_handle(multi, transfer->easy()); rc != CURLM_OK) {
        completion(std::unexpected(transfer->failure(curl_multi_strerror(rc))));
        return;
    }
    CURL* easy = transfer->easy();
    transfer->mark_progress();
    active.emplace(easy, Active { std::move(transfer), std::move(completion) });
}

void Client::Engine::carry_out(Command& command)
{
    Transfer& transfer = *command.transfer;
    const bool running = active.contains(transfer.easy());
    if (!command.read) {
        if (running)
            remove(transfer, std::unexpected(transfer.failure(abandoned)));
        return;
    }
    if (transfer.read(std::move(command.read)) == Transfer::Resume::No || !running)
        return;
    // May hand the piece that paused the transfer to the read at once, from inside this call.
    if (auto rc = curl_easy_pause(transfer.easy(), CURLPAUSE_CONT); rc != CURLE_OK)
        remove(transfer, std::unexpected(transfer.failure(curl_easy_strerror(rc))));
}

void Client::Engine::finish(CURL* easy, CURLcode result)
{
    auto found = active.find(easy);
    if (found == active.end())
        return;
    Transfer& transfer = *found->second.transfer;
    if (!transfer.head_complete()) {
        auto error = result == CURLE_OK ? transfer.failure("the answer ended before its head")
                                        : transfer.verdict(result).error();
        auto opened = std::move(found->second.opened);
        curl_multi_remove_handle(multi, easy);
        active.erase(found);
        opened(std::unexpected(std::move(error)));
        return;
    }
    remove(transfer, transfer.verdict(result));
}

// Takes the transfer out of libcurl for good; its connection is closed, never reused.
void Client::Engine::remove(Transfer& transfer, ChunkOutcome last)
{
    auto node = active.extract(transfer.easy());
    curl_multi_remove_handle(multi, transfer.easy());
    if (!node.empty() && node.mapped().opened) {
        std::string_view why
            = last ? std::string_view(abandoned) : std::string_view(last.error().description);
        std::exchange(node.mapped().opened, nullptr)(std::unexpected(transfer.failure(why)));
    }
    transfer.end(std::move(last));
}

void Client::Engine::run()
{
    for (;;) {
        decltype(incoming) arrived;
        std::vector<Command> pending;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                break;
            arrived.swap(incoming);
            pending.swap(commands);
        }
        for (auto& [transfer, completion] : arrived)
            start(std::move(transfer), std::move(completion));
        for (auto& command : pending)
            carry_out(command);

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            // The message is freed by the removal; keep what it says first.
            finish(message->easy_handle, message->data.result);
        }

        give_up_stalled();
        curl_multi_poll(multi, nullptr, 0, poll_wait_ms(), nullptr);
    }
    drain_after_stop();
}

constexpr std::string_view stalled = "no byte of the answer arrived within the stall time-out";

void Client::Engine::give_up_stalled()
{
    const auto now = TransferClock::now();
    std::vector<Transfer*> overdue;
    for (auto& [easy, entry] : active) {
        if (auto deadline = entry.transfer->stall_deadline(); deadline && *deadline <= now)
            overdue.push_back(entry.transfer.get());
    }
    for (Transfer* transfer : overdue) {
        // The removal drops the thread's reference; the stream's keeps the transfer alive, if there is one.
        auto keep = active.at(transfer->easy()).transfer;
        remove(*transfer, std::unexpected(transfer->failure(stalled)));
    }
}

// Until the first stall deadline, so that a stalled transfer is given up on time even when nothing else wakes
// the thread.
int Client::Engine::poll_wait_ms() const
{
    auto wait = std::chrono::milliseconds(idle_wait_ms);
    const auto now = TransferClock::now();
    for (const auto& [easy, entry] : active) {
        if (auto deadline = entry.transfer->stall_deadline()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
            wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        }
    }
    return int(wait.count());
}

// Every transfer still under way fails, and so does every request and read that comes in until the thread
// has said it is done.
void Client::Engine::drain_after_stop()
{
    std::vector<Transfer*> running;
    for (auto& [easy, entry] : active)
        running.push_back(entry.transfer.get());
    std::vector<std::shared_ptr<Transfer>> keep;
    for (Transfer* transfer : running) {
        keep.push_back(active.at(transfer->easy()).transfer);
        remove(*transfer, std::unexpected(transfer->failure(shut_down)));
        transfer->cut_off(transfer->failure(shut_down));
    }
    for (;;) {
        decltype(incoming) arrived;
        std::vector<Command> pending;
        {
            std::lock_guard lock(mutex);
            if (incoming.empty() && commands.empty()) {
                thread_done = true;
                return;
            }
            arrived.swap(incoming);
            pending.swap(commands);
        }
        for (auto& [transfer, completion] : arrived)
            completion(std::unexpected(transfer->failure(shut_down)));
        for (auto& command : pending) {
            if (!command.read)
                continue;
            command.transfer->cut_off(command.transfer->failure(shut_down));
            command.transfer->read(std::move(command.read));
        }
    }
}

BodyStream::BodyStream() = default;

BodyStream::BodyStream(std::unique_ptr<Source> source)
    : source_(std::move(source))
{
}

BodyStream::BodyStream(BodyStream&&) noexcept = default;
BodyStream& BodyStream::operator=(BodyStream&&) noexcept = default;
BodyStream::~BodyStream() = default;

asio::awaitable<std::expected<Chunk, TransportError>> BodyStream::next_chunk()
{
    if (!source_)
        co_return std::unexpected(TransportError { TransportError::Stage::Body, "no body to read" });
    Source* source = source_.get();
    auto initiation = [source](auto handler) {
        source->engine->read(source->transfer, answer_through_executor<ChunkOutcome>(std::move(handler)));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ChunkOutcome)>(
        std::move(initiation), asio::use_awaitable);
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
    auto roots = TrustStore::build(settings);
    if (!roots) {
        curl_easy_cleanup(probe);
        return std::unexpected(std::move(roots.error()));
    }
    CURLcode probed = apply_common_options(probe, settings, **roots);
    curl_easy_cleanup(probe);
    if (probed != CURLE_OK)
        return std::unexpected(std::string(curl_easy_strerror(probed)));

    auto engine = std::make_shared<Engine>(std::move(settings), std::move(*roots));
    engine->multi = curl_multi_init();
    if (!engine->multi)
        return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    try {
        engine->thread = std::thread([raw = engine.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return std::unique_ptr<Client>(new Client(std::move(engine)));
}

Client::Client(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine))
{
}

Client::~Client()
{
    engine_->stop();
}

void Client::stop() const
{
    engine_->stop();
}

const Settings& Client::settings() const
{
    return engine_->settings;
}

asio::awaitable<Opened> Client::open(Request request) const
{
    Engine* engine = engine_.get();
    auto initiation = [engine](auto handler, Request request) {
        engine->open(std::move(request), answer_through_executor<Opened>(std::move(handler)));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Opened)>(
        std::move(initiation), asio::use_awaitable, std::move(request));
}

asio::awaitable<Outcome> Client::send(Request request) const
{
    auto opened = co_await open(std::move(request));
    if (!opened)
        co_return std::unexpected(std::move(opened.error()));
    Response response { opened->status, std::move(opened->headers), {} };
    for (;;) {
        auto chunk = co_await opened->body.next_chunk();
        if (!chunk)
            co_return std::unexpected(std::move(chunk.error()));
        if (!*chunk)
            co_return response;
        response.body += **chunk;
    }
}

Outcome Client::send_blocking(Request request) const
{
    asio::io_context context;
    std::optional<Outcome> outcome;
    asio::co_spawn(context, send(std::move(request)), [&](std::exception_ptr failure, Outcome answer) {
        if (failure)
            std::rethrow_exception(failure);
        outcome = std::move(answer);
    });
    context.run();
    return std::move(*outcome);
}

} // namespace moldura::https
