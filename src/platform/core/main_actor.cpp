/*
 * Runs queued tasks and timers one at a time on a single thread. Any thread may store work under
 * the mutex and then call wake(); drain() takes out one item at a time, in order of time, until
 * nothing is due. The two loops at the end differ in how they wait between drains: run() sleeps on
 * a condition variable, while advance() moves a virtual clock from one deadline to the next.
 */
#include "platform/core/main_actor.h"

#include "platform/core/task_context.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tomelet {

namespace {
std::atomic<MainActor*> sharedActor{nullptr};
// Breaks ties between timers with equal deadlines: the one added first runs first.
std::atomic<std::uint64_t> timerOrder{0};
} // namespace

MainActor& MainActor::shared() {
    auto* a = sharedActor.load();
    if (!a) {
        std::fputs("tomelet: no main actor set\n", stderr);
        std::abort();
    }
    return *a;
}

MainActor* MainActor::sharedIfSet() { return sharedActor.load(); }
void MainActor::setShared(MainActor* actor) { sharedActor.store(actor); }

// The message is printed in every build, but only builds with assert enabled stop here.
void MainActor::assertIsCurrent() const {
    if (!isCurrentThread()) {
        std::fputs("tomelet: main-actor state touched from another thread\n", stderr);
        assert(false);
    }
}

void QueuedMainActor::post(std::function<void()> task) {
    auto posted = clock().now();
    {
        std::lock_guard lock(mutex_);
        // The context has to be bound here, on the posting thread; in drain() it would be that of
        // the running thread.
        tasks_.push_back(Task{posted, bindToCurrentContext(std::move(task))});
    }
    wake();
}

TimerId QueuedMainActor::postAfter(Duration delay, std::function<void()> task) {
    TimerId id;
    auto deadline = clock().now() + delay;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        timers_.emplace(id, Timer{deadline, timerOrder++, bindToCurrentContext(std::move(task))});
    }
    wake();
    return id;
}

// Once drain() has taken a timer out of the map, cancelling it does nothing, and neither does an
// unknown id.
void QueuedMainActor::cancel(TimerId timer) {
    std::lock_guard lock(mutex_);
    timers_.erase(timer);
}

std::optional<TimePoint> QueuedMainActor::nextDeadline() const {
    std::lock_guard lock(mutex_);
    std::optional<TimePoint> next;
    for (auto& [id, t] : timers_) {
        if (!next || t.deadline < *next) next = t.deadline;
    }
    return next;
}

std::size_t QueuedMainActor::drain() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            // Read afresh on each pass, so timers that fell due while the last task ran are seen.
            auto now = clock().now();
            std::lock_guard lock(mutex_);
            // The earliest due timer (by deadline, then by order).
            auto best = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second.deadline > now) continue;
                if (best == timers_.end() || it->second.deadline < best->second.deadline ||
                    (it->second.deadline == best->second.deadline && it->second.order < best->second.order)) {
                    best = it;
                }
            }
            // It goes first unless the next task was posted before it fell due.
            if (best != timers_.end() && (tasks_.empty() || best->second.deadline <= tasks_.front().posted)) {
                // With a timer due at 10 and tasks posted at 5 and 12, the task from 5 runs first,
                // then the timer, then the task from 12. A tie goes to the timer.
                task = std::move(best->second.task);
                timers_.erase(best);
            } else if (!tasks_.empty()) {
                task = std::move(tasks_.front().run);
                tasks_.pop_front();
            } else {
                return ran;
            }
        }
        // Runs with the mutex released, since a task that calls post() or cancel() locks it again.
        task();
        ++ran;
    }
}

// ------------------------------------------------------------------ run loop

RunLoopMainActor::RunLoopMainActor(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

// Until run() stores an id, thread_ matches no running thread, so this is false everywhere.
bool RunLoopMainActor::isCurrentThread() const {
    std::lock_guard lock(mutex_);
    return thread_ == std::this_thread::get_id();
}

int RunLoopMainActor::run() {
    {
        std::lock_guard lock(mutex_);
        thread_ = std::this_thread::get_id();
    }
    for (;;) {
        drain();
        // One lock covers these checks and the start of the wait, so a post or quit arriving after
        // drain() is either seen here or wakes the wait.
        std::unique_lock lock(mutex_);
        if (exitCode_) return *exitCode_;
        if (!tasks_.empty()) continue;
        std::optional<TimePoint> next;
        for (auto& [id, t] : timers_) {
            if (!next || t.deadline < *next) next = t.deadline;
        }
        if (next) {
            auto wait = *next - clock_->now();
            if (wait > Duration::zero()) cv_.wait_for(lock, wait);
        } else {
            cv_.wait(lock);
        }
    }
}

void RunLoopMainActor::quit(int code) {
    {
        std::lock_guard lock(mutex_);
        exitCode_ = code;
    }
    cv_.notify_all();
}

void RunLoopMainActor::wake() { cv_.notify_all(); }

// -------------------------------------------------------------- manual loop

ManualMainActor::ManualMainActor()
    : clock_(std::make_shared<ManualClock>(std::chrono::system_clock::now())),
      thread_(std::this_thread::get_id()) {}

bool ManualMainActor::isCurrentThread() const { return thread_ == std::this_thread::get_id(); }

std::size_t ManualMainActor::runUntilIdle() { return drain(); }

// With a timer at 3 that sets another 4 later, advance(10) from 0 stops the clock at 3, at 7 and
// then at 10, so each timer sees its own deadline as the current time.
void ManualMainActor::advance(Duration d) {
    auto end = clock_->now() + d;
    drain();
    for (;;) {
        auto next = nextDeadline();
        if (!next || *next > end) break;
        auto now = clock_->now();
        if (*next > now) clock_->advance(*next - now);
        drain();
    }
    auto now = clock_->now();
    if (end > now) clock_->advance(end - now);
    drain();
}

std::size_t ManualMainActor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

} // namespace tomelet
