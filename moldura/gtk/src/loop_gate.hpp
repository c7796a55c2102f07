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
#include <utility>
#include <vector>

namespace moldura::gtk {

class LoopGate : public std::enable_shared_from_this<LoopGate> {
public:
    LoopGate() = default;
    ~LoopGate();
    LoopGate(const LoopGate&) = delete;
    LoopGate& operator=(const LoopGate&) = delete;

    // The calling thread becomes the user-interface thread. Work posted before waits until then, so that the
    // backend may turn its main context before the loop runs without running any of it.
    void bind_to_current_thread();
    bool is_ui_thread() const;

    // Thread-safe. false when the gate is closed and the function will never run.
    bool post(std::function<void()>);
    // Runs the function at once on the user-interface thread, or posts it from any other; only a posted one
    // is wrapped up as work for the loop.
    template <class Function> bool run_on_ui(Function&& function)
    {
        if (is_ui_thread()) {
            // Once the loop has closed, nothing more touches the engine, not even from its own thread.
            if (closed())
                return false;
            std::forward<Function>(function)();
            return true;
        }
        return post(std::function<void()>(std::forward<Function>(function)));
    }

    void close();
    bool closed() const;
    // On the user-interface thread, after close(): frees what was still queued.
    void drop_pending();

private:
    struct Task;
    static gboolean dispatch(gpointer task);
    static void release(gpointer task);

    void attach(Task*);

    mutable std::mutex mutex_;
    bool closed_ = false;
    bool bound_ = false;
    std::vector<Task*> waiting_;
    std::unordered_set<guint> pending_;
    std::atomic<std::thread::id> ui_thread_ {};
};

} // namespace moldura::gtk
