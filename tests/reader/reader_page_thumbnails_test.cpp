/*
 * Exercises the page thumbnail cache on small generated PDFs, then memory pressure sampling and
 * the page grid's sections and keyboard moves. A request for a picture not yet cached goes to a
 * renderer working off the main actor, and its answer arrives only when the test runs the manual
 * actor, so the tests poll. A cached picture is answered within the call itself. The grid tests
 * are plain tables over pure functions and need neither actor nor PDF.
 */
#include "reader/native_reader_store.h"
#include "reader/reader_page_grid_section.h"
#include "reader/reader_page_thumbnail_cache.h"

#include "platform/core/main_actor.h"
#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tomelet {
namespace {

using namespace std::chrono_literals;

struct PageSpec {
    double width = 600;
    double height = 800;
    int rotate = 0;
};

// A small PDF whose pages carry a red box in the lower-left quarter and a
// blue one in the upper right, so turns and colours show in the pixels.
std::string makePdf(const std::vector<PageSpec>& pages) {
    std::vector<testing::TinyPdfPage> tiny;
    for (const PageSpec& p : pages) {
        std::ostringstream media, content;
        media << "0 0 " << p.width << " " << p.height;
        // PDF coordinates start at the lower left. For 600 × 800 the red box is 0 0 300 400 and
        // the blue one 300 400 300 400; the other two quarters stay unpainted.
        content << "1 0 0 rg 0 0 " << p.width / 2 << " " << p.height / 2 << " re f 0 0 1 rg " << p.width / 2 << " "
                << p.height / 2 << " " << p.width / 2 << " " << p.height / 2 << " re f";
        tiny.push_back({media.str(), std::nullopt, p.rotate, content.str()});
    }
    return testing::tinyPdf(tiny);
}

// Adds nothing to its base; a test emits the raised signal by hand.
class CountingPressure : public MemoryPressureSource {};

// The member order matters: the cache uses the actor and takes ownership of the pressure source,
// so both must exist before it. The raw pointer is kept only to emit events; deleting it here
// would free it twice.
struct ThumbnailTest : ::testing::Test {
    ManualMainActor actor;
    CountingPressure* pressure = new CountingPressure;
    ReaderPageThumbnailCache cache{actor, std::unique_ptr<MemoryPressureSource>(pressure)};

