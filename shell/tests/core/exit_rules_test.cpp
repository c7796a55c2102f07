/*
 * Runs the program's setup step and run-event handler on the headless backend, and checks each way
 * out for three things: whether the application ends, with which code, and what the control window
 * was asked to do. The Rules harness installs a run callback that first lets handle_run_event
 * judge each event. It then records every ExitRequested event with its code, its refusal and a
 * snapshot of the control window's operations. Those records go into an Observed object that the
 * callback and the test thread share under a mutex. Each harness starts with the control window
 * hidden and minimized, so that a later show, unminimize or focus leaves a visible trace. The
 * tests act through the backend or the App, then compare the recorded requests, the exit code or
 * the window's state with what each case expects.
 */
#include "core/exit_rules.hpp"
#include "core/helpers.hpp"
#include "core/setup.hpp"

#include <moldura/testing.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace sorvi_desktop;
using moldura::testing::window_options;

namespace {

// An exit request as the run callback left it, and what the control window had been asked to do by then.
struct ExitSeen {
    // Empty when the request carried no code, as with request_exit() called without an argument.
    std::optional<int> code;
    // Read after handle_run_event has run, so it holds the rules' verdict rather than the
    // request's initial state.
    bool refused = false;
    // The control window's whole operation list at the moment of the request, including those made
    // before the test acted; readers cut off the first `before` entries themselves.
    std::vector<std::string> control_operations;
};

// Shared between the run callback on the user-interface thread and the test thread. The backend
// pointer is atomic because the Harness base, and with it the callback, exists before the Rules
// constructor stores the pointer. Until then the callback leaves control_operations empty.
struct Observed {
    std::atomic<moldura::HeadlessBackend*> backend = nullptr;
    std::mutex mutex;
    std::vector<ExitSeen> exits;
};

// The exit rules as the program installs them, with every exit request written down once the rules had
// judged it.
moldura::RunCallback observing(std::shared_ptr<Observed> observed)
{
    // The lambda holds the shared_ptr, so the record stays valid for as long as the callback can
    // still be called.
    return [observed](const moldura::App& app, moldura::RunEvent& event) {
        handle_run_event(app, event);
        if (event.kind() != moldura::RunEvent::Kind::ExitRequested)
            return;
        // Taken after handle_run_event, so exit_prevented() reflects whether the rules refused the
        // request.
        ExitSeen seen { event.exit_code(), event.exit_prevented(), {} };
        // On the user-interface thread the backend answers in place.
        if (auto* backend = observed->backend.load()) {
            // window("control") is empty once the control window is gone, and the snapshot then
            // stays empty.
            if (auto control = backend->window("control"))
                seen.control_operations = control->operations;
        }
        // The test thread reads exits through Rules::exits, so every push happens under the same
        // mutex.
        std::lock_guard lock(observed->mutex);
        observed->exits.push_back(std::move(seen));
    };
}

// The base class is built first with the observing callback, and only then is the `observed`
// member set to the same shared object. Tests that need their own Observed can pass it in;
// otherwise a fresh one is made per harness.
struct Rules : moldura::testing::Harness {
    explicit Rules(bool with_workspace, std::shared_ptr<Observed> seen = std::make_shared<Observed>())
        : Harness(builder(), moldura::testing::context_with(windows(with_workspace)), observing(seen))
        , observed(seen)
    {
        // From here on, recorded requests include the control window's operations.
        observed->backend = backend;
        // Menus appear once setup_app has run, so the rules are in place before the constructor
        // goes on.
        backend->wait_until([this] { return !backend->menus().empty(); });
        // Hidden and minimized, so that bringing it forward shows in its state.
        backend->sync([this] { app().window("control")->hide(); });
        backend->user_minimizes("control");
    }
    // Only the setup step is installed, and no menu listener, so menu items have no effect in
    // these tests.
    static moldura::Builder builder()
    {
        moldura::Builder builder;
        builder.setup(setup_app);
        return builder;
    }
    // The control window is always present. The workspace window, whose presence the rules depend
    // on, is added only on request.
    static std::vector<moldura::WindowOptions> windows(bool with_workspace)
    {
        std::vector<moldura::WindowOptions> all { window_options("control") };
        if (with_workspace)
            all.push_back(window_options("workspace", "https://app.sorvi.com.br/app"));
        return all;
    }
    // Returns a copy taken under the lock, so assertions never race with the callback.
    std::vector<ExitSeen> exits()
    {
        std::lock_guard lock(observed->mutex);
        return observed->exits;
    }
    // The event loop still runs: work handed to it after everything before has been done comes back.
    bool running()
    {
        // sync reports whether the loop took and ran the empty task. After the application has
        // ended, this is expected to be false.
        return backend->sync([] {});
    }

