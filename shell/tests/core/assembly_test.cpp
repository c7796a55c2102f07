#include "core/menu.hpp"

#include "running_program.hpp"

#include <moldura/headless.hpp>
#include <moldura/testing.hpp>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace sorvi_desktop;
using sorvi_desktop::testing::hand_over_backend;
using sorvi_desktop::testing::headless_startup;
using sorvi_desktop::testing::RunningProgram;

namespace {

// Counts on the user-interface thread, where the test's waits look.
boost::asio::awaitable<void> count_quit(std::shared_ptr<std::atomic<int>> count, moldura::App app)
{
    co_await app.on_ui([&] { ++*count; });
}

} // namespace

TEST(Assembly, TheProgramSetsTheMenuAndStartsTheQuitTaskItIsGiven)
{
    auto quits = std::make_shared<std::atomic<int>>(0);
    auto startup = headless_startup();
    startup.quit_task = [quits](moldura::App app) { return count_quit(quits, std::move(app)); };
    RunningProgram program(std::move(startup));

    auto menus = program.backend->menus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].title, "Sorvi");
    ASSERT_EQ(menus[0].items.size(), 3u);
    EXPECT_EQ(menus[0].items[2].accelerator, "CmdOrCtrl+Q");

    program.backend->user_chooses("quit");
    program.backend->user_chooses("quit");
    EXPECT_TRUE(program.backend->wait_until([&] { return *quits == 2; }));

    program.backend->user_closes("control");
    EXPECT_EQ(program.exit.get(), 0);
}

TEST(Assembly, TheProgramKeepsToTheExitRulesWhileAWorkspaceExists)
{
    RunningProgram program(headless_startup());
    auto& app = *program.app;
    moldura::WindowOptions options;
    options.label = "workspace";
    options.url = "blank.html";
    ASSERT_TRUE(app.create_window(options));

    program.backend->user_closes("control");
    auto control = program.backend->window("control");
    ASSERT_TRUE(control.has_value());
    EXPECT_FALSE(control->visible);

    app.request_exit();
    control = program.backend->window("control");
    ASSERT_TRUE(control.has_value());
    EXPECT_TRUE(control->visible);
    EXPECT_TRUE(control->focused);

    app.request_exit(0);
    EXPECT_EQ(program.exit.get(), 0);
}

TEST(Assembly, AFailingSetupStepEndsTheProgramWith101AndTheStepsAfterItDoNotRun)
{
    auto startup = headless_startup();
    // Handed over here so that a step can look at it while setup runs.
    auto* backend = hand_over_backend(startup);
    std::atomic<bool> later_step_ran = false;
    std::atomic<std::size_t> menus_before = 0;
    startup.modules.push_back(
        Module { {}, [&](moldura::Builder& builder) {
                    builder.setup([&](const moldura::App&) -> std::expected<void, std::string> {
                        // The program's own setup came first; on the user-interface thread the backend
                        // answers in place.
                        menus_before = backend->menus().size();
                        return std::unexpected(std::string("the module cannot start"));
                    });
                    builder.setup([&](const moldura::App&) -> std::expected<void, std::string> {
                        later_step_ran = true;
                        return {};
                    });
                } });
    ::testing::internal::CaptureStderr();
    auto code = run_program(std::move(startup));
    auto printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, moldura::FATAL_EXIT_CODE);
    EXPECT_EQ(printed, "the module cannot start\n");
    EXPECT_FALSE(later_step_ran);
    EXPECT_EQ(menus_before, 1u);
}
