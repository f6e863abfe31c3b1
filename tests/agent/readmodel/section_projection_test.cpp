/*
 * Checks how the section groups of a document's JSON become an ordered list of sections, a book
 * structure and a page range. Small builders put groups, their metadata and `$ref` links into the
 * JSON that document() supplies, and the tests pass it to the projection functions in P. The list
 * is the base of the rest: the structure carries it, and chapter ordinals count along its order.
 * Failures are compared by their message text, which sectionErrorMessage turns into a plain
 * string.
 */
#include "agent/readmodel/section_projection.h"
#include "model/json_writer.h"
#include "model/tomelet_agent_error.h"
#include "readmodel_test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using namespace readmodeltest;
namespace P = TomeletDoclingProjection;

// Not `ref`: std::ref would win overload resolution for a std::string.
Json refTo(const std::string& reference) { return {{"$ref", reference}}; }

// A section group; `meta` is its tomelet__section object.
Json group(const std::string& self, Json meta, std::vector<std::string> children = {}, std::string parent = "#/body") {
    Json g = {{"self_ref", self}, {"parent", refTo(parent)}, {"children", Json::array()}, {"name", "group " + self}};
    // A null `meta` leaves the key out altogether, which is how the tests make a group that is no
    // section.
    if (!meta.is_null()) g["meta"] = {{"tomelet__section", std::move(meta)}};
    for (const auto& c : children) g["children"].push_back(refTo(c));
    return g;
}

// `extra` is copied in last, so a key given there replaces one of the three set from the
// arguments. No end page is set by default, which lets the tests see what stands in for it.
Json meta(const std::string& id, int level, int start, Json extra = Json::object()) {
    Json m = {{"id", id}, {"level", level}, {"start_page", start}};
    for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
    return m;
}

std::vector<std::string> ids(const std::vector<TomeletAgentSection>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) out.push_back(s.id);
    return out;
}

// Turns a thrown TomeletAgentError into its text. When `f` returns normally the result differs
// from any expected message, so a missing failure shows up in the comparison; an exception of
// another type passes through.
template <class F>
std::string sectionErrorMessage(F&& f) {
    try {
        f();
    } catch (const TomeletAgentError& e) {
        return e.errorDescription();
    }
    return "(no error)";
}

TEST(Sections, DepthFirstWalkVisitsEachGroupOnceThenTheUnreachedSorted) {
    Json root = document();
    root["groups"] = {
        group("#/groups/0", meta("ch1", 1, 1, {{"title", "One"}, {"end_page", 9}}), {"#/groups/1", "#/groups/2"}),
        group("#/groups/1", meta("s11", 2, 2), {"#/groups/0"}, "#/groups/0"),  // a cycle back to its parent
        // Not a section, but its children are walked.
        group("#/groups/2", nullptr, {"#/groups/3"}, "#/groups/0"),
        group("#/groups/3", meta("s12", 2, 5), {}, "#/groups/2"),
        // Reached twice, listed once.
        group("#/groups/4", meta("ch2", 1, 10), {"#/groups/3"}),
        // Unreached: sorted by start page, level, id.
        group("#/groups/5", meta("zz", 2, 20)),
        group("#/groups/6", meta("yy", 2, 20)),
        group("#/groups/7", meta("xx", 1, 20)),
        group("#/groups/8", meta("early", 3, 1)),
    };
    // Beside the two real entry points the body names a text, a repeated group and an index past
    // the end of the nine groups. None of them may add an entry or stop the walk.
    root["body"]["children"] = {refTo("#/texts/0"), refTo("#/groups/0"), refTo("#/groups/4"), refTo("#/groups/0"),
                                refTo("#/groups/99")};
    const auto list = P::sections(root);
    // The walk gives ch1, s11, s12 (through group 2), then ch2. Groups 5 to 8 follow by start
    // page: early on page 1, then the three on page 20, where xx leads with level 1 and yy
    // precedes zz by id.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"ch1", "s11", "s12", "ch2", "early", "xx", "yy", "zz"}));
    EXPECT_EQ(list[0].title, "One");
    EXPECT_EQ(list[0].endPage, 9);
    EXPECT_EQ(list[0].parentId, std::nullopt);  // "#/body" is no section
    EXPECT_EQ(list[1].parentId, "ch1");
    EXPECT_EQ(list[1].title, "group #/groups/1");  // the group's name stands in
    EXPECT_EQ(list[1].endPage, 2);                 // no end page: the start page
    EXPECT_EQ(list[2].parentId, std::nullopt);     // its parent group is no section
}

