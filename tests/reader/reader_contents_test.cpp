// The contents' rules: the order of the rows, the chain of sections holding a
// page, and the progress line's texts built on it.
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"
#include "reader/reader_contents.h"
#include "reader/reader_progress_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tomelet {
namespace {

// Uses the id as the title too, so a test can name a section once. Level 1 is the outermost, and
// the end page belongs to the section. Without a label the page is shown by its number.
BookSection section(std::string id, std::int64_t level, std::int64_t start, std::int64_t end,
                    std::optional<std::string> label = std::nullopt) {
    BookSection s;
    s.id = id;
    s.title = id;
    s.level = level;
    s.startPage = start;
    s.endPage = end;
    s.startPageLabel = std::move(label);
    return s;
}

// Joins the ids with commas so that a whole order can be compared as one string; no sections give
// an empty string. The parentheses keep the choice of separator apart from the id that follows it.
std::string ids(const std::vector<BookSection>& sections) {
    std::string out;
    for (const auto& s : sections) out += (out.empty() ? "" : ",") + s.id;
    return out;
}

TEST(ReaderContentsTest, SectionPathHoldsOneSectionPerLevelOutermostFirst) {
    const std::vector<BookSection> abc{section("A", 1, 1, 50), section("B", 2, 10, 20), section("C", 3, 12, 14)};
    const std::vector<BookSection> twoB{section("A", 1, 1, 50), section("B1", 2, 10, 20), section("B2", 2, 15, 25)};
    const std::vector<BookSection> early{section("deep", 2, 5, 12), section("top", 1, 8, 40)};
    // Nothing here reaches page 110, so the fallback applies: twoB and twoB1 share the latest
    // start, 61, and the deeper level settles the tie.
    const std::vector<BookSection> ended{section("one", 1, 1, 40), section("two", 1, 41, 100),
                                         section("twoA", 2, 41, 60), section("twoB", 2, 61, 100),
                                         section("twoB1", 3, 61, 100)};
    struct Case {
        const std::vector<BookSection>* sections;
        std::int64_t page;
        std::string path;
    };
    // Page 13 lies in A (1–50), B (10–20) and C (12–14), so the path has all three. On page 17
    // both B1 (10–20) and B2 (15–25) match at level 2, and B2 starts later. On page 9 deep starts
    // at 5, before top at 8, and is left out. Past the end the path is one section, not a chain.
    const std::vector<Case> cases{
        {&abc, 13, "A,B,C"},
        {&abc, 30, "A"},
        {&abc, 50, "A"},
        {&abc, 51, "C"},     // after every end, the latest start
        {&twoB, 17, "A,B2"}, // the later start wins within a level
        {&early, 9, "top"},  // a deeper section may not start before the one above it
        {&early, 6, "deep"},
        {&ended, 110, "twoB1"}, // past the end: the deepest of the latest start
        {&early, 2, ""},        // before every section
        {&abc, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "page " << c.page);
        EXPECT_EQ(ids(sectionPath(*c.sections, c.page)), c.path);
    }
    EXPECT_TRUE(sectionPath({}, 5).empty());
}

TEST(ReaderContentsTest, OrderIsStartPageThenLevelKeepingTheStoredOrderOfEquals) {
    const std::vector<BookSection> stored{section("c", 2, 10, 20), section("a", 1, 10, 40), section("x", 3, 2, 3),
                                          section("d", 2, 10, 12), section("b", 1, 1, 9)};
    // Start pages 1 and 2 put b and x first. Three sections start on page 10: a leads by level,
    // then c and d tie and keep their stored order, which a sort that is not stable could reverse.
    EXPECT_EQ(ids(contentsOrder(stored)), "b,x,a,c,d");
}

TEST(ReaderContentsTest, RowsIndentByLevelAndReadTitleWithPage) {
    EXPECT_EQ(contentsIndent(1), 0);
    EXPECT_EQ(contentsIndent(0), 0);
    EXPECT_EQ(contentsIndent(-3), 0);
    // 18 for each level below the first: (3 − 1) × 18 = 36. Levels of 1 or less get no indent
    // instead of a negative one.
    EXPECT_EQ(contentsIndent(3), 36);
    EXPECT_EQ(contentsIndent(4), 54);

    const auto roman = section("序文", 1, 7, 9, "vii");
    const auto plain = section("序文", 1, 7, 9);
    EXPECT_EQ(contentsPageText(roman), "vii");
    EXPECT_EQ(contentsPageText(plain), "7");
    // A printed label replaces the number and is read as it stands; the word for page is added to
    // a plain number.
    EXPECT_EQ(contentsAccessibleLabel(roman, false), "序文、vii");
    EXPECT_EQ(contentsAccessibleLabel(plain, false), "序文、7ページ");
    EXPECT_EQ(contentsAccessibleLabel(plain, true), "序文、7ページ、読んでいる位置");
}

TEST(ReaderProgressTextTest, RemainingTimeRoundsUpToWholeMinutesInHoursAndMinutes) {
    struct Case {
        double seconds;
        std::string text;
    };
    // Under 60 seconds there is a text of its own, so 59.999 is not rounded up to one minute. From
    // there minutes round up before hours are split off: 3601 seconds become 61 minutes, hence 1
    // hour 1 minute. NaN and negative times read as less than a minute.
    const std::vector<Case> cases{
        {0, "1分未満"},
        {59, "1分未満"},
        {59.999, "1分未満"},
        {60, "1分"},
        {61, "2分"},
        {720, "12分"},
        {3600, "1時間"},
        {3601, "1時間1分"},
        {3 * 3600 + 5 * 60, "3時間5分"},
        {std::nan(""), "1分未満"},
        {-100, "1分未満"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(remainingTimeText(c.seconds), c.text);
    }
    // Absurd paces still give a text.
    EXPECT_FALSE(remainingTimeText(std::numeric_limits<double>::infinity()).empty());
}

TEST(ReaderProgressTextTest, LineJoinsPercentageWithTheKnownTimes) {
    // The values are the percentage, the seconds left in the chapter and the seconds left in the
    // book; an unknown time drops its part along with its separator.
    EXPECT_EQ(readingProgressText({42, std::nullopt, std::nullopt}), "42%");
    EXPECT_EQ(readingProgressText({42, 720, 3 * 3600 + 5 * 60}), "42% · 章の残り12分 · 本の残り3時間5分");
    EXPECT_EQ(readingProgressText({100, std::nullopt, 30}), "100% · 本の残り1分未満");

    BookStructureDocument structure;
    structure.sections = {section("A", 1, 1, 50), section("B", 2, 10, 20)};
    // The chapter is the outermost section of the path: page 15 lies in A and B, and A's end, 50,
    // counts rather than B's 20. An empty path or no structure gives no end page.
    EXPECT_EQ(readerChapterEndPage(structure, 15), 50);
    EXPECT_EQ(readerChapterEndPage(structure, 0), std::nullopt);
    EXPECT_EQ(readerChapterEndPage(std::nullopt, 15), std::nullopt);
}

TEST(ReaderProgressTextTest, EnglishLine) {
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::english);
    const auto line = readingProgressText({42, 720, 3 * 3600 + 5 * 60});
    const auto under = remainingTimeText(10);
    // The language is a setting shared by the whole process, and other tests here expect Japanese,
    // so both texts are taken first and the language is put back before they are compared.
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(line, "42% · 12 min left in chapter · 3 hr, 5 min left in book");
    EXPECT_EQ(under, "Less than a minute");
}

} // namespace
} // namespace tomelet
