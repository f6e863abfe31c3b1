/*
 * Tests text search over recognised pages and the boxes used to mark what was found. Queries and
 * line texts are folded into normalized characters that remember their source index, so a match
 * found in folded text can be reported as places in the original lines. The same matching is
 * checked within one page, across consecutive pages and through a prebuilt index, which must give
 * the same list as the direct scan. The later helpers turn character indexes into measured or
 * estimated boxes, and then into joined highlight rectangles. Coordinates are fractions with y
 * growing upwards, so the first row of a line has the largest y.
 */
#include "model/ocr_text_search.h"
#include "model/ocr_document_search_index.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using Ref = OCRSearchCharacterReference;
using DocRef = OCRDocumentSearchCharacterReference;

// The box is an arbitrary one with a real size; the search tests look at the text.
OCRLine line(std::string text) {
    OCRLine l;
    l.text = std::move(text);
    l.x = 0.1;
    l.y = 0.5;
    l.width = 0.5;
    l.height = 0.05;
    return l;
}

// Each pair is a line index followed by a character index within that line, both counted from
// zero.
std::vector<Ref> refs(std::initializer_list<std::pair<std::int64_t, std::int64_t>> pairs) {
    std::vector<Ref> out;
    for (auto [l, c] : pairs) out.push_back({l, c});
    return out;
}

TEST(OCRTextSearchTest, FoldingTable) {
    struct Row {
        const char* query;
        const char* text;
        std::size_t matches;
    };
    const Row rows[] = {
        {"ＡＢＣ", "abc", 1},          // full width
        {"abc", "abc", 1},
        {"ABC", "abc", 1},             // case
        {"abc", "ＡＢＣ", 1},
        {"é", "e", 1},                 // diacritics
        {"e", "É", 1},
        {"e\u0301", "é", 1},           // canonically equivalent forms
        {"カ", "か", 0},               // hiragana and katakana stay apart
        {"か", "が", 0},               // voiced kana stay apart
        {"が", "か", 0},
        {"パ", "ハ", 0},
        {"ガ", "ｶﾞ", 1},              // half-width katakana with its voicing mark
        {"会社", "㍿", 1},             // squared word
        {"1", "①", 1},
        {"日本", "日 本", 1},           // spaces never stop a match
        {"日本", "日\u3000本", 1},
        {"", "abc", 0},
        {"  \n ", "a b c", 0},
        {"abcd", "abc", 0},
        {"a.b", "a.b", 1},             // punctuation stays
        {"ab", "a.b", 0},
    };
    // The number of matches is compared, not just whether there is one, so a query that folds to
    // nothing must give zero matches and not one at each position.
    for (const auto& row : rows) {
        EXPECT_EQ(OCRPageTextMatch::find(row.query, {line(row.text)}).size(), row.matches)
            << row.query << " in " << row.text;
    }
}

TEST(OCRTextSearchTest, NormalizedCharactersKeepTheirSourceIndex) {
    // The space at index 1 yields no character but still takes up an index, so the squared word
    // stays at 2 and é at 3. One source character may expand to several: the four that come from ㍿
    // share its index.
    auto chars = normalizedSearchCharacters("A ㍿é");
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& c : chars) got.emplace_back(c.character, c.sourceIndex);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"a", 0}, {"株", 2}, {"式", 2}, {"会", 2}, {"社", 2}, {"e", 3}}));
}

TEST(OCRTextSearchTest, MatchesRunAcrossLinesAndSkipSpaces) {
    auto matches = OCRPageTextMatch::find("日本語", {line("これは日本"), line("語です")});
    ASSERT_EQ(matches.size(), 1u);
    // これは fills indexes 0 to 2, so 日本 sits at 3 and 4 of the first line and 語 starts the second.
    // No separator is put between lines.
    EXPECT_EQ(matches[0].characters, refs({{0, 3}, {0, 4}, {1, 0}}));

    auto spaced = OCRPageTextMatch::find("日本", {line("日 本")});
    ASSERT_EQ(spaced.size(), 1u);
    // The skipped space at index 1 is not part of the match's references.
    EXPECT_EQ(spaced[0].characters, refs({{0, 0}, {0, 2}}));

    auto squared = OCRPageTextMatch::find("会社", {line("㍿です")});
    ASSERT_EQ(squared.size(), 1u);
    // 会 and 社 both come from source index 0, and the shared reference is listed once. A match may
    // also begin inside an expanded character, here at the third of its four.
    EXPECT_EQ(squared[0].characters, refs({{0, 0}}));
}

