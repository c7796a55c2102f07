/*
 * Tests the shared helpers on the headless backend with an empty builder, so only the given
 * windows exist and no setup step runs. random_token is checked for length, alphabet and
 * uniqueness over many draws. bring_control_forward is checked for always asking show, unminimize
 * and focus in that order, even when the backend fails some of them. It must also do nothing
 * without a control window and work when called from a spawned task.
 */
#include "core/helpers.hpp"

#include "deadlines.hpp"

#include <moldura/testing.hpp>

#include <boost/asio/awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

using namespace sorvi_desktop;
using ::testing::ElementsAre;

namespace {

using moldura::testing::usual_deadline;
using moldura::testing::window_options;

// The program's logic on the headless backend, with the given windows.
struct Loop : moldura::testing::Harness {
    // Window creation completes on the loop, so the constructor waits until the backend reports at
    // least one window.
    explicit Loop(std::vector<moldura::WindowOptions> windows)
        : Harness(moldura::Builder(), moldura::testing::context_with(std::move(windows)))
    {
        backend->wait_until([this] { return !backend->windows().empty(); });
    }
};

} // namespace

TEST(RandomToken, IsFortyThreeUrlSafeCharactersAndFreshEachTime)
{
    std::set<std::string> seen;
    // 200 draws collected in a set; any repeat leaves the final size below 200.
    for (int i = 0; i < 200; ++i) {
        auto token = random_token();
        ASSERT_EQ(token.size(), 43u);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
            << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// failing lists operations that the backend is told to fail once each. hidden and minimized set
// the control window's starting state.
struct ForwardCase {
    const char* name;
    std::vector<std::string> failing;
    bool hidden;
    bool minimized;
};

TEST(BringControlForward, ShowsRestoresAndFocusesInOrderWhateverFails)
{
    const ForwardCase cases[] = {
        { "hidden and minimized", {}, true, true },
        { "a failed show", { "show" }, true, true },
        { "every request fails", { "show", "unminimize", "focus" }, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop({ window_options("control"), window_options("workspace") });
        auto& backend = *loop.backend;
        if (c.hidden)
            backend.sync([&] { loop.app().window("control")->hide(); });
        if (c.minimized)
            backend.user_minimizes("control");
        // fail_next affects only the next request of that operation on the control window.
        for (const auto& operation : c.failing)
            backend.fail_next(operation, "control");
        auto before = backend.window("control")->operations.size();

        backend.sync([&] { bring_control_forward(loop.app()); });

        auto control = *backend.window("control");
        std::vector<std::string> made(control.operations.begin() + before, control.operations.end());
        // All three requests are made even when earlier ones fail, and always in this order.
        EXPECT_THAT(made, ElementsAre("show", "unminimize", "focus"));
        if (c.failing.empty()) {
            EXPECT_TRUE(control.visible);
            EXPECT_FALSE(control.minimized);
            EXPECT_TRUE(control.focused);
        }
        // With only "show" failing, the focus request still succeeds.
        if (c.failing.size() == 1) {
            EXPECT_TRUE(control.focused);
        }
    }
}

TEST(BringControlForward, WithoutAControlWindowDoesNothing)
{
    Loop loop({ window_options("workspace") });
    auto before = loop.backend->window("workspace")->operations;
    // With no control window, no other window receives any operation.
    loop.backend->sync([&] { bring_control_forward(loop.app()); });
    EXPECT_EQ(loop.backend->window("workspace")->operations, before);
}

TEST(BringControlForward, FromATaskPostsTheThreeRequestsInOrder)
{
    Loop loop({ window_options("control") });
    loop.backend->sync([&] { loop.app().window("control")->hide(); });
    std::promise<void> returned;
    // The promise is taken by reference. That holds because the test waits on its future before
    // the promise goes out of scope.
    loop.app().spawn([](moldura::App app, std::promise<void>& returned) -> boost::asio::awaitable<void> {
        bring_control_forward(app);
        returned.set_value();
        co_return;
    }(loop.app(), returned));
    ASSERT_EQ(returned.get_future().wait_for(usual_deadline()), std::future_status::ready);
    // bring_control_forward returns before the backend has carried out the requests, so the test
    // waits for focus before reading the list.
    ASSERT_TRUE(loop.backend->wait_until([&] { return loop.backend->window("control")->focused; }));
    EXPECT_THAT(loop.backend->window("control")->operations,
        ElementsAre("create", "hide", "show", "unminimize", "focus"));
}
