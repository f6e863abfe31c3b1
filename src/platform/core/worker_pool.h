// The project's spawn helpers: the only places that start threads. Each
// captures the submitter's task context and installs it in the worker thread
// while the work runs.
#pragma once

#include "platform/core/error.h"
#include "platform/core/task_context.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace tomelet {

// A fixed set of worker threads pulling submitted work in order. Destruction
// (or requestStop) requests stop, lets running work finish and drops work not
// yet started: its futures report CancellationError, as does work submitted
// after the stop.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `f(stop_token)` (or `f()`) on a worker; the future gives its result
    // or its exception.
    template <class F>
    auto submit(F f) {
        using R = decltype(invokeWork(f, std::stop_token{}));
        auto task = std::make_shared<std::packaged_task<R(std::stop_token)>>(
            [f = std::move(f)](std::stop_token st) mutable -> R {
                // Work the pool reaches only after a stop is dropped unstarted.
                if (st.stop_requested()) throw CancellationError();
                return invokeWork(f, st);
            });
        auto future = task->get_future();
        enqueue(bindToCurrentContext([task](std::stop_token st) { (*task)(st); }));
        return future;
    }

    std::size_t size() const { return threads_.size(); }
    void requestStop();

private:
    template <class F>
    static decltype(auto) invokeWork(F& f, std::stop_token st) {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            return f(st);
        } else {
            return f();
        }
    }
    void enqueue(std::function<void(std::stop_token)> work);
    void run();

    std::mutex mutex_;
    std::stop_source stop_;  // requested under mutex_
    std::condition_variable_any cv_;
    std::deque<std::function<void(std::stop_token)>> queue_;
    std::vector<std::jthread> threads_;
};

namespace detail {
// Hands the exception being handled to the spawned-work failure handler.
void reportSpawnedWorkFailure() noexcept;
} // namespace detail

// A thread running `f(stop_token)` in the caller's task context; joins (after
// requesting stop) when the returned object goes away. What escapes `f` is
// reported (see setSpawnedWorkFailureHandler) instead of ending the process.
template <class F>
std::jthread spawnThread(F f) {
    return std::jthread(bindToCurrentContext([f = std::move(f)](std::stop_token st) mutable {
        try {
            if constexpr (std::is_invocable_v<F&, std::stop_token>) {
                f(st);
            } else {
                f();
            }
        } catch (...) {
            detail::reportSpawnedWorkFailure();
        }
    }));
}

// How many parts `count` items are cut into for inParts: one per `smallest`
// items, at least one, at most four and no more than the cores.
inline std::size_t partsFor(std::size_t count, std::size_t smallest) {
    const std::size_t most = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    return std::clamp<std::size_t>(count / std::max<std::size_t>(smallest, 1), 1, most);
}

// Runs `work(part, begin, end)` over the items [0, count) cut into `parts`
// consecutive runs, the first on the calling thread and the others on
// spawned threads at once; returns when all have ended, then rethrows the
// first part's exception, if any.
template <class F>
void inParts(std::size_t count, std::size_t parts, F&& work) {
    parts = std::max<std::size_t>(parts, 1);
    std::vector<std::exception_ptr> failures(parts);
    auto run = [&](std::size_t part) {
        try {
            work(part, count * part / parts, count * (part + 1) / parts);
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> others;
        for (std::size_t part = 1; part < parts; ++part) others.push_back(spawnThread([&run, part] { run(part); }));
        run(0);
    }
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

// Fire-and-forget work in the caller's task context. Prefer a pool or a
// joined thread wherever an owner can wait for the work. What escapes `f` is
// reported instead of ending the process.
void spawnDetached(std::function<void()> f);

// How many pieces of spawnDetached work have not ended yet. Reading zero
// orders everything that work did (its captures and task context gone too)
// before the reader: tests wait for it before the peers the work talks to go
// away.
std::size_t detachedWorkInFlight();

// Waits until no spawnDetached work is left, at most `bound`; false when some
// still runs then. Work started while this waits is waited for too.
bool waitForDetachedWork(std::chrono::steady_clock::duration bound);

// How long a program's end waits for its detached work: files written aside
// take far less; only a stalled request takes it all.
inline constexpr std::chrono::seconds kDetachedWorkExitBound{10};

// The end of a program's main: the statics and libraries that detached work
// uses go once main returns, so that work has to end first. Waits for it at
// most `bound`; when some still runs then (a stalled request), ends the
// process with `code` at once, standard output flushed, without running the
// static destructors (std::quick_exit). Returns otherwise.
void finishDetachedWorkBeforeExit(int code, std::chrono::steady_clock::duration bound = kDetachedWorkExitBound);

// A detached thread that serves the whole process, such as a writer loop
// that never returns; not counted by detachedWorkInFlight.
void spawnLifelongThread(std::function<void()> f);

// Receives what escapes the work of a thread from spawnThread or
// spawnDetached, on that thread; a cancellation is how such work ends when
// asked to and is not reported. The default writes the error's type, domain
// and code to standard error (its text may hold personal data that only the
// diagnostics layer redacts: logSpawnedWorkFailures installs a handler that
// logs it redacted). nullptr restores the default.
void setSpawnedWorkFailureHandler(std::function<void(const Error&)> handler);

} // namespace tomelet
