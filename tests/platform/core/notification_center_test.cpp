/*
 * Checks how posted notifications travel: a post from whatever thread is queued on the main actor,
 * and the subscribers of its name are called when the actor runs. A subscription lasts as long as
 * its connection, so the tests hold the connections in variables. Each test posts first and runs
 * the actor later, which leaves a gap in which a connection or the centre itself can go away.
 */
#include "platform/core/notification_center.h"

#include "platform/core/main_actor.h"
#include "platform/core/worker_pool.h"
#include "run_until.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <thread>
#include <vector>

namespace tomelet {
namespace {

TEST(NotificationCenterTest, APostFromAnotherThreadReachesTheSubscribersOfItsNameOnTheMainActorInOrder) {
    ManualMainActor actor;
    NotificationCenter center(&actor);
    std::vector<std::string> exports, others;
    std::vector<bool> onMainActor;
    auto a = center.subscribe("exports-did-change", [&](const std::any& payload) {
        onMainActor.push_back(actor.isCurrentThread());
        exports.push_back(std::any_cast<std::string>(payload));
    });
    auto b = center.subscribe("metadata-did-change", [&](const std::any& payload) {
        others.push_back(std::any_cast<std::string>(payload));
    });
    {
        auto poster = spawnThread([&](std::stop_token) {
            for (int i = 0; i < 100; ++i) {
                // The payload is a std::string, the exact type the subscribers' any_cast asks for.
                // Every tenth post goes to the other name, so 100 posts split into 90 and 10.
                center.post(i % 10 == 0 ? "metadata-did-change" : "exports-did-change", "book-" + std::to_string(i));
            }
            center.post("nobody-listens", 1);
        });
    }
    EXPECT_TRUE(exports.empty()) << "nothing is delivered off the main actor";
    actor.runUntilIdle();
    ASSERT_EQ(exports.size(), 90u);
    ASSERT_EQ(others.size(), 10u);
    // Replays the posting order with one index for each list: 0 is others[0], 1 is exports[0], 10
    // is others[1] and 11 is exports[9].
    for (int i = 0, e = 0, o = 0; i < 100; ++i) {
        auto& list = i % 10 == 0 ? others : exports;
        auto& index = i % 10 == 0 ? o : e;
        EXPECT_EQ(list[static_cast<std::size_t>(index++)], "book-" + std::to_string(i));
    }
    EXPECT_EQ(onMainActor, std::vector<bool>(90, true));
}

TEST(NotificationCenterTest, ASubscriptionWhoseConnectionIsGoneReceivesNothing) {
    ManualMainActor actor;
    NotificationCenter center(&actor);
    int kept = 0, dropped = 0;
    auto keep = center.subscribe("book-did-change", [&](const std::any&) { ++kept; });
    auto drop = center.subscribe("book-did-change", [&](const std::any&) { ++dropped; });
    {
        auto scoped = center.subscribe("book-did-change", [&](const std::any&) { ++dropped; });
    }
    center.post("book-did-change");
    // Gone after the post but before the delivery: still nothing.
    drop.disconnect();
    actor.runUntilIdle();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
}

TEST(NotificationCenterTest, APostQueuedWhenTheCentreGoesAwayIsDropped) {
    ManualMainActor actor;
    int received = 0;
    // Declared outside the block so that it outlives the centre: the delivery is dropped because
    // the centre is gone, not because the subscription ended.
    Connection connection;
    {
        NotificationCenter center(&actor);
        connection = center.subscribe("n", [&](const std::any&) { ++received; });
        center.post("n");
    }
    actor.runUntilIdle();
    EXPECT_EQ(received, 0);
}

} // namespace
} // namespace tomelet
