#include "platform/core/worker_pool.h"

#include <cstdio>
#include <cstdlib>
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

// The count of detached work, and the wait for it to reach zero. Never
// destroyed: the last detached thread may still signal it while the
// process's statics go.
struct DetachedWork {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
};

DetachedWork& detachedWork() {
    static auto* work = new DetachedWork();
    return *work;
}

void detachedWorkEnded() {
    auto& work = detachedWork();
    std::lock_guard lock(work.mutex);
    if (--work.running == 0) work.ended.notify_all();
}

} // namespace

void spawnDetached(std::function<void()> f) {
    auto& counted = detachedWork();
    {
        std::lock_guard lock(counted.mutex);
        ++counted.running;
    }
    try {
        // The context is bound here rather than by bindToCurrentContext, so
        // that it is released, like the work's captures, before the work
        // stops counting: a value bound to the task may be the last owner of
        // something whose destructor still does work.
        std::thread([context = TaskContext::current(), f = std::move(f)]() mutable {
            {
                TaskContext::Scope scope(std::move(context));
                try {
                    // Moved out so that the work's captures are gone before it counts as ended.
                    auto work = std::move(f);
                    work();
                } catch (...) {
                    detail::reportSpawnedWorkFailure();
                }
            }
            detachedWorkEnded();
        }).detach();
    } catch (...) {
        detachedWorkEnded();
        throw;
    }
}

std::size_t detachedWorkInFlight() {
    auto& work = detachedWork();
    std::lock_guard lock(work.mutex);
    return work.running;
}

bool waitForDetachedWork(std::chrono::steady_clock::duration bound) {
    auto& work = detachedWork();
    std::unique_lock lock(work.mutex);
    return work.ended.wait_for(lock, bound, [&work] { return work.running == 0; });
}

void finishDetachedWorkBeforeExit(int code, std::chrono::steady_clock::duration bound) {
    if (waitForDetachedWork(bound)) return;
    std::fflush(nullptr);
    std::quick_exit(code);
}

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
