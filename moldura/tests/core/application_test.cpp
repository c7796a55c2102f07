/*
 * Drives the application runtime through Harness and its headless backend. It covers managed
 * state, start-up and setup steps, window events, exit requests, shutdown, menus, page commands,
 * tasks and webview callbacks. Listeners and setup steps may run on a thread other than the
 * test's, so their results go into atomics or into vectors behind a mutex. Waits use wait_until,
 * until or futures bounded by usual_deadline. The backend's post, sync, queued and quit let a test
 * hold or end the user-interface loop at a chosen point.
 */
#include "deadlines.hpp"
#include "teardown.hpp"

#include <moldura/testing.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace moldura;
using moldura::testing::context_with;
using moldura::testing::Harness;
using moldura::testing::reply_of;
using moldura::testing::until;
using moldura::testing::usual_deadline;
using moldura::testing::window_options;
using ::testing::ElementsAre;

namespace {

struct Counter {
    std::atomic<int> value = 0;
};

namespace scope {
// Kept in a nested namespace so the death messages are checked to carry the qualified type name.
struct Named { };
} // namespace scope

// Holds the user-interface thread until released, and releases it at the latest when it goes out of scope.
class BusyLoop {
public:
    // Posts a task that signals busy and then waits for the release. The constructor returns only
    // once that task is running, so from then on the user-interface thread is held.
    explicit BusyLoop(HeadlessBackend& backend)
    {
        std::promise<void> busy;
        // The shared future is copied into the task, so it stays usable after the constructor
        // returns.
        backend.post([&busy, released = release_.get_future().share()] {
            busy.set_value();
            released.wait();
        });
        busy.get_future().wait();
    }
    // Releasing in the destructor frees the thread even when an assertion ends the test early.
    ~BusyLoop() { release(); }
    void release()
    {
        // A promise takes set_value only once; released_ lets release be called again without a
        // second set_value.
        if (!released_)
            release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

} // namespace

TEST(ManagedState, IsFoundByTypeAndSharedByEveryHandle)
{
    Builder builder;
    builder.manage<Counter>();
    Harness h(std::move(builder));
    // Written through the harness's App and read through a copy, so both handles reach one
    // Counter.
    h.app().state<Counter>().value = 7;
    App copy = h.app();
    EXPECT_EQ(copy.state<Counter>().value, 7);
}

TEST(ManagedStateDeathTest, ASecondStateOfOneTypeAndAMissingStateNameTheType)
{
    // Managing the same type twice aborts with a message naming the type.
    EXPECT_DEATH(
        {
            Builder builder;
            builder.manage<scope::Named>();
            builder.manage<scope::Named>();
        },
        "state already managed: .*scope::Named");
    // Asking for a type that was never managed aborts in the same way.
    EXPECT_DEATH(
        {
            Harness h { Builder() };
            h.app().state<scope::Named>();
        },
        "state not managed: .*scope::Named");
}

TEST(Startup, CreatesTheConfiguredWindowsThenRunsSetupOnce)
{
    std::atomic<int> setups = 0;
    std::atomic<bool> saw_window = false;
    Builder builder;
    builder.setup([&](const App& app) -> std::expected<void, std::string> {
        ++setups;
        // Checked inside setup: a window created at start-up already exists when setup runs.
        saw_window = app.window("control").has_value();
        return {};
    });
    auto hidden = window_options("later");
    // create = false keeps this window out of start-up, so only "control" is created.
    hidden.create = false;
    auto context = context_with({ window_options("control"), hidden });
    // Two icons of different sizes must reach the backend's settings unchanged and in order.
    context.window_icon_sizes
        = { Icon { 1, 1, { 1, 2, 3, 4 } }, Icon { 2, 1, { 5, 6, 7, 8, 9, 10, 11, 12 } } };
    Harness h(std::move(builder), std::move(context));
    // Setup runs asynchronously, so the test waits for it before checking anything.
    ASSERT_TRUE(h.backend->wait_until([&] { return setups.load() == 1; }));
    EXPECT_TRUE(saw_window);
    auto windows = h.backend->windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].url, "moldura://localhost/index.html");
    EXPECT_EQ(h.backend->settings().profile_name, "test.moldura");
    // The window system ties the windows to the application by its identifier, and shows its name.
    EXPECT_EQ(h.backend->settings().application_id, "test.moldura");
    EXPECT_EQ(h.backend->settings().application_name, "Test");
    const auto& icons = h.backend->settings().window_icons;
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].rgba, (std::vector<std::uint8_t> { 1, 2, 3, 4 }));
    EXPECT_EQ(icons[1].width, 2u);
    EXPECT_EQ(icons[1].rgba, (std::vector<std::uint8_t> { 5, 6, 7, 8, 9, 10, 11, 12 }));
}

