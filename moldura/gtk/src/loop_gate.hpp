#pragma once

// The one door from other threads into the GTK main loop. Work posted through it runs on the user-interface
// thread in the order it was posted; once the gate is closed nothing more runs, and what was still queued is
// dropped without running.

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace moldura::gtk {

class LoopGate : public std::enable_shared_from_this<LoopGate> {
public:
    // The calling thread becomes the user-interface thread.
    void bind_to_current_thread();
    bool is_ui_thread() const;

    // Thread-safe. false when the gate is closed and the function will never run.
    bool post(std::function<void()>);
    // Runs the function at once on the user-interface thread, or posts it from any other.
    bool run_on_ui(std::function<void()>);

    void close();
    bool closed() const;
    // On the user-interface thread, after close(): frees what was still queued.
    void drop_pending();

private:
    struct Task;
    static gboolean dispatch(gpointer task);
    static void release(gpointer task);

    mutable std::mutex mutex_;
    bool closed_ = false;
    std::unordered_set<guint> pending_;
    std::atomic<std::thread::id> ui_thread_ {};
};

} // namespace moldura::gtk
