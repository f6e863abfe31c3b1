#include "reader/native_search_hit.h"
#include "reader/native_search_hits.h"
#include "reader/reader_search_results.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tomelet {
namespace {

NativeSearchHit resultHitOn(std::vector<std::int64_t> pages, std::string text = "本文", double score = 1.0) {
    NativeSearchHit hit;
    hit.id = "h";
    hit.score = score;
    for (auto page : pages) hit.fragments.push_back({page, text, {}});
    return hit;
}

std::string repeat(std::string_view unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

TEST(NativeSearchHit, PageRangeAndPreviewTexts) {
    struct Case {
        std::vector<std::int64_t> pages;
        std::string range;
        std::string preview;
    } cases[] = {
        {{}, "1", ""},
        {{12}, "12", "本文"},
        {{12, 13}, "12\u201313", "p.12 本文 / p.13 本文"},
        {{7, 7}, "7", "p.7 本文 / p.7 本文"},
    };
    for (const auto& c : cases) {
        const auto hit = resultHitOn(c.pages);
        EXPECT_EQ(hit.pageRangeText(), c.range);
        EXPECT_EQ(hit.previewText(), c.preview);
    }
}

TEST(NativeSearchHit, SortsByScoreOnlyWhenRankingThenByPageThenByRange) {
    const auto early = resultHitOn({3}, "a", 0.2);
    const auto late = resultHitOn({9}, "b", 0.9);
    EXPECT_TRUE(NativeSearchHit::sortsBefore(late, early, true));
    EXPECT_TRUE(NativeSearchHit::sortsBefore(early, late, false));
    // One page, then the shorter range first; a hit without fragments is page 1.
    EXPECT_TRUE(NativeSearchHit::sortsBefore(resultHitOn({3}), resultHitOn({3, 4}), false));
    EXPECT_TRUE(NativeSearchHit::sortsBefore(resultHitOn({}), resultHitOn({2}), false));
    EXPECT_FALSE(NativeSearchHit::sortsBefore(resultHitOn({3}), resultHitOn({3}), false));
}

// A page's hits are those with a part on it, found without building the
// hits elsewhere: over a page break, over pages holding none of the match
// in between (a gap), and over more pages than are listed one by one.
TEST(NativeSearchHits, APagesHitsAreTheOnesWithAPartOnItBuiltOnlyWhenAskedFor) {
    const std::vector<NativeSearchHit> made = {resultHitOn({2}), resultHitOn({2, 3}), resultHitOn({3, 5}), resultHitOn({4}),
                                               resultHitOn({4, 150, 200}), resultHitOn({5})};
    std::vector<std::size_t> builds;
    std::vector<NativeSearchHits::PageSpan> spans;
    for (const auto& hit : made) spans.push_back(NativeSearchHits::pagesOf(hit));
    const NativeSearchHits lazy(spans, [&](std::size_t i) {
        builds.push_back(i);
        return made[i];
    });
    const NativeSearchHits built(made);
    for (const auto* list : {&lazy, &built}) {
        EXPECT_EQ(list->size(), 6u);
        const std::vector<std::int64_t> pages(list->pagesWithHits().begin(), list->pagesWithHits().end());
        EXPECT_EQ(pages, (std::vector<std::int64_t>{2, 3, 4, 5, 150, 200}));
        const std::vector<std::pair<std::int64_t, std::vector<std::size_t>>> cases = {
            {1, {}}, {2, {0, 1}}, {3, {1, 2}}, {4, {3, 4}}, {5, {2, 5}}, {100, {}}, {150, {4}}, {200, {4}}, {201, {}}};
        for (const auto& [page, expected] : cases) EXPECT_EQ(list->hitsOnPage(page), expected) << page;
    }
    // Page 4's candidates are hits 2 (a gap at 4), 3 and 4, each built once;
    // the wide one first, to learn its pages.
    builds.clear();
    const NativeSearchHits fresh(spans, [&](std::size_t i) {
        builds.push_back(i);
        return made[i];
    });
    EXPECT_EQ(fresh.hitsOnPage(4), (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(builds, (std::vector<std::size_t>{4, 2, 3}));
    EXPECT_EQ(fresh.builtCount(), 3u);
    // A copy shares what is built.
    const NativeSearchHits copy = fresh;
    EXPECT_EQ(copy[3], made[3]);
    EXPECT_EQ(builds.size(), 3u);
    EXPECT_THROW(copy.at(6), std::out_of_range);
    EXPECT_TRUE(NativeSearchHits().empty());
    EXPECT_TRUE(NativeSearchHits().hitsOnPage(1).empty());
}

TEST(NativeSearchHit, SortingGivesTheOrderOfAStableSortBySortsBefore) {
    // Ties kept in their order (the letters), ranges compared as text ("10" before "9").
    const std::vector<NativeSearchHit> hits = {
        resultHitOn({9}, "a", 0.5),     resultHitOn({3, 4}, "b", 0.9), resultHitOn({3}, "c", 0.5), resultHitOn({10}, "d", 0.9),
        resultHitOn({3}, "e", 0.5),     resultHitOn({}, "f", 0.1),     resultHitOn({3, 10}, "g", 0.5), resultHitOn({3, 9}, "h", 0.5),
        resultHitOn({1}, "i", 0.5),     resultHitOn({3}, "j", 0.9)};
    for (const bool rankByScore : {false, true}) {
        SCOPED_TRACE(rankByScore);
        auto expected = hits;
        std::stable_sort(expected.begin(), expected.end(), [&](const NativeSearchHit& a, const NativeSearchHit& b) {
            return NativeSearchHit::sortsBefore(a, b, rankByScore);
        });
        auto sorted = hits;
        NativeSearchHit::sort(sorted, rankByScore);
        EXPECT_EQ(sorted, expected);
        NativeSearchHit::sort(sorted, rankByScore);  // already in order: unchanged
        EXPECT_EQ(sorted, expected);
    }
}

TEST(ReaderSearchRequest, TrimsAndComparesAllThreeParts) {
    EXPECT_FALSE(ReaderSearchRequest::make("  \n", ReaderSearchMode::exact, SearchScope::all));
    const auto kanji = ReaderSearchRequest::make(" 猫 ", ReaderSearchMode::exact, SearchScope::all);
    ASSERT_TRUE(kanji);
    EXPECT_EQ(kanji->query, "猫");
    EXPECT_NE(kanji, ReaderSearchRequest::make("猫", ReaderSearchMode::exact, SearchScope::body));
    EXPECT_EQ(kanji, ReaderSearchRequest::make("猫\u3000", ReaderSearchMode::exact, SearchScope::all));
}

TEST(ReaderSearchSnippet, CutsAroundTheMatchInUserPerceivedCharacters) {
    // 200 characters; a three-character match at 40.
    std::string text = repeat("あ", 40) + "ねこや" + repeat("い", 157);
    auto snippet = ReaderSearchSnippet::make(text, "ねこや", 32);
    EXPECT_EQ(snippet.leading, "\u2026" + repeat("あ", 32));
    EXPECT_EQ(snippet.match, "ねこや");
    EXPECT_EQ(snippet.trailing, repeat("い", 32) + "\u2026");

    // At 32 nothing is cut in front.
    snippet = ReaderSearchSnippet::make(repeat("あ", 32) + "ねこや", "ねこや", 32);
    EXPECT_EQ(snippet.leading, repeat("あ", 32));
    EXPECT_EQ(snippet.trailing, "");

    // No match: the first 96 characters, "…" only when there is more.
    snippet = ReaderSearchSnippet::make(repeat("う", 100), "ねこ", 32);
    EXPECT_EQ(snippet.leading, repeat("う", 96) + "\u2026");
    EXPECT_EQ(snippet.match, "");
    snippet = ReaderSearchSnippet::make(repeat("う", 96), "", 32);
    EXPECT_EQ(snippet.leading, repeat("う", 96));

    // Broken bytes are cut like any other text.
    snippet = ReaderSearchSnippet::make("ab\xff\xfe" "cd", "cd", 1);
    EXPECT_FALSE(snippet.match.empty());

    // A decomposed character counts once: two of them and the match.
    snippet = ReaderSearchSnippet::make("ががねこ", "ねこ", 1);
    EXPECT_EQ(snippet.leading, "…が");
    EXPECT_EQ(snippet.match, "ねこ");
}

TEST(ReaderSearchSnippet, MatchesFoldedAndAcrossWhiteSpace) {
    struct Case {
        std::string text;
        std::string query;
        std::string match;
    } cases[] = {
        {"xx abc yy", "ＡＢＣ", "abc"},   // full-width capitals find half-width small letters
        {"xx a b yy", "ab", "a b"},                     // white space skipped in the text
        {"xx ab yy", "a b", "ab"},                      // and in the query
        {"xx ab yy", "  ", ""},                         // spaces match nothing
        {"前の行\r\n次の行", "行 次", "行 次"},          // line breaks become spaces
    };
    for (const auto& c : cases) {
        const auto snippet = ReaderSearchSnippet::make(c.text, c.query, 32);
        EXPECT_EQ(snippet.match, c.match) << c.text << " / " << c.query;
    }
}

TEST(ReaderSearchResultGroup, GroupsConsecutiveRowsBySectionUnlessSemantic) {
    BookStructureDocument structure;
    const auto section = [](std::int64_t level, std::string title, std::int64_t start, std::int64_t end) {
        BookSection s;
        s.id = title;
        s.level = level;
        s.title = std::move(title);
        s.startPage = start;
        s.endPage = end;
        return s;
    };
    structure.sections = {section(1, "A", 1, 20), section(2, "A-1", 5, 9), section(1, "B", 30, 28)};
    EXPECT_EQ(innermostSectionTitle(structure, 7), "A-1");
    EXPECT_EQ(innermostSectionTitle(structure, 12), "A");
    EXPECT_EQ(innermostSectionTitle(structure, 30), "B");
    EXPECT_EQ(innermostSectionTitle(structure, 29), std::nullopt);

    ReaderPageLabels labels;
    labels.labels = {{12, "12"}, {2, "iv"}};
    const std::vector<NativeSearchHit> hits{resultHitOn({2}, "前 猫 後"), resultHitOn({3}), resultHitOn({7}), resultHitOn({12, 13})};

    auto groups = ReaderSearchResultGroup::build(hits, 1, ReaderSearchResultSource::text, "猫", structure, labels);
    ASSERT_EQ(groups.size(), 3u);  // A, A-1, A
    EXPECT_EQ(groups[0].chapterTitle, "A");
    EXPECT_EQ(groups[0].rows.size(), 2u);
    EXPECT_EQ(groups[0].id(), "A#0");
    EXPECT_EQ(groups[1].chapterTitle, "A-1");
    EXPECT_EQ(groups[2].chapterTitle, "A");
    EXPECT_EQ(groups[2].id(), "A#3");
    EXPECT_TRUE(groups[0].rows[1].isCurrent);
    EXPECT_EQ(groups[0].rows[0].snippet, (ReaderSearchSnippet{"前 ", "猫", " 後"}));
    EXPECT_EQ(groups[0].rows[0].pageText(), "2ページ · 印刷iv");
    EXPECT_EQ(groups[2].rows[0].pageLabel, "12–13");
    EXPECT_EQ(groups[2].rows[0].pageText(), "12–13ページ · 印刷12");

    // Semantic: one untitled group in rank order; rows keep their titles; no
    // part picked out.
    groups = ReaderSearchResultGroup::build(hits, 0, ReaderSearchResultSource::semantic, "猫", structure, labels);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].chapterTitle, std::nullopt);
    EXPECT_EQ(groups[0].rows.size(), 4u);
    EXPECT_EQ(groups[0].rows[2].chapterTitle, "A-1");
    EXPECT_EQ(groups[0].rows[0].snippet, (ReaderSearchSnippet{"前 猫 後", "", ""}));

    // Without structure one untitled group; without hits none.
    groups = ReaderSearchResultGroup::build(hits, 0, ReaderSearchResultSource::text, "猫", std::nullopt, labels);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id(), "#0");
    EXPECT_TRUE(ReaderSearchResultGroup::build({}, 0, ReaderSearchResultSource::text, "猫", structure, labels).empty());
}

// Several hits on one line: each row marks its own occurrence of the word,
// so no two rows are the same; hits on another line start again at its first.
TEST(ReaderSearchResultGroup, HitsOnOneLineMarkOneOccurrenceEach) {
    const std::string line = "田んぼと田んぼと田んぼ";
    const std::vector<NativeSearchHit> hits{resultHitOn({2}, line), resultHitOn({2}, line), resultHitOn({2}, line),
                                            resultHitOn({3}, "田んぼの道")};
    const auto groups =
        ReaderSearchResultGroup::build(hits, 0, ReaderSearchResultSource::text, "田んぼ", std::nullopt, {});
    ASSERT_EQ(groups.size(), 1u);
    const auto& rows = groups[0].rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].snippet, (ReaderSearchSnippet{"", "田んぼ", "と田んぼと田んぼ"}));
    EXPECT_EQ(rows[1].snippet, (ReaderSearchSnippet{"田んぼと", "田んぼ", "と田んぼ"}));
    EXPECT_EQ(rows[2].snippet, (ReaderSearchSnippet{"田んぼと田んぼと", "田んぼ", ""}));
    EXPECT_EQ(rows[3].snippet, (ReaderSearchSnippet{"", "田んぼ", "の道"}));
    // More hits than the line holds (an index counting otherwise): the first again.
    const std::vector<NativeSearchHit> more{resultHitOn({5}, "田んぼ"), resultHitOn({5}, "田んぼ")};
    const auto again = ReaderSearchResultGroup::build(more, 0, ReaderSearchResultSource::text, "田んぼ", std::nullopt, {});
    EXPECT_EQ(again[0].rows[1].snippet, (ReaderSearchSnippet{"", "田んぼ", ""}));
}

