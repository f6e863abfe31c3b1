// The library text search's pure rules: finding the typed text as written,
// snippets around it, grouping hits per book and page, and the scan of one
// stored DoclingDocument, hostile documents included.
#include "library/library_text_finder.h"
#include "library/library_text_search_model.h"
#include "platform/core/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tomelet {
namespace {

using Model = LibraryTextSearchModel;
using Hit = LibraryTextSearchResponse::Hit;

// The title is built from b.id, not id, because the parameter has already been moved from by then.
// ruleBook("A") gets the title "本 A".
Book ruleBook(std::string id) {
    Book b;
    b.id = std::move(id);
    b.title = "本 " + b.id;
    return b;
}

// The default text equals the query of the grouping test below, so a hit made without a text still
// holds an occurrence of it.
Hit hit(std::string bookId, std::int64_t page, std::string text = "本文") {
    Hit h;
    h.bookId = std::move(bookId);
    h.pageNumber = page;
    h.text = std::move(text);
    return h;
}

// Counts pieces, not bytes: 80 times "あ" is 80 characters but 240 bytes in UTF-8, so a snippet
// limit that counted bytes would fail the tests below.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(LibraryTextFinderTest, FirstOccurrenceIgnoresCaseAndWidthButNotKana) {
    struct Case {
        const char* text;
        const char* needle;
        // Positions count the characters a reader sees in the text as given, neither bytes nor
        // folded code points. No value means that no match is expected.
        std::optional<std::pair<std::size_t, std::size_t>> graphemes;  // first, count
    };
    const std::vector<Case> cases{
        {"Tokyo tokyo", "TOKYO", {{0, 5}}},
        {"全角ＡＢＣです", "abc", {{2, 3}}},
        {"abc and ABC", "ＡＢＣ", {{0, 3}}},
        {"ﾃｽﾄ中", "テスト", {{0, 3}}},
        {"ｶﾞｲﾄﾞ", "ガイド", {{0, 3}}},  // a half-width kana with its sound mark is one character
        {"カタカナ", "かたかな", std::nullopt},
        {"東京 大学", "東京大学", std::nullopt},
        // Only whole characters: the accented e is not an e.
        {"e\u0301te", "e", {{2, 1}}},
        {"e\u0301", "e", std::nullopt},
        {"abc", "", std::nullopt},
        {"", "a", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = firstFoldedOccurrence(c.text, c.needle);
        // Stops the test on a mismatch, so that past the next line both optionals are known to
        // hold a value and can be dereferenced.
        ASSERT_EQ(found.has_value(), c.graphemes.has_value()) << c.text << " / " << c.needle;
        if (!found) continue;
        EXPECT_EQ(found->firstGrapheme, c.graphemes->first) << c.text;
        EXPECT_EQ(found->graphemeCount, c.graphemes->second) << c.text;
    }
    // Byte ranges of the text as given.
    auto found = firstFoldedOccurrence("前ＡＢ後", "ab");
    ASSERT_TRUE(found);
    // "前" takes three bytes and "ＡＢ" six, so the range is offset 3, length 6. Getting the
    // full-width letters back shows that the range indexes the original text and not its two-byte
    // folded form.
    EXPECT_EQ(std::string("前ＡＢ後").substr(found->byteOffset, found->byteLength), "ＡＢ");
}

TEST(LibraryTextSearchRulesTest, SnippetsAreWindowsOfFortyCharactersAroundTheFirstOccurrence) {
    const auto eighty = repeated("あ", 80);
    // The limit without an occurrence is inclusive: 80 characters come back whole, and the 81st in
    // the next line brings the cut and the ellipsis. An empty query takes the same path as one
    // that isn't found.
    EXPECT_EQ(Model::snippet(eighty, "ない"), eighty);
    EXPECT_EQ(Model::snippet(eighty + "い", "ない"), eighty + "…");
    EXPECT_EQ(Model::snippet(eighty + "い", ""), eighty + "…");

    // Ten characters in: no leading ellipsis, a trailing one.
    const auto early = repeated("x", 10) + "Match" + repeated("y", 100);
    // Only ten characters precede the match, so the window starts at the text's beginning. It ends
    // 40 characters after the match, at 10 + 5 + 40 = 55 of 115, and keeps the capital M of the
    // text.
    EXPECT_EQ(Model::snippet(early, "match"), repeated("x", 10) + "Match" + repeated("y", 40) + "…");
    // Deep inside: both.
    const auto deep = repeated("x", 100) + "東京" + repeated("y", 100);
    // The spaces around the query are trimmed before the search. The window is 40 + 2 + 40
    // characters, so a snippet with a match may be longer than the 80 of the fallback.
    EXPECT_EQ(Model::snippet(deep, " 東京 "), "…" + repeated("x", 40) + "東京" + repeated("y", 40) + "…");

    // Lines trimmed, empty ones dropped, joined by one space.
    EXPECT_EQ(Model::snippet("  第一行  \n\n\r\n  第二行\t\n", "二行"), "第一行 第二行");
    // Two words typed with a space that the text holds without one: no
    // window, so the first 80 characters.
    const auto joined = "東京大学" + repeated("。", 100);
    EXPECT_EQ(Model::snippet(joined, "東京 大学"), text::graphemePrefix(joined, 80) + "…");
    // Ill-formed bytes don't break the snippet.
    EXPECT_EQ(Model::snippet("ab\xff" "cd", "cd"), "ab\uFFFDcd");
}

TEST(LibraryTextSearchRulesTest, HitsGroupPerBookInTheServiceOrderOnePerPage) {
    // Book A is listed twice on purpose: a duplicate in the shelf list must not give a second
    // group.
    const std::vector<Book> books{ruleBook("A"), ruleBook("B"), ruleBook("A")};
    // The five hits become A with pages 12 and 3, and B with page 1. Page 12 stays ahead of page 3
    // because pages keep the order of the hits and aren't sorted. The hit of "gone" is dropped, as
    // no listed book has that id.
    const auto groups = Model::groupHits({hit("A", 12), hit("B", 1), hit("A", 3), hit("A", 12, "別の本文"),
                                          hit("gone", 4)},
                                         "本文", books);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].book.id, "A");
    ASSERT_EQ(groups[0].matches.size(), 2u);
    EXPECT_EQ(groups[0].matches[0].pageNumber, 12);
    EXPECT_EQ(groups[0].matches[0].snippet, "本文");  // the first hit of page 12 wins
    EXPECT_EQ(groups[0].matches[1].pageNumber, 3);
    EXPECT_EQ(groups[1].book.id, "B");
    EXPECT_TRUE(Model::groupHits({hit("gone", 1)}, "本文", books).empty());
}

