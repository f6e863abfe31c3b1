#include "platform/core/worker_pool.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace tomelet {

WorkerPool::WorkerPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    requestStop();
    threads_.clear();  // joins once the queue is drained
}

void WorkerPool::requestStop() {
    {
        std::lock_guard lock(mutex_);
        stop_.request_stop();
    }
    cv_.notify_all();
}

void WorkerPool::enqueue(std::function<void(std::stop_token)> work) {
    {
        std::lock_guard lock(mutex_);
        if (!stop_.stop_requested()) {
            queue_.push_back(std::move(work));
            cv_.notify_one();
            return;
        }
    }
    // No worker will take it: it reports its cancellation now.
    work(stop_.get_token());
}

void WorkerPool::run() {
    const auto st = stop_.get_token();
    for (;;) {
        std::function<void(std::stop_token)> work;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, st, [this] { return !queue_.empty(); });
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // After a stop, queued work ends at once with a cancellation.
        work(st);
    }
}

namespace {

std::mutex failureHandlerMutex;
std::function<void(const Error&)> failureHandler;

} // namespace

void setSpawnedWorkFailureHandler(std::function<void(const Error&)> handler) {
    std::lock_guard lock(failureHandlerMutex);
    failureHandler = std::move(handler);
}

void detail::reportSpawnedWorkFailure() noexcept {
    try {
        auto error = currentError();
        if (!error || isCancellation(*error)) return;
        std::function<void(const Error&)> handler;
        {
            std::lock_guard lock(failureHandlerMutex);
            handler = failureHandler;
        }
        if (handler) {
            handler(*error);
        } else {
            std::string line = "tomelet: spawned work failed: " + qualifiedTypeName(*error) + " " + error->domain() +
                               " " + std::to_string(error->code()) + "\n";
            std::fputs(line.c_str(), stderr);
        }
    } catch (...) {
        // Reporting a failure must not become one.
    }
}

namespace {
std::atomic<std::size_t> detachedRunning{0};
} // namespace

void spawnDetached(std::function<void()> f) {
    detachedRunning.fetch_add(1, std::memory_order_relaxed);
    try {
        std::thread(bindToCurrentContext([f = std::move(f)]() mutable {
            try {
                // Moved out so that the work's captures are gone before it counts as ended.
                auto work = std::move(f);
                work();
            } catch (...) {
                detail::reportSpawnedWorkFailure();
            }
            detachedRunning.fetch_sub(1, std::memory_order_release);
        })).detach();
    } catch (...) {
        detachedRunning.fetch_sub(1, std::memory_order_relaxed);
        throw;
    }
}

std::size_t detachedWorkInFlight() { return detachedRunning.load(std::memory_order_acquire); }

void spawnLifelongThread(std::function<void()> f) {
    std::thread(bindToCurrentContext([f = std::move(f)] {
        try {
            f();
        } catch (...) {
            detail::reportSpawnedWorkFailure();
        }
    })).detach();
}

} // namespace tomelet