// A paragraph of an imported book holds many hits of a frequent word: each
// row's snippet holds its own occurrence with at most the radius of
// characters on either side (an ellipsis where it cuts), whether the rows
// are made one after another or the paragraph's rows come between others;
// a match folded from full-width letters is marked as it stands in the text.
TEST(ReaderSearchResultList, EachRowOfALongParagraphHoldsItsOwnHitAndOnlyWhatIsAroundIt) {
    // 300 characters, "の" at every 15th, the rest counting digits so every
    // cut shows where it fell.
    std::vector<std::string> characters;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < 300; ++i) {
        if (i % 15 == 7) {
            at.push_back(i);
            characters.push_back("の");
        } else {
            characters.push_back(std::string(1, static_cast<char>('0' + i % 10)));
        }
    }
    std::string paragraph;
    for (const auto& c : characters) paragraph += c;
    const auto expected = [&](std::size_t occurrence) {
        const std::size_t lo = at[occurrence], hi = lo + 1;
        const std::size_t from = lo > 32 ? lo - 32 : 0, to = std::min<std::size_t>(hi + 32, characters.size());
        ReaderSearchSnippet snippet;
        if (from > 0) snippet.leading = "\u2026";
        for (std::size_t i = from; i < lo; ++i) snippet.leading += characters[i];
        snippet.match = "の";
        for (std::size_t i = hi; i < to; ++i) snippet.trailing += characters[i];
        if (to < characters.size()) snippet.trailing += "\u2026";
        return snippet;
    };
    std::vector<NativeSearchHit> hits;
    for (std::size_t i = 0; i < at.size(); ++i) hits.push_back(resultHitOn({4}, paragraph));
    hits.push_back(resultHitOn({5}, "ＡＢＣの本"));
    // The same paragraph after another line: its rows start again at its first.
    hits.push_back(resultHitOn({6}, paragraph));

    const ReaderSearchResultList list(NativeSearchHits(hits), ReaderSearchResultSource::text, "の", std::nullopt, {});
    ASSERT_EQ(list.size(), at.size() + 2);
    for (std::size_t i = 0; i < at.size(); ++i) {
        const auto& snippet = list.at(i).row.snippet;
        EXPECT_EQ(snippet, expected(i)) << "row " << i;
        EXPECT_LE(snippet.leading.size() + snippet.match.size() + snippet.trailing.size(),
                  2 * std::string("\u2026").size() + 65 * std::string("の").size());
    }
    EXPECT_EQ(list.at(at.size()).row.snippet, (ReaderSearchSnippet{"ＡＢＣ", "の", "本"}));
    EXPECT_EQ(list.at(at.size() + 1).row.snippet, expected(0));

    const ReaderSearchResultList folded(NativeSearchHits(std::vector<NativeSearchHit>{
                                            resultHitOn({1}, "ＡＢＣとＡＢＣ"), resultHitOn({1}, "ＡＢＣとＡＢＣ")}),
                                        ReaderSearchResultSource::text, "abc", std::nullopt, {});
    EXPECT_EQ(folded.at(0).row.snippet, (ReaderSearchSnippet{"", "ＡＢＣ", "とＡＢＣ"}));
    EXPECT_EQ(folded.at(1).row.snippet, (ReaderSearchSnippet{"ＡＢＣと", "ＡＢＣ", ""}));
}