// References are resolved here without any self_ref, so the number in "#/groups/4" has to be taken
// as a position in the array.
TEST(Sections, GroupsWithoutSelfRefAndWithoutBodyChildren) {
    Json root = document();
    root["groups"] = Json::array();
    for (int i = 0; i < 5; ++i) {
        // Start pages fall from 10 for g0 to 6 for g4, so sorting by page reverses the array's
        // order.
        Json g = group("", meta("g" + std::to_string(i), 1, 10 - i));
        g.erase("self_ref");
        root["groups"].push_back(g);
    }
    root["groups"][1]["parent"] = refTo("#/groups/4");
    root["groups"][4]["children"] = {refTo("#/groups/1")};
    // No body children: everything is unreached and sorted.
    EXPECT_EQ(ids(P::sections(root)), (std::vector<std::string>{"g4", "g3", "g2", "g1", "g0"}));
    EXPECT_EQ(P::sections(root)[3].parentId, "g4");
    root["body"]["children"] = {refTo("#/groups/4")};
    // g4 is now reached from the body and brings its child g1, though g1 starts on page 9. The
    // rest stay unreached and sort by page: g3 on 7, g2 on 8, g0 on 10.
    EXPECT_EQ(ids(P::sections(root)), (std::vector<std::string>{"g4", "g1", "g3", "g2", "g0"}));
}

TEST(Sections, ALongChainOfNestedGroupsDoesNotExhaustTheStack) {
    // Far deeper than a recursive walk's stack would allow; only the last
    // group is a section, which the walk must still reach.
    constexpr int depth = 100000;
    // The nesting lies in the references alone: the groups are siblings in one flat array, so
    // building and freeing the JSON needs no deep recursion of its own.
    Json groups = Json::array();
    for (int i = 0; i < depth; ++i) {
        groups.push_back({{"children", Json::array({{{"$ref", "#/groups/" + std::to_string(i + 1)}}})}});
    }
    groups.push_back({{"meta", {{"tomelet__section", meta("deepest", 1, 1)}}}});
    Json root = document();
    root["groups"] = std::move(groups);
    root["body"]["children"] = {refTo("#/groups/0")};
    EXPECT_EQ(ids(P::sections(root)), std::vector<std::string>{"deepest"});
}

TEST(Sections, StructureFallbackOnlyWithoutV2) {
    Json root = document();
    root["groups"] = {group("#/groups/0", nullptr)};  // groups, but none is a section
    enrichment(root)["structure"] = {
        {"sections",
         {{{"id", "b"}, {"title", "B"}, {"level", 1}, {"startPage", 5}, {"endPage", 9}},
          {{"id", "a2"}, {"title", "A2"}, {"level", 2}, {"startPage", 1}, {"endPage", 3}, {"parentId", "a"}},
          {{"id", "a"}, {"title", "A"}, {"level", 1}, {"startPage", 1}, {"endPage", 4}, {"confidence", 0.75}},
          {{"id", "a-short"}, {"title", "A"}, {"level", 1}, {"startPage", 1}, {"endPage", 2}},
          {{"id", "broken"}, {"level", 1}, {"startPage", 1}, {"endPage", 1}}}}};
    const auto list = P::sections(root);
    // `broken` has no title and is dropped. `a-short` and `a` share start page, level and title,
    // so the end page decides, 2 before 4, although "a" would come first by id. `a2` follows with
    // level 2, and `b` starts later, on page 5.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"a-short", "a", "a2", "b"}));
    EXPECT_EQ(list[1].confidence, 0.75);
    EXPECT_EQ(list[2].parentId, "a");
    // The stored sections stay in place and the schema version alone changes, so it is the version
    // that turns the fallback off. With no sections left there is no book structure either.
    enrichment(root)["schema_version"] = "tomelet.docling-enrichment.v2";
    EXPECT_TRUE(P::sections(root).empty());
    EXPECT_EQ(P::bookStructure(root, "T", 10), std::nullopt);
}

