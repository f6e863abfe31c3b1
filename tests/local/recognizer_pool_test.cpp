/*
 * Checks when a pool makes a new object and when it lends or waits for one it has. Without a
 * number, take calls the factory whenever none is free; with one, it does so only below that many
 * loaded and otherwise waits for putBack. Objects out on loan count as loaded.
 */
#include "local/recognizer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tomelet {
namespace {

struct Dummy {
    int id = 0;
};

RecognizerPool<Dummy>::Factory counting(std::atomic<int>& made) {
    return [&made] { return std::make_unique<Dummy>(Dummy{++made}); };
}

TEST(RecognizerPool, UnboundedTakersLoadOneEachWhileNoneIsFree) {
    std::atomic<int> made{0};
    RecognizerPool<Dummy> pool(counting(made));
    auto a = pool.take();
    auto b = pool.take();
    EXPECT_EQ(made.load(), 2);
    const Dummy* first = a.get();
    pool.putBack(std::move(a));
    auto c = pool.take();
    EXPECT_EQ(c.get(), first) << "a free one is lent again";
    EXPECT_EQ(pool.loaded(), 2u);
}

TEST(RecognizerPool, ABoundedTakerWaitsForOneToComeBack) {
    std::atomic<int> made{0};
    RecognizerPool<Dummy> pool(counting(made));
    // Two held by unbounded takers: a taker bounded at two loads no third.
    auto a = pool.take();
    auto b = pool.take();
    const Dummy* second = b.get();
    std::unique_ptr<Dummy> waited;
    // The thread may reach take before or after putBack, and both orders must end with the same
    // object. Reading waited only after join avoids a data race.
    std::jthread taker([&] { waited = pool.take(2); });
    pool.putBack(std::move(b));
    taker.join();
    EXPECT_EQ(waited.get(), second);
    EXPECT_EQ(made.load(), 2);
    // Below its bound it loads one.
    RecognizerPool<Dummy> fresh(counting(made));
    EXPECT_NE(fresh.take(2), nullptr);
    EXPECT_EQ(fresh.loaded(), 1u);
}

TEST(RecognizerPool, AFailedLoadLeavesRoomForTheNext) {
    int attempts = 0;
    RecognizerPool<Dummy> pool([&]() -> std::unique_ptr<Dummy> {
        if (++attempts == 1) throw std::runtime_error("no language data");
        return std::make_unique<Dummy>();
    });
    // Were the failed load still counted, the next take(1) would wait for ever, since no object is
    // out to come back.
    EXPECT_THROW(pool.take(1), std::runtime_error);
    EXPECT_EQ(pool.loaded(), 0u);
    EXPECT_NE(pool.take(1), nullptr) << "the bounded taker did not wait for a load that never happened";
}

} // namespace
} // namespace tomelet
