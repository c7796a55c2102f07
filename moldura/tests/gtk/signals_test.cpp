// The signals that end the program reach the host in the loop, on the user-interface thread, and the host's
// exit tears the backend down as any other: windows destroyed, private folder removed. A signal the process
// was started with ignored stays ignored.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

namespace moldura::testing {
namespace {

namespace fs = std::filesystem;

std::set<fs::path> private_folders()
{
    std::set<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(g_get_user_runtime_dir(), error)) {
        if (entry.path().filename().string().starts_with("moldura-"))
            found.insert(entry.path());
    }
    return found;
}

void (*disposition(int signal_number))(int)
{
    struct sigaction action { };
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler;
}

struct SignalRun {
    std::vector<int> heard;
    std::set<fs::path> folders_while_running;
    std::size_t windows_while_running = 0;
    std::size_t windows_after = 0;
    bool heard_on_the_loop = true;
    // What went wrong before the signals were sent; the loop was ended for it.
    std::string failure;
};

// Runs the backend with a window open, sends the signals to the process once it shows, and ends the loop as
// the program's host does when it hears one.
std::size_t shown_windows()
{
    auto all = toplevel_windows();
    return std::size_t(std::count_if(all.begin(), all.end(),
        [](GtkWindow* window) { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
}

SignalRun run_and_send(const std::vector<int>& signals)
{
    SignalRun seen;
    Harness h;
    add_page(h.host, "/index.html", "<title>sinal</title>");
    // An assertion here would return into the loop and leave it running: a failure ends the loop instead,
    // and the test asserts on it once the run is over.
    h.host.on_ready = [&] {
        auto give_up = [&](std::string what) {
            seen.failure = std::move(what);
            h.backend.quit();
        };
        if (!h.open(h.window_options("index.html")))
            return give_up("the window did not open");
        if (!h.wait_loaded("moldura://localhost/index.html"))
            return give_up("the page did not load");
        seen.folders_while_running = private_folders();
        seen.windows_while_running = shown_windows();
        for (int signal_number : signals) {
            if (std::raise(signal_number) != 0)
                return give_up("signal " + std::to_string(signal_number) + " could not be raised");
        }
    };
    h.host.on_signal = [&](int) {
        seen.heard_on_the_loop = seen.heard_on_the_loop && h.backend.is_ui_thread();
        h.backend.quit();
    };
    h.backend.run(h.host, h.settings);
    seen.heard = h.host.signals;
    seen.windows_after = shown_windows();
    return seen;
}

TEST(Signals, EachEndsTheLoopThroughTheHostAndLeavesNoPrivateFolder)
{
    for (int signal_number : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(signal_number);
        auto before = private_folders();

        auto seen = run_and_send({ signal_number });

        ASSERT_EQ(seen.failure, "");
        EXPECT_EQ(seen.heard, std::vector<int> { signal_number });
        EXPECT_TRUE(seen.heard_on_the_loop);
        EXPECT_EQ(seen.windows_while_running, 1u);
        EXPECT_EQ(seen.windows_after, 0u);
        EXPECT_EQ(seen.folders_while_running.size(), before.size() + 1);
        EXPECT_EQ(private_folders(), before);
        // Once the backend has ended, the signal ends the process again.
        EXPECT_EQ(disposition(signal_number), SIG_DFL);
    }
}

TEST(Signals, OneIgnoredAtStartStaysIgnored)
{
    ASSERT_NE(std::signal(SIGHUP, SIG_IGN), SIG_ERR);

    auto seen = run_and_send({ SIGHUP, SIGTERM });

    ASSERT_EQ(seen.failure, "");
    EXPECT_EQ(seen.heard, std::vector<int> { SIGTERM });
    EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
    std::signal(SIGHUP, SIG_DFL);
}

} // namespace
} // namespace moldura::testing
