// The reader store's dwell on real books: what is posted to the reading
// history on the development backend, the samples it adds, the history read
// back into the pace, and the progress shown in the page bar.
#include "reader_store_fixture.h"

namespace tomelet {
namespace {

using namespace std::chrono_literals;
using testing::ReaderStoreTest;

class ReadingDwellStoreTest : public ReaderStoreTest {
protected:
    // Refused requests are in the log as well as accepted ones, so a count of posts is a count of
    // attempts.
    std::vector<nlohmann::json> posts(const std::string& bookId) {
        return backend().logFor("POST", "/books/" + bookId + "/reading-history");
    }
    // The log holds the request body as text, which has to be parsed a second time to reach its
    // fields.
    static nlohmann::json body(const nlohmann::json& entry) {
        return nlohmann::json::parse(entry["body"].get<std::string>());
    }
};

// The dwell is timed by the test's main actor, so advance() sets its length exactly and nothing
// waits for real seconds.
TEST_F(ReadingDwellStoreTest, DwellsFromOneAndAHalfSecondsArePostedOnePagePerRecord) {
    const auto book = bookWithPages(30);
    auto store = openStore(book);
    EXPECT_TRUE(store->readingDwellTracker().pageNumbers.empty());  // not visible yet
    store->updateReaderVisibility(true, true);
    EXPECT_EQ(store->readingDwellTracker().pageNumbers, (std::vector<std::int64_t>{1}));

    // Page 1 is left 100 ms short of the limit and leaves neither a sample nor a post. Page 2 is
    // left at exactly 1.5 s and counts, so the limit itself is included.
    actor.advance(1400ms);
    store->goToPage(2);
    actor.advance(1500ms);
    store->goToPage(3);
    EXPECT_EQ(store->readingPaceSamples.get(), (std::vector<ReadingPaceSample>{{2, 1.5}}));
    ASSERT_TRUE(testing::runUntil(actor, [&] { return posts(book.id).size() == 1; }));
    const auto first = body(posts(book.id)[0]);
    EXPECT_EQ(first["pageNumber"], 2);
    EXPECT_EQ(first["durationMilliseconds"], 1500);
    EXPECT_EQ(first["sessionId"], store->readingSessionId());
    // The start time differs from run to run, so only its length is checked: 24 characters, with
    // milliseconds and a closing Z.
    EXPECT_EQ(first["startedAt"].get<std::string>().size(), std::string("2025-01-31T08:15:02.345Z").size());

    // A spread 12–13 for 40 s, its first post refused: both pages still go,
    // with one start and the whole duration. The scene going inactive ends
    // the dwell and saves the position.
    backend().addFault({{"method", "POST"}, {"pathSuffix", "/reading-history"}, {"status", 500}, {"count", 1}});
    store->applyDisplayMode(ReaderDisplayMode::spread);
    store->goToPage(12);
    EXPECT_EQ(store->readingDwellTracker().pageNumbers, (std::vector<std::int64_t>{12, 13}));
    actor.advance(40s);
    store->updateReaderVisibility(true, false);
    EXPECT_TRUE(store->readingDwellTracker().pageNumbers.empty());
    // A second store opened on the same file shows that the position was written to disk and not
    // just held in memory. For a spread it is the left-hand page.
    EXPECT_EQ(ReadingPositionStore(positionsFile()).position(book.id)->current.pageNumber, 12);
    // Pages 3 and 2–3 were left at once: only the spread's two records follow.
    ASSERT_TRUE(testing::runUntil(actor, [&] { return posts(book.id).size() == 3; }));
    const auto all = posts(book.id);
    const std::vector<nlohmann::json> spread{all[1], all[2]};
    // The refusal of page 12's record doesn't keep page 13's from being sent.
    EXPECT_EQ(spread[0]["status"], 500);
    // Whole-number division accepts any success status: 200 and 201 both give 2.
    EXPECT_EQ(spread[1]["status"].get<int>() / 100, 2);
    EXPECT_EQ(body(spread[0])["pageNumber"], 12);
    EXPECT_EQ(body(spread[1])["pageNumber"], 13);
    EXPECT_EQ(body(spread[0])["startedAt"], body(spread[1])["startedAt"]);
    EXPECT_EQ(body(spread[0])["durationMilliseconds"], 40000);
    EXPECT_EQ(body(spread[1])["durationMilliseconds"], 40000);
    const auto& samples = store->readingPaceSamples.get();
    // The posts carry the full 40 s for each page, but the pace shares the time between the pages
    // shown together: 40 / 2 is 20 s each.
    EXPECT_EQ(std::vector<ReadingPaceSample>(samples.end() - 2, samples.end()),
              (std::vector<ReadingPaceSample>{{12, 20}, {13, 20}}));
}

// The slash in the id is sent as %2F, since a plain one would split the path into another segment.
// The two pages give two requests, and the log is cleared first so that its size counts only
// these.
TEST_F(ReadingDwellStoreTest, ABookIdIsOnePathSegment) {
    backend().clearLog();
    NativeReaderStore::postReadingHistory(api, "a/b", "session", {{4, 5}, SystemTime{}, 2000});
    const auto log = backend().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["target"], "/books/a%2Fb/reading-history");
    EXPECT_EQ(log[1]["target"], "/books/a%2Fb/reading-history");
}

TEST_F(ReadingDwellStoreTest, TheServiceHistoryComesFirstInThePace) {
    const auto book = bookWithPages(10);
    const auto start = std::chrono::system_clock::now() - 24h;
    for (std::int64_t page : {7, 8}) api.recordReadingHistory(book.id, page, "earlier", start, 50000);
    auto store = openStore(book);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->readingPaceSamples->size() == 2; }));
    // Both records share a session and a start, as a spread's do, so their 50 s come back as 25 s
    // for each page.
    EXPECT_EQ(store->readingPaceSamples.get(), (std::vector<ReadingPaceSample>{{7, 25}, {8, 25}}));
    const auto request = backend().logFor("GET", "/books/reading-history");
    ASSERT_EQ(request.size(), 1u);
    // The query asks for dwells from 1.5 s, the same limit the reader applies to its own.
    EXPECT_EQ(request[0]["target"], "/books/reading-history?bookId=" + book.id + "&limit=500&minDurationSeconds=1.5");
}

