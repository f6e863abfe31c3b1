#include "agent/readmodel/relevance.h"
#include "agent/readmodel/search_projection.h"
#include "model/deep_link.h"
#include "model/json_writer.h"
#include "platform/core/text.h"
#include "readmodel_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace tomelet {
namespace {

using namespace readmodeltest;
namespace P = TomeletDoclingProjection;

// A text that contains the folded query earns 100 plus 20 times the ratio of their lengths. Up to
// 30 more comes from the share of query terms found, and up to 20 from the share of the query's
// bigrams found. "abc" in "xabcx" gives 100 + 20 * 3/5 + 30 + 20 = 162.
TEST(Relevance, WorkedExamples) {
    struct Case {
        const char* query;
        const char* text;
        double expected;
    };
    // Without containment only the last two parts count. "ab cd" finds both terms in "abxcd" for
    // 30, and two of its bigrams ab, bc and cd for 20 * 2/3. A one-character query such as "x" has
    // just itself as a bigram, which "axb" with ax and xb does not share.
    const std::vector<Case> cases = {
        {"abc", "abc", 170},
        {"abc", "xabcx", 162},
        {"x", "axb", 100 + 20.0 / 3 + 30},
        {"ab cd", "abxcd", 30 + 20.0 * 2 / 3},
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "abc", 170},  // full-width ＡＢＣ
        {"ABC", "abc", 170},
        {"\xC3\xA9", "e", 170},                         // é finds e
        {"e\xCC\x81", "\xC3\xA9t\xC3\xA9", 100 + 20.0 / 3 + 30},  // a combining accent, composed text
        {"\xE3\x82\xAC", "\xE3\x82\xAB", 170},          // voicing marks go too: ガ finds カ
        // An ideographic space splits terms and is no part of the phrase.
        {"\xE5\x85\x89\xE3\x80\x80\xE6\xB3\xA2", "\xE5\x85\x89\xE6\xB3\xA2", 170},
        {"ab\xE3\x80\x80zz", "xxabxx", 15 + 20.0 / 3},
        {"", "abc", 0},
        {" \t\xE3\x80\x80", "abc", 0},
        {"abc", "", 0},
        {"abc", "   ", 0},
        {"zzz", "abc", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.text);
        // The expected values hold thirds that have no exact binary form, hence the tolerance.
        EXPECT_NEAR(P::relevance(c.query, c.text), c.expected, 1e-9);
    }
}

TEST(Relevance, KeysAndBigramsCountUserPerceivedCharacters) {
    EXPECT_EQ(P::searchKey("\xEF\xBC\xA1 B\tc\n\xE3\x80\x80" "D\xC3\xA9"), "abcde");
    EXPECT_EQ(P::characterBigrams(""), std::set<std::string>{});
    // A lone character counts as its own bigram, which lets a one-character query match an equal
    // text in full and reach 170.
    EXPECT_EQ(P::characterBigrams("a"), std::set<std::string>{"a"});
    // The result is a set, so the second "ab" of "abab" adds nothing.
    EXPECT_EQ(P::characterBigrams("abab"), (std::set<std::string>{"ab", "ba"}));
    // A family emoji and a letter with a combining mark are one character each.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // The accent survives in the expected pairs: bigrams are cut from the text as given, and
    // folding is left to searchKey.
    EXPECT_EQ(P::characterBigrams(family + "e\xCC\x81x"), (std::set<std::string>{family + "e\xCC\x81", "e\xCC\x81x"}));
    // |Q| / |T| in characters: one emoji in a text of two characters.
    EXPECT_NEAR(P::relevance(family, family + "x"), 100 + 20.0 / 2 + 30 + 0, 1e-9);
}