    // Asks and waits for the answer on the main actor.
    ReaderThumbnailImage ask(std::int64_t page, const std::optional<ReaderPDFTextSource>& source, double w, double h,
                             std::stop_token stop = {}) {
        bool answered = false;
        ReaderThumbnailImage result;
        cache.thumbnail(page, source, w, h, stop, [&](ReaderThumbnailImage image) {
            answered = true;
            result = std::move(image);
        });
        // Waits at most about ten seconds (2000 × 5 ms). The actor has to be run in the loop,
        // since a drawn picture is delivered through it. An answer given within the call skips the
        // loop, and a timeout fails the expectation below and returns null.
        for (int i = 0; i < 2000 && !answered; ++i) {
            actor.runUntilIdle();
            if (!answered) std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(answered);
        return result;
    }
};

TEST(ReaderPageThumbnailCacheKey, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(ReaderPageThumbnailCache::cacheKey(12, 240, 340), "12-240x340");
    EXPECT_EQ(ReaderPageThumbnailCache::cacheKey(3, 183.5, 259.49), "3-184x259");
    // Rounding halves to even would give 0x2 here.
    EXPECT_EQ(ReaderPageThumbnailCache::cacheKey(1, 0.5, 2.5), "1-1x3");
}

TEST_F(ThumbnailTest, SizesRotationAndFailuresTable) {
    auto source = ReaderPDFTextSource::data(makePdf({{600, 800, 0}, {600, 800, -90}, {600, 800, 270}, {600, 800, 90}}));
    struct Case {
        std::int64_t page;
        double w, h;
        int expectedW, expectedH; // 0: nothing
    };
    // The page is scaled by the smaller of the two ratios. For 600 × 800 in 240 × 240 that is
    // min(0.4, 0.3) = 0.3, giving 180 × 240; in 3 × 1000 it is 0.005, giving 3 × 4.
    const Case cases[] = {
        {1, 240, 240, 180, 240},  // portrait fits by its height
        {2, 240, 240, 240, 180},  // turned: sides swapped
        {4, 240, 240, 240, 180},
        {1, 0.4, 300, 0, 0},      // below one pixel wide
        {0, 240, 240, 0, 0},      // no page 0
        {5, 240, 240, 0, 0},      // one past the last page
        {1, 3, 1000, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ReaderPageThumbnailCache::cacheKey(c.page, c.w, c.h));
        auto image = ask(c.page, source, c.w, c.h);
        if (c.expectedW == 0) {
            EXPECT_EQ(image, nullptr);
            // Failures leave no entry behind, so a null picture is never mistaken for a cached
            // one.
            EXPECT_FALSE(cache.contains(ReaderPageThumbnailCache::cacheKey(c.page, c.w, c.h)));
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, c.expectedW);
        EXPECT_EQ(image->height, c.expectedH);
        EXPECT_TRUE(cache.contains(ReaderPageThumbnailCache::cacheKey(c.page, c.w, c.h)));
    }
    // −90 is drawn exactly as 270.
    auto minus = ask(2, source, 240, 240);
    auto plus = ask(3, source, 240, 240);
    ASSERT_TRUE(minus && plus);
    EXPECT_EQ(minus->pixels, plus->pixels);
    // Opaque, in the page's own colours: the red box at the lower left of
    // the unturned page.
    auto upright = ask(1, source, 240, 240);
    // Rows run from the top and a pixel has four bytes, so this is column 10 of row 230 in a 180 ×
    // 240 picture, well inside the red box (90 columns, lowest 120 rows).
    const std::uint8_t* px = upright->row(upright->height - 10) + 10 * 4;
    EXPECT_GT(px[0], 240);
    EXPECT_LT(px[1], 20);
    EXPECT_LT(px[2], 20);
    EXPECT_EQ(px[3], 255);
}

TEST_F(ThumbnailTest, RepeatsComeFromTheCacheAndTheFirstSourceIsKept) {
    auto source = ReaderPDFTextSource::data(makePdf({{600, 800, 0}, {400, 400, 0}}));
    ASSERT_NE(ask(1, source, 184, 260), nullptr);
    const int renders = cache.renderer()->renders();
    // Answered at once, without the renderer, whatever source is passed.
    bool atOnce = false;
    // The actor is not run before the check, so the callback must have been called inside
    // thumbnail itself.
    cache.thumbnail(1, std::nullopt, 184, 260, {}, [&](ReaderThumbnailImage image) { atOnce = image != nullptr; });
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(cache.renderer()->renders(), renders);
    // A later source is ignored: the renderer made from the first stays.
    auto other = ReaderPDFTextSource::data(makePdf({{600, 800, 0}}));
    // This source has a single page, so a picture of page 2 can only come from the first one.
    ASSERT_NE(ask(2, other, 100, 100), nullptr);
    EXPECT_EQ(cache.count(), 2u);
    // Cost is four bytes per drawn pixel, not per requested one: 600 × 800 fitted into 184 × 260
    // becomes 184 × 245, and the square page 100 × 100.
    EXPECT_EQ(cache.cost(), std::size_t(184 * 4 * 245 + 100 * 4 * 100));

    // A pressure event empties the cache.
    pressure->raised.emit();
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.cost(), 0u);
}

// A grid that closes empties the cache and gives up on the pictures still
// being drawn: those must not fill the cache again when they arrive.
TEST_F(ThumbnailTest, APictureGivenUpOnWhileDrawnIsNotKept) {
    auto source = ReaderPDFTextSource::data(makePdf({{600, 800, 0}}));
    std::stop_source asker;
    bool answered = false;
    cache.thumbnail(1, source, 100, 100, asker.get_token(), [&](ReaderThumbnailImage) { answered = true; });
    // The actor is deliberately not run here: the drawing has been counted, but its answer cannot
    // have been delivered yet. That is the moment at which the stop and the emptying have to take
    // effect.
    for (int k = 0; k < 2000 && cache.renderer()->renders() == 0; ++k) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(cache.renderer()->renders(), 1);
    asker.request_stop();
    cache.removeAll();
    // Giving up does not silence the callback; the answer still arrives, only without filling the
    // cache.
    for (int k = 0; k < 2000 && !answered; ++k) {
        actor.runUntilIdle();
        if (!answered) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(cache.count(), 0u);
    // Asked again, it is drawn and kept.
    EXPECT_NE(ask(1, source, 100, 100), nullptr);
    EXPECT_EQ(cache.count(), 1u);
}

TEST_F(ThumbnailTest, CancelledAndBrokenSourcesGiveNothingAndAreNotRetried) {
    auto source = ReaderPDFTextSource::data(makePdf({{600, 800, 0}}));
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(ask(1, source, 100, 100, cancelled.get_token()), nullptr);
    // A request stopped beforehand is answered with null before any work: the renderer exists, but
    // it has neither drawn nor opened the document.
    EXPECT_EQ(cache.renderer()->renders(), 0);
    EXPECT_EQ(cache.renderer()->openAttempts(), 0);
    EXPECT_EQ(cache.count(), 0u);

    ReaderPageThumbnailCache broken{actor, std::make_unique<CountingPressure>()};
    auto damaged = ReaderPDFTextSource::data(std::string("%PDF-1.4\nnot really a pdf"));
    for (int i = 0; i < 3; ++i) {
        bool answered = false;
        broken.thumbnail(1, damaged, 100, 100, {}, [&](ReaderThumbnailImage image) {
            answered = true;
            EXPECT_EQ(image, nullptr);
        });
        for (int k = 0; k < 2000 && !answered; ++k) {
            actor.runUntilIdle();
            if (!answered) std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(answered);
    }
    // Three requests, one attempt: the failed opening is remembered rather than repeated for every
    // thumbnail.
    EXPECT_EQ(broken.renderer()->openAttempts(), 1);
    EXPECT_EQ(broken.count(), 0u);

    // No renderer and no source: nothing, at once.
    ReaderPageThumbnailCache empty{actor, std::make_unique<CountingPressure>()};
    bool answered = false;
    empty.thumbnail(1, std::nullopt, 100, 100, {}, [&](ReaderThumbnailImage image) {
        answered = image == nullptr;
    });
    EXPECT_TRUE(answered);
    // The renderer is created from the first source given, so without one there is still none.
    EXPECT_EQ(empty.renderer(), nullptr);
}

TEST(MemoryPressure, ReportsEachRiseToAWarningOrCritical) {
    ManualMainActor actor;
    std::vector<LocalMemoryPressureLevel> levels{
        LocalMemoryPressureLevel::normal, LocalMemoryPressureLevel::warning, LocalMemoryPressureLevel::warning,
        LocalMemoryPressureLevel::critical, LocalMemoryPressureLevel::normal, LocalMemoryPressureLevel::critical};
    std::size_t next = 0;
    // The index stops at the last level, so further samples would repeat it instead of reading
    // past the end.
    SampledMemoryPressureSource source(actor, [&] { return levels[std::min(next++, levels.size() - 1)]; });
    int raised = 0;
    auto connection = source.raised.connect([&] { ++raised; });
    std::vector<int> seen;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        actor.advance(SampledMemoryPressureSource::kInterval);
        seen.push_back(raised);
    }
    // Only a rise counts: staying at warning adds nothing, warning to critical does, and after a
    // return to normal the next critical counts again. The leading 0 also shows that the first
    // sample is taken after one interval, not at construction.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 1, 2, 2, 3}));
}

BookSection chapter(std::string title, std::int64_t start, std::int64_t level = 1) {
    BookSection s;
    s.title = std::move(title);
    s.startPage = start;
    s.level = level;
    return s;
}

TEST(ReaderPageGridSection, SectionsTable) {
    using S = ReaderPageGridSection;
    // Only level 1 entries that start within the book open a section, in page order, and the first
    // of two with the same start wins. A section ends one page before the next, and pages ahead of
    // the first chapter form an untitled one.
    struct Case {
        const char* name;
        std::int64_t count;
        std::vector<BookSection> structure;
        std::vector<S> expected;
    };
    const Case cases[] = {
        {"no structure", 20, {}, {{std::nullopt, 1, 20}}},
        {"no pages", 0, {}, {{std::nullopt, 1, 1}}},
        {"chapters at 5 and 12", 20, {chapter("一", 5), chapter("二", 12), chapter("節", 7, 2)},
         {{std::nullopt, 1, 4}, {"一", 5, 11}, {"二", 12, 20}}},
        {"beyond the book", 20, {chapter("一", 5), chapter("外", 25)}, {{std::nullopt, 1, 4}, {"一", 5, 20}}},
        {"same start", 20, {chapter("前", 5), chapter("後", 5)}, {{std::nullopt, 1, 4}, {"前", 5, 20}}},
        {"unsorted, from page 1", 10, {chapter("B", 6), chapter("A", 1)}, {{"A", 1, 5}, {"B", 6, 10}}},
        {"top level only outside", 10, {chapter("外", 30), chapter("節", 3, 2)}, {{std::nullopt, 1, 10}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::sections(c.count, c.structure), c.expected) << c.name;
}

TEST(ReaderPageGridSection, KeyboardMovesTable) {
    // With four columns the rows are 1–4, 5–6, 7–10, 11–14, 15–18 and 19–20, because a section
    // begins a new row. Up and down keep the column and cross into the neighbouring section,
    // ending on the last page of a shorter row: 9 is in the third column, the row above holds only
    // 5 and 6, so up gives 6.
    const std::vector<ReaderPageGridSection> sections{{std::nullopt, 1, 6}, {"章", 7, 20}};
    struct Case {
        std::int64_t page;
        ReaderPageGridMove move;
        std::int64_t expected;
    };
    using M = ReaderPageGridMove;
    const Case cases[] = {
        {9, M::up, 6},   {5, M::down, 7},     {19, M::down, 19},   {3, M::up, 3},      {20, M::next, 20},
        {7, M::previous, 6}, {1, M::previous, 1}, {6, M::next, 7}, {2, M::down, 6},   {11, M::up, 7},
        {8, M::up, 6},   {17, M::down, 20},   {13, M::down, 17},  {99, M::next, 1},   {7, M::up, 5},
    };
    // A move with no row or page to go to stays put, while a page outside the sections, such as
    // 99, leads to page 1.
    for (const Case& c : cases)
        EXPECT_EQ(ReaderPageGridSection::targetPage(c.page, c.move, 4, sections), c.expected)
            << c.page << " move " << int(c.move);
    EXPECT_EQ(ReaderPageGridSection::targetPage(3, M::down, 0, sections), 4); // columns below 1 act as 1
    EXPECT_EQ(ReaderPageGridSection::targetPage(3, M::next, 4, {}), 1);
}

} // namespace
} // namespace tomelet