TEST(Startup, ASetupErrorEndsTheProcessWithTheFatalCodeAndOneLine)
{
    Builder builder;
    builder.setup(
        [](const App&) -> std::expected<void, std::string> { return std::unexpected("menu: broken"); });
    ::testing::internal::CaptureStderr();
    // Building the harness starts the application, whose failing setup prints its message and ends
    // the process.
    Harness h(std::move(builder));
    auto code = h.exit_code();
    auto printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, FATAL_EXIT_CODE);
    EXPECT_EQ(printed, "menu: broken\n");
}

// One row of the setup table: which steps succeed, which indices must have run, and the exit code
// if one is expected.
struct SetupCase {
    const char* name;
    std::vector<bool> steps_succeed;
    std::vector<int> expected_runs;
    std::optional<int> expected_exit; // nothing: the program keeps running
};

TEST(Startup, SetupStepsRunInTheOrderGivenUntilOneFails)
{
    const SetupCase cases[] = {
        { "all succeed", { true, true, true }, { 0, 1, 2 }, std::nullopt },
        { "the second fails", { true, false, true }, { 0, 1 }, FATAL_EXIT_CODE },
        { "the first fails", { false, true }, { 0 }, FATAL_EXIT_CODE },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> runs;
        std::mutex mutex;
        std::atomic<bool> finished = false;
        Builder builder;
        for (std::size_t i = 0; i < c.steps_succeed.size(); ++i) {
            // Each step records its index under the mutex and fails when its row says so.
            builder.setup(
                [&, i, succeed = c.steps_succeed[i]](const App&) -> std::expected<void, std::string> {
                    std::lock_guard lock(mutex);
                    runs.push_back(int(i));
                    if (!succeed)
                        return std::unexpected("step " + std::to_string(i) + " failed");
                    return {};
                });
        }
        // Runs after every other step: the steps before it have run, or start-up has ended.
        builder.setup([&](const App&) -> std::expected<void, std::string> {
            // Reached only when every earlier step has succeeded.
            finished = true;
            return {};
        });
        ::testing::internal::CaptureStderr();
        Harness h(std::move(builder));
        std::optional<int> code;
        // With a failing step exit_code gives the fatal code; otherwise the test waits for the
        // final step instead.
        if (c.expected_exit) {
            code = h.exit_code();
        } else {
            EXPECT_TRUE(h.backend->wait_until([&] { return finished.load(); }));
        }
        auto printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.expected_exit);
        // finished and an exit exclude each other: a failure stops every step after it, the final
        // one included.
        EXPECT_EQ(finished, !c.expected_exit);
        if (c.expected_exit) {
            // The failing step is the last that ran, and only its message is printed.
            EXPECT_EQ(printed, "step " + std::to_string(c.expected_runs.back()) + " failed\n");
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(runs, c.expected_runs);
    }
}

TEST(WindowEvents, AListenerCanRefuseACloseAndDestroyRaisesNoCloseRequest)
{
    std::vector<std::string> seen;
    std::mutex mutex;
    std::atomic<bool> refuse = true;
    Builder builder;
    builder.setup([&](const App& app) -> std::expected<void, std::string> {
        // Registered during setup; it logs every event and refuses the close while refuse is set.
        app.window("control")->on_window_event([&](WindowEvent& event) {
            std::lock_guard lock(mutex);
            seen.push_back(event.kind() == WindowEvent::Kind::CloseRequested ? "close" : "destroyed");
            if (refuse && event.kind() == WindowEvent::Kind::CloseRequested)
                event.prevent_close();
        });
        return {};
    });
    auto context = context_with({ window_options("control"), window_options("other") });
    Harness h(std::move(builder), context);
    ASSERT_TRUE(h.has_window("control"));

    // The first close is refused, so the window can still be found.
    h.backend->user_closes("control");
    EXPECT_TRUE(h.app().window("control").has_value());

    refuse = false;
    // Now allowed: the close request is followed by a destroy event, and the window is gone.
    h.backend->user_closes("control");
    EXPECT_FALSE(h.app().window("control").has_value());
    std::lock_guard lock(mutex);
    EXPECT_THAT(seen, ElementsAre("close", "close", "destroyed"));
}