// The bigrams follow the user-perceived characters of the text, whatever
// mix of simple and joining characters it holds.
TEST(Relevance, BigramsAgreeWithTheCharacterBreaks) {
    // How some pieces join depends on their neighbours: "\r" followed by "\n" is one character
    // while "\n" followed by "\r" is two, and regional indicators join in pairs. Random order
    // brings up such sequences.
    const std::vector<std::string> pieces = {
        "a", "\xE5\x85\x89", "\xCC\x81", "\xE2\x80\x8D", "\xF0\x9F\x91\xA8", "\xF0\x9F\x87\xAF", "\r", "\n",
        "\xE1\x84\x80", "\xE1\x85\xA1", "\xE0\xA4\x95", "\xE0\xA4\xBF", "\xEF\xB8\x8F", "\x01", "\xE3\x82\x99"};
    std::mt19937 random(99);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // The length is drawn once, when the loop starts, and can be 0, so the empty text is
        // covered too.
        for (int i = std::uniform_int_distribution<int>(0, 8)(random); i > 0; --i) text += pieces[pick(random)];
        const auto characters = text::graphemes(text);
        std::set<std::string> expected;
        if (characters.size() == 1) expected.insert(characters[0]);
        // Writing i + 1 < size() rather than i < size() - 1 matters for the empty text, where the
        // unsigned subtraction would wrap around to a huge bound.
        for (std::size_t i = 0; i + 1 < characters.size(); ++i) expected.insert(characters[i] + characters[i + 1]);
        ASSERT_EQ(P::characterBigrams(text), expected) << ::testing::PrintToString(text);
    }
}

// The chunks are deliberately out of page order, and the body text on page 2 also contains
// "light", so a hit on page 2 would show that body texts were searched although chunks exist.
Json searchDocument() {
    Json root = document({{"name", "Light"}});
    enrichment(root)["semantic_chunks"] = {
        chunk("prism and light", {5}), chunk("light bends", {3}), chunk("no match", {1}),
        chunk("light", {3, 4}), chunk("more light", {7})};
    root["texts"] = {textItem("light in a body text", 2)};
    // The figure's searched text is its title, a line break and its caption; the empty caption
    // leaves "light\n". The break is dropped in the key, so it scores like plain "light".
    root["pictures"] = {{{"prov", prov(3)},
                         {"meta", {{"tomelet__figure", {{"id", "f1"}, {"title", "light"}, {"caption", ""}}}}}}};
    return root;
}

std::vector<std::pair<std::string, std::int64_t>> kindsAndPages(const std::vector<TomeletAgentSearchHit>& hits) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& h : hits) out.emplace_back(h.kind, h.pageNumber);
    return out;
}

// A text's search key folded beforehand scores as the text itself, for
// characters that stand alone and for those that join into one character
// (jamo, emoji sequences, spacing marks, regional indicators).
TEST(Relevance, AKeyFoldedBeforehandScoresAsItsText) {
    const std::vector<std::string> texts{"日本語の文章を読む", "Ｔｈｅ Ｒｉｖｅｒ", "café au lait", "ひらがなとカタカナ",
                                         "\u1100\u1161\u11A8 한국어", "👩\u200D💻 coder 🇯🇵", "हिन्दी पाठ",
                                         "第３章　海辺の町", "𠀋𠀋の字", "", "  ", "ÅNGSTRÖM straße", "の", "のの",
                                         "かきく", "あいうえおかきくけこさしすせそたちつてと"};
    for (const std::string query : {"の", "the river", "CAFE", "한국", "👩\u200D💻", "हिन्दी", "第3章", "𠀋", "strasse",
                                    "かき", "かきく くけ", "あいうえおかきくけこさしすせそたちつてと"}) {
        const P::RelevanceScorer scorer(query);
        for (const auto& text : texts)
            EXPECT_EQ(scorer.scoreKey(P::searchKey(text)), scorer.score(text)) << query << " / " << text;
    }
}

