// The window application's main actor: tasks and timers run on the thread of
// Qt's event loop, in between the events of the windows.
#pragma once

#include "platform/core/main_actor.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace tomelet {

// Make it on the GUI thread once the QApplication exists; tasks run while
// that thread's event loop runs.
class QtMainActor final : public MainActor {
public:
    explicit QtMainActor(std::shared_ptr<Clock> clock = Clock::shared());
    ~QtMainActor() override;

    void post(std::function<void()> task) override;
    TimerId postAfter(Duration delay, std::function<void()> task) override;
    void cancel(TimerId timer) override;
    bool isCurrentThread() const override;
    Clock& clock() override { return *clock_; }

    // After the event loop has ended: background work that outlives the
    // windows may still post here, and what it posts is dropped, never run
    // against objects that are gone. Pending timers are dropped too.
    void close();

private:
    // Runs the oldest posted task (one Qt event per task keeps their order).
    void runNext();

    std::shared_ptr<Clock> clock_;
    // Posted tasks run on this object's thread and are dropped with it.
    std::unique_ptr<QObject> receiver_;
    // Made here, on the receiver's thread, and copied by posting threads.
    QPointer<QObject> receiverGuard_;
    std::mutex mutex_;
    // Posted tasks wait here, not inside Qt's events: taking them under our
    // own lock orders what the poster did before the task runs in a way the
    // thread sanitizer sees (Qt's own hand-over is invisible to it).
    std::deque<std::function<void()>> queue_;
    std::map<TimerId, std::function<void()>> timers_;
    TimerId nextTimer_ = 1;
    std::atomic<bool> closed_{false};
};

} // namespace tomelet
