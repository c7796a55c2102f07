// The backend without a display: run() ends at once, and nothing posted before it is left waiting for a loop
// that never runs. Built apart from the other GTK tests, which run with a display, since GTK opens its
// display once a process.

#include <moldura/gtk_backend.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace moldura::testing {
namespace {

class SilentHost : public BackendHost {
public:
    bool ready = false;
    void loop_ready() override { ready = true; }
    bool close_requested(WindowId) override { return false; }
    void window_destroyed(WindowId) override { }
    void menu_chosen(const std::string&) override { }
    void page_message(PageMessage) override { }
    AssetResponse asset_request(std::string_view) override { return { 404, "text/plain", {}, "" }; }
    void ended_by_signal(int) override { }
};

TEST(NoDisplay, WorkPostedBeforeRunIsDroppedAndItsWaitersWake)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    GtkBackend backend;
    SilentHost host;

    // Held only by the posted work: dropped unrun, it breaks the promise.
    auto posted = std::make_shared<std::promise<void>>();
    auto dropped = posted->get_future();
    ASSERT_TRUE(backend.post([posted] { posted->set_value(); }));
    posted.reset();

    // A thread that waits for a window to be made on the loop's thread: refused at once, or woken when its
    // work is dropped.
    std::promise<bool> ran;
    auto thread_waited = ran.get_future();
    std::thread other([&] {
        bool made = false;
        bool done
            = run_on_ui_and_wait(backend, [&] { made = bool(backend.create_window(WindowOptions {})); });
        ran.set_value(done || made);
    });

    backend.run(host, BackendSettings {});
    EXPECT_FALSE(host.ready);
    EXPECT_THROW(dropped.get(), std::future_error);
    EXPECT_FALSE(thread_waited.get());
    other.join();
    EXPECT_FALSE(backend.post([] {}));
}

} // namespace
} // namespace moldura::testing