TEST(BookStructure, DefaultsAndStoredFields) {
    Json root = document();
    root["groups"] = {group("#/groups/0", meta("c1", 1, 1, {{"title", "One"}, {"start_page_label", "i"}})),
                      group("#/groups/1", meta("c2", 1, 4, {{"confidence", 0.5}, {"heading_ref", "#/texts/3"}}))};
    root["body"]["children"] = {refTo("#/groups/0"), refTo("#/groups/1")};
    auto structure = P::bookStructure(root, "Caller title", 12);
    ASSERT_TRUE(structure);
    EXPECT_EQ(structure->schemaVersion, "tomelet.docling-groups");
    EXPECT_EQ(structure->title, "Caller title");
    EXPECT_EQ(structure->language, "ja");
    EXPECT_EQ(structure->pageCount, 12);
    EXPECT_EQ(structure->printedPageOffset, std::nullopt);
    EXPECT_TRUE(structure->notes.empty());
    EXPECT_EQ(structure->provider, std::nullopt);
    EXPECT_EQ(structure->model, std::nullopt);
    EXPECT_EQ(structure->reasoningEffort, std::nullopt);
    ASSERT_EQ(structure->sections.size(), 2u);
    // Evidence and confidence missing from the metadata come out as an empty text and 0, not as an
    // error.
    EXPECT_EQ(structure->sections[0].evidence, "");
    EXPECT_EQ(structure->sections[0].confidence, 0);
    EXPECT_EQ(structure->sections[0].startPageLabel, "i");
    EXPECT_EQ(structure->sections[1].confidence, 0.5);
    EXPECT_EQ(structure->sections[1].title, "group #/groups/1");

    // Stored values win over the arguments: the call below is the same as before, yet the title
    // becomes "Stored" and the page count 300 instead of 12.
    enrichment(root)["structure"] = {{"schemaVersion", "tomelet.structure.v1"}, {"title", "Stored"},
                                     {"language", "en"}, {"pageCount", 300},
                                     {"printedPageOffset", 2}, {"notes", {"n1"}},
                                     {"provider", "p"}, {"model", "m"}, {"reasoningEffort", "high"}};
    structure = P::bookStructure(root, "Caller title", 12);
    ASSERT_TRUE(structure);
    EXPECT_EQ(structure->schemaVersion, "tomelet.structure.v1");
    EXPECT_EQ(structure->title, "Stored");
    EXPECT_EQ(structure->language, "en");
    EXPECT_EQ(structure->pageCount, 300);
    EXPECT_EQ(structure->printedPageOffset, 2);
    EXPECT_EQ(structure->notes, std::vector<std::string>{"n1"});
    EXPECT_EQ(structure->reasoningEffort, "high");
    // Still the group sections: stored fields, not stored sections.
    EXPECT_EQ(structure->sections.size(), 2u);
}

TEST(TomeletAgentSection, JSONLeavesAbsentOptionalsOut) {
    TomeletAgentSection s;
    s.id = "c1";
    s.title = "One";
    // The default level and pages are 1 and are written out, while the unset parent, heading and
    // confidence leave no key. nlohmann's default object sorts its keys, which fixes the text
    // compared here.
    EXPECT_EQ(json::write(s.toJSON()), R"({"endPage":1,"id":"c1","level":1,"startPage":1,"title":"One"})");
    s.parentId = "p";
    s.headingRef = "#/texts/0";
    s.confidence = 0.5;
    EXPECT_EQ(json::decode<TomeletAgentSection>(s.toJSON()), s);
}

