#include "core/helpers.hpp"

#include <moldura/headless.hpp>

#include <boost/asio/awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

using namespace sorvi_desktop;
using ::testing::ElementsAre;

namespace {

moldura::WindowOptions window(std::string label)
{
    moldura::WindowOptions options;
    options.label = std::move(label);
    options.url = "index.html";
    return options;
}

// The program's logic on the headless backend, its loop on a thread of its own.
struct Loop {
    explicit Loop(std::vector<moldura::WindowOptions> windows)
    {
        auto owned = std::make_unique<moldura::HeadlessBackend>();
        backend = owned.get();
        moldura::Context context;
        context.config.product_name = "Sorvi";
        context.config.windows = std::move(windows);
        application.emplace(std::move(*moldura::Builder().build(std::move(context), std::move(owned))));
        thread = std::thread([this] { application->run({}); });
        backend->wait_until([this] { return !backend->windows().empty(); });
    }
    ~Loop()
    {
        backend->quit();
        thread.join();
    }
    moldura::App app() const { return application->handle(); }

    moldura::HeadlessBackend* backend;
    std::optional<moldura::Application> application;
    std::thread thread;
};

} // namespace

TEST(RandomToken, IsFortyThreeUrlSafeCharactersAndFreshEachTime)
{
    std::set<std::string> seen;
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
        Loop loop({ window("control"), window("workspace") });
        auto& backend = *loop.backend;
        if (c.hidden)
            backend.sync([&] { loop.app().window("control")->hide(); });
        if (c.minimized)
            backend.user_minimizes("control");
        for (const auto& operation : c.failing)
            backend.fail_next(operation, "control");
        auto before = backend.window("control")->operations.size();

        backend.sync([&] { bring_control_forward(loop.app()); });

        auto control = *backend.window("control");
        std::vector<std::string> made(control.operations.begin() + before, control.operations.end());
        EXPECT_THAT(made, ElementsAre("show", "unminimize", "focus"));
        if (c.failing.empty()) {
            EXPECT_TRUE(control.visible);
            EXPECT_FALSE(control.minimized);
            EXPECT_TRUE(control.focused);
        }
        if (c.failing.size() == 1) {
            EXPECT_TRUE(control.focused);
        }
    }
}

TEST(BringControlForward, WithoutAControlWindowDoesNothing)
{
    Loop loop({ window("workspace") });
    auto before = loop.backend->window("workspace")->operations;
    loop.backend->sync([&] { bring_control_forward(loop.app()); });
    EXPECT_EQ(loop.backend->window("workspace")->operations, before);
}

TEST(BringControlForward, FromATaskPostsTheThreeRequestsInOrder)
{
    Loop loop({ window("control") });
    loop.backend->sync([&] { loop.app().window("control")->hide(); });
    std::promise<void> returned;
    loop.app().spawn([](moldura::App app, std::promise<void>& returned) -> boost::asio::awaitable<void> {
        bring_control_forward(app);
        returned.set_value();
        co_return;
    }(loop.app(), returned));
    ASSERT_EQ(returned.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(loop.backend->wait_until([&] { return loop.backend->window("control")->focused; }));
    EXPECT_THAT(loop.backend->window("control")->operations, ElementsAre("create", "hide", "show", "unminimize", "focus"));
}
