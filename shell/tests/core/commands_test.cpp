#include "core/dispatch.hpp"
#include "core/guard.hpp"
#include "core/page_script.hpp"
#include "core/service.hpp"
#include "core/state.hpp"

#include "deadlines.hpp"

#include <moldura/system_browser.hpp>
#include <moldura/testing.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <iterator>
#include <thread>

using namespace sorvi_desktop;
using json = nlohmann::ordered_json;
using moldura::testing::until;
using moldura::testing::usual_deadline;

namespace {

moldura::WindowOptions window(std::string label, std::string url = "index.html")
{
    return moldura::testing::window_options(std::move(label), std::move(url));
}

// The shell core's commands on the headless backend.
struct Shell : moldura::testing::Harness {
    explicit Shell(std::vector<moldura::WindowOptions> windows, Commands modules = {})
        : Harness(builder(std::move(modules)), moldura::testing::context_with(std::move(windows)))
    {
        backend->wait_until([this] { return !backend->windows().empty(); });
    }
    // The core's commands, then the modules'.
    static moldura::Builder builder(Commands modules)
    {
        moldura::Builder builder;
        builder.manage<State>(nullptr);
        builder.invoke_handler(dispatch_command(with_core(std::move(modules))));
        return builder;
    }
    static Commands with_core(Commands modules)
    {
        auto table = core_commands();
        std::move(modules.begin(), modules.end(), std::back_inserter(table));
        return table;
    }
    State& state() const { return app().state<State>(); }
};

// Lets a held user-interface thread go at the latest when it goes out of scope.
struct Release {
    std::promise<void>& promise;
    void now()
    {
        if (!done)
            promise.set_value();
        done = true;
    }
    ~Release() { now(); }
    bool done = false;
};

std::string ok(std::string_view value)
{
    return R"({"ok":true,"value":)" + std::string(value) + "}";
}
std::string failed(std::string_view sentence)
{
    return json { { "ok", false }, { "error", sentence } }.dump();
}

} // namespace

struct GuardCase {
    const char* label;
    const char* address;
    std::string_view sentence; // empty: accepted
};

TEST(RequireControlWindow, AcceptsOnlyTheControlWindowAtTheLocalOrigin)
{
    const GuardCase cases[] = {
        { "control", "moldura://localhost/index.html", "" },
        { "control", "moldura://localhost/blank.html?x=1#y", "" },
        { "control", "moldura://localhost/other/page", "" },
        { "control", "http://moldura.localhost/index.html", "" },
        { "control", "http://moldura.localhost:8080/index.html", "" },
        { "control", "http://user:secret@moldura.localhost/index.html", "" },
        { "control", "https://moldura.localhost/index.html", messages::belongs_to_control_window },
        { "control", "moldura://elsewhere/index.html", messages::belongs_to_control_window },
        { "control", "https://app.sorvi.com.br/app", messages::belongs_to_control_window },
        { "control", "about:blank", messages::belongs_to_control_window },
        { "control", "", messages::window_unavailable },
        { "control", "http://[::1", messages::window_unavailable },
        { "Control", "moldura://localhost/index.html", messages::belongs_to_control_window },
        { "control2", "moldura://localhost/index.html", messages::belongs_to_control_window },
        { "workspace", "moldura://localhost/blank.html", messages::belongs_to_control_window },
        { "workspace", "https://app.sorvi.com.br/app", messages::belongs_to_control_window },
        // The address is read before the label.
        { "workspace", "", messages::window_unavailable },
    };
    Shell shell({ window("control"), window("Control"), window("control2"), window("workspace") });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " at " + c.address);
        shell.backend->page_reports_address(c.label, c.address);
        auto caller = *shell.app().window(c.label);
        std::expected<void, Message> result;
        shell.backend->sync([&] { result = require_control_window(caller); });
        EXPECT_EQ(result ? "" : result.error(), c.sentence);
        // From a thread that is no task the guard blocks until the user-interface thread answers.
        std::promise<std::expected<void, Message>> from_thread;
        std::thread([&] { from_thread.set_value(require_control_window(caller)); }).join();
        auto in_thread = from_thread.get_future().get();
        EXPECT_EQ(in_thread ? "" : in_thread.error(), c.sentence);
        // From a task it awaits the user-interface thread.
        std::promise<std::expected<void, Message>> from_task;
        shell.app().spawn(
            [](moldura::Window caller,
                std::promise<std::expected<void, Message>>& from_task) -> boost::asio::awaitable<void> {
                from_task.set_value(co_await async_require_control_window(caller));
            }(caller, from_task));
        auto in_task = from_task.get_future().get();
        EXPECT_EQ(in_task ? "" : in_task.error(), c.sentence);
    }
}

