#include "qt_test_application.h"
#include "ui/qt/application_thread.h"
#include "platform/core/worker_pool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace tomelet {
namespace {

void runEventLoopFor(int milliseconds) {
    QTimer::singleShot(milliseconds, [] { QCoreApplication::exit(0); });
    ASSERT_EQ(QCoreApplication::exec(), 0);
}

// Work posted from workers runs on the event loop's thread, after what the
// worker did before posting (a plain value, ordered by the hand-over alone),
// in the order posted, one event each, so the loop's own events run between.
TEST(ApplicationThreadTest, PostedWorkRunsOnTheLoopInOrderWithTheLoopsEventsInBetween) {
    auto context = std::make_unique<QObject>();
    QPointer<QObject> guard(context.get());
    QThread* loop = QThread::currentThread();
    std::vector<std::string> ran;
    int written = 0;
    postToApplicationThread(guard, [&] { ran.push_back("first"); });
    QMetaObject::invokeMethod(context.get(), [&] { ran.push_back("a Qt event"); }, Qt::QueuedConnection);
    // The worker stays until its work has run: joining it earlier would order
    // its writes for the thread sanitizer without the hand-over.
    std::promise<void> workRan;
    auto thread = spawnThread([&, done = workRan.get_future()] {
        written = 42;
        postToApplicationThread(guard, [&] {
            EXPECT_EQ(QThread::currentThread(), loop);
            ran.push_back("from a worker: " + std::to_string(written));
            workRan.set_value();
        });
        done.wait();
    });
    EXPECT_TRUE(ran.empty());  // never at once, even from the loop's thread
    runEventLoopFor(50);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "a Qt event", "from a worker: 42"}));
}

// The work of an object gone by then is dropped, and what was posted after it
// is not held back.
TEST(ApplicationThreadTest, WorkOfAGoneObjectIsDroppedAndLaterWorkStillRuns) {
    auto gone = std::make_unique<QObject>();
    auto kept = std::make_unique<QObject>();
    QPointer<QObject> goneGuard(gone.get());
    QPointer<QObject> keptGuard(kept.get());
    std::vector<std::string> ran;
    for (int i = 0; i < 3; ++i) postToApplicationThread(goneGuard, [&] { ran.push_back("gone"); });
    postToApplicationThread(keptGuard, [&] { ran.push_back("kept"); });
    gone.reset();
    postToApplicationThread(goneGuard, [&] { ran.push_back("posted after"); });
    postToApplicationThread(keptGuard, [&] { ran.push_back("kept again"); });
    testing::processQtEvents();
    EXPECT_EQ(ran, (std::vector<std::string>{"kept", "kept again"}));
}

TEST(ApplicationThreadTest, RunOnTheLoopsThreadIsAtOnceAndFromAWorkerLater) {
    auto context = std::make_unique<QObject>();
    QPointer<QObject> guard(context.get());
    std::vector<std::string> ran;
    runOnApplicationThread(guard, [&] { ran.push_back("at once"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"at once"}));
    {
        auto thread = spawnThread([&] { runOnApplicationThread(guard, [&] { ran.push_back("from a worker"); }); });
    }
    EXPECT_EQ(ran.size(), 1u);
    testing::processQtEvents();
    EXPECT_EQ(ran, (std::vector<std::string>{"at once", "from a worker"}));
    context.reset();
    runOnApplicationThread(guard, [&] { ran.push_back("gone"); });
    EXPECT_EQ(ran.size(), 2u);
}

} // namespace
} // namespace tomelet