TEST(OCRTextSearchTest, MatchesDoNotOverlap) {
    // After a match the search goes on behind its last character: in aaaa the query aa is found at
    // 0 and 2, not at 1. With aaa, one character is left over, too few for a second match.
    auto two = OCRPageTextMatch::find("aa", {line("aaaa")});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].characters, refs({{0, 0}, {0, 1}}));
    EXPECT_EQ(two[1].characters, refs({{0, 2}, {0, 3}}));
    auto one = OCRPageTextMatch::find("aaa", {line("aaaa")});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].characters, refs({{0, 0}, {0, 1}, {0, 2}}));
}

OCRSearchPage page(std::int64_t number, std::vector<std::string> texts) {
    OCRSearchPage p;
    p.pageNumber = number;
    for (auto& t : texts) p.lines.push_back(line(std::move(t)));
    return p;
}

// Reduces each match to the page number of each of its characters, so a match over a page break
// shows as {3, 4}.
std::vector<std::vector<std::int64_t>> pagesOf(const std::vector<OCRDocumentTextMatch>& matches) {
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& m : matches) {
        std::vector<std::int64_t> pages;
        for (const auto& r : m.characters) pages.push_back(r.pageNumber);
        out.push_back(pages);
    }
    return out;
}

TEST(OCRDocumentSearchTest, RunsFollowConsecutivePagesWithText) {
    using P = std::vector<std::vector<std::int64_t>>;
    // "ab" split over every page break; only consecutive pages with text join.
    auto gapped = OCRDocumentTextMatch::find("ab", {page(3, {"xa"}), page(4, {"bya"}), page(6, {"b"})});
    // The a ending page 3 joins the b starting page 4. The a ending page 4 cannot join page 6,
    // because page 5 is not there.
    EXPECT_EQ(pagesOf(gapped), (P{{3, 4}}));

    // Page 4 is present but holds only white space, so it breaks the run between 3 and 5 instead
    // of being skipped.
    auto blank = OCRDocumentTextMatch::find("ab", {page(3, {"xa"}), page(4, {" ", "\n"}), page(5, {"b"})});
    EXPECT_TRUE(blank.empty());

    // Pages are put in number order before matching, so the caller's order affects neither the
    // order of results nor which pages join.
    auto unordered = OCRDocumentTextMatch::find("a", {page(5, {"a"}), page(3, {"a"}), page(4, {"a"})});
    EXPECT_EQ(pagesOf(unordered), (P{{3}, {4}, {5}}));
    auto across = OCRDocumentTextMatch::find("123", {page(5, {"3"}), page(3, {"1"}), page(4, {"2"})});
    ASSERT_EQ(across.size(), 1u);
    EXPECT_EQ(across[0].characters, (std::vector<DocRef>{{3, 0, 0}, {4, 0, 0}, {5, 0, 0}}));

    // Two pages with the same number are not consecutive, so no match runs from one to the other.
    auto sameNumber = OCRDocumentTextMatch::find("ab", {page(2, {"a"}), page(2, {"b"})});
    EXPECT_TRUE(sameNumber.empty());
    EXPECT_TRUE(OCRDocumentTextMatch::find(" ", {page(1, {"a b"})}).empty());
}

// Has no measured character boxes, so characterBoxes must estimate them from the line's box, whose
// lower left corner is (0.2, 0.3).
OCRLine boxLine(std::string text, double width, double height, std::optional<OCRWritingMode> mode = {}) {
    OCRLine l;
    l.text = std::move(text);
    l.x = 0.2;
    l.y = 0.3;
    l.width = width;
    l.height = height;
    l.writingMode = mode;
    return l;
}

// The end is exclusive: range(2, 7) gives 2, 3, 4, 5, 6.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (auto i = from; i < to; ++i) out.push_back(i);
    return out;
}

// Allows a tiny difference because the expected values are computed in another order than the
// tested ones, which changes the last bits of a double.
void expectBox(const OCRCharacter& box, double x, double y, double width, double height, const std::string& what) {
    EXPECT_NEAR(box.x, x, 1e-12) << what;
    EXPECT_NEAR(box.y, y, 1e-12) << what;
    EXPECT_NEAR(box.width, width, 1e-12) << what;
    EXPECT_NEAR(box.height, height, 1e-12) << what;
}