TEST(WindowEvents, DestroyingAWindowDoesNotAskItsListeners)
{
    std::atomic<int> close_requests = 0;
    Builder builder;
    builder.setup([&](const App& app) -> std::expected<void, std::string> {
        app.window("other")->on_window_event([&](WindowEvent& event) {
            if (event.kind() == WindowEvent::Kind::CloseRequested)
                ++close_requests;
        });
        return {};
    });
    Harness h(std::move(builder), context_with({ window_options("control"), window_options("other") }));
    ASSERT_TRUE(h.has_window("other"));
    // destroy runs on the user-interface thread through sync and raises no CloseRequested, so the
    // listener counts nothing.
    h.backend->sync([&] { h.app().window("other")->destroy(); });
    EXPECT_FALSE(h.app().window("other").has_value());
    EXPECT_EQ(close_requests, 0);
    EXPECT_THAT(h.backend->destroyed(), ElementsAre("other"));
}

// refuse_codeless prevents any exit request without a code. requested is the code sent, or none to
// close the last window instead. expected_exit is none when the process must keep running.
struct ExitCase {
    const char* name;
    bool refuse_codeless;
    std::optional<int> requested;
    std::optional<int> expected_exit;
};

TEST(ExitRequests, TheRunCallbackJudgesEveryExitRequest)
{
    const ExitCase cases[] = {
        { "last window closed, nobody refuses", false, std::nullopt, 0 },
        { "last window closed, refused", true, std::nullopt, std::nullopt },
        { "request with a code is not refused by a codeless rule", true, 3, 3 },
        { "restart code passes through", true, RESTART_EXIT_CODE, RESTART_EXIT_CODE },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::optional<int>> requests;
        std::mutex mutex;
        // Only ExitRequested events are judged. Each is logged and, when it has no code and the
        // row says so, prevented.
        auto judge = [&](const App&, RunEvent& event) {
            if (event.kind() != RunEvent::Kind::ExitRequested)
                return;
            std::lock_guard lock(mutex);
            requests.push_back(event.exit_code());
            if (c.refuse_codeless && !event.exit_code())
                event.prevent_exit();
        };
        Harness h(Builder(), context_with({ window_options("control") }), judge);
        ASSERT_TRUE(h.has_window("control"));
        if (c.requested) {
            // From another thread, as a task would ask.
            std::thread([app = h.app(), code = *c.requested] { EXPECT_TRUE(app.request_exit(code)); }).join();
        } else {
            h.backend->user_closes("control");
        }
        // The short wait applies when no exit is expected, because exit_code can then only time
        // out and return none.
        EXPECT_EQ(h.exit_code(std::chrono::milliseconds(c.expected_exit ? 10000 : 300)), c.expected_exit);
        std::lock_guard lock(mutex);
        // Exactly one request reaches the callback, carrying the code sent, or none for a window
        // close.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], c.requested);
    }
}

TEST(ExitRequests, AfterTheLoopHasEndedARequestCannotBeHandedOver)
{
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    // request_exit returns true while the loop can take the request. Once the loop has ended it
    // returns false, and window operations such as show report failure too.
    EXPECT_TRUE(h.app().request_exit(0));
    EXPECT_EQ(h.exit_code(), 0);
    EXPECT_FALSE(h.app().request_exit(0));
    EXPECT_FALSE(h.app().window("control")->show());
}

struct DroppedQueryCase {
    const char* name;
    // Starts the query, which sets the outcome to whether it came back empty-handed, as it must.
    std::function<std::future<void>(const App&, const Window&, std::shared_ptr<std::promise<bool>>)> start;
};