// A long list makes a row, and builds its hit, only when it is read, in
// order; read a piece at a time or all at once it gives the rows and groups
// build() gives; its copies share what it made.
TEST(ReaderSearchResultList, MakesEachRowAndItsHitWhenFirstRead) {
    BookStructureDocument structure;
    BookSection first, second;
    first.id = first.title = "第一章";
    first.level = 1;
    first.startPage = 1;
    first.endPage = 40;
    second.id = second.title = "第二章";
    second.level = 1;
    second.startPage = 41;
    second.endPage = 100;
    structure.sections = {first, second};
    ReaderPageLabels labels;
    labels.labels = {{41, "i"}};
    constexpr std::size_t kHits = 1000;
    // Ten hits a page from page 1, made by a builder that counts its calls.
    std::vector<NativeSearchHit> made;
    std::vector<NativeSearchHits::PageSpan> spans;
    for (std::size_t i = 0; i < kHits; ++i) {
        const auto page = static_cast<std::int64_t>(i / 10 + 1);
        made.push_back(resultHitOn({page}, "前の文の" + std::to_string(i) + "後"));
        spans.push_back({page, page});
    }
    auto built = std::make_shared<std::size_t>(0);
    const auto lazyHits = [&] {
        return NativeSearchHits(spans, [made, built](std::size_t i) {
            ++*built;
            return made[i];
        });
    };
    const auto hits = lazyHits();

    const ReaderSearchResultList list(hits, ReaderSearchResultSource::text, "の", structure, labels);
    EXPECT_EQ(list.size(), kHits);
    EXPECT_EQ(list.madeCount(), 0u);
    EXPECT_EQ(*built, 0u);
    const auto copy = list;
    EXPECT_EQ(copy.at(ReaderSearchResultList::kRowsAtATime - 1).row.hitIndex,
              static_cast<std::int64_t>(ReaderSearchResultList::kRowsAtATime - 1));
    EXPECT_TRUE(list.shares(copy));
    EXPECT_EQ(list.madeCount(), ReaderSearchResultList::kRowsAtATime) << "the rows before it made with it";
    EXPECT_EQ(*built, ReaderSearchResultList::kRowsAtATime);
    EXPECT_EQ(hits.builtCount(), ReaderSearchResultList::kRowsAtATime);
    EXPECT_TRUE(list.at(0).beginsGroup);
    EXPECT_EQ(list.at(0).groupTitle, "第一章");
    EXPECT_FALSE(list.at(399).beginsGroup);
    EXPECT_TRUE(list.at(400).beginsGroup) << "page 41 starts the second chapter";
    EXPECT_EQ(list.at(400).groupTitle, "第二章");
    EXPECT_EQ(list.at(400).row.pageText(), "41ページ · 印刷i");
    EXPECT_EQ(list.at(5).row.snippet, (ReaderSearchSnippet{"前", "の", "文の5後"}));
    EXPECT_FALSE(list.at(0).row.isCurrent) << "the reader marks the current one";
    EXPECT_EQ(*built, 401u);
    EXPECT_THROW(list.at(kHits), std::out_of_range);

    // Read in pieces or at once: the rows build() makes of a fresh list.
    const auto whole = ReaderSearchResultGroup::build(lazyHits(), 7, ReaderSearchResultSource::text, "の", structure,
                                                      labels);
    EXPECT_EQ(list.groups(7), whole);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[1].id(), "第二章#400");
    EXPECT_TRUE(whole[0].rows[7].isCurrent);

    // Rows made beforehand keep their own groups, the current mark left to the reader.
    const ReaderSearchResultList given(whole);
    EXPECT_EQ(given.madeCount(), kHits);
    EXPECT_EQ(given.groups(7), whole);
    EXPECT_FALSE(given.at(7).row.isCurrent);
    EXPECT_FALSE(given.shares(list));
    EXPECT_TRUE(ReaderSearchResultList().empty());
    EXPECT_TRUE(ReaderSearchResultList(NativeSearchHits{}, ReaderSearchResultSource::text, "の", structure, labels).empty());
}

} // namespace
} // namespace tomelet