TEST(RequireControlWindow, AnEndedLoopMakesTheWindowUnavailable)
{
    std::optional<moldura::Window> caller;
    {
        Shell shell({ window("control") });
        caller = shell.app().window("control");
    }
    auto result = require_control_window(*caller);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::window_unavailable);
}

TEST(DispatchCommand, RecognisesOnlyTheEightNamesByteForByte)
{
    Shell shell({ window("control") });
    for (auto name : { "app_inf", "workspace", "app_infos", "cancel_restarts", "announce_updates", "App_info",
             "APP_INFO", "login_start", "login_poll", "restore_session", "prepare_restart", "" }) {
        SCOPED_TRACE(name);
        // The task commands belong to modules that are not in this table, so they stay unrecognised too.
        EXPECT_EQ(shell.call("control", name), failed("command " + std::string(name) + " not found"));
    }
}

TEST(DispatchCommand, AppInfoAnswersTheExactObjectWhateverThePageSends)
{
    Shell shell({ window("control") });
    const std::string expected
        = R"({"version":"0.3.1","environment":"Sorvi","updater_ready":true,"acceptance_test":false})";
    EXPECT_EQ(shell.call("control", "app_info"), ok(expected));
    EXPECT_EQ(shell.call("control", "app_info", { { "version", "9.9.9" }, { "acceptance_test", true } }),
        ok(expected));
}

