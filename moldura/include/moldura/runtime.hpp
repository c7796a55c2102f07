#pragma once

// The asynchronous runtime: a small pool of worker threads running detached tasks.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace moldura {

class Runtime {
public:
    explicit Runtime(unsigned threads = 4);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts the task and returns at once; nobody waits for it. The worker threads start on first use.
    void spawn(boost::asio::awaitable<void> task);
    // The workers' executor, for timers and channels; starts the workers. Once stopped, one that runs
    // nothing.
    boost::asio::any_io_executor executor();
    // Whether the calling thread is one of the workers, running a task.
    bool on_worker_thread() const;
    // Stops the workers; tasks still waiting stay queued, unrun. From then on spawn() drops the task it is
    // given, unrun.
    void stop();
    // Stops the workers, then destroys the tasks still queued, and with them whatever they hold, which may
    // still call on the runtime while it goes.
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace moldura
