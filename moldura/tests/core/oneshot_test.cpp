/*
 * Tests the one-shot channel. one_shot gives a sender and a receiver tied to an executor. The
 * receiver's receive waits until a deadline and reports whether a value arrived, the sender was
 * dropped, or the deadline passed. Each scenario runs the receive in a coroutine on its own
 * Runtime and hands the result back to the test thread through a std::promise, and the test waits
 * on it only for a bounded time. A second test shows that a sender delivers at most one value and
 * that sending to a destroyed receiver just returns false.
 */
#include "deadlines.hpp"

#include <moldura/oneshot.hpp>
#include <moldura/runtime.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>

using namespace moldura;
using namespace std::chrono_literals;
using moldura::testing::usual_deadline;

namespace {

struct Scenario {
    const char* name;
    // What the sending side does once the receiver waits.
    enum class Act { Send, DropSender, Nothing } act;
    ReceiveOutcome expected;
};

} // namespace

TEST(OneShot, TheWaiterGetsTheValueTheTimeOutOrTheClosedChannel)
{
    const Scenario scenarios[] = {
        { "a value arrives", Scenario::Act::Send, ReceiveOutcome::Value },
        { "the sender is dropped", Scenario::Act::DropSender, ReceiveOutcome::Closed },
        { "nothing comes before the deadline", Scenario::Act::Nothing, ReceiveOutcome::TimedOut },
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        Runtime runtime(1);
        auto [sender, receiver] = one_shot<std::string>(runtime.executor());
        std::promise<OneShotReceiver<std::string>::Received> result;
        // Short only where the deadline is meant to run out: in the other rows the sending side may come late
        // on a busy machine.
        const std::chrono::milliseconds wait = s.act == Scenario::Act::Nothing ? 200ms : usual_deadline();
        // The lambda is called at once, so the receiver is moved into the coroutine and the
        // promise is reached by reference from the test's stack.
        runtime.spawn([](OneShotReceiver<std::string> receiver, auto& result,
                          auto wait) -> boost::asio::awaitable<void> {
            result.set_value(co_await receiver.receive(std::chrono::steady_clock::now() + wait));
        }(std::move(receiver), result, wait));
        // The test does not wait for the coroutine to start, so the value or the closing may come
        // before receive is even called, and the expected outcome must hold either way.
        if (s.act == Scenario::Act::Send)
            EXPECT_TRUE(sender.send("allow"));
        else if (s.act == Scenario::Act::DropSender)
            sender = OneShotSender<std::string>();
        auto future = result.get_future();
        // Twice the usual deadline leaves room past the coroutine's own deadline; a future that is
        // still not ready means the receive never resumed.
        ASSERT_EQ(future.wait_for(2 * usual_deadline()), std::future_status::ready);
        auto received = future.get();
        EXPECT_EQ(received.outcome, s.expected);
        // A value is present only with the Value outcome, never next to Closed or TimedOut.
        EXPECT_EQ(received.value.has_value(), s.expected == ReceiveOutcome::Value);
        if (received.value) {
            EXPECT_EQ(*received.value, "allow");
        }
    }
}

TEST(OneShot, OnlyOneValueIsSentAndASendToAGoneReceiverIsHarmless)
{
    Runtime runtime(1);
    auto [sender, receiver] = one_shot<int>(runtime.executor());
    EXPECT_TRUE(sender.send(1));
    // The channel carries one value, so the second send is refused.
    EXPECT_FALSE(sender.send(2));

    auto [late_sender, late_receiver] = one_shot<int>(runtime.executor());
    {
        // The receiver is destroyed at the end of this block, before anything is sent to it.
        auto gone = std::move(late_receiver);
    }
    EXPECT_FALSE(late_sender.send(3));
}