std::vector<TomeletAgentSection> titled(std::vector<std::pair<std::string, std::string>> idTitles) {
    std::vector<TomeletAgentSection> out;
    for (auto& [id, title] : idTitles) {
        TomeletAgentSection s;
        s.id = id;
        s.title = title;
        out.push_back(s);
    }
    return out;
}

TEST(SectionSelector, ExactBeforeContainedAndAmbiguity) {
    const auto list = titled({{"intro", "Opening"}, {"x", "INTRO"}, {"p1", "Physics I"}, {"p2", "Physics II"},
                              {"c3", "Chemistry"}, {"c3b", "Chemistry basics"}});
    // An exact title of an earlier section beats a later exact id.
    EXPECT_EQ(P::sectionSelector("Opening", titled({{"a", "opening"}, {"Opening", "Z"}})).id, "a");
    EXPECT_EQ(P::sectionSelector("INTRO", list).id, "intro");  // id, ignoring case, comes first here
    EXPECT_EQ(P::sectionSelector("chemistry", list).id, "c3");  // exact title over containing titles
    EXPECT_EQ(P::sectionSelector("basics", list).id, "c3b");
    // Two titles contain the text and none equals it, so no choice is made and both candidates are
    // named in list order.
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionSelector("physics", list); }),
              "Section selector is ambiguous (physics): Physics I, Physics II");
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionSelector("biology", list); }), "Section not found: biology");
    // The selector isn't trimmed: with its leading blank it matches neither chemistry title, and
    // the message repeats it unchanged.
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionSelector(" chemistry", list); }), "Section not found:  chemistry");
}

// A document whose section groups are the given (id, title, level, start, end).
Json sectionDocument(const std::vector<std::tuple<std::string, std::string, int, int, int>>& sections) {
    Json root = document();
    root["groups"] = Json::array();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& [id, title, level, start, end] = sections[i];
        const std::string self = "#/groups/" + std::to_string(i);
        root["groups"].push_back(group(self, meta(id, level, start, {{"title", title}, {"end_page", end}})));
        // Listing every group in the body keeps the sections in the order given, as the walk
        // reaches them one after another and none is left to be sorted.
        root["body"]["children"].push_back(refTo(self));
    }
    return root;
}