// Whether a key matches at all is told from its bytes where they settle it,
// and agrees with its score everywhere: a query bigram whose bytes stand in
// the key without being two of its characters (क before a spacing mark),
// terms found alone, one character, keys that aren't well-formed UTF-8.
TEST(Relevance, AKeyMatchesExactlyWhenItScores) {
    const std::vector<std::string> keys{P::searchKey("x\u0915\u093F"), P::searchKey("x\u0915z"),
                                        P::searchKey("日本語の文章を読む"), P::searchKey("第３章　海辺の町"),
                                        P::searchKey("\u1100\u1161\u11A8 한국어"), P::searchKey("👩\u200D💻 coder"),
                                        "\xFF\xFE日本", "日\xE3\x81", "章", "", "abc"};
    for (const std::string query : {"x\u0915z", "\u0915", "の", "文章 町", "海辺 zz", "章", "한", "💻", "日本", "\xFF",
                                    "bc", "zz yy"}) {
        const P::RelevanceScorer scorer(query);
        for (const auto& key : keys)
            EXPECT_EQ(scorer.matchesKey(key), scorer.scoreKey(key) > 0)
                << ::testing::PrintToString(query) << " / " << ::testing::PrintToString(key);
    }
    // The bigram "xक" is in the bytes of "xकि", whose characters are x and कि.
    EXPECT_FALSE(P::RelevanceScorer("x\u0915z").matchesKey(P::searchKey("x\u0915\u093F")));
    EXPECT_TRUE(P::RelevanceScorer("x\u0915z").matchesKey(P::searchKey("x\u0915q")));
}

TEST(Search, CandidatesFilterOrderAndLimit) {
    const auto root = searchDocument();
    using KP = std::vector<std::pair<std::string, std::int64_t>>;
    // The chunk "light" and the figure "light\n" both score 170: equal
    // scores go by page, then text before figure. The shorter a containing
    // text, the higher it scores.
    const auto all = P::search("b1", "Light", root, "light", std::nullopt, "all", 10);
    // The scores fall from 170 twice to about 161.1 for "more light", 160 for "light bends" and
    // about 157.7 for "prism and light", whose keys have 9, 10 and 13 characters. "no match"
    // scores 0 and is no hit.
    EXPECT_EQ(kindsAndPages(all), (KP{{"text", 3}, {"figure", 3}, {"text", 7}, {"text", 3}, {"text", 5}}));
    EXPECT_EQ(all[0].text, "light");
    EXPECT_DOUBLE_EQ(all[0].score, 170);
    EXPECT_EQ(all[1].figureId, "f1");
    EXPECT_EQ(all[1].text, "light\n");
    EXPECT_DOUBLE_EQ(all[1].score, 170);
    EXPECT_NEAR(all[2].score, 100 + 20.0 * 5 / 9 + 30 + 20, 1e-9);
    EXPECT_EQ(all[0].bookId, "b1");
    EXPECT_EQ(all[0].title, "Light");

    EXPECT_EQ(kindsAndPages(P::search("b1", "Light", root, "light", std::nullopt, "text", 10)),
              (KP{{"text", 3}, {"text", 7}, {"text", 3}, {"text", 5}}));
    EXPECT_EQ(kindsAndPages(P::search("b1", "Light", root, "light", std::nullopt, "figure", 10)), (KP{{"figure", 3}}));
    // A kind that is neither "text" nor "figure" behaves like "all".
    EXPECT_EQ(kindsAndPages(P::search("b1", "Light", root, "light", std::nullopt, "anything", 10)).size(), 5u);
    // The page set applies before scoring; a chunk counts by its first page.
    EXPECT_EQ(kindsAndPages(P::search("b1", "Light", root, "light", PageSet{3}, "all", 10)),
              (KP{{"text", 3}, {"figure", 3}, {"text", 3}}));
    EXPECT_TRUE(P::search("b1", "Light", root, "light", PageSet{4}, "all", 10).empty());
    // Limits clamp to 1…100.
    EXPECT_EQ(P::search("b1", "Light", root, "light", std::nullopt, "all", 0).size(), 1u);
    EXPECT_EQ(P::search("b1", "Light", root, "light", std::nullopt, "all", -5).size(), 1u);
    // Blank queries match nothing.
    EXPECT_TRUE(P::search("b1", "Light", root, " \xE3\x80\x80", std::nullopt, "all", 10).empty());

    // Without chunks the body texts are searched instead.
    Json noChunks = root;
    // Removing the body's meta takes the chunks away but leaves the picture's own meta, so the
    // kind "text" is what keeps the figure out of the next result.
    noChunks["body"].erase("meta");
    EXPECT_EQ(kindsAndPages(P::search("b1", "Light", noChunks, "light", std::nullopt, "text", 10)), (KP{{"text", 2}}));
}