TEST(DispatchCommand, EveryCommandFromTheWorkspaceIsRefusedAndChangesNothing)
{
    Shell shell({ window("control"), window("workspace", "https://app.sorvi.com.br/app") });
    shell.state().restart_in_progress = true;
    for (auto name : { "app_info", "open_devices", "cancel_restart", "announce_update" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(shell.call("workspace", name), failed(messages::belongs_to_control_window));
    }
    EXPECT_TRUE(shell.state().restart_in_progress);
    EXPECT_FALSE(shell.state().update_announced);
    EXPECT_TRUE(shell.backend->window("workspace")->evaluated.empty());
}

TEST(DispatchCommand, CancelRestartClearsTheFlagWhateverItHeld)
{
    Shell shell({ window("control") });
    EXPECT_EQ(shell.call("control", "cancel_restart"), ok("null"));
    EXPECT_FALSE(shell.state().restart_in_progress);
    shell.state().restart_in_progress = true;
    EXPECT_EQ(shell.call("control", "cancel_restart"), ok("null"));
    EXPECT_FALSE(shell.state().restart_in_progress);
}

TEST(DispatchCommand, AnnounceUpdateSetsTheFlagAndShowsTheNoticeInAnOpenWorkspace)
{
    {
        Shell shell({ window("control") });
        EXPECT_EQ(shell.call("control", "announce_update"), ok("null"));
        EXPECT_TRUE(shell.state().update_announced);
    }
    {
        Shell shell({ window("control"), window("workspace", "https://app.sorvi.com.br/app") });
        EXPECT_EQ(shell.call("control", "announce_update"), ok("null"));
        EXPECT_EQ(shell.call("control", "announce_update"), ok("null"));
        auto evaluated = shell.backend->window("workspace")->evaluated;
        ASSERT_EQ(evaluated.size(), 2u);
        EXPECT_EQ(evaluated[0], std::string(INIT_SCRIPT) + "\nwindow.SorviDesktop.showUpdate();");

        shell.backend->fail_next("eval", "workspace");
        EXPECT_EQ(shell.call("control", "announce_update"), failed(messages::update_notice_failed));
        EXPECT_TRUE(shell.state().update_announced);
    }
}

TEST(DispatchCommand, OpenDevicesWaitsForTheOpenerAndReportsItsFailure)
{
    auto& browser = moldura::testing::SystemBrowser::instance();
    Shell shell({ window("control") });
    browser.set_startable(true);
    auto earlier = browser.addresses().size();
    EXPECT_EQ(shell.call("control", "open_devices"), ok("null"));
    ASSERT_TRUE(browser.wait_for(earlier + 1));
    EXPECT_EQ(browser.addresses().back(), std::string(SERVICE_ORIGIN) + "/desktop/devices");

    browser.set_startable(false);
    EXPECT_EQ(shell.call("control", "open_devices"), failed(messages::browser_unavailable));
    browser.set_startable(true);
}

TEST(DispatchCommand, ATaskCommandIsAnsweredOnceAfterTheDispatcherHasReturned)
{
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    std::atomic<int> runs = 0;
    Commands bodies;
    bodies.push_back(as_task("login_poll", [released, &runs](Call) -> boost::asio::awaitable<Answer> {
        ++runs;
        released.wait();
        co_return json("pending");
    }));
    Shell shell(
        { window("control"), window("workspace", "https://app.sorvi.com.br/app") }, std::move(bodies));

    auto reply = shell.backend->page_sends("control", R"({"cmd":"login_poll","payload":{}})");
    // The dispatcher has returned and the user-interface thread is free while the task waits.
    EXPECT_TRUE(shell.backend->sync([] {}));
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release->set_value();
    ASSERT_EQ(reply.wait_for(usual_deadline()), std::future_status::ready);
    EXPECT_EQ(reply.get(), ok(R"("pending")"));

    EXPECT_EQ(shell.call("workspace", "login_poll"), failed(messages::belongs_to_control_window));
    EXPECT_EQ(runs, 1);
}

TEST(DispatchCommand, AModulesCommandsJoinTheTableAndRunWhereTheirEntrySays)
{
    std::atomic<int> in_place_runs = 0;
    std::atomic<bool> in_place_on_ui = false;
    std::atomic<bool> task_on_ui = true;
    Commands module;
    module.push_back(
        in_place("module_check", [&](const moldura::Window& caller, const moldura::App& app) -> Answer {
            ++in_place_runs;
            in_place_on_ui = app.on_ui_thread();
            return json(caller.label());
        }));
    module.push_back(as_task("module_wait", [&](Call call) -> boost::asio::awaitable<Answer> {
        task_on_ui = call.app.on_ui_thread();
        co_return json::array({ call.window.label(), call.window.id() > 0 });
    }));
    Shell shell(
        { window("control"), window("workspace", "https://app.sorvi.com.br/app") }, std::move(module));

    EXPECT_EQ(shell.call("control", "module_check"), ok(R"("control")"));
    EXPECT_TRUE(in_place_on_ui);
    // An in-place command meets the dispatcher's guard before its body.
    EXPECT_EQ(shell.call("workspace", "module_check"), failed(messages::belongs_to_control_window));
    EXPECT_EQ(in_place_runs, 1);
    EXPECT_EQ(shell.call("control", "module_wait"), ok(R"(["control",true])"));
    EXPECT_FALSE(task_on_ui);
    // The core's commands are still there, and other names still fall through.
    EXPECT_EQ(shell.call("control", "cancel_restart"), ok("null"));
    EXPECT_EQ(shell.call("control", "module_checks"), failed("command module_checks not found"));
    EXPECT_EQ(shell.call("control", "Module_check"), failed("command Module_check not found"));
}

struct TaskGuardCase {
    const char* label;
    const char* address;
    std::string_view sentence; // empty: let through
};

TEST(DispatchCommand, ATaskCommandsBodyRunsOnlyOnceTheDispatchersGuardHasLetTheCallThrough)
{
    const TaskGuardCase cases[] = {
        { "control", "moldura://localhost/index.html", "" },
        { "workspace", "https://app.sorvi.com.br/app", messages::belongs_to_control_window },
        { "workspace", "moldura://localhost/index.html", messages::belongs_to_control_window },
        { "control", "https://app.sorvi.com.br/app", messages::belongs_to_control_window },
        { "control", "", messages::window_unavailable },
    };
    std::atomic<int> runs = 0;
    Commands module;
    // A body that asks no guard of its own.
    module.push_back(as_task("module_wait", [&runs](Call call) -> boost::asio::awaitable<Answer> {
        ++runs;
        co_return json(call.window.label());
    }));
    Shell shell({ window("control"), window("workspace") }, std::move(module));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " at " + c.address);
        shell.backend->page_reports_address(c.label, c.address);
        int before = runs;
        auto reply = shell.call(c.label, "module_wait");
        if (c.sentence.empty()) {
            EXPECT_EQ(reply, ok(json(c.label).dump()));
            EXPECT_EQ(runs, before + 1);
        } else {
            EXPECT_EQ(reply, failed(c.sentence));
            EXPECT_EQ(runs, before);
        }
    }
}

struct ThrowingBodyCase {
    const char* name;
    TaskBody body;
    const char* logged;
};

