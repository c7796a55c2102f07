#include <moldura/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace moldura {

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
    std::unique_ptr<boost::asio::io_context> context = std::make_unique<boost::asio::io_context>();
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
    stop();
}

void Runtime::spawn(boost::asio::awaitable<void> task)
{
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->start_locked();
    }
    boost::asio::co_spawn(*impl_->context, std::move(task), [](std::exception_ptr failure) {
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
    return impl_->context && impl_->context->get_executor().running_in_this_thread();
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
    std::lock_guard lock(impl_->mutex);
    impl_->context.reset();
}

} // namespace moldura
