/*
 * Exercises Runtime: many tasks waiting on one worker thread, a task that throws, and calls made
 * on the runtime while or after release() stops it. The shutdown cases rely on teardown.hpp.
 * OnDestroy turns the destruction of a task's frame or of a posted handler into a recorded flag.
 * returns_in_time turns a release or a call that never returns into a reported failure instead of
 * a stuck test. Late records whether work handed over late ran and whether it was let go.
 */
#include "teardown.hpp"

#include <moldura/runtime.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

using namespace moldura;
using moldura::testing::usual_deadline;

namespace {

// Work handed to the runtime once it no longer runs anything.
struct Late {
    std::atomic<bool> ran = false;
    std::atomic<bool> gone = false;
};

struct LateCallCase {
    const char* name;
    std::function<void(Runtime&, Late&)> call;
};

} // namespace

TEST(Runtime, DetachedTasksRunOnWorkerThreadsAndTimersHoldNoThread)
{
    Runtime runtime(1);
    constexpr int tasks = 20;
    std::atomic<int> done = 0;
    std::promise<void> all;
    for (int i = 0; i < tasks; ++i) {
        // The coroutine lambda captures nothing and takes its state as parameters. Parameters are
        // kept in the coroutine frame, while captures would live in the lambda temporary, which is
        // gone by the time the task resumes after its timer.
        runtime.spawn([](std::atomic<int>& done, std::promise<void>& all) -> boost::asio::awaitable<void> {
            boost::asio::steady_timer timer(
                co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await timer.async_wait(boost::asio::use_awaitable);
            // Only the task that brings the count to twenty sets the promise, so it is set exactly
            // once.
            if (++done == tasks)
                all.set_value();
        }(done, all));
    }
    // One thread serves twenty waiting tasks: none of them holds it while it waits.
    ASSERT_EQ(all.get_future().wait_for(usual_deadline()), std::future_status::ready);
    EXPECT_EQ(done, tasks);
}

TEST(Runtime, ATaskThatThrowsDoesNotStopTheOthers)
{
    Runtime runtime(1);
    std::promise<void> after;
    // The co_return after the throw is what makes the lambda a coroutine; the exception is thrown
    // only when the runtime runs the task.
    runtime.spawn([]() -> boost::asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    }());
    runtime.spawn([](std::promise<void>& after) -> boost::asio::awaitable<void> {
        after.set_value();
        co_return;
    }(after));
    EXPECT_EQ(after.get_future().wait_for(usual_deadline()), std::future_status::ready);
}

TEST(Runtime, WhatATaskHoldsMayCallOnTheRuntimeWhileReleaseDestroysIt)
{
    const LateCallCase cases[] = {
        { "spawn",
            [](Runtime& runtime, Late& late) {
                runtime.spawn([](Late& late, OnDestroy) -> boost::asio::awaitable<void> {
                    late.ran = true;
                    co_return;
                }(late, OnDestroy([&late] { late.gone = true; })));
            } },
        { "executor",
            [](Runtime& runtime, Late& late) {
                boost::asio::post(runtime.executor(), [&late, gone = std::make_shared<OnDestroy>([&late] {
                    late.gone = true;
                })] { late.ran = true; });
            } },
        { "on_worker_thread",
            [](Runtime& runtime, Late& late) {
                late.ran = runtime.on_worker_thread();
                late.gone = true;
            } },
    };
    for (const auto& c : cases) {
        for (bool from_a_task : { true, false }) {
            SCOPED_TRACE(std::string(c.name) + (from_a_task ? " from a task's frame" : " after release"));
            auto late = std::make_shared<Late>();
            auto runtime = std::make_shared<Runtime>(1);
            if (from_a_task) {
                std::promise<void> waiting;
                // The case and the shared Late are taken by value, so the frame keeps its own
                // copies until release destroys it.
                runtime->spawn([](Runtime& runtime, LateCallCase c, std::shared_ptr<Late> late,
                                   std::promise<void>& waiting) -> boost::asio::awaitable<void> {
                    // The guard's callback runs when release destroys this still-suspended frame,
                    // so the case's call is made from inside the runtime's own teardown.
                    OnDestroy guard([&] { c.call(runtime, *late); });
                    // An hour-long timer keeps the task suspended until release. The promise tells
                    // the test that the frame, with its guard, already exists.
                    boost::asio::steady_timer timer(
                        co_await boost::asio::this_coro::executor, std::chrono::hours(1));
                    waiting.set_value();
                    co_await timer.async_wait(boost::asio::use_awaitable);
                }(*runtime, c, late, waiting));
                waiting.get_future().wait();
                // The lambdas copy the shared pointers, so a thread left behind by a hang still
                // owns the runtime and the Late it touches.
                if (!returns_in_time([runtime] { runtime->release(); })) {
                    ADD_FAILURE() << "release hangs";
                    continue;
                }
            } else if (!returns_in_time([runtime, late, call = c.call] {
                           runtime->release();
                           call(*runtime, *late);
                       })) {
                ADD_FAILURE() << "the call after release hangs";
                continue;
            }
            // Dropping the last owner destroys the runtime. After that, gone must be true in every
            // case, including the executor case, whose handler lets go of its OnDestroy only when
            // it is destroyed without running.
            runtime.reset();
            // Nothing runs once the runtime is released, and whatever was handed to it has been let go.
            EXPECT_FALSE(late->ran);
            EXPECT_TRUE(late->gone);
        }
    }
}