TEST(ExitRequests, AQueryWaitingBehindABusyLoopThatEndsGetsNoAnswerAndDoesNotHang)
{
    const DroppedQueryCase cases[] = {
        { "a blocking query from a thread",
            [](const App&, const Window& control, std::shared_ptr<std::promise<bool>> outcome) {
                // The future of std::async waits for its thread when destroyed; the test keeps it
                // in helper until the case ends.
                return std::async(std::launch::async,
                    [control, outcome] { outcome->set_value(control.url() == std::nullopt); });
            } },
        { "an awaited query from a task",
            [](const App& app, const Window& control, std::shared_ptr<std::promise<bool>> outcome) {
                app.spawn([](Window control,
                              std::shared_ptr<std::promise<bool>> outcome) -> boost::asio::awaitable<void> {
                    outcome->set_value(co_await control.async_url() == std::nullopt);
                }(control, outcome));
                // A spawned task runs on the runtime, so there is no thread to keep and an empty
                // future is returned.
                return std::future<void>();
            } },
        { "awaited work from a task",
            [](const App& app, const Window&, std::shared_ptr<std::promise<bool>> outcome) {
                app.spawn(
                    [](App app, std::shared_ptr<std::promise<bool>> outcome) -> boost::asio::awaitable<void> {
                        bool ran = false;
                        auto done = co_await app.on_ui([&] {
                            ran = true;
                            return 1;
                        });
                        // The work must not have run, and on_ui must report LoopEnded.
                        outcome->set_value(!ran && done == std::unexpected(LoopEnded {}));
                    }(app, outcome));
                return std::future<void>();
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = std::make_shared<std::promise<bool>>();
        auto answered = outcome->get_future().share();
        // The runtime stops once the run callback has heard the exit: it waits for the answer first.
        auto on_exit = [answered](const App&, RunEvent& event) {
            if (event.kind() == RunEvent::Kind::Exit)
                answered.wait_for(usual_deadline());
        };
        std::promise<void> release;
        auto released = release.get_future();
        std::promise<void> busy;
        Harness h(Builder(), context_with({ window_options("control") }), on_exit);
        ASSERT_TRUE(h.has_window("control"));
        auto control = *h.app().window("control");
        // Holds the thread as BusyLoop does, but by hand, so that quit can be called while the
        // thread is still held.
        h.backend->post([&] {
            busy.set_value();
            released.wait();
        });
        busy.get_future().wait();
        auto helper = c.start(h.app(), control, outcome);
        // The query waits behind the busy loop, which then ends without running it.
        bool queued = until([&] { return h.backend->queued() >= 1; });
        // quit comes before release, so the loop ends as soon as the held task returns, with the
        // query still queued.
        h.backend->quit();
        release.set_value();
        ASSERT_TRUE(queued);
        ASSERT_EQ(answered.wait_for(usual_deadline()), std::future_status::ready);
        // true means the query came back empty-handed; each start function sets the outcome that
        // way.
        EXPECT_TRUE(answered.get());
    }
}

TEST(Shutdown, ATaskStillWaitingReleasesTheApplicationAndItsState)
{
    // Its destructor sets the flag, which shows when the managed state is released.
    struct Watched {
        explicit Watched(std::shared_ptr<std::atomic<bool>> gone)
            : gone(std::move(gone))
        {
        }
        ~Watched() { *gone = true; }
        std::shared_ptr<std::atomic<bool>> gone;
    };
    auto gone = std::make_shared<std::atomic<bool>>(false);
    // Watches the application's lifetime without keeping it alive.
    std::weak_ptr<const void> core;
    {
        Builder builder;
        builder.manage<Watched>(gone);
        Harness h(std::move(builder));
        ASSERT_TRUE(h.has_window("control"));
        core = moldura::testing::lifetime_of(h.app());
        std::promise<void> waiting;
        // The task holds an App copy and waits an hour on a timer, so only shutdown can end it.
        h.app().spawn([](App app, std::promise<void>& waiting) -> boost::asio::awaitable<void> {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
            waiting.set_value();
            co_await timer.async_wait(boost::asio::use_awaitable);
            app.state<Watched>();
        }(h.app(), waiting));
        // Waiting here makes sure the task holds its App and is suspended on the timer before the
        // harness goes out of scope.
        waiting.get_future().wait();
    }
    // Both hold once the harness is gone: destroying the suspended task drops its App copy, and
    // the state and the core go with it.
    EXPECT_TRUE(*gone);
    EXPECT_TRUE(core.expired());
}

struct DestroyedTaskCase {
    const char* name;
    // What a waiting task's guard does on the application as shutdown destroys the task; sets the flag when
    // work it hands over runs after all.
    std::function<void(const App&, std::shared_ptr<std::atomic<bool>> ran)> call;
};

TEST(Shutdown, WhatAWaitingTaskHoldsMayCallOnTheApplicationAsShutdownDestroysIt)
{
    const DestroyedTaskCase cases[] = {
        { "spawn",
            [](const App& app, std::shared_ptr<std::atomic<bool>> ran) {
                // A task spawned during shutdown must never run, so ran stays false.
                app.spawn([](std::shared_ptr<std::atomic<bool>> ran) -> boost::asio::awaitable<void> {
                    *ran = true;
                    co_return;
                }(ran));
            } },
        { "set_menu", [](const App& app, std::shared_ptr<std::atomic<bool>>) { app.set_menu({}); } },
        { "create_window",
            [](const App& app, std::shared_ptr<std::atomic<bool>> ran) {
                *ran = app.create_window(window_options("late")).has_value();
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto called = std::make_shared<std::atomic<bool>>(false);
        // Held by shared_ptr so it can be moved into the timed call and destroyed there.
        auto h = std::make_shared<Harness>(Builder());
        ASSERT_TRUE(h->has_window("control"));
        auto core = moldura::testing::lifetime_of(h->app());
        std::promise<void> waiting;
        h->app().spawn([](App app, DestroyedTaskCase c, std::shared_ptr<std::atomic<bool>> ran,
                           std::shared_ptr<std::atomic<bool>> called,
                           std::promise<void>& waiting) -> boost::asio::awaitable<void> {
            // called is expected to be true, so this callback must run as shutdown destroys the
            // suspended frame.
            OnDestroy guard([&] {
                c.call(app, ran);
                *called = true;
            });
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
            waiting.set_value();
            co_await timer.async_wait(boost::asio::use_awaitable);
        }(h->app(), c, ran, called, waiting));
        waiting.get_future().wait();
        // On a hang the case is reported and skipped rather than waited for.
        if (!returns_in_time([h = std::move(h)]() mutable { h.reset(); })) {
            ADD_FAILURE() << "shutdown hangs";
            continue;
        }
        EXPECT_TRUE(*called);
        // None of the three calls may take effect: no new task runs and create_window returns no
        // window.
        EXPECT_FALSE(*ran);
        EXPECT_TRUE(core.expired());
    }
}

TEST(Menu, EveryListenerHearsTheChosenItem)
{
    std::vector<std::string> heard;
    std::mutex mutex;
    Builder builder;
    // Two listeners registered in order; each chosen item reaches both, in that order.
    builder.on_menu_event([&](const App&, const std::string& id) {
        std::lock_guard lock(mutex);
        heard.push_back("a:" + id);
    });
    builder.on_menu_event([&](const App&, const std::string& id) {
        std::lock_guard lock(mutex);
        heard.push_back("b:" + id);
    });
    builder.setup([](const App& app) -> std::expected<void, std::string> {
        app.set_menu({ Menu { "Sorvi", { MenuItem { "quit", "Sair", "CmdOrCtrl+Q" } } } });
        return {};
    });
    Harness h(std::move(builder));
    // The menu is set in setup off the test thread, so the test waits for it to reach the backend.
    ASSERT_TRUE(h.backend->wait_until([&] { return !h.backend->menus().empty(); }));
    h.backend->user_chooses("quit");
    std::lock_guard lock(mutex);
    EXPECT_THAT(heard, ElementsAre("a:quit", "b:quit"));
    EXPECT_EQ(h.backend->menus()[0].items[0].accelerator, "CmdOrCtrl+Q");
}

TEST(PageCommands, ReachTheHandlerWithTheCallersIdentityAndAreAnsweredOnce)
{
    std::optional<Invoke> received;
    Builder builder;
    // Returning false passes a command on to the next handler.
    builder.invoke_handler([&](const App&, Invoke& invoke) {
        if (invoke.command != "app_info")
            return false;
        received = invoke;
        invoke.responder.resolve(nlohmann::ordered_json { { "version", "1" } });
        // An answer after resolve has no effect: the reply still carries the resolved value.
        invoke.responder.reject("second answer");
        return true;
    });
    Harness h(std::move(builder));
    ASSERT_TRUE(h.has_window("control"));

    auto reply = h.backend->page_sends("control", R"({"cmd":"app_info","payload":{"a":1}})");
    EXPECT_EQ(
        reply_of(reply), (nlohmann::ordered_json { { "ok", true }, { "value", { { "version", "1" } } } }));
    ASSERT_TRUE(received);
    // The call carries the caller's window, webview and page address.
    EXPECT_EQ(received->window_label, "control");
    EXPECT_EQ(received->webview_label, "control");
    EXPECT_EQ(received->page_url, "moldura://localhost/index.html");
    EXPECT_EQ(received->payload, (nlohmann::ordered_json { { "a", 1 } }));

    // No handler takes the command, so the reply is an error naming it.
    auto unknown = h.backend->page_sends("control", R"({"cmd":"nothing","payload":{}})");
    EXPECT_EQ(reply_of(unknown),
        (nlohmann::ordered_json { { "ok", false }, { "error", "command nothing not found" } }));
}

TEST(PageCommands, HandlersAreAskedInTheOrderGivenAndTheFirstThatTakesTheCallAnswersIt)
{
    std::vector<std::string> asked;
    std::mutex mutex;
    Builder builder;
    auto handler = [&](std::string name, std::string takes) {
        // Each handler logs every command it is asked about and takes only one.
        return [&asked, &mutex, name, takes](const App&, Invoke& invoke) {
            {
                std::lock_guard lock(mutex);
                asked.push_back(name + ":" + invoke.command);
            }
            if (invoke.command != takes)
                return false;
            invoke.responder.resolve(name);
            return true;
        };
    };
    builder.invoke_handler(handler("first", "one"));
    builder.invoke_handler(handler("second", "two"));
    builder.invoke_handler(handler("third", "two"));
    Harness h(std::move(builder));
    ASSERT_TRUE(h.has_window("control"));
    EXPECT_EQ(h.call("control", "one"), R"({"ok":true,"value":"first"})");
    EXPECT_EQ(h.call("control", "two"), R"({"ok":true,"value":"second"})");
    EXPECT_EQ(h.call("control", "three"), R"({"ok":false,"error":"command three not found"})");
    std::lock_guard lock(mutex);
    // "two" stops at second, so third is never asked about it; "three" passes every handler and
    // ends as not found.
    EXPECT_THAT(asked,
        ElementsAre("first:one", "first:two", "second:two", "first:three", "second:three", "third:three"));
}

TEST(PageCommands, PluginCommandsGoToThePluginByName)
{
    Builder builder;
    // The plugin is reached as "plugin:echo|" and receives only the part after '|'.
    // context_allowing permits both commands.
    builder.plugin(Plugin { "echo",
        [](const App&, std::string_view command, Invoke& invoke) {
            if (command != "say")
                return false;
            invoke.responder.resolve(invoke.payload);
            return true;
        },
        {}, {} });
    Harness h(
        std::move(builder), moldura::testing::context_allowing({ "plugin:echo|say", "plugin:echo|shout" }));
    ASSERT_TRUE(h.has_window("control"));
    auto said = h.backend->page_sends("control", R"({"cmd":"plugin:echo|say","payload":"hi"})");
    EXPECT_EQ(reply_of(said)["value"], "hi");
    auto other = h.backend->page_sends("control", R"({"cmd":"plugin:echo|shout","payload":null})");
    // Allowed, but the plugin returns false for it, so it ends as not found.
    EXPECT_EQ(reply_of(other)["error"], "command plugin:echo|shout not found");
    // A message that is not a command object gets a reply with ok set to false.
    auto malformed = h.backend->page_sends("control", R"(["cmd"])");
    EXPECT_EQ(reply_of(malformed)["ok"], false);
}

TEST(Tasks, WindowOperationsFromATaskArePostedInOrderAndAddressQueriesAreAwaited)
{
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    // Hidden first, through sync, so that operation is recorded before those of the task.
    h.backend->sync([&] { h.app().window("control")->hide(); });
    std::promise<std::optional<std::string>> address;
    auto app = h.app();
    app.spawn([](App app, std::promise<std::optional<std::string>>& address) -> boost::asio::awaitable<void> {
        // Tasks run off the user-interface thread and are back off it after each await.
        EXPECT_FALSE(app.on_ui_thread());
        auto control = app.window("control");
        control->show();
        control->unminimize();
        control->focus();
        address.set_value(co_await control->async_url());
        EXPECT_FALSE(app.on_ui_thread());
    }(app, address));
    auto future = address.get_future();
    ASSERT_EQ(future.wait_for(usual_deadline()), std::future_status::ready);
    EXPECT_EQ(future.get(), "moldura://localhost/index.html");
    // Waits until the focus has been applied before reading the recorded operations.
    ASSERT_TRUE(h.backend->wait_until([&] { return h.backend->window("control")->focused; }));
    auto ops = h.backend->window("control")->operations;
    EXPECT_THAT(ops, ElementsAre("create", "hide", "show", "unminimize", "focus"));
}

TEST(Tasks, WorkAwaitedOnTheUserInterfaceThreadRunsThereAndGivesItsResultBack)
{
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    // The next eval on control fails, and the first of the task's two evals is the one that gets
    // it.
    h.backend->fail_next("eval", "control");
    struct Seen {
        bool ran_on_ui = false;
        bool failed_eval_reported = false;
        bool eval_reported = false;
        bool resumed_off_ui = false;
    };
    std::promise<Seen> seen;
    h.app().spawn([](App app, std::promise<Seen>& seen) -> boost::asio::awaitable<void> {
        Seen result;
        auto control = *app.window("control");
        // on_ui runs the lambda on the user-interface thread and hands its return value back to
        // the task.
        auto first = co_await app.on_ui([&] {
            result.ran_on_ui = app.on_ui_thread();
            return control.eval("1");
        });
        auto second = co_await app.on_ui([&] { return control.eval("2"); });
        result.failed_eval_reported = first == false;
        result.eval_reported = second == true;
        result.resumed_off_ui = !app.on_ui_thread();
        seen.set_value(result);
    }(h.app(), seen));
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(usual_deadline()), std::future_status::ready);
    auto result = future.get();
    EXPECT_TRUE(result.ran_on_ui);
    EXPECT_TRUE(result.failed_eval_reported);
    EXPECT_TRUE(result.eval_reported);
    EXPECT_TRUE(result.resumed_off_ui);
    // The failed eval leaves no record.
    EXPECT_THAT(h.backend->window("control")->evaluated, ElementsAre("2"));
}

TEST(Tasks, ManyMoreTasksThanWorkersWaitForABusyUserInterfaceThreadAndHoldNoWorker)
{
    // Sixty-four tasks on the runtime's four workers.
    constexpr std::size_t waiting_tasks = 64;
    std::vector<std::promise<std::optional<std::string>>> answers(waiting_tasks);
    std::promise<void> other_ran;
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    auto control = *h.app().window("control");
    // The thread is held before any task starts, so every query queues.
    BusyLoop busy(*h.backend);
    for (auto& answer : answers) {
        h.app().spawn([](Window control,
                          std::promise<std::optional<std::string>>& answer) -> boost::asio::awaitable<void> {
            answer.set_value(co_await control.async_url());
        }(control, answer));
    }
    // Every one of them has handed its query to the loop ...
    ASSERT_TRUE(until([&] { return h.backend->queued() >= waiting_tasks; }));
    // ... and while they all still wait, another task finds a worker and runs to its end.
    h.app().spawn([](std::promise<void>& other_ran) -> boost::asio::awaitable<void> {
        other_ran.set_value();
        co_return;
    }(other_ran));
    // This finishes only if the waiting tasks hold no worker thread while their queries sit in the
    // queue.
    EXPECT_EQ(other_ran.get_future().wait_for(usual_deadline()), std::future_status::ready);
    // Once released, the loop answers every queued query.
    busy.release();
    for (auto& answer : answers) {
        auto future = answer.get_future();
        ASSERT_EQ(future.wait_for(usual_deadline()), std::future_status::ready);
        EXPECT_EQ(future.get(), "moldura://localhost/index.html");
    }
}

TEST(Tasks, CreatingAWindowOrAMenuFromATaskAwaitsTheUserInterfaceThread)
{
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    struct Seen {
        bool created = false;
        bool found = false;
        std::string refusal;
        bool menu_set = false;
    };
    std::promise<Seen> seen;
    // The backend refuses the next creation of a window labelled "second".
    h.backend->fail_next("create", "second");
    h.app().spawn([](App app, std::promise<Seen>& seen) -> boost::asio::awaitable<void> {
        Seen result;
        // Named first: GCC 12 cannot build string literals inside a co_await operand.
        auto workspace = window_options("workspace", "blank.html");
        auto second = window_options("second");
        std::vector<Menu> menus { Menu { "Sorvi", {} } };
        // async_create_window awaits the user-interface thread and gives back the window or the
        // refusal text.
        auto window = co_await app.async_create_window(workspace);
        result.created = window.has_value() && window->label() == "workspace";
        result.found = app.window("workspace").has_value();
        auto refused = co_await app.async_create_window(second);
        if (!refused)
            result.refusal = refused.error();
        result.menu_set = (co_await app.async_set_menu(menus)).has_value();
        seen.set_value(result);
    }(h.app(), seen));
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(usual_deadline()), std::future_status::ready);
    auto result = future.get();
    EXPECT_TRUE(result.created);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.refusal, "the window system refused the window");
    EXPECT_TRUE(result.menu_set);
    EXPECT_EQ(h.backend->menus().size(), 1u);
}

// A blocking call, and the message it must abort with when made from a task.
struct BlockingCase {
    const char* name;
    std::function<void(const App&)> wait;
    const char* message;
};

TEST(TasksDeathTest, ABlockingWaitFromATaskIsAProgrammingError)
{
    const BlockingCase cases[] = {
        { "url", [](const App& app) { app.window("control")->url(); },
            "Window::url blocks a runtime thread" },
        { "create_window", [](const App& app) { (void)app.create_window(window_options("other")); },
            "App::create_window blocks a runtime thread" },
        { "set_menu", [](const App& app) { app.set_menu({}); }, "App::set_menu blocks a runtime thread" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // never is never set, so the death-test process can end only through the task's abort.
        EXPECT_DEATH(
            {
                Harness h { Builder() };
                h.has_window("control");
                std::promise<void> never;
                h.app().spawn(
                    [](App app, std::function<void(const App&)> wait) -> boost::asio::awaitable<void> {
                        // Made inside a task, the blocking call aborts the process with the case's
                        // message.
                        wait(app);
                        co_return;
                    }(h.app(), c.wait));
                never.get_future().wait();
            },
            c.message);
    }
}

TEST(WebViews, CallbacksSeeNavigationsAndPageLoadsInOrder)
{
    std::vector<std::string> seen;
    std::mutex mutex;
    auto options = window_options("workspace", "blank.html");
    // Allows any address that does not contain "refused" and logs every call.
    options.callbacks.navigation = [&](const std::string& url) {
        std::lock_guard lock(mutex);
        seen.push_back("navigate " + url);
        return url.find("refused") == std::string::npos;
    };
    options.callbacks.page_load = [&](PageLoad kind, const std::string& url) {
        std::lock_guard lock(mutex);
        seen.push_back((kind == PageLoad::Started ? "started " : "finished ") + url);
    };
    Harness h(Builder(), context_with({ options }));
    ASSERT_TRUE(h.has_window("workspace"));
    // The refused navigation returns false and causes no page load.
    EXPECT_FALSE(h.backend->page_navigates("workspace", "https://refused.example/"));
    ASSERT_TRUE(h.backend->wait_until([&] {
        std::lock_guard lock(mutex);
        return seen.size() >= 4;
    }));
    std::lock_guard lock(mutex);
    // The first load is reported as navigate, started and finished; the refused one only as
    // navigate.
    EXPECT_THAT(seen,
        ElementsAre("navigate moldura://localhost/blank.html", "started moldura://localhost/blank.html",
            "finished moldura://localhost/blank.html", "navigate https://refused.example/"));
    // The window keeps the address of the page it had loaded.
    EXPECT_EQ(h.backend->window("workspace")->url, "moldura://localhost/blank.html");
}

TEST(WebViews, CookiesScriptsAndLoadsAreRecordedAndCanFail)
{
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    auto control = *h.app().window("control");
    Cookie cookie { "sorvi_session", "token", "app.test", "/", true, true, SameSite::Strict };
    // Each call runs on the user-interface thread and reports success.
    h.backend->sync([&] {
        EXPECT_TRUE(control.set_cookie(cookie));
        EXPECT_TRUE(control.eval("1+1"));
        EXPECT_TRUE(control.navigate("https://app.test/app"));
    });
    h.backend->fail_next("eval", "control");
    // The failed eval returns false and is left out of the record.
    h.backend->sync([&] { EXPECT_FALSE(control.eval("2+2")); });
    auto record = *h.backend->window("control");
    ASSERT_EQ(record.cookies.size(), 1u);
    EXPECT_EQ(record.cookies[0].same_site, SameSite::Strict);
    EXPECT_THAT(record.evaluated, ElementsAre("1+1"));
    EXPECT_EQ(record.url, "https://app.test/app");
}
