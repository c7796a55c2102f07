/*
 * Tests run_program's startup as configured by a Startup on the headless backend. It checks the
 * fixed HTTPS client settings, that each fatal startup failure prints one line on stderr and ends
 * with 101, and that the context is built on a separate large-stack thread. It also checks that
 * modules add their commands, state and setup, and that each window's commands are checked against
 * its capability. run_captured wraps the backend factory to note whether it was ever called and
 * captures stderr around a blocking run. RunningProgram is used where the test must reach the
 * program while it runs.
 */
#include "config/build_context.hpp"
#include "core/state.hpp"
#include "main/page_assets.hpp"
#include "main/testing.hpp"

#include "deadlines.hpp"
#include "running_program.hpp"

#include <moldura/headless.hpp>
#include <moldura/testing.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>

using namespace sorvi_desktop;
using moldura::testing::usual_deadline;
using sorvi_desktop::testing::headless_startup;
using sorvi_desktop::testing::RunningProgram;

namespace {

// code stays -1 until run_program returns; backend_made tells whether startup got as far as asking
// for a backend.
struct Run {
    int code = -1;
    std::string printed;
    bool backend_made = false;
};

Run run_captured(Startup startup)
{
    Run run;
    // Shared and atomic, because the wrapped factory is a copy that run_program may call from
    // wherever it builds the backend.
    auto made = std::make_shared<std::atomic<bool>>(false);
    auto backend = startup.backend;
    startup.backend = [backend, made] {
        *made = true;
        // An empty original factory yields a null backend, while the call is still recorded.
        return backend ? backend() : nullptr;
    };
    ::testing::internal::CaptureStderr();
    run.code = run_program(std::move(startup));
    run.printed = ::testing::internal::GetCapturedStderr();
    run.backend_made = *made;
    return run;
}

} // namespace

TEST(Client, IsBuiltWithTheProgramsFixedSettings)
{
    // Checks the user agent, both timeouts and that the root bundle holds at least one PEM
    // certificate. A client built from these settings must keep them.
    auto settings = client_settings();
    EXPECT_EQ(settings.user_agent, "SorviDesktop/0.1.0 (Moldura; online)");
    EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(8));
    EXPECT_EQ(settings.total_timeout, std::chrono::seconds(60));
    EXPECT_NE(settings.trusted_roots_pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    auto client = moldura::https::Client::build(settings);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ((*client)->settings().total_timeout, std::chrono::seconds(60));
}

// reaches_the_shell is whether the backend factory was called. The first three failures happen
// before it; the last one happens at it.
struct FatalCase {
    const char* name;
    std::function<void(Startup&)> break_step;
    std::string line_start;
    bool reaches_the_shell;
};

TEST(Startup, EveryFatalFailureWritesOneLineAndEndsWith101)
{
    const FatalCase cases[] = {
        { "the client cannot be built",
            [](Startup& s) {
                s.build_client = [] {
                    return std::expected<std::unique_ptr<moldura::https::Client>, std::string>(
                        std::unexpect, "no TLS backend");
                };
            },
            "HTTPS client: no TLS backend\n", false },
        { "the configuration thread cannot be started",
            [](Startup& s) { s.context_thread_stack = std::size_t(1) << 62; },
            "unable to create thread with 8MiB stack: ", false },
        { "the configuration build fails",
            [](Startup& s) {
                s.build_context = [](moldura::AssetSource) {
                    return std::expected<moldura::Context, std::string>(
                        std::unexpect, "version is not semantic");
                };
            },
            "generated application context panicked during creation: version is not semantic\n", false },
        { "the shell cannot be built", [](Startup& s) { s.backend = nullptr; }, "Sorvi desktop: ", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto startup = headless_startup();
        c.break_step(startup);
        auto run = run_captured(std::move(startup));
        EXPECT_EQ(run.code, 101);
        // rfind with position 0 finds the text only at the start, so a result of 0 means the line
        // begins with it.
        EXPECT_EQ(run.printed.rfind(c.line_start, 0), 0u) << run.printed;
        // Exactly one newline means the failure wrote one line and nothing else.
        EXPECT_EQ(std::count(run.printed.begin(), run.printed.end(), '\n'), 1) << run.printed;
        EXPECT_EQ(run.backend_made, c.reaches_the_shell);
    }
}

// Replaces build_context with a wrapper that records the calling thread's stack size and thread
// id, then delegates to the real build_context. The atomics are read only after the program has
// ended.
TEST(Startup, BuildsTheContextOnItsOwnLargeThreadThenRunsTheControlWindow)
{
    auto startup = headless_startup();
    std::atomic<std::size_t> stack = 0;
    std::atomic<bool> other_thread = false;
    auto main_thread = std::this_thread::get_id();
    startup.build_context = [&](moldura::AssetSource assets) {
        pthread_attr_t attributes;
        // pthread_getattr_np reads the attributes of the running thread, so `size` is the stack of
        // the thread building the context.
        pthread_getattr_np(pthread_self(), &attributes);
        std::size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        stack = size;
        other_thread = std::this_thread::get_id() != main_thread;
        return build_context(std::move(assets));
    };
    RunningProgram program(std::move(startup));
    auto& app = *program.app;
    auto control = *program.backend->window("control");
    EXPECT_EQ(control.url, "moldura://localhost/index.html");
    EXPECT_EQ(control.options.width, 440);
    EXPECT_EQ(control.options.height, 520);
    EXPECT_FALSE(control.options.accelerated_compositing);
    // The profile name and application id must both equal the same identifier.
    EXPECT_EQ(program.backend->settings().profile_name, "br.com.sorvi.desktop");
    // The windows carry the identifier, as the desktop entry names them, and the icon in each packaged size.
    EXPECT_EQ(program.backend->settings().application_id, "br.com.sorvi.desktop");
    EXPECT_EQ(program.backend->settings().application_name, "Sorvi");
    std::vector<std::uint32_t> icon_sizes;
    for (const auto& icon : program.backend->settings().window_icons)
        icon_sizes.push_back(icon.width);
    // One window icon for each packaged size, in this order.
    EXPECT_EQ(icon_sizes, (std::vector<std::uint32_t> { 32, 128, 256 }));
    EXPECT_TRUE(app.state<State>().client != nullptr);

    app.request_exit(0);
    EXPECT_EQ(program.exit.get(), 0);
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, CONTEXT_THREAD_STACK);
}

