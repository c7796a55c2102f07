/*
 * Runs functions posted from any thread on the bound user-interface thread, each as a GLib idle
 * source. Tasks posted before binding wait in a list and are attached in order once a thread
 * binds. Each task holds the gate, so the gate outlives its queued sources. A task skips its
 * function once the gate is closed, and GLib frees it through release.
 */
#include "loop_gate.hpp"

#include <utility>
#include <vector>

namespace moldura::gtk {

// gate keeps the LoopGate alive while GLib holds this task; source is set by attach under the
// mutex.
struct LoopGate::Task {
    std::shared_ptr<LoopGate> gate;
    std::function<void()> function;
    guint source = 0;
};

LoopGate::~LoopGate()
{
    // Only never-attached tasks; attached ones belong to GLib and are freed through release.
    for (Task* task : waiting_)
        delete task;
}

void LoopGate::bind_to_current_thread()
{
    ui_thread_.store(std::this_thread::get_id());
    std::lock_guard lock(mutex_);
    bound_ = true;
    // exchange empties waiting_ before attaching, keeping post order and leaving nothing for the
    // destructor to free twice.
    for (Task* task : std::exchange(waiting_, {}))
        attach(task);
}

// Default priority, ahead of redraws, so that posted work keeps its order with GTK's own events.
void LoopGate::attach(Task* task)
{
    // release runs whenever the source goes, after dispatch or through g_source_remove.
    task->source = g_idle_add_full(G_PRIORITY_DEFAULT, dispatch, task, release);
    pending_.insert(task->source);
}

bool LoopGate::is_ui_thread() const
{
    return ui_thread_.load() == std::this_thread::get_id();
}

bool LoopGate::post(std::function<void()> function)
{
    auto task = std::make_unique<Task>(Task { shared_from_this(), std::move(function) });
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            if (bound_)
                attach(task.release());
            else
                waiting_.push_back(task.release());
            return true;
        }
    }
    // The task, and whatever its function holds, is freed outside the lock: a destructor may post.
    return false;
}

void LoopGate::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool LoopGate::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

void LoopGate::drop_pending()
{
    std::vector<guint> sources;
    std::vector<Task*> waiting;
    {
        std::lock_guard lock(mutex_);
        sources.assign(pending_.begin(), pending_.end());
        pending_.clear();
        waiting = std::exchange(waiting_, {});
    }
    for (auto source : sources)
        g_source_remove(source);
    for (Task* task : waiting)
        delete task;
}

gboolean LoopGate::dispatch(gpointer data)
{
    auto* task = static_cast<Task*>(data);
    bool runs = false;
    {
        std::lock_guard lock(task->gate->mutex_);
        // Erased under the lock, so drop_pending never removes a source that has already run.
        task->gate->pending_.erase(task->source);
        runs = !task->gate->closed_;
    }
    if (runs)
        task->function();
    return G_SOURCE_REMOVE;
}

void LoopGate::release(gpointer data)
{
    delete static_cast<Task*>(data);
}

} // namespace moldura::gtk
