#pragma once

// The asynchronous runtime: a small pool of worker threads running detached tasks.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace moldura {

class Runtime {
public:
    explicit Runtime(unsigned threads = 4);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts the task and returns at once; nobody waits for it. The worker threads start on first use.
    void spawn(boost::asio::awaitable<void> task);
    boost::asio::io_context::executor_type executor();
    // Whether the calling thread is one of the workers, running a task.
    bool on_worker_thread() const;
    // Stops the workers; tasks still waiting stay queued, unrun.
    void stop();
    // After stop(): destroys the tasks still queued, and with them whatever they hold.
    void release();

private:
    void start_locked();

    unsigned thread_count_;
    std::unique_ptr<boost::asio::io_context> context_ = std::make_unique<boost::asio::io_context>();
    mutable std::mutex mutex_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

} // namespace moldura