// The module adds a command that reads its own state. It registers that state with 40 and a setup
// step that adds 2. A reply of 42 shows that the state was managed and its setup ran before any
// command arrived.
TEST(Startup, EachModuleAddsItsCommandsAndRegistersItsOwnStateAndSetup)
{
    struct ModuleState {
        explicit ModuleState(int start)
            : value(start)
        {
        }
        std::atomic<int> value;
    };
    auto startup = headless_startup();
    startup.modules.push_back(Module { { in_place("module_value",
                                           [](const moldura::Window&, const moldura::App& app) -> Answer {
                                               return nlohmann::ordered_json(
                                                   app.state<ModuleState>().value.load());
                                           }) },
        [](moldura::Builder& builder) {
            builder.manage<ModuleState>(40);
            builder.setup([](const moldura::App& app) -> std::expected<void, std::string> {
                app.state<ModuleState>().value += 2;
                return {};
            });
        } });
    RunningProgram program(std::move(startup));
    // page_sends delivers a raw JSON request as if from the control window's page and returns a
    // future of the reply text.
    auto reply = program.backend->page_sends("control", R"({"cmd":"module_value","payload":{}})");
    ASSERT_EQ(reply.wait_for(usual_deadline()), std::future_status::ready);
    EXPECT_EQ(reply.get(), R"({"ok":true,"value":42})");
    // The core's own commands stay in the same table.
    auto info = program.backend->page_sends("control", R"({"cmd":"cancel_restart","payload":{}})");
    ASSERT_EQ(info.wait_for(usual_deadline()), std::future_status::ready);
    EXPECT_EQ(info.get(), R"({"ok":true,"value":null})");
    program.app->request_exit(0);
    EXPECT_EQ(program.exit.get(), 0);
}

// Sends plugin and core commands from the control and workspace windows. It checks that the
// control window may listen to events while everything else listed is refused by the ACL, and that
// the updater's download and the core's app_info answer with their own messages.
TEST(Startup, TheAssembledShellTestsEveryPluginCommandAgainstTheCapability)
{
    RunningProgram program(headless_startup());
    auto& app = *program.app;
    auto* backend = program.backend;
    moldura::WindowOptions options;
    options.label = "workspace";
    options.url = "blank.html";
    auto workspace = app.create_window(options);
    ASSERT_TRUE(workspace);

    auto call = [&](std::string_view label, std::string_view command, nlohmann::json payload) {
        auto reply = backend->page_sends(
            label, nlohmann::json { { "cmd", command }, { "payload", payload } }.dump());
        return nlohmann::json(moldura::testing::reply_of(reply));
    };
    // A listen request for the event workspace-access on any target, with handler 5; the same
    // payload is allowed from control and refused from workspace.
    auto listen = nlohmann::json { { "event", "workspace-access" }, { "target", { { "kind", "Any" } } },
        { "handler", 5 } };
    struct Case {
        const char* label;
        const char* command;
        nlohmann::json payload;
        nlohmann::json error; // null: allowed
    };
    const Case cases[] = {
        { "control", "plugin:event|listen", listen, nullptr },
        { "control", "plugin:process|exit", { { "code", 0 } },
            "Command plugin:process|exit not allowed by ACL" },
        { "control", "plugin:window|set_title", { { "title", "x" } },
            "Command plugin:window|set_title not allowed by ACL" },
        { "workspace", "plugin:event|listen", listen, "Command plugin:event|listen not allowed by ACL" },
        { "workspace", "plugin:process|restart", nlohmann::json::object(),
            "Command plugin:process|restart not allowed by ACL" },
        // The updater plugin is registered from its section: its own sentence answers, not "not found".
        { "control", "plugin:updater|download", { { "rid", 1 } },
            "O pedido de download não traz um canal de progresso." },
        { "workspace", "plugin:updater|check", { { "timeout", 25000 } },
            "Command plugin:updater|check not allowed by ACL" },
        { "workspace", "app_info", nlohmann::json::object(),
            "Esta operação pertence à janela local da Sorvi." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.command);
        auto answer = call(c.label, c.command, c.payload);
        // A null expected error means the command is allowed, and only the ok flag is checked.
        if (c.error.is_null()) {
            EXPECT_EQ(answer["ok"], true) << answer;
        } else {
            EXPECT_EQ(answer, (nlohmann::json { { "ok", false }, { "error", c.error } }));
        }
    }
    // The refused exit did not end the program.
    EXPECT_EQ(program.exit.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    app.request_exit(0);
    EXPECT_EQ(program.exit.get(), 0);
}