TEST(OCRCharacterBoxesTest, MeasuredBoxesOnlyWhenAllHaveSize) {
    auto l = boxLine("abcd", 0.4, 0.05);
    for (int i = 0; i < 4; ++i) l.characters.push_back({std::string(1, char('a' + i)), 0.2 + 0.1 * i, 0.3, 0.09, 0.05});
    // The indexes come unsorted and with 1 twice; the boxes come back once each, in text order.
    EXPECT_EQ(characterBoxes(l, {3, 1, 0, 2, 1}), l.characters);
    // One box without width is enough to discard the measured boxes of the whole line. The
    // estimate splits the width 0.4 into four steps of 0.1, so d starts 0.3 from the left. Its
    // height is 0.8 of the line's 0.05, centred with 0.005 above and below.
    l.characters[3].width = 0;
    auto estimated = characterBoxes(l, range(0, 4));
    ASSERT_EQ(estimated.size(), 4u);
    expectBox(estimated[3], 0.2 + 0.3, 0.3 + 0.005, 0.1, 0.04, "estimated d");
    // An estimate needs a line with a size of its own; without width the result is empty.
    l.width = 0;
    EXPECT_TRUE(characterBoxes(l, range(0, 4)).empty());
}

TEST(OCRCharacterBoxesTest, WorkedEstimates) {
    auto horizontal = boxLine("0123456789", 0.5, 0.05);
    auto h = characterBoxes(horizontal, range(0, 10));
    ASSERT_EQ(h.size(), 10u);
    // Ten characters share the width 0.5, so each box is 0.05 wide and character k starts 0.05 * k
    // from the left.
    for (int k = 0; k < 10; ++k) expectBox(h[k], 0.2 + 0.05 * k, 0.3 + 0.005, 0.05, 0.04, "horizontal " + std::to_string(k));

    auto vertical = boxLine("縦書きの文章です", 0.03, 0.4, OCRWritingMode::vertical);
    auto v = characterBoxes(vertical, range(0, 8));
    ASSERT_EQ(v.size(), 8u);
    // In a vertical line the height is shared, 0.4 / 8 = 0.05, and characters run downwards from
    // the top edge at 0.7, so character 0 has its lower edge at 0.65. The inset is now sideways:
    // 0.003 on each side of the width 0.03 leaves 0.024.
    for (int k = 0; k < 8; ++k) {
        expectBox(v[k], 0.2 + 0.003, 0.3 + 0.4 - 0.05 * (k + 1), 0.024, 0.05, "vertical " + std::to_string(k));
    }

    // Twenty characters are too many for one row of this shape, so the estimate wraps them into
    // rows of 16 and 4.
    auto wrapped = boxLine("abcdefghijklmnopqrst", 0.2, 0.04);
    CharacterGroup all;
    for (int i = 0; i < 20; ++i) all.push_back({i, std::string(1, char('a' + i))});
    auto rows = estimatedCharacterGroups(all, wrapped, false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 16u);
    EXPECT_EQ(rows[1].size(), 4u);
    // Index 16 is the first character of the second row. Two rows share the height 0.04, giving
    // 0.02 each, of which 0.016 is box and 0.002 the inset below. The width of a step comes from
    // the longest row, 0.2 / 16 = 0.0125, also in the shorter row.
    auto w = characterBoxes(wrapped, {0, 16});
    ASSERT_EQ(w.size(), 2u);
    expectBox(w[0], 0.2, 0.3 + 0.04 - 0.02 + 0.002, 0.0125, 0.016, "row 0");
    expectBox(w[1], 0.2, 0.3 + 0.04 - 0.04 + 0.002, 0.0125, 0.016, "row 1");
}

