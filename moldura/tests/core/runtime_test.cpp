#include <moldura/runtime.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace moldura;

TEST(Runtime, DetachedTasksRunOnWorkerThreadsAndTimersHoldNoThread)
{
    Runtime runtime(1);
    constexpr int tasks = 20;
    std::atomic<int> done = 0;
    std::promise<void> all;
    for (int i = 0; i < tasks; ++i) {
        runtime.spawn([](std::atomic<int>& done, std::promise<void>& all) -> boost::asio::awaitable<void> {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await timer.async_wait(boost::asio::use_awaitable);
            if (++done == tasks)
                all.set_value();
        }(done, all));
    }
    // One thread serves twenty waiting tasks: none of them holds it while it waits.
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done, tasks);
}

TEST(Runtime, ATaskThatThrowsDoesNotStopTheOthers)
{
    Runtime runtime(1);
    std::promise<void> after;
    runtime.spawn([]() -> boost::asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    }());
    runtime.spawn([](std::promise<void>& after) -> boost::asio::awaitable<void> {
        after.set_value();
        co_return;
    }(after));
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