    std::shared_ptr<Observed> observed;
};

// The order in which a refused exit brings the control window forward; the same three operations
// appear in the helper tests.
const std::vector<std::string> brought_forward { "show", "unminimize", "focus" };

} // namespace

// One row of the outcome table. control_operations and control_visible_after are only checked when
// exit_code is empty, that is, when the application is expected to keep running.
struct OutcomeCase {
    const char* name;
    bool with_workspace;
    std::function<void(Rules&)> act;
    // Every exit request the rules judged, with its code and whether it was refused.
    std::vector<std::pair<std::optional<int>, bool>> exit_requests;
    // nullopt: the application runs on.
    std::optional<int> exit_code;
    // What the control window was asked to do from the act on.
    std::vector<std::string> control_operations;
    // Defaults to false because each harness starts with the control window hidden.
    bool control_visible_after = false;
};

// Each case runs in a fresh harness. The case acts, then the test checks either the exit code or
// that the loop runs on, and finally every exit request the rules judged, in order.
TEST(ExitRules, EveryWayOutEndsAsTheTableSays)
{
    auto close_control = [](Rules& r) { r.backend->user_closes("control"); };
    // Passing std::nullopt models the shell's own exit request without a code, which the rules
    // treat differently from an explicit 0.
    auto exit_with = [](std::optional<int> code) { return [code](Rules& r) { r.app().request_exit(code); }; };
    // The expected codes in the table follow the 128-plus-signal convention; for example, SIGTERM
    // (15) ends with 143.
    auto end_by = [](int signal_number) {
        return [signal_number](Rules& r) { r.backend->signal_arrives(signal_number); };
    };
    const OutcomeCase cases[] = {
        { "closing the control window with a workspace hides it", true, close_control, {}, std::nullopt,
            { "hide" } },
        { "closing it again changes nothing", true,
            [](Rules& r) {
                // Each close of an already hidden control window still records a fresh "hide", and
                // none of them raises an exit request.
                r.backend->user_closes("control");
                r.backend->user_closes("control");
                r.backend->user_closes("control");
            },
            {}, std::nullopt, { "hide", "hide", "hide" } },
        { "closing the control window without a workspace ends with 0", false, close_control,
            { { std::nullopt, false } }, 0, {} },
        { "the shell's own exit with a workspace is refused, the control window forward", true,
            exit_with(std::nullopt), { { std::nullopt, true } }, std::nullopt, brought_forward, true },
        { "the shell's own exit without a workspace goes on, nothing brought forward", false,
            exit_with(std::nullopt), { { std::nullopt, false } }, 0, {} },
        { "exit with code 0 and a workspace", true, exit_with(0), { { 0, false } }, 0, {} },
        { "exit with code 0 without a workspace", false, exit_with(0), { { 0, false } }, 0, {} },
        { "a restart with a workspace", true, exit_with(moldura::RESTART_EXIT_CODE),
            { { moldura::RESTART_EXIT_CODE, false } }, moldura::RESTART_EXIT_CODE, {} },
        { "a restart without a workspace", false, exit_with(moldura::RESTART_EXIT_CODE),
            { { moldura::RESTART_EXIT_CODE, false } }, moldura::RESTART_EXIT_CODE, {} },
        { "any other code with a workspace", true, exit_with(7), { { 7, false } }, 7, {} },
        { "a negative code without a workspace", false, exit_with(-1), { { -1, false } }, -1, {} },
        { "the workspace destroyed while the control window is hidden: no exit request", true,
            [](Rules& r) {
                // The control window is hidden first, so destroying the workspace afterwards must
                // not raise an exit request by itself.
                r.backend->user_closes("control");
                r.app().window("workspace")->destroy();
            },
            {}, std::nullopt, { "hide" } },
        { "after the workspace has gone, closing the control window ends with 0", true,
            [](Rules& r) {
                // The reverse order: with the workspace already gone, closing the control window
                // ends the application with 0.
                r.app().window("workspace")->destroy();
                r.backend->user_closes("control");
            },
            { { std::nullopt, false } }, 0, {} },
        { "closing the workspace window is no concern of the control window's rule", true,
            [](Rules& r) { r.backend->user_closes("workspace"); }, {}, std::nullopt, {} },
        // A session that ends, a terminal that closes, Ctrl+C: nobody waits for the page's answer.
        { "SIGTERM with a workspace ends with 143, nothing brought forward", true, end_by(SIGTERM),
            { { 143, false } }, 143, {} },
        { "SIGINT with a workspace ends with 130", true, end_by(SIGINT), { { 130, false } }, 130, {} },
        { "SIGHUP without a workspace ends with 129", false, end_by(SIGHUP), { { 129, false } }, 129, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rules rules(c.with_workspace);
        // Counted after the constructor's hide and minimize, so only operations caused by the
        // case's action are compared.
        auto before = rules.backend->window("control")->operations.size();

        c.act(rules);

        // Both sides are optional<int>, so an expected code is compared with whatever code the
        // harness reports.
        if (c.exit_code) {
            EXPECT_EQ(rules.exit_code(), c.exit_code);
        } else {
            EXPECT_TRUE(rules.running());
            auto control = rules.backend->window("control");
            ASSERT_TRUE(control.has_value());
            // The slice from `before` to the end holds what the action asked of the control
            // window.
            std::vector<std::string> made(
                control->operations.begin() + static_cast<std::ptrdiff_t>(before), control->operations.end());
            EXPECT_EQ(made, c.control_operations);
            EXPECT_EQ(control->visible, c.control_visible_after);
        }
        auto exits = rules.exits();
        // The sizes must match exactly, so a row with an empty list asserts that no exit request
        // reached the callback at all.
        ASSERT_EQ(exits.size(), c.exit_requests.size());
        for (std::size_t i = 0; i < exits.size(); ++i) {
            EXPECT_EQ(exits[i].code, c.exit_requests[i].first);
            EXPECT_EQ(exits[i].refused, c.exit_requests[i].second);
            // A request that went on brought nothing forward.
            if (!exits[i].refused) {
                std::vector<std::string> made;
                // A snapshot can be shorter than `before`, for instance empty when the control
                // window was gone. The guard keeps the iterator inside the vector.
                if (exits[i].control_operations.size() > before)
                    made.assign(exits[i].control_operations.begin() + static_cast<std::ptrdiff_t>(before),
                        exits[i].control_operations.end());
                // Only "show" is counted, since a request that goes on must not have brought the
                // control window into view.
                EXPECT_EQ(std::count(made.begin(), made.end(), "show"), 0);
            }
        }
    }
}

// The shell's own exit stays refused even with no control window left to bring forward. An
// explicit code still ends the program.
TEST(ExitRules, TheShellsOwnExitIsRefusedEvenWhenTheControlWindowIsGone)
{
    Rules rules(true);
    rules.app().window("control")->destroy();
    // destroy does not take effect in place, so the test waits until the App no longer finds the
    // window.
    ASSERT_TRUE(rules.backend->wait_until([&] { return !rules.app().window("control"); }));

    rules.app().request_exit();

    EXPECT_TRUE(rules.running());
    auto exits = rules.exits();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_FALSE(exits[0].code.has_value());
    EXPECT_TRUE(exits[0].refused);
    // Refusing the exit did not close the workspace either.
    EXPECT_TRUE(rules.app().window("workspace").has_value());
    rules.app().request_exit(0);
    EXPECT_EQ(rules.exit_code(), 0);
}

// Calls handle_run_event and handle_control_window_event directly inside sync, so they run on the
// user-interface thread. Each event checked here must stay unprevented and leave the control
// window untouched.
TEST(ExitRules, EventsOtherThanExitAndCloseRequestsCauseNothing)
{
    Rules rules(true);
    auto app = rules.app();
    auto control = *app.window("control");
    auto before = rules.backend->window("control")->operations.size();
    struct Outcome {
        const char* name;
        bool refused;
    };
    std::vector<Outcome> outcomes;
    rules.backend->sync([&] {
        auto ready = moldura::RunEvent::ready();
        handle_run_event(app, ready);
        outcomes.push_back({ "ready", ready.exit_prevented() });

        moldura::WindowEvent close(moldura::WindowEvent::Kind::CloseRequested, "workspace");
        auto window_event = moldura::RunEvent::window_event(&close);
        handle_run_event(app, window_event);
        outcomes.push_back({ "a close request of the workspace", window_event.exit_prevented() });
        // The window event's own close flag is recorded alongside the run event's exit flag, so a
        // refused workspace close would show up here as well.
        outcomes.push_back({ "  (its close)", close.close_prevented() });

        auto exit = moldura::RunEvent::exit(0);
        handle_run_event(app, exit);
        outcomes.push_back({ "the final exit", exit.exit_prevented() });

        moldura::WindowEvent destroyed(moldura::WindowEvent::Kind::Destroyed, "control");
        // The control window's own event handler is given a Destroyed event, which must not
        // prevent anything or touch the window.
        handle_control_window_event(app, control, destroyed);
        outcomes.push_back({ "the control window's destruction", destroyed.close_prevented() });
    });
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        EXPECT_FALSE(outcome.refused);
    }
    auto after = rules.backend->window("control")->operations;
    EXPECT_EQ(after.size(), before);
    EXPECT_TRUE(rules.running());
}

