// Opening the workspace on the headless backend: the window as built, the order of its steps, and what each
// failure leaves behind.

#include "program.hpp"

#include "core/messages.hpp"
#include "core/page_script.hpp"
#include "core/service.hpp"
#include "workspace/messages.hpp"

using namespace sorvi_desktop;
using namespace workspace_testing;

namespace {

using Outcome = std::expected<void, Message>;

Outcome sentence(std::string_view text)
{
    return std::unexpected(Message(text));
}

const std::string app_page = std::string(SERVICE_ORIGIN) + "/app";

} // namespace

// Create must come before the cookie and the cookie before the load: the window is built on
// blank.html, so no request reaches the service before the session cookie is in place.
TEST(OpenWorkspace, BuildsTheWindowSetsTheCookieThenLoadsTheServiceAndHidesTheControlWindowLast)
{
    Program program;
    // open waits only up to the usual deadline, and a task that never ends gives nullopt, which
    // differs from the empty success and so fails here instead of blocking.
    ASSERT_EQ(program.open(), Outcome {});
    auto workspace = program.backend->window("workspace");
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->operations,
        (std::vector<std::string> { "create", "cookie sorvi_session", "load " + app_page }));
    // The window's address is the one loaded last, while its creation option below stays
    // blank.html.
    EXPECT_EQ(workspace->url, app_page);

    const auto& options = workspace->options;
    EXPECT_EQ(options.url, "blank.html");
    EXPECT_EQ(options.title, "Sorvi");
    EXPECT_EQ(options.width, 1200);
    EXPECT_EQ(options.height, 820);
    EXPECT_EQ(options.min_width, 760);
    EXPECT_EQ(options.min_height, 560);
    EXPECT_FALSE(options.drag_drop_enabled);
    ASSERT_EQ(options.init_scripts.size(), 1u);
    EXPECT_EQ(options.init_scripts[0].source, INIT_SCRIPT);
    EXPECT_TRUE(options.init_scripts[0].main_frame_only);
    // All five callbacks are checked in one expectation, so a failure here does not say which of
    // them is missing.
    EXPECT_TRUE(options.callbacks.navigation && options.callbacks.new_window && options.callbacks.download
        && options.callbacks.page_load && options.callbacks.permission_request);

    ASSERT_EQ(workspace->cookies.size(), 1u);
    const auto& cookie = workspace->cookies[0];
    EXPECT_EQ(cookie.name, "sorvi_session");
    EXPECT_EQ(cookie.value, TOKEN);
    // The cookie's domain is the host parsed from SERVICE_ORIGIN, so the expectation follows the
    // build setting.
    EXPECT_EQ(cookie.domain, moldura::Url::parse(SERVICE_ORIGIN)->host());
    EXPECT_EQ(cookie.path, "/");
    EXPECT_TRUE(cookie.secure);
    EXPECT_TRUE(cookie.http_only);
    EXPECT_EQ(cookie.same_site, moldura::SameSite::Strict);

    auto control = program.backend->window("control");
    ASSERT_FALSE(control->operations.empty());
    // Hide must be the last thing done to the control window, after the workspace has loaded.
    EXPECT_EQ(control->operations.back(), "hide");
    EXPECT_FALSE(control->visible);

    // The close listener is in place: a close request is vetoed and put to the page.
    program.backend->user_closes("workspace");
    // question(1) waits for the first nonce, which the evaluate hook records whenever a script
    // sent to the workspace calls window.SorviDesktop.requestClose.
    EXPECT_TRUE(program.page->question(1));
    // The window still exists, so the close was vetoed and not carried out.
    EXPECT_TRUE(program.backend->window("workspace").has_value());
}

TEST(OpenWorkspace, AnExistingWindowIsOnlyShownAndFocused)
{
    Program program;
    ASSERT_EQ(program.open(), Outcome {});
    auto control_before = program.operations("control");
    ASSERT_EQ(program.open("another token, never used"), Outcome {});
    auto workspace = program.backend->window("workspace");
    EXPECT_EQ(workspace->operations,
        (std::vector<std::string> { "create", "cookie sorvi_session", "load " + app_page, "show", "focus" }));
    EXPECT_EQ(workspace->cookies.at(0).value, TOKEN);
    // The control window gets no further operations when the workspace already exists.
    EXPECT_EQ(program.operations("control"), control_before);

    // While a restart is prepared not even an existing window comes forward.
    program.state().restart_in_progress = true;
    EXPECT_EQ(program.open(), sentence(messages::wait_for_update));
    // Still five operations: create, cookie, load, show and focus, with nothing added by the
    // refused open.
    EXPECT_EQ(program.backend->window("workspace")->operations.size(), 5u);

    // Failures to show or focus it are not reported.
    program.state().restart_in_progress = false;
    program.backend->fail_next("show", "workspace");
    program.backend->fail_next("focus", "workspace");
    // Both show and focus are made to fail, yet open still reports success.
    EXPECT_EQ(program.open(), Outcome {});
}

// One step of open that is made to fail, and what must follow from it.
struct FailureCase {
    const char* operation; // that fails next
    // The label of the window that the failing operation is aimed at.
    const char* label;
    Outcome outcome;
    bool workspace_remains;
    bool control_hidden;
};

TEST(OpenWorkspace, EachFailureLeavesWhatItShould)
{
    // A failed create reports its own message, while a failed cookie or load reports
    // session_failed; in each of these three the workspace window is removed. A failed hide is not
    // reported, and the workspace stays.
    const FailureCase cases[] = {
        { "create", "workspace", sentence(messages::workspace_window_failed), false, false },
        { "cookie", "workspace", sentence(messages::session_failed), false, false },
        { "load", "workspace", sentence(messages::session_failed), false, false },
        { "hide", "control", Outcome {}, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Program program;
        // fail_next makes only the next operation of that name on that window fail, and each case
        // uses a fresh Program.
        program.backend->fail_next(c.operation, c.label);
        EXPECT_EQ(program.open(), c.outcome);
        EXPECT_EQ(program.backend->window("workspace").has_value(), c.workspace_remains);
        // control_hidden is false in every case, so no failure may leave the program without a
        // visible control window.
        EXPECT_EQ(!program.backend->window("control")->visible, c.control_hidden);
        // Nothing of the service was requested unless the cookie was in place first.
        if (auto workspace = program.backend->window("workspace")) {
            auto operations = workspace->operations;
            // The second operation of any workspace that remains is the cookie, which puts it
            // before any load.
            EXPECT_EQ(operations.at(1), "cookie sorvi_session");
        }
        // The program goes on with the control window.
        EXPECT_EQ(program.exit_future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
    // A restart under way before anything: nothing is done.
    Program program;
    program.state().restart_in_progress = true;
    EXPECT_EQ(program.open(), sentence(messages::wait_for_update));
    EXPECT_FALSE(program.backend->window("workspace").has_value());
    // A refused open leaves the control window shown and creates no workspace.
    EXPECT_TRUE(program.backend->window("control")->visible);
}