// The percentage counts pages up to the last one shown. Page 1 of 200 is 0.5 percent and shows as
// 0, while the spread 2–3 of 10 gives 3 / 10, or 30. Without samples both time estimates stay
// empty.
TEST_F(ReadingDwellStoreTest, ProgressCountsTheShownPagesAndEstimatesAtThePace) {
    struct Case {
        int pages;
        ReaderDisplayMode layout;
        std::int64_t page;
        std::int64_t percent;
    };
    const Case cases[] = {
        {200, ReaderDisplayMode::single, 1, 0},
        {200, ReaderDisplayMode::single, 200, 100},
        {10, ReaderDisplayMode::spread, 2, 30},  // pages 2–3: the right-hand page counts as read
    };
    for (const auto& c : cases) {
        auto store = openStore(bookWithPages(c.pages));
        store->applyDisplayMode(c.layout);
        store->goToPage(c.page);
        EXPECT_EQ(store->readingProgress(std::nullopt), (ReaderReadingProgress{c.percent, std::nullopt, std::nullopt}))
            << c.pages << " " << c.page;
    }

    auto store = openStore(bookWithPages(100));
    store->goToPage(11);
    std::vector<ReadingPaceSample> samples;
    // The samples run over pages 1 to 5 and then start again, so the tenth repeats a page; it is
    // the number of samples that brings the estimate, not the number of different pages.
    for (int i = 0; i < 9; ++i) samples.push_back({i % 5 + 1, 30});
    store->readingPaceSamples.set(samples);
    EXPECT_FALSE(store->readingProgress(20).secondsToEnd);  // nine samples: no estimate
    samples.push_back({5, 30});
    store->readingPaceSamples.set(samples);
    // The page being read still counts as time to come: 11 to 20 is 10 pages, or 300 s, and 11 to
    // 100 is 90 pages, or 2700 s.
    EXPECT_EQ(store->readingProgress(20), (ReaderReadingProgress{11, 30.0 * 10, 30.0 * 90}));
    EXPECT_FALSE(store->readingProgress(10).secondsToTarget);  // a chapter already behind
}

} // namespace
} // namespace tomelet