TEST(Search, AtMostOneHundredHits) {
    Json root = document();
    Json chunks = Json::array();
    // Chunk i sits on page i + 1. The keys of "needle 0" to "needle 9" have 7 characters and share
    // the top score, so page 1 comes first among them.
    for (int i = 0; i < 250; ++i) chunks.push_back(chunk("needle " + std::to_string(i), {i + 1}));
    enrichment(root)["semantic_chunks"] = chunks;
    const auto hits = P::search("b", "T", root, "needle", std::nullopt, "all", 250);
    ASSERT_EQ(hits.size(), 100u);
    EXPECT_EQ(hits.front().pageNumber, 1);  // equal scores down to the digits' length, then pages
}

TEST(Search, HitTextIsCutAtTwoThousandCharactersButScoredWhole) {
    // Each unit is one user-perceived character of several code points.
    const std::vector<std::string> units = {
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family emoji sequence
        "e\xCC\x81\xCC\xA3",                                                        // two combining marks
        "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",                                        // a flag
    };
    for (const auto& unit : units) {
        std::string text;
        // The 2499 units and the final "Z" make 2500 characters, so the match lies 500 characters
        // beyond the cut.
        for (int i = 0; i < 2499; ++i) text += unit;
        text += "Z";  // only the part that is cut off matches
        Json root = document();
        enrichment(root)["semantic_chunks"] = {chunk(text, {1})};
        const auto hits = P::search("b", "T", root, "z", std::nullopt, "text", 10);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(text::graphemeCount(hits[0].text), 2000u);
        EXPECT_TRUE(text.starts_with(hits[0].text));
        // The byte length shows that the cut falls between whole units: 2000 characters take 2000
        // times the bytes of one unit, however many code points it has.
        EXPECT_EQ(hits[0].text.size(), unit.size() * 2000);
        // The length ratio uses all 2500 characters, not the 2000 kept: 100 + 20/2500 + 30 =
        // 130.008. The lone "z" shares no bigram with the text, so the last 20 points are missing.
        EXPECT_NEAR(hits[0].score, 100 + 20.0 / 2500 + 30, 1e-9);
    }
}

TEST(Search, DeepLinkCarriesTheQueryPercentEncoded) {
    Json root = document();
    enrichment(root)["semantic_chunks"] = {chunk("\xE7\xAB\xA0 1 A&B C++ a=b? x/y", {12})};
    // A space has to become %20 and a plus sign %2B, or a parser that reads "+" as a space would
    // turn "C++" into something else.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xE7\xAB\xA0 1", "?select=%E7%AB%A0%201"},
        {"A&B", "?select=A%26B"},
        {"C++", "?select=C%2B%2B"},
        {"a=b?", "?select=a%3Db%3F"},
        {"x/y", "?select=x%2Fy"},
    };
    for (const auto& [query, select] : cases) {
        SCOPED_TRACE(query);
        const auto hits = P::search("b1", "T", root, query, std::nullopt, "all", 1);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].deepLink, bookPageDeepLink("b1", 12) + select);
        EXPECT_TRUE(hits[0].deepLink.ends_with("/page/12" + select));
        // The reader's link parser gets the query back whole.
        const auto target = parseDeepLink("tomelet://book/8F2A7C1E-0000-4000-8000-000000000001/page/12" + select);
        // Stops here when parsing fails, because the next line reads through target.
        ASSERT_TRUE(target);
        EXPECT_EQ(target->query, query);
    }
}