// This folding is looser than that of firstFoldedOccurrence: "かたかな" finds "カタカナ" here, and a space
// on either side is ignored, while the finder reports no match for such pairs. A hit can therefore
// have a highlight although its snippet has no window.
TEST(LibraryTextSearchRulesTest, HighlightOnlyWhereTheTextMatchesUnderTheSearchFolding) {
    struct Case {
        const char* query;
        const char* text;
        bool highlighted;
    };
    const std::vector<Case> cases{
        {"かたかな", "これはカタカナの本文", true},
        {"ＡＢ", "lower ab here", true},
        {"東京 大学", "東京大学の歴史", true},
        {"東京大学", "東京 大学の歴史", true},
        {"意味", "まったく別の内容", false},
    };
    for (const auto& c : cases) {
        const auto groups = Model::groupHits({hit("A", 1, c.text)}, c.query, {ruleBook("A")});
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].matches[0].highlightQuery.has_value(), c.highlighted) << c.query << " / " << c.text;
    }
    // A hit found by meaning alone: no highlight, the first 80 characters.
    const auto longText = repeated("意", 90);
    const auto groups = Model::groupHits({hit("A", 1, longText)}, "検索", {ruleBook("A")});
    EXPECT_EQ(groups[0].matches[0].snippet, repeated("意", 80) + "…");
}

// Both parameters are JSON values rather than strings, so that a test can put a number or null
// where a document should hold text or a list.
nlohmann::json element(nlohmann::json text, nlohmann::json prov) { return {{"text", text}, {"prov", prov}}; }
nlohmann::json onPage(nlohmann::json page) { return nlohmann::json::array({{{"page_no", page}}}); }

