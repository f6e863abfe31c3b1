#include "ui/qt/application_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <deque>
#include <mutex>
#include <utility>

namespace tomelet {

namespace {

struct PostedWork {
    QPointer<QObject> context;
    std::function<void()> work;
};

// Lives on the event loop's thread for the rest of the process: work may be
// posted after any window has gone.
class ApplicationThreadReceiver : public QObject {
    Q_OBJECT
public:
    void post(PostedWork work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection);
    }

public Q_SLOTS:
    void runNext() {
        // The work of an object already gone takes no event of its own.
        PostedWork next;
        std::deque<PostedWork> gone;
        {
            std::lock_guard lock(mutex_);
            while (!queue_.empty() && !next.work) {
                if (queue_.front().context)
                    next = std::move(queue_.front());
                else
                    gone.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        // Run (and dropped) outside the lock: the work may post again.
        gone.clear();
        if (next.work && next.context) next.work();
    }

private:
    std::mutex mutex_;
    std::deque<PostedWork> queue_;
};

// Made on the event loop's thread as the QCoreApplication is (below), so that
// thread never reads an object a worker made without anything ordering it.
ApplicationThreadReceiver& receiver() {
    static ApplicationThreadReceiver* made = new ApplicationThreadReceiver;
    return *made;
}

void makeReceiver() { receiver(); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(makeReceiver)

void postToApplicationThread(QPointer<QObject> context, std::function<void()> work) {
    receiver().post({std::move(context), std::move(work)});
}

void runOnApplicationThread(QPointer<QObject> context, std::function<void()> work) {
    auto& target = receiver();
    if (QThread::currentThread() == target.thread()) {
        if (context) work();
        return;
    }
    postToApplicationThread(std::move(context), std::move(work));
}

} // namespace tomelet

#include "application_thread.moc"