TEST(DispatchCommand, ATaskCommandWhoseBodyThrowsIsAnsweredWithTheShellsTextAndLoggedOnce)
{
    const ThrowingBodyCase cases[] = {
        { "throw_at_once",
            [](Call) -> boost::asio::awaitable<Answer> {
                throw std::runtime_error("no value at once");
                co_return nullptr;
            },
            "command throw_at_once failed: no value at once\n" },
        { "throw_after_a_wait",
            [](Call call) -> boost::asio::awaitable<Answer> {
                co_await call.window.async_url();
                throw std::runtime_error("no value after a wait");
                co_return nullptr;
            },
            "command throw_after_a_wait failed: no value after a wait\n" },
        { "throw_no_exception_class",
            [](Call) -> boost::asio::awaitable<Answer> {
                throw 7;
                co_return nullptr;
            },
            "command throw_no_exception_class failed\n" },
        { "throw_before_its_task",
            [](Call) -> boost::asio::awaitable<Answer> { throw std::runtime_error("no task"); },
            "command throw_before_its_task failed: no task\n" },
    };
    Commands module;
    for (const auto& c : cases)
        module.push_back(as_task(c.name, c.body));
    Shell shell({ window("control") }, std::move(module));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        auto reply = shell.call("control", c.name);
        auto logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply, failed(COMMAND_FAILED));
        EXPECT_EQ(logged, c.logged);
    }
    // The runtime goes on serving the page.
    EXPECT_EQ(shell.call("control", "cancel_restart"), ok("null"));
}

struct DuplicateCase {
    const char* name;
    std::function<Commands()> modules;
    const char* message;
};

TEST(DispatchCommandDeathTest, ANameTwiceInTheTableEndsTheProgramNamingIt)
{
    auto nothing = [](const moldura::Window&, const moldura::App&) -> Answer { return nullptr; };
    auto task = [](Call) -> boost::asio::awaitable<Answer> { co_return nullptr; };
    const DuplicateCase cases[] = {
        { "a module repeats a core command", [&] { return Commands { in_place("app_info", nothing) }; },
            "command table: app_info registered twice" },
        { "a module repeats its own command",
            [&] {
                return Commands { as_task("login_poll", task), in_place("login_poll", nothing) };
            },
            "command table: login_poll registered twice" },
        { "two modules repeat one command",
            [&] {
                return Commands { as_task("restore_session", task), as_task("restore_session", task) };
            },
            "command table: restore_session registered twice" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(dispatch_command(Shell::with_core(c.modules())), c.message);
    }
}

TEST(DispatchCommand, TaskCommandsFarMoreThanTheWorkersAllAnswerAndHoldNoWorkerWhileTheirGuardsWait)
{
    // Sixty-four calls on the runtime's four workers.
    constexpr std::size_t calls = 64;
    Commands bodies;
    bodies.push_back(
        as_task("login_poll", [](Call) -> boost::asio::awaitable<Answer> { co_return json("pending"); }));
    std::vector<std::future<std::string>> replies;
    std::promise<void> dispatched;
    std::promise<void> hold;
    std::promise<void> other_ran;
    Shell shell({ window("control") }, std::move(bodies));
    Release release { hold };
    // One turn of the loop dispatches every call, then keeps the loop busy: each task's guard must wait for
    // it.
    shell.backend->post([&, held = hold.get_future().share()] {
        for (std::size_t i = 0; i < calls; ++i)
            replies.push_back(shell.backend->page_sends("control", R"({"cmd":"login_poll","payload":{}})"));
        dispatched.set_value();
        held.wait();
    });
    dispatched.get_future().wait();
    ASSERT_TRUE(until([&] { return shell.backend->queued() >= calls; }));
    // While every guard still waits, another task finds a worker and runs to its end.
    shell.app().spawn([](std::promise<void>& other_ran) -> boost::asio::awaitable<void> {
        other_ran.set_value();
        co_return;
    }(other_ran));
    EXPECT_EQ(other_ran.get_future().wait_for(usual_deadline()), std::future_status::ready);
    release.now();
    for (auto& reply : replies) {
        ASSERT_EQ(reply.wait_for(usual_deadline()), std::future_status::ready);
        EXPECT_EQ(reply.get(), ok(R"("pending")"));
    }
}

TEST(PageScripts, TheTwoEvaluationsCarryTheScriptThenTheirCall)
{
    ASSERT_TRUE(INIT_SCRIPT.ends_with("\r\n"));
    auto nonce = std::string(43, 'A');
    EXPECT_EQ(REQUEST_CLOSE_SCRIPT(nonce),
        std::string(INIT_SCRIPT) + "\nwindow.SorviDesktop.requestClose(\"" + nonce + "\");");
    EXPECT_EQ(REQUEST_CLOSE_SCRIPT("a\"b\\c\n\x01"),
        std::string(INIT_SCRIPT) + "\nwindow.SorviDesktop.requestClose(\"a\\\"b\\\\c\\n\\u0001\");");
    EXPECT_EQ(SHOW_UPDATE_SCRIPT(), std::string(INIT_SCRIPT) + "\nwindow.SorviDesktop.showUpdate();");
}
