#pragma once

// A one-shot channel: one value from a sender to one waiting task, with a deadline on the waiting side. A
// sender dropped without sending closes the channel, so the waiter never waits for a value that cannot come.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace moldura {

template <class T>
using OneShotChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

enum class ReceiveOutcome { Value, TimedOut, Closed };

template <class T> class OneShotSender {
public:
    OneShotSender() = default;
    explicit OneShotSender(std::shared_ptr<OneShotChannel<T>> channel)
        : channel_(std::move(channel))
    {
    }
    OneShotSender(OneShotSender&& other) noexcept
        : channel_(std::exchange(other.channel_, nullptr))
    {
    }
    OneShotSender& operator=(OneShotSender&& other) noexcept
    {
        close();
        channel_ = std::exchange(other.channel_, nullptr);
        return *this;
    }
    ~OneShotSender() { close(); }

    // false when a value was sent already or nobody can receive it any more.
    bool send(T value)
    {
        if (!channel_)
            return false;
        bool sent = channel_->try_send(boost::system::error_code {}, std::move(value));
        channel_.reset();
        return sent;
    }

private:
    void close()
    {
        if (channel_)
            channel_->close();
        channel_.reset();
    }
    std::shared_ptr<OneShotChannel<T>> channel_;
};

template <class T> class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<OneShotChannel<T>> channel)
        : channel_(std::move(channel))
    {
    }
    ~OneShotReceiver()
    {
        if (channel_)
            channel_->close();
    }
    OneShotReceiver(OneShotReceiver&&) noexcept = default;

    struct Received {
        ReceiveOutcome outcome;
        std::optional<T> value;
    };

    // Waits for the value until the deadline of the monotonic clock.
    boost::asio::awaitable<Received> receive(std::chrono::steady_clock::time_point deadline)
    {
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer timer(channel_->get_executor(), deadline);
        auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
        auto first = co_await (channel_->async_receive(token) || timer.async_wait(token));
        if (first.index() == 1) {
            // A value that arrived as the deadline passed still counts: the channel is looked at first.
            std::optional<T> late;
            channel_->try_receive([&late](boost::system::error_code error, T value) {
                if (!error)
                    late.emplace(std::move(value));
            });
            if (late)
                co_return Received { ReceiveOutcome::Value, std::move(late) };
            co_return Received { ReceiveOutcome::TimedOut, std::nullopt };
        }
        auto [error, value] = std::get<0>(std::move(first));
        if (error)
            co_return Received { ReceiveOutcome::Closed, std::nullopt };
        co_return Received { ReceiveOutcome::Value, std::move(value) };
    }

private:
    std::shared_ptr<OneShotChannel<T>> channel_;
};

template <class T, class Executor> std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot(Executor executor)
{
    auto channel = std::make_shared<OneShotChannel<T>>(executor, 1);
    return { OneShotSender<T>(channel), OneShotReceiver<T>(channel) };
}

} // namespace moldura