TEST(OCRCharacterBoxesTest, LineFeedsStartRowsAndGetNoBox) {
    auto l = boxLine("ab\ncd e", 0.2, 0.1);
    auto boxes = characterBoxes(l, range(0, 7));
    ASSERT_EQ(boxes.size(), 5u); // not the line feed (2) nor the space (5)
    std::string texts;
    for (const auto& b : boxes) texts += b.text;
    EXPECT_EQ(texts, "abcde");
    // Two rows of 0.05, the longest three characters wide.
    expectBox(boxes[0], 0.2, 0.3 + 0.05 + 0.005, 0.2 / 3, 0.04, "a");
    expectBox(boxes[2], 0.2, 0.3 + 0.005, 0.2 / 3, 0.04, "c");
    // The space takes no column either: e is the third character of its row, two steps of 0.2 / 3
    // from the left, although its index in the text is 6.
    expectBox(boxes[4], 0.2 + 0.4 / 3, 0.3 + 0.005, 0.2 / 3, 0.04, "e");
    // The line feed and the space have no box, and index 99 lies past the end of the text; such
    // indexes are left out without an error.
    EXPECT_TRUE(characterBoxes(l, {2, 5, 99}).empty());
    EXPECT_TRUE(characterBoxes(boxLine(" \n ", 0.2, 0.1), {0}).empty());
}

TEST(OCRHighlightRectsTest, OneRectanglePerRun) {
    auto l = boxLine("0123456789", 0.5, 0.05);
    // Characters 2 to 6 touch and merge into one rectangle, which starts at 0.2 + 2 * 0.05 = 0.3
    // and is 5 * 0.05 = 0.25 wide.
    auto one = highlightRects(l, range(2, 7));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].x, 0.3, 1e-12);
    EXPECT_NEAR(one[0].width, 0.25, 1e-12);
    EXPECT_NEAR(one[0].height, 0.04, 1e-12);
    // The gap between 1 and 5 splits the selection into two runs.
    EXPECT_EQ(highlightRects(l, {0, 1, 5, 6}).size(), 2u);

    auto vertical = boxLine("縦書きの文章です", 0.03, 0.4, OCRWritingMode::vertical);
    auto column = highlightRects(vertical, range(1, 4));
    ASSERT_EQ(column.size(), 1u);
    // The rectangle's y is the lower edge of its last character, index 3: 0.7 - 4 * 0.05 = 0.5.
    // Three characters make the height 0.15.
    EXPECT_NEAR(column[0].y, 0.3 + 0.4 - 0.2, 1e-12);
    EXPECT_NEAR(column[0].height, 0.15, 1e-12);
    EXPECT_EQ(highlightRects(vertical, {0, 5}).size(), 2u);
    EXPECT_TRUE(highlightRects(l, {}).empty());
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

TEST(OCRDocumentSearchIndexTest, FindsExactlyWhatTheScanFinds) {
    // Gaps, a page without text, unordered and repeated page numbers, a match
    // that overlaps itself, white space inside and across lines.
    const std::vector<OCRSearchPage> pages = {
        page(3, {"xa", "ab ab", "ａｂａｂ"}), page(4, {"bya", "aaa"}), page(6, {"b", "ＡＢ"}),
        page(7, {" ", "\n"}), page(8, {"abab", "a b"}), page(2, {"ab"}), page(2, {"ba"}),
        page(9, {"海辺の町の町", "がか"}), page(10, {"町の"})};
    // The queries include one with a space that folding removes, a full-width one, two that fold
    // to nothing and one that is not in the pages, so the index must share the scan's folding as
    // well as its page runs.
    for (const char* query : {"a", "b", "ab", "aba", "abab", "aa", "ba", "x", "xa ab", "町の", "の町", "が", "か",
                              "zzz", "", " ", "ｂａ"}) {
        const OCRDocumentSearchIndex index(pages);
        const auto results = index.find(query);
        const auto scanned = OCRDocumentTextMatch::find(query, pages);
        EXPECT_EQ(results.all(), scanned) << query;
        // Any part built on its own is that part of the full list.
        for (std::size_t begin = 0; begin <= scanned.size(); ++begin) {
            const auto part = results.matches(begin, begin + 2);
            ASSERT_EQ(part.size(), std::min<std::size_t>(2, scanned.size() - begin)) << query;
            for (std::size_t k = 0; k < part.size(); ++k) {
                EXPECT_EQ(part[k], scanned[begin + k]) << query;
                EXPECT_EQ(results.match(begin + k), scanned[begin + k]) << query;
                EXPECT_EQ(results.firstPageNumber(begin + k), scanned[begin + k].characters.front().pageNumber) << query;
            }
        }
        // Unlike matches(), which cuts its range, match() throws for an index equal to the number
        // of matches.
        EXPECT_THROW((void)results.match(scanned.size()), std::out_of_range) << query;
    }
    EXPECT_TRUE(OCRDocumentSearchIndex({}).find("a").empty());
}

} // namespace
} // namespace tomelet
