/*
 * Runs posted tasks and timers one at a time. Both loops build on the same queue: post and
 * postAfter add work under the mutex, and drain picks the next item under it but runs it unlocked.
 * RunLoopMainActor sleeps on an eventfd until a post, a deadline, a signal or quit wakes it, while
 * ManualMainActor moves its own clock when told to. The process-wide actor must be set before
 * shared() is called.
 */
#include "platform/core/main_actor.h"

#include "platform/core/error.h"
#include "platform/core/task_context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tomelet {

namespace {
// A plain pointer without ownership: whoever sets it keeps the actor alive for as long as others
// may use it.
std::atomic<MainActor*> sharedActor{nullptr};
// Numbers timers as they are made, so that those with equal deadlines run in the order they were
// set.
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

void MainActor::assertIsCurrent() const {
    if (!isCurrentThread()) {
        std::fputs("tomelet: main-actor state touched from another thread\n", stderr);
        // In a build with NDEBUG the assert vanishes: the message is printed and the caller
        // carries on.
        assert(false);
    }
}

void QueuedMainActor::post(std::function<void()> task) {
    // drain compares this moment with timer deadlines to decide which goes first.
    auto posted = clock().now();
    {
        std::lock_guard lock(mutex_);
        // The context is bound here, while still on the posting thread, not when the task runs.
        tasks_.push_back(Task{posted, bindToCurrentContext(std::move(task))});
    }
    wake();
}

TimerId QueuedMainActor::postAfter(Duration delay, std::function<void()> task) {
    TimerId id;
    // A delay of zero or less is due at once and runs in the next drain.
    auto deadline = clock().now() + delay;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        timers_.emplace(id, Timer{deadline, timerOrder++, bindToCurrentContext(std::move(task))});
    }
    wake();
    return id;
}

void QueuedMainActor::cancel(TimerId timer) {
    std::lock_guard lock(mutex_);
    // An unknown id does nothing. A timer that drain has already taken out can't be stopped any
    // more.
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

// Goes on until nothing is due, including whatever the tasks themselves add, and returns how many
// ran. A task that keeps posting another keeps this from returning.
std::size_t QueuedMainActor::drain() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            // Read anew each round, so a timer that falls due during a long task takes its turn
            // before tasks posted after its deadline.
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
                // With a timer due at second 5 and tasks posted at 3 and 7, the order is the task
                // of 3, the timer, the task of 7. The closure is moved out before its entry goes,
                // since erasing destroys what is left there.
                task = std::move(best->second.task);
                timers_.erase(best);
            } else if (!tasks_.empty()) {
                task = std::move(tasks_.front().run);
                tasks_.pop_front();
            } else {
                return ran;
            }
        }
        // The mutex is free by now, so the task may post, cancel or quit without deadlock.
        task();
        ++ran;
    }
}

// ------------------------------------------------------------------ run loop

RunLoopMainActor::RunLoopMainActor(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
    // Nonblocking, so neither a signal handler's write nor the loop's read can ever hang on it.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw PosixError(errno, "eventfd");
}

RunLoopMainActor::~RunLoopMainActor() { ::close(wakeFd_); }

bool RunLoopMainActor::isCurrentThread() const {
    // run() writes `thread_` under the same mutex, and this may be asked from any thread.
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
        runSignalTasks();
        std::optional<TimePoint> next;
        {
            std::lock_guard lock(mutex_);
            // Looked at only after a drain, so work already due when quit is called still runs
            // before the loop returns.
            if (exitCode_) return *exitCode_;
            // Something was posted since the drain, perhaps by a signal task: go round again
            // instead of sleeping.
            if (!tasks_.empty()) continue;
            for (auto& [id, t] : timers_) {
                if (!next || t.deadline < *next) next = t.deadline;
            }
        }
        // A timer fell due in the meantime; run it without the detour through the poll.
        if (next && *next <= clock_->now()) continue;
        // A post or a signal between the check above and the sleep has
        // counted up already: the sleep returns at once.
        sleep(next);
    }
}

void RunLoopMainActor::sleep(std::optional<TimePoint> until) {
    timespec timeout{};
    if (until) {
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - clock_->now());
        // A deadline already past would give a negative timeout, which ppoll rejects; zero makes
        // it return at once. A wait of 1.5 s splits into 1 s and 500,000,000 ns.
        const auto nanoseconds = std::max<std::int64_t>(wait.count(), 0);
        timeout.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    }
    pollfd wake{wakeFd_, POLLIN, 0};
    // EINTR (a signal's handler ran) only ends the sleep early.
    if (::ppoll(&wake, 1, until ? &timeout : nullptr, nullptr) > 0) {
        std::uint64_t count = 0;
        // Reading sets the counter back to zero, so many wakes cost one round. Left unread, it
        // would end every later sleep immediately.
        [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
    }
}

void RunLoopMainActor::runSignalTasks() {
    // Takes the count and clears it in one step. Three signals give three calls, and one that
    // arrives during them is kept for the next round, for which it has already woken the loop.
    for (int pending = signals_.exchange(0); pending > 0; --pending) {
        if (onSignal_) onSignal_();
    }
}

// Stored without a lock, though the loop reads it: set it before run() starts or on the loop's own
// thread.
void RunLoopMainActor::onSignal(std::function<void()> task) { onSignal_ = std::move(task); }

// A signal handler may touch only lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free);

void RunLoopMainActor::signalFromHandler() noexcept {
    // The handler may interrupt code that is about to read errno, and the write in wake can change
    // it.
    const int savedErrno = errno;
    // Counted before the wake, so the loop finds the signal once it is up.
    signals_.fetch_add(1);
    wake();
    errno = savedErrno;
}

void RunLoopMainActor::quit(int code) {
    {
        std::lock_guard lock(mutex_);
        // Stored before the wake, so the woken loop sees it. Of several calls before the loop
        // looks, the last code wins.
        exitCode_ = code;
    }
    wake();
}

void RunLoopMainActor::wake() {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then the loop wakes anyway.
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

// -------------------------------------------------------------- manual loop

ManualMainActor::ManualMainActor()
    : clock_(std::make_shared<ManualClock>(std::chrono::system_clock::now())),
      thread_(std::this_thread::get_id()) {}

bool ManualMainActor::isCurrentThread() const { return thread_ == std::this_thread::get_id(); }

std::size_t ManualMainActor::runUntilIdle() { return drain(); }

// Moves the clock from deadline to deadline instead of in one jump, so each timer sees its own
// time. Advancing 10 s with a timer at 3 s that sets another for 4 s later runs them at 3 and 7
// and ends at 10.
void ManualMainActor::advance(Duration d) {
    // Fixed before anything runs, because a task may move the clock itself.
    auto end = clock_->now() + d;
    drain();
    for (;;) {
        auto next = nextDeadline();
        if (!next || *next > end) break;
        auto now = clock_->now();
        // A timer set with no delay may already be due; the clock is never turned back for it.
        if (*next > now) clock_->advance(*next - now);
        drain();
    }
    auto now = clock_->now();
    if (end > now) clock_->advance(end - now);
    drain();
}

std::size_t ManualMainActor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    // Timers that are due but not yet drained count too.
    return timers_.size();
}

} // namespace tomelet
