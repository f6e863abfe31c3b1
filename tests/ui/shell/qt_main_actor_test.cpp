#include "qt_test_application.h"
#include "ui/qt/qt_main_actor.h"
#include "platform/core/worker_pool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <future>
#include <string>
#include <vector>

namespace tomelet {
namespace {

TEST(QtMainActorTest, RunsPostsInOrderOnTheEventLoopAndHonoursCancelledTimers) {
    QtMainActor actor;
    EXPECT_TRUE(actor.isCurrentThread());
    std::vector<std::string> ran;
    actor.post([&] { ran.push_back("first"); });
    {
        auto thread = spawnThread([&] {
            actor.post([&] {
                EXPECT_TRUE(actor.isCurrentThread());
                ran.push_back("from a worker");
            });
        });
    }
    auto cancelled = actor.postAfter(std::chrono::milliseconds(5), [&] { ran.push_back("cancelled"); });
    actor.postAfter(std::chrono::milliseconds(20), [&] {
        ran.push_back("timer");
        QCoreApplication::exit(0);
    });
    actor.cancel(cancelled);
    EXPECT_TRUE(ran.empty());  // nothing runs outside the event loop
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "from a worker", "timer"}));
}

// A task posted by a worker that goes on running (not joined first, which
// would order its writes for the thread sanitizer by itself) sees what the
// worker wrote before posting.
TEST(QtMainActorTest, ATaskSeesWhatItsStillRunningWorkerWroteBeforePosting) {
    QtMainActor actor;
    int written = 0;
    int seen = 0;
    std::promise<void> taskRan;
    auto thread = spawnThread([&, done = taskRan.get_future()] {
        written = 7;
        actor.post([&] {
            seen = written;
            taskRan.set_value();
            QCoreApplication::exit(0);
        });
        done.wait();
    });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(seen, 7);
}

// Work that outlives the windows may post after the loop has ended: once
// closed, nothing it posts runs, nor a task or timer that was still pending.
TEST(QtMainActorTest, AClosedActorDropsWhatIsPostedAndWhatWasPending) {
    QtMainActor actor;
    std::vector<std::string> ran;
    actor.post([&] { ran.push_back("pending"); });
    actor.postAfter(std::chrono::milliseconds(1), [&] { ran.push_back("pending timer"); });
    actor.close();
    {
        auto thread = spawnThread([&] { actor.post([&] { ran.push_back("from a worker"); }); });
    }
    actor.postAfter(std::chrono::milliseconds(1), [&] { ran.push_back("late timer"); });
    QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(ran.empty());
}

} // namespace
} // namespace tomelet
