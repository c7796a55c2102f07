#include <moldura/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace moldura {

namespace {

// What the runtime holds once released: a context that runs nothing, so that executor() still has one to
// give.
std::shared_ptr<boost::asio::io_context> stopped_context()
{
    auto context = std::make_shared<boost::asio::io_context>();
    context->stop();
    return context;
}

} // namespace

struct Runtime::Impl {
    explicit Impl(unsigned threads)
        : thread_count(threads == 0 ? 1 : threads)
    {
    }

    void start_locked()
    {
        if (!threads.empty() || stopped)
            return;
        work = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            context->get_executor());
        for (unsigned i = 0; i < thread_count; ++i)
            threads.emplace_back([this] { context->run(); });
    }

    unsigned thread_count;
    // Shared with a spawn that starts its task after letting go of the lock: a worker runs the task's first
    // steps at once, and those may reach the runtime again.
    std::shared_ptr<boost::asio::io_context> context = std::make_shared<boost::asio::io_context>();
    mutable std::mutex mutex;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    bool stopped = false;
};

Runtime::Runtime(unsigned threads)
    : impl_(std::make_unique<Impl>(threads))
{
}

Runtime::~Runtime()
{
    release();
}

void Runtime::spawn(boost::asio::awaitable<void> task)
{
    std::shared_ptr<boost::asio::io_context> context;
    {
        std::lock_guard lock(impl_->mutex);
        // The refused task is destroyed on return, once the lock is let go: what it holds may reach back
        // here.
        if (impl_->stopped)
            return;
        impl_->start_locked();
        context = impl_->context;
    }
    boost::asio::co_spawn(*context, std::move(task), [](std::exception_ptr failure) {
        // A task that ends by an exception is a programming error; it must not take the runtime down.
        if (!failure)
            return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "moldura: task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "moldura: task failed\n");
        }
    });
}

boost::asio::any_io_executor Runtime::executor()
{
    std::lock_guard lock(impl_->mutex);
    impl_->start_locked();
    return impl_->context->get_executor();
}

bool Runtime::on_worker_thread() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->context->get_executor().running_in_this_thread();
}

void Runtime::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->stopped = true;
        impl_->work.reset();
        impl_->context->stop();
        threads.swap(impl_->threads);
    }
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

void Runtime::release()
{
    stop();
    std::shared_ptr<boost::asio::io_context> released;
    {
        std::lock_guard lock(impl_->mutex);
        released = std::exchange(impl_->context, stopped_context());
    }
    // Destroys the tasks still queued, outside the lock: what their frames hold may reach back into the
    // runtime as it goes.
    released.reset();
}

} // namespace moldura