TEST(LibraryTextSearchRulesTest, StoredDocumentGivesOneMatchPerPageSortedByPage) {
    // Four pages survive: 9, 5, 2 (a whole number written as 2.0) and 2147483647, the largest
    // signed 32-bit value. One more than that is dropped, as are zero, negatives, a page given as
    // a string, a text that is a number, and an empty or null prov. 1e300 has to be ruled out
    // before any conversion, since casting a double that doesn't fit an integer is undefined in
    // C++.
    nlohmann::json doc = {{"texts", nlohmann::json::array({
                                        element("九頁の検索", onPage(9)),
                                        element("検索その一", onPage(5)),
                                        element("検索その二", onPage(5)),
                                        element("二頁の検索", onPage(2.0)),
                                        element("ない", onPage(3)),
                                        element("空の出典に検索", nlohmann::json::array()),
                                        element("文字の頁に検索", onPage("7")),
                                        element(42, onPage(8)),
                                        element("零頁の検索", onPage(0)),
                                        element("負の頁の検索", onPage(-4)),
                                        element("大きすぎる検索", onPage(2147483648LL)),
                                        element("巨大な検索", onPage(1e300)),
                                        element("最大頁の検索", onPage(2147483647LL)),
                                        element("出典なしの検索", nullptr),
                                    })}};
    const auto matches = Model::searchDocument("b", doc.dump(), "検索");
    std::vector<std::int64_t> pages;
    for (const auto& m : matches) pages.push_back(m.pageNumber);
    EXPECT_EQ(pages, (std::vector<std::int64_t>{2, 5, 9, 2147483647}));
    ASSERT_FALSE(matches.empty());
    // Index 1 is page 5 after sorting. Of its two matching elements, the one that comes first in
    // the document supplies the snippet.
    EXPECT_EQ(matches[1].snippet, "検索その一");
    EXPECT_EQ(matches[1].highlightQuery, "検索");
    EXPECT_EQ(matches[1].bookId, "b");
}

// A malformed document must give an empty result, not an exception. A bare 1 in texts voids the
// valid element after it, whereas an element with a wrongly typed field, as in the test above, is
// skipped alone. The 100000 nested brackets check that depth doesn't exhaust the stack.
TEST(LibraryTextSearchRulesTest, DocumentsOfTheWrongShapeGiveNothing) {
    const std::vector<std::string> documents{
        "",
        "not json",
        "[1,2]",
        R"({"texts": {}})",
        R"({"texts": [1, {"text": "検索", "prov": [{"page_no": 1}]}]})",
        R"({"texts": [{"text": "検索", "prov": [{"page_no": 1}]})",  // cut short
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"texts\": [{\"text\": \"\xff\xfe検索\", \"prov\": [{\"page_no\": 1}]}]}",
    };
    // The message is cut to 60 bytes because one of the documents is 200000 characters long.
    for (const auto& d : documents) EXPECT_TRUE(Model::searchDocument("b", d, "検索").empty()) << d.substr(0, 60);
    EXPECT_TRUE(Model::searchDocument("b", R"({"texts": [{"text": "x", "prov": [{"page_no": 1}]}]})", "  ").empty());
}

TEST(LibraryTextSearchRulesTest, ExplanationsAndLexicalReasons) {
    EXPECT_EQ(LibraryTextSearchSource::lexical(Model::lexicalReason("key_rejected")).explanation(),
              "本棚全体の本文から、言葉の一致だけで探しました。登録したAPI keyが使えなかったため、意味検索の設定で登録し直してください。");
    // Only a reason with a text of its own is worded specially. Other codes, the empty one and
    // "ok" included, share this general sentence.
    for (const char* other : {"", "ok", "unknown"})
        EXPECT_EQ(Model::lexicalReason(other), "このサーバーでは意味検索を使えません。") << other;
    EXPECT_EQ(LibraryTextSearchSource::offline(0).explanation(),
              "通信できないため、この端末に保存した0冊の本文から、言葉の一致だけで探しました。");
    EXPECT_NE(LibraryTextSearchSource::hybrid().explanation().find("意味の近さ"), std::string::npos);
}

} // namespace
} // namespace tomelet
