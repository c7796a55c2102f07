#pragma once

// The one application state that outlives every command, callback and task.

#include <moldura/https.hpp>
#include <moldura/oneshot.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvi_desktop {

using Clock = std::chrono::steady_clock;

// At most one value; the lock is held only while the value is taken out, inspected or put back.
template <class T> class Slot {
public:
    std::optional<T> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }

    // Stores the value, discarding whatever the slot held.
    void put(T value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    // Puts the value in only if the slot is empty; false leaves the slot as it was.
    bool put_if_empty(T value)
    {
        std::lock_guard lock(mutex_);
        if (value_)
            return false;
        value_ = std::move(value);
        return true;
    }

    // Takes the value out only if the test holds for it.
    template <class Test> std::optional<T> take_if(Test test)
    {
        std::lock_guard lock(mutex_);
        if (!value_ || !test(*value_))
            return std::nullopt;
        return std::exchange(value_, std::nullopt);
    }

    template <class Test> bool inspect(Test test) const
    {
        std::lock_guard lock(mutex_);
        return value_ && test(*value_);
    }

    bool empty() const
    {
        std::lock_guard lock(mutex_);
        return !value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

// The desktop connect attempt under way.
struct PendingLogin {
    std::string request_id;
    std::string verifier;
    Clock::time_point expires_at;
    Clock::time_point next_poll_at;
};

// The close challenge under way.
struct CloseChallenge {
    std::string nonce;
    moldura::OneShotSender<std::string> answer_sender;
};

struct State {
    explicit State(std::unique_ptr<moldura::https::Client> https_client)
        : client(std::move(https_client))
    {
    }

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const std::unique_ptr<const moldura::https::Client> client;
    Slot<PendingLogin> pending_login;
    Slot<CloseChallenge> close_challenge;
    std::atomic<bool> restart_in_progress = false;
    std::atomic<bool> update_announced = false;
    // Nothing clears it; opening the workspace refuses while it is false.
    const bool close_guard_ready = true;
};

} // namespace sorvi_desktop