// The workspace is created after startup, and the control window starts visible. The first close
// must only hide the control window; once the workspace is gone, the next close must end with 0.
TEST(ExitRules, TheCloseRuleDecidesOnTheWorkspaceAsItIsAtEachClose)
{
    Rules rules(false);
    auto workspace = rules.app().create_window(window_options("workspace", "https://app.sorvi.com.br/app"));
    ASSERT_TRUE(workspace) << workspace.error();
    rules.backend->sync([&] { rules.app().window("control")->show(); });

    rules.backend->user_closes("control");
    EXPECT_TRUE(rules.running());
    EXPECT_FALSE(rules.backend->window("control")->visible);

    workspace->destroy();
    // The test waits until the App sees the workspace as gone, so that the next close is judged
    // without it.
    ASSERT_TRUE(rules.backend->wait_until([&] { return !rules.app().window("workspace"); }));
    EXPECT_TRUE(rules.running());
    rules.backend->user_closes("control");
    EXPECT_EQ(rules.exit_code(), 0);
}

// Takes a weak handle on the App's lifetime and ends the harness inside the inner scope. The
// handle must expire, so nothing installed by the rules keeps the App alive.
TEST(ExitRules, TheControlWindowsListenerDoesNotOutliveTheApplication)
{
    std::weak_ptr<const void> lifetime;
    {
        Rules rules(true);
        lifetime = moldura::testing::lifetime_of(rules.app());
        rules.app().request_exit(0);
        EXPECT_EQ(rules.exit_code(), 0);
    }
    EXPECT_TRUE(lifetime.expired());
}
