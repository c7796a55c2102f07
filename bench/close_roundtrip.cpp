// The close challenge's round trip in the real engine (not a test: it prints figures). The real start-up on
// the GTK backend, and a workspace window built as the program builds it, on the local blank page (nothing of
// the service is asked for). The page is told it is busy, so that it answers every challenge and stays; each
// challenge is timed from the task's start of confirm_workspace_close, through the evaluation, the page's
// navigation to the private scheme and the intake, to the task waking with the answer. The peer is the task's
// bare hop to the user-interface thread and back, the least any request that the page answers must take.
//
//   sorvi_bench_close_roundtrip [--rounds N]

#include "core/helpers.hpp"
#include "main/testing.hpp"
#include "workspace/close_challenge.hpp"
#include "workspace/messages.hpp"
#include "workspace/open_workspace.hpp"

#include <moldura/gtk_backend.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double percentile(std::vector<double> values, double fraction)
{
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

boost::asio::awaitable<void> measure(moldura::App app, int rounds)
{
    auto workspace = co_await app.async_create_window(sorvi_desktop::workspace_window_options(app));
    if (!workspace) {
        std::fprintf(stderr, "close_roundtrip: no workspace window: %s\n", workspace.error().c_str());
        app.request_exit(1);
        co_return;
    }
    // Until the page has loaded it answers "busy" by itself; from then on it is told so.
    int warm = 0;
    for (; warm < 100; ++warm) {
        workspace->eval("window.workspaceBusy = () => true;");
        auto answer = co_await sorvi_desktop::confirm_workspace_close(app, std::chrono::seconds(2));
        if (!answer && answer.error() == sorvi_desktop::messages::close_busy)
            break;
    }
    if (warm == 100) {
        std::fputs("close_roundtrip: the page never answered\n", stderr);
        app.request_exit(1);
        co_return;
    }

    std::vector<double> challenge;
    std::vector<double> hop;
    for (int round = 0; round < rounds; ++round) {
        auto started = Clock::now();
        auto answer = co_await sorvi_desktop::confirm_workspace_close(app, std::chrono::seconds(5));
        auto woke = Clock::now();
        if (answer || answer.error() != sorvi_desktop::messages::close_busy) {
            std::fprintf(stderr, "close_roundtrip: round %d got another answer\n", round);
            app.request_exit(1);
            co_return;
        }
        challenge.push_back(milliseconds(woke - started));

        started = Clock::now();
        co_await app.on_ui([] { return 0; });
        hop.push_back(milliseconds(Clock::now() - started));
    }
    double median = percentile(challenge, 0.5);
    double peer = percentile(hop, 0.5);
    std::printf(
        "close challenge round trip, %d rounds: median %.3f ms, 95th percentile %.3f ms, worst %.3f ms "
        "(target: under 50 ms)\n",
        rounds, median, percentile(challenge, 0.95), percentile(challenge, 1.0));
    std::printf("peer, the task's hop to the user-interface thread and back: median %.3f ms; ratio %.1f\n",
        peer, median / peer);
    std::fflush(stdout);
    workspace->destroy();
    app.request_exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 200;
    if (argc == 3 && std::string_view(argv[1]) == "--rounds")
        rounds = std::max(1, std::atoi(argv[2]));
    else if (argc != 1) {
        std::fputs("usage: sorvi_bench_close_roundtrip [--rounds N]\n", stderr);
        return 2;
    }
    auto startup = sorvi_desktop::program_startup({ .backend
        = [] { return std::unique_ptr<moldura::Backend>(std::make_unique<moldura::GtkBackend>()); } });
    startup.built = [rounds](const moldura::App& app) { app.spawn(measure(app, rounds)); };
    return sorvi_desktop::run_program(std::move(startup));
}
