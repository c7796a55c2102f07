#pragma once

// What the tests of shutting down share.

#include "deadlines.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

// Runs fn on a thread of its own and waits at most the usual deadline for it to return. A thread still inside
// fn by then is left behind, with whatever fn holds, so that the test reports the hang instead of joining it.
inline bool returns_in_time(std::function<void()> fn)
{
    auto finished = std::make_shared<std::promise<void>>();
    auto returned = finished->get_future();
    std::thread thread([fn = std::move(fn), finished]() mutable {
        fn();
        finished->set_value();
    });
    if (returned.wait_for(moldura::testing::usual_deadline()) != std::future_status::ready) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

// Calls back when destroyed, as what a task's frame holds may do when the frame goes.
class OnDestroy {
public:
    explicit OnDestroy(std::function<void()> call)
        : call_(std::move(call))
    {
    }
    OnDestroy(OnDestroy&& other) noexcept
        : call_(std::exchange(other.call_, nullptr))
    {
    }
    ~OnDestroy()
    {
        if (call_)
            call_();
    }

private:
    std::function<void()> call_;
};