TEST(SectionMatches, CountsPagesAndExcerpts) {
    Json root = document();
    root["groups"] = {{{"self_ref", "#/groups/0"}, {"meta", {{"tomelet__section", {{"id", "s1"}, {"level", 1}, {"start_page", 1}}}}}},
                      {{"self_ref", "#/groups/1"}, {"meta", {{"tomelet__section", {{"id", "s2"}, {"level", 1}, {"start_page", 5}}}}}},
                      {{"self_ref", "#/groups/2"}, {"meta", {{"tomelet__section", {{"id", "s3"}, {"level", 1}, {"start_page", 9}}}}}}};
    root["body"]["children"] = {{{"$ref", "#/groups/0"}}, {{"$ref", "#/groups/1"}}, {{"$ref", "#/groups/2"}}};
    Json chunks = Json::array();
    // Even i go to page 3 and odd i to page 4, which gives seven matches on just two distinct
    // pages.
    for (int i = 0; i < 7; ++i) chunks.push_back(chunk("wave " + std::to_string(i), {i % 2 ? 4 : 3}, {{"section_id", "s1"}}));
    chunks.push_back(chunk("no match", {2}, {{"section_id", "s1"}}));
    // The last "w" and "ave" form the only "wave", past character 1000. The chunk therefore
    // matches as a whole although its excerpt, cut to 1000 characters, does not show the match.
    chunks.push_back(chunk(std::string(1500, 'w') + "ave", {6}, {{"section_id", "s2"}}));
    chunks.push_back(chunk("wave elsewhere", {9}, {{"section_id", "S3"}}));   // ids compare exactly
    chunks.push_back(chunk("wave nowhere", {9}, {{"section_id", "missing"}}));
    chunks.push_back(chunk("wave unowned", {9}));
    enrichment(root)["semantic_chunks"] = chunks;

    const auto matches = P::sectionMatches(root, "wave");
    // Section s3 is missing because no chunk carries exactly its id. Chunks with an unknown
    // section id, or with none, are not counted anywhere.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].section.id, "s1");
    EXPECT_EQ(matches[0].matchingChunkCount, 7);
    EXPECT_EQ(matches[0].matchingPages, (std::vector<std::int64_t>{3, 4}));
    // Excerpts stop at the first five in chunk order, while the count above still covers all seven
    // matches.
    EXPECT_EQ(matches[0].excerpts, (std::vector<std::string>{"wave 0", "wave 1", "wave 2", "wave 3", "wave 4"}));
    EXPECT_EQ(matches[1].section.id, "s2");
    EXPECT_EQ(matches[1].excerpts, std::vector<std::string>{std::string(1000, 'w')});
    EXPECT_EQ(json::decode<TomeletAgentSectionMatch>(matches[0].toJSON()), matches[0]);
    EXPECT_TRUE(P::sectionMatches(root, "   ").empty());
}

TEST(TomeletAgentSearchHit, JSONLeavesAnAbsentFigureIdOut) {
    TomeletAgentSearchHit hit{"b", "T", "text", 3, 12.5, "x", std::nullopt, "tomelet://book/b/page/3?select=x"};
    // The keys come out in alphabetical order, and the absent figure id leaves no key at all
    // rather than a null. Slashes stay bare only because escaping is switched off here.
    EXPECT_EQ(json::write(hit.toJSON(), {.pretty = false, .escapeSlashes = false}),
              R"({"bookId":"b","deepLink":"tomelet://book/b/page/3?select=x","kind":"text","pageNumber":3,"score":12.5,"text":"x","title":"T"})");
    hit.figureId = "f";
    EXPECT_EQ(json::decode<TomeletAgentSearchHit>(hit.toJSON()), hit);
}

} // namespace
} // namespace tomelet
