#include "platform/core/worker_pool.h"

namespace tomelet {

WorkerPool::WorkerPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this](std::stop_token st) { run(st); });
    }
}

WorkerPool::~WorkerPool() {
    requestStop();
    threads_.clear();  // joins
}

void WorkerPool::requestStop() {
    for (auto& t : threads_) t.request_stop();
    cv_.notify_all();
}

void WorkerPool::enqueue(std::function<void(std::stop_token)> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    cv_.notify_one();
}

void WorkerPool::run(std::stop_token st) {
    for (;;) {
        std::function<void(std::stop_token)> work;
        {
            std::unique_lock lock(mutex_);
            if (!cv_.wait(lock, st, [this] { return !queue_.empty(); })) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work(st);
    }
}

void spawnDetached(std::function<void()> f) {
    std::thread(bindToCurrentContext(std::move(f))).detach();
}

} // namespace tomelet
