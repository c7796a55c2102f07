#include <moldura/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdio>
#include <exception>

namespace moldura {

Runtime::Runtime(unsigned threads)
    : thread_count_(threads == 0 ? 1 : threads)
{
}

Runtime::~Runtime()
{
    stop();
}

void Runtime::start_locked()
{
    if (!threads_.empty() || stopped_)
        return;
    work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
        context_->get_executor());
    for (unsigned i = 0; i < thread_count_; ++i)
        threads_.emplace_back([this] { context_->run(); });
}

void Runtime::spawn(boost::asio::awaitable<void> task)
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        start_locked();
    }
    boost::asio::co_spawn(*context_, std::move(task), [](std::exception_ptr failure) {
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

boost::asio::io_context::executor_type Runtime::executor()
{
    std::lock_guard lock(mutex_);
    start_locked();
    return context_->get_executor();
}

bool Runtime::on_worker_thread() const
{
    std::lock_guard lock(mutex_);
    return context_ && context_->get_executor().running_in_this_thread();
}

void Runtime::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        work_.reset();
        context_->stop();
        threads.swap(threads_);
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
    std::lock_guard lock(mutex_);
    context_.reset();
}

} // namespace moldura