TEST(SectionRange, ChaptersAndSectionSelectors) {
    using Kind = P::SectionRange::Kind;
    const auto pages = [](std::int64_t first, std::int64_t last) {
        return P::SectionRange{Kind::pages, PageSet::fromRanges({{first, last}})};
    };
    // Chapter titles are recognised with a kanji numeral, and with a full-width digit between
    // blanks. The preface `pre` is on level 1 too but isn't counted; if it were, ordinal 2 would
    // give pages 3 to 10 and not 11 to 20.
    const auto japanese = sectionDocument({{"pre", "序文", 1, 1, 2},
                                           {"c1", "第一章 はじめに", 1, 3, 10},
                                           {"c1-1", "節", 2, 4, 5},
                                           {"c2", "第二章 つづき", 1, 11, 20},
                                           {"c3", "第 ３ 章", 1, 21, 30}});
    EXPECT_EQ(P::sectionRange(japanese, std::nullopt, std::nullopt, "2"), pages(11, 20));
    EXPECT_EQ(P::sectionRange(japanese, std::nullopt, std::nullopt, "1,3"), pages(3, 30));  // contiguous
    EXPECT_EQ(P::sectionRange(japanese, std::nullopt, std::nullopt, "all"), (P::SectionRange{Kind::all, {}}));
    // Ordinals are read like page ranges, so 0 fails as a range in itself. The 4 below reads well
    // but lies beyond the three chapters, hence the other message.
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionRange(japanese, std::nullopt, std::nullopt, "0"); }),
              "Invalid page range: 0");
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionRange(japanese, std::nullopt, std::nullopt, "4"); }),
              "--chapters refers to chapter ordinals; run outline to inspect them");
    // Chapters win over the section selectors; an empty one doesn't count.
    EXPECT_EQ(P::sectionRange(japanese, "pre", "pre", "1"), pages(3, 10));
    EXPECT_EQ(P::sectionRange(japanese, "pre", std::nullopt, ""), pages(1, 2));

    // Chapter-like by id or by an English title; the preface doesn't count.
    const auto english = sectionDocument({{"front", "Preface", 1, 1, 1},
                                          {"ch-2", "Beginnings", 1, 2, 5},
                                          {"part", "Chapter 4: Middle", 1, 6, 8},
                                          {"chapter_9x", "Not chapter-like by id", 1, 9, 9}});
    // ch-2 is ordinal 1 by its id and "Chapter 4: Middle" is ordinal 2 by its title, whatever
    // numbers they carry. chapter_9x doesn't count, so 3 is out of range.
    EXPECT_EQ(P::sectionRange(english, std::nullopt, std::nullopt, "2"), pages(6, 8));
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionRange(english, std::nullopt, std::nullopt, "3"); }),
              "--chapters refers to chapter ordinals; run outline to inspect them");
    // Without chapter-like sections every level-1 section is a chapter.
    const auto plain = sectionDocument({{"a", "Alpha", 1, 1, 4}, {"b", "Beta", 1, 5, 9}, {"b1", "Inner", 2, 6, 7}});
    EXPECT_EQ(P::sectionRange(plain, std::nullopt, std::nullopt, "2"), pages(5, 9));
    const auto eight = sectionDocument({{"c1", "Chapter 1", 1, 1, 1}, {"c2", "Chapter 2", 1, 2, 2},
                                        {"c3", "Chapter 3", 1, 3, 3}, {"c4", "Chapter 4", 1, 4, 4},
                                        {"c5", "Chapter 5", 1, 5, 5}, {"c6", "Chapter 6", 1, 6, 6},
                                        {"c7", "Chapter 7", 1, 7, 7}, {"c8", "Chapter 8", 1, 8, 8}});
    EXPECT_EQ(P::sectionRange(eight, std::nullopt, std::nullopt, "8"), pages(8, 8));
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionRange(eight, std::nullopt, std::nullopt, "9"); }),
              "--chapters refers to chapter ordinals; run outline to inspect them");
    // With neither chapter-like nor level-1 sections there are no ordinals, so even 1 fails.
    const auto noChapters = sectionDocument({{"s", "Only level two", 2, 1, 3}});
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionRange(noChapters, std::nullopt, std::nullopt, "1"); }),
              "--chapters refers to chapter ordinals; run outline to inspect them");

    // The section path.
    EXPECT_EQ(P::sectionRange(plain, std::nullopt, std::nullopt, std::nullopt), (P::SectionRange{Kind::none, {}}));
    // An ending selector by itself picks that one section, not everything from the front of the
    // book up to it.
    EXPECT_EQ(P::sectionRange(plain, std::nullopt, "Inner", std::nullopt), pages(6, 7));
    // From the start of Alpha, page 1, to the end of b1, page 7. That cuts Beta short, which runs
    // on to page 9.
    EXPECT_EQ(P::sectionRange(plain, "alpha", "b1", std::nullopt), pages(1, 7));
    // b starts on page 5, after a on page 1, and the two aren't swapped to make a range.
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionRange(plain, "b", "a", std::nullopt); }),
              "The ending section precedes the starting section");
    // A range wider than a page selection may be fails like a typed one.
    const auto wide = sectionDocument({{"w", "Wide", 1, 1, 30000}});
    EXPECT_EQ(sectionErrorMessage([&] { P::sectionRange(wide, "w", std::nullopt, std::nullopt); }),
              "Invalid page range: 1-30000");
}

} // namespace
} // namespace tomelet
