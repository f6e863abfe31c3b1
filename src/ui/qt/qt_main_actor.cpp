/*
 * Runs tasks on the receiver's thread in the order they were queued, and timers on the same
 * thread. A post puts the task in the locked queue and sends one Qt event, which takes one task
 * off the front. Timers wait in a map by id; starting one goes through post as well, and
 * cancelling just removes the entry, so the Qt timer finds nothing when it fires.
 */
#include "ui/qt/qt_main_actor.h"

#include "platform/core/task_context.h"
#include "ui/qt/application_thread.h"

#include <QThread>
#include <QTimer>

#include <chrono>

namespace tomelet {

QtMainActor::QtMainActor(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), receiver_(std::make_unique<QObject>()), receiverGuard_(receiver_.get()) {}

QtMainActor::~QtMainActor() = default;

void QtMainActor::post(std::function<void()> task) {
    if (closed_.load()) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(bindToCurrentContext(std::move(task)));
    }
    postToApplicationThread(receiverGuard_, [this] { runNext(); });
}

void QtMainActor::runNext() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
    }
    // The lock is released by now, so the task may post or cancel. A post that passed its own
    // check just before close() can still queue a task afterwards; this check drops it.
    if (!closed_.load()) task();
}

TimerId QtMainActor::postAfter(Duration delay, std::function<void()> task) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        // Stored before the start is posted, so the returned id can be cancelled at once.
        timers_.emplace(id, bindToCurrentContext(std::move(task)));
    }
    // Rounds up, so 1.2 ms waits as 2 ms; a negative delay counts as zero.
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero())).count();
    QObject* receiver = receiver_.get();
    // Qt timers belong to the thread that starts them: start it on the main thread.
    post([this, receiver, id, milliseconds] {
        QTimer::singleShot(std::chrono::milliseconds(milliseconds), receiver, [this, id] {
            std::function<void()> due;
            {
                std::lock_guard lock(mutex_);
                auto it = timers_.find(id);
                if (it == timers_.end()) return;  // cancelled
                due = std::move(it->second);
                timers_.erase(it);
            }
            due();
        });
    });
    return id;
}

void QtMainActor::close() {
    closed_.store(true);
    // Dropped outside the lock: a task's captures may post again as they go.
    std::deque<std::function<void()>> queued;
    std::map<TimerId, std::function<void()>> timers;
    {
        std::lock_guard lock(mutex_);
        queued.swap(queue_);
        timers.swap(timers_);
    }
}

void QtMainActor::cancel(TimerId timer) {
    std::lock_guard lock(mutex_);
    timers_.erase(timer);
}

bool QtMainActor::isCurrentThread() const { return QThread::currentThread() == receiver_->thread(); }

} // namespace tomelet
