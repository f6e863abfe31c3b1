#include "qt_test_application.h"
#include "ui/qt/qt_main_actor.h"
#include "platform/core/worker_pool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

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
