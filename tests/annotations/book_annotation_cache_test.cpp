// The per-book cache value and its file form.
#include "annotations/annotation_cache_store.h"
#include "model/json_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet {
namespace {

// Offsets from one fixed instant instead of the clock, so values built in separate calls with the
// same offset compare equal in the whole-cache comparisons below.
AnnotationTimestamp at(int s) {
    return AnnotationTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + s)));
}
PendingAnnotationOp position(const std::string& device, std::int64_t page) {
    return PendingAnnotationOp::putPosition(PutReadingPositionBody{device, {}, page, {}});
}
AnnotationHighlight highlight(const std::string& id, HighlightColor color = HighlightColor::yellow) {
    return AnnotationHighlight{id, "b", 1, color, {}, {}, at(0), at(0)};
}

// Enqueuing a position drops the one already queued for that device and appends the new one at the
// end. Other devices' positions and annotation operations keep their places.
TEST(BookAnnotationCacheTest, QueueKeepsOnePositionPerDeviceAndTheNewestFailures) {
    BookAnnotationCache c{"b"};
    auto h1 = PendingAnnotationOp::upsertHighlight("h1", UpsertHighlightBody{1});
    c.pending = {position("A", 3), h1, position("B", 1)};
    c.enqueue(position("A", 9));
    EXPECT_EQ(c.pending, (std::vector<PendingAnnotationOp>{h1, position("B", 1), position("A", 9)}));
    // The queue is now h1, B, A, h1. The ids form a set, so h1 appears once, while the annotation
    // count is 2 because it counts both h1 operations and leaves out the two positions.
    c.enqueue(h1);
    EXPECT_EQ(c.pending.size(), 4u);  // annotation operations are never merged
    EXPECT_EQ(c.pendingIds(), std::set<std::string>{"h1"});
    EXPECT_EQ(c.pendingAnnotationCount(), 2u);

    // One failure more than the cache holds: statuses run from 400 to 450, and the 51st pushes out
    // the oldest, leaving 401 at the front.
    for (int i = 0; i < 51; ++i) c.recordFailure(FailedAnnotationOp{h1, 400 + i, "m", at(i)});
    ASSERT_EQ(c.failed.size(), 50u);
    EXPECT_EQ(c.failed.front().status, 401);
    EXPECT_EQ(c.failed.back().status, 450);
}

TEST(BookAnnotationCacheTest, SnapshotPutsBackOnlyTheNamedAnnotationsWithoutPendingWork) {
    BookAnnotationCache c{"b"};
    c.upsert(highlight("h1"));
    c.upsert(highlight("h2"));
    // The note shares its id with a highlight, so naming h2 in a snapshot must act on both kinds.
    c.upsert(AnnotationNote{"h2", "b", {}, "同じid", {}, {}, {}, at(0), at(0)});
    auto serverH1 = highlight("h1", HighlightColor::blue);

    // A queued delete of h1 shields the local copy: the server's blue version is ignored and the
    // whole cache stays equal to its earlier value.
    auto pendingCase = c;
    pendingCase.pending.push_back(PendingAnnotationOp::deleteHighlight("h1"));
    auto before = pendingCase;
    pendingCase.applySnapshot({"h1"}, {serverH1}, {}, {});
    EXPECT_EQ(pendingCase, before);

    auto replaced = c;
    // Naming h1 twice still adds it once. The old copy is removed and the server's is appended, so
    // h1 moves behind h2.
    replaced.applySnapshot({"h1", "h1"}, {serverH1}, {}, {});
    EXPECT_EQ(replaced.highlights, (std::vector<AnnotationHighlight>{highlight("h2"), serverH1}));

    auto removed = c;
    // The server's h1 is passed along but not named, so the local yellow h1 stays.
    removed.applySnapshot({"h2"}, {serverH1}, {}, {});  // the server has no h2 of any kind
    EXPECT_EQ(removed.highlights, std::vector<AnnotationHighlight>{highlight("h1")});
    EXPECT_TRUE(removed.notes.empty());
}

TEST(BookAnnotationCacheTest, FileRoundTripsAndRefusesBrokenFiles) {
    testing::TemporaryDirectory folder;
    AnnotationCacheStore store(folder.path());
    BookAnnotationCache c{"b"};
    c.upsert(highlight("h1"));
    store.save(c);
    auto text = [&] {
        std::ifstream in(store.fileFor("b"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (auto key : {"cursor", "lastSyncedAt", "positionState"}) EXPECT_EQ(text.find(key), std::string::npos) << key;
    EXPECT_EQ(store.read("b").cache, c);
    EXPECT_EQ(store.read("missing").outcome, AnnotationCacheStore::ReadOutcome::missing);

    // In order: the pending list left out, pending as null, an unparsable createdAt, JSON cut
    // short, and an empty file. Each must read as unreadable with an error, which keeps it
    // distinct from a missing file.
    for (std::string broken : {R"({"bookId":"b","highlights":[],"notes":[],"bookmarks":[],"failed":[]})",
                               R"({"bookId":"b","highlights":[],"notes":[],"bookmarks":[],"pending":null,"failed":[]})",
                               R"({"bookId":"b","highlights":[{"id":"h","bookId":"b","pageNumber":1,"color":"blue","selectors":[],"createdAt":"x","updatedAt":"2025-01-01T00:00:00Z"}],"notes":[],"bookmarks":[],"pending":[],"failed":[]})",
                               "{\"bookId\":\"b\"", ""}) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the read.
        std::ofstream(store.fileFor("b"), std::ios::trunc) << broken;
        auto result = store.read("b");
        EXPECT_EQ(result.outcome, AnnotationCacheStore::ReadOutcome::unreadable) << broken;
        EXPECT_TRUE(result.error);
    }
}

TEST(BookAnnotationCacheTest, DefaultFolderFollowsTheDataFolder) {
    testing::TemporaryDirectory data;
    {
        // The inner block ends this override's lifetime before the temporary folder it points to
        // is destroyed.
        testing::ScopedEnvironment env("XDG_DATA_HOME", data.path().string());
        EXPECT_EQ(AnnotationCacheStore::defaultDirectory(), data.path() / "Tomelet" / "Annotations");
    }
}

} // namespace
} // namespace tomelet
