/*
 * Exercises the mapping from a book's page positions to the page numbers printed on them, from raw
 * text to the "go to page" box. Numbers come from headers and footers, section labels or a known
 * offset, where the offset is the page position minus the printed number. build combines these
 * sources into one label per page, and resolveGoToPage searches the labels in reverse. The tests
 * are mostly tables, so a new rule usually means a new row.
 */
#include "model/reader_page_labels.h"

#include "model/book_structure_document.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(ReaderPageLabelsTest, HeadersAndFootersReadAsPageNumbers) {
    // Full-width digits and surrounding whitespace are normalised and leading zeros dropped, so
    // "007" gives "7". Zero, five digits, signs, inner spaces and digits of other scripts such as
    // ٣ give nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"12", "12"},   {"１２", "12"},        {" 12 \n", "12"},      {"007", "7"},   {"9999", "9999"},
        {"0", std::nullopt},   {"0000", std::nullopt}, {"12345", std::nullopt}, {"12a", std::nullopt},
        {"", std::nullopt},    {"-3", std::nullopt},   {"1 2", std::nullopt},   {"٣", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ReaderPageLabels::normalizedPageNumber(text), expected) << text;
}

TEST(ReaderPageLabelsTest, TheDominantOffsetNeedsThreeVotesAndHalfTheEntries) {
    using Labels = std::map<std::int64_t, std::string>;
    // Each entry votes for page minus number: page 7 with "3" votes for 4, and so do 8 with "4"
    // and 9 with "5". In the tie row three votes out of six are exactly half, which is enough.
    // Entries that are no number cast no vote but still count towards the total. The row with the
    // 64-bit limits shows that extreme values yield no offset.
    const std::vector<std::pair<Labels, std::optional<std::int64_t>>> cases{
        {{{7, "3"}, {8, "4"}, {9, "5"}}, 4},
        {{{7, "3"}, {8, "4"}, {9, "5"}, {40, "99"}}, 4},
        {{{7, "3"}, {8, "4"}}, std::nullopt},
        // Offsets 2 and 5 with three votes each: the smaller wins.
        {{{3, "1"}, {4, "2"}, {5, "3"}, {6, "1"}, {7, "2"}, {8, "3"}}, 2},
        // Three votes among seven entries is less than half.
        {{{7, "3"}, {8, "4"}, {9, "5"}, {1, "x"}, {2, ""}, {3, "iv"}, {4, "+-1"}}, std::nullopt},
        {{{11, "+1"}, {12, "2"}, {13, "3"}}, 10},
        {{{5, "-9223372036854775808"}, {6, "9223372036854775807"}, {7, "99999999999999999999"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [labels, expected] : cases) EXPECT_EQ(ReaderPageLabels::dominantPageOffset(labels), expected);
}

using Labels = std::map<std::int64_t, std::string>;

Labels footers(std::initializer_list<std::pair<const std::int64_t, std::string>> entries) { return Labels(entries); }

TEST(ReaderPageLabelsTest, BuildCarriesNumbersForwardFromConfirmedAnchors) {
    struct Case {
        const char* name;
        std::int64_t pageCount;
        Labels headerFooter;
        Labels sections;
        std::optional<std::int64_t> offset;
        Labels expectedSome;                 // labels that must be there
        std::vector<std::int64_t> unlabelled;  // pages that must have none
    };
    // Footer labels 2 on page 10 and 12 on page 20 both give offset 8, so they confirm each other
    // and page 15 becomes 7. Page 9 stays blank although 9 - 8 is 1, because numbering runs
    // forward from the first anchor only. With 20 pages between them the same pair confirms
    // nothing, not even its own pages. A section label needs no such confirmation: "1" on page 9
    // alone makes page 12 read "4".
    const Case cases[] = {
        {"offset from three footers", 50, footers({{7, "3"}, {8, "4"}, {9, "5"}}), {}, std::nullopt,
         {{5, "1"}, {9, "5"}, {50, "46"}}, {1, 2, 3, 4}},
        {"a stray footer is not trusted", 50, footers({{7, "3"}, {8, "4"}, {9, "5"}, {40, "99"}}), {}, std::nullopt,
         {{40, "36"}, {41, "37"}}, {4}},
        {"two neighbours confirm each other", 30, footers({{10, "2"}, {20, "12"}}), {}, std::nullopt,
         {{10, "2"}, {15, "7"}, {30, "22"}}, {1, 9}},
        {"two far apart confirm nothing", 40, footers({{10, "2"}, {30, "22"}}), {}, std::nullopt, {}, {10, 30, 40}},
        {"section labels first, text labels interrupt nothing", 12, {}, footers({{5, "iv"}, {9, "1"}}), std::nullopt,
         {{5, "iv"}, {9, "1"}, {10, "2"}, {12, "4"}}, {1, 4, 6, 8}},
        {"the structure's offset", 15, {}, {}, 10, {{11, "1"}, {15, "5"}}, {1, 10}},
        {"a section anchor outranks the footer on its page", 20,
         footers({{6, "2"}, {7, "3"}, {8, "4"}}), footers({{7, "p.30"}}), std::nullopt,
         {{6, "2"}, {7, "30"}, {8, "4"}, {9, "5"}}, {}},
        {"numbers below 1 stay unlabelled", 5, {}, {}, 3, {{4, "1"}, {5, "2"}}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        const auto labels = ReaderPageLabels::build(c.pageCount, c.headerFooter, c.sections, c.offset);
        for (const auto& [page, text] : c.expectedSome) EXPECT_EQ(labels.label(page), text) << c.name << " page " << page;
        for (auto page : c.unlabelled) EXPECT_EQ(labels.label(page), std::nullopt) << c.name << " page " << page;
        // Labels must not spill over the ends of the book, whatever the anchors say.
        for (const auto& [page, text] : labels.labels) EXPECT_TRUE(page >= 1 && page <= c.pageCount) << c.name;
    }
    EXPECT_TRUE(ReaderPageLabels::build(0, {}, {}, std::nullopt).labels.empty());
    EXPECT_TRUE(ReaderPageLabels::empty().matchesPageNumbers());
    // With offset 0 each printed number equals its page position, so this counts as matching, just
    // as having no labels at all does.
    EXPECT_TRUE(ReaderPageLabels::build(9, {}, {}, 0).matchesPageNumbers());
    EXPECT_FALSE(ReaderPageLabels::build(9, {}, {}, 1).matchesPageNumbers());
}

TEST(ReaderPageLabelsTest, HeaderFooterNumbersAndSectionLabelsFromTheirSources) {
    auto item = [](const char* label, const char* text, nlohmann::json prov) {
        return nlohmann::json{{"label", label}, {"text", text}, {"prov", std::move(prov)}};
    };
    // Takes JSON and not an integer so that a row can give the page as the string "12", which is
    // then ignored.
    auto onPage = [](nlohmann::json page) { return nlohmann::json::array({{{"page_no", std::move(page)}}}); };
    const nlohmann::json document{{"texts", nlohmann::json::array({
        item("page_footer", "３", onPage(7)),
        item("page_header", "3", onPage(7)),        // agrees with the footer
        item("page_header", "12", onPage(9)),
        item("page_footer", "13", onPage(9)),       // disagrees: page 9 has none
        item("text", "5", onPage(10)),              // not a header or footer
        item("page_footer", "x5", onPage(11)),      // not a number
        item("page_footer", "6", nlohmann::json::array()),
        item("page_footer", "6", onPage("12")),
        item("page_header", "8", onPage(14)),
    })}};
    // Page 7 survives because "３" and "3" are the same number once normalised; page 9 is dropped
    // since its header and footer differ.
    EXPECT_EQ(ReaderPageLabels::headerFooterNumbers(document), (Labels{{7, "3"}, {14, "8"}}));
    // The last document holds a perfectly good footer, but the bare 1 beside it in the list makes
    // the whole result empty.
    for (const auto& broken : {nlohmann::json(nullptr), nlohmann::json{{"texts", "x"}},
                               nlohmann::json{{"texts", nlohmann::json::array({1, item("page_footer", "3", onPage(1))})}}})
        EXPECT_TRUE(ReaderPageLabels::headerFooterNumbers(broken).empty()) << broken.dump();

    BookStructureDocument structure;
    BookSection a;
    a.startPage = 3;
    a.endPage = 8;
    a.startPageLabel = "iv";
    a.endPageLabel = "ix";
    BookSection b;
    b.startPage = 8;
    b.endPage = 20;
    b.startPageLabel = "1";
    structure.sections = {a, b};
    // Page 8 ends one section and starts the next. Only start labels are used, so it gets "1" and
    // not "ix".
    EXPECT_EQ(ReaderPageLabels::sectionLabels(&structure), (Labels{{3, "iv"}, {8, "1"}}));
    EXPECT_TRUE(ReaderPageLabels::sectionLabels(nullptr).empty());
}

TEST(ReaderPageLabelsTest, TypedInputNamesAPage) {
    ReaderPageLabels labels;
    // Gives pages 5 to 324 the labels 1 to 320. Page 220, which would be "216", is then relabelled
    // to make "12" ambiguous with page 16, and page 3 gets a roman label outside the numeric run.
    for (std::int64_t page = 5; page <= 324; ++page) labels.labels[page] = std::to_string(page - 4);
    labels.labels[220] = "12";
    labels.labels[3] = "xi";
    using P = ReaderPageNumberKind;
    using E = ReaderGoToPageError;
    struct Case {
        const char* input;
        P kind;
        std::variant<std::int64_t, E> expected;
    };
    // Printed input is matched against labels after normalising, ignoring case, so "XI" finds
    // "xi". A number without a match reports the printed range, other text reports itself trimmed.
    // Viewer input is checked against the 400 pages instead and may carry a "p" too.
    const Case cases[] = {
        {"p.12", P::printed, std::int64_t{220}},  // pages 16 and 220; current 150 is nearer 220
        {"１２ページ", P::printed, std::int64_t{220}},
        {"XI", P::printed, std::int64_t{3}},
        {"500", P::printed, E::printedOutOfRange(1, 320)},
        {" xii ", P::printed, E::printedNotFound("xii")},
        {"  ", P::printed, E::empty()},
        {"  ", P::viewer, E::empty()},
        {"0", P::viewer, E::outOfRange(400)},
        {"401", P::viewer, E::outOfRange(400)},
        {"abc", P::viewer, E::notANumber()},
        {"p400", P::viewer, std::int64_t{400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labels.resolveGoToPage(c.input, c.kind, 400, 150), c.expected) << c.input;
    // From page 10, page 16 is 6 away and page 220 is 210 away, so the other candidate wins this
    // time.
    EXPECT_EQ(labels.resolveGoToPage("12", P::printed, 400, 10), (std::variant<std::int64_t, E>{std::int64_t{16}}));
    // The roman label on page 3 plays no part in the range.
    EXPECT_EQ(labels.printedRange(), (std::pair<std::int64_t, std::int64_t>{1, 320}));

    EXPECT_EQ(E::printedOutOfRange(1, 320).message(), "印刷ページは1〜320の範囲で入力してください。");
    EXPECT_EQ(E::printedNotFound("xii").message(), "印刷ページ「xii」はこの本にありません。");
    EXPECT_EQ(E::outOfRange(300).message(), "表示ページは1〜300の範囲で入力してください。");
    for (const char* text : {"Ｐ.１２", "p12", "12ページ", " 12頁 "}) EXPECT_EQ(ReaderPageLabels::normalizedLabel(text), "12") << text;
    // A prefix or suffix is stripped only when something remains, so a label consisting of nothing
    // else stays as it is.
    EXPECT_EQ(ReaderPageLabels::normalizedLabel("p"), "p");
    EXPECT_EQ(ReaderPageLabels::normalizedLabel("ページ"), "ページ");
}

} // namespace
} // namespace tomelet
