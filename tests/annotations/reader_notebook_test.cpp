/*
 * Checks how a book's highlights, notes and bookmarks become one sorted list of notebook items,
 * and how that list is filtered, titled and exported as Markdown. Most tests take the same
 * snapshot, pass it through makeItems and compare the resulting ids, so the order of the list is
 * checked along with its content. Filtering and export work on that finished list. Export results
 * are compared with golden files or with short inline texts. The info dictionary and the interface
 * language are shared state, so the fixture resets both after each test.
 */
#include "annotations/reader_notebook.h"

#include "platform/core/files.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using Kind = ReaderNotebookItem::Kind;
constexpr const char* book = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// The parse result is dereferenced without a check, so pass only well-formed timestamps.
AnnotationTimestamp at(std::string_view text) { return *AnnotationTimestamp::parse(text); }

AnnotationHighlight highlight(std::string id, std::int64_t page, HighlightColor color, std::optional<std::string> quote,
                              std::string_view created) {
    return {id, book, page, color, {}, std::move(quote), at(created), at(created)};
}

// Creation and update time are separate here, unlike in the two neighbouring helpers, because
// makeItems picks between several notes on one highlight by their update time.
AnnotationNote note(std::string id, std::optional<std::int64_t> page, std::string body,
                    std::optional<std::string> highlightId, std::string_view created, std::string_view updated) {
    return {id, book, page, std::move(body), std::nullopt, {}, std::move(highlightId), at(created), at(updated)};
}

AnnotationBookmark bookmark(std::string id, std::int64_t page, std::string label, std::string_view created) {
    return {id, book, page, std::move(label), at(created), at(created)};
}

// The records cover the special cases: h1 has two notes, h3 has neither quote nor note, n3 has no
// page, and n4 names a highlight that isn't in the list. They are listed out of page order, so a
// list that was never sorted would fail the id checks.
AnnotationSnapshot snapshot() {
    return {
        {highlight("h1", 5, HighlightColor::yellow, "吾輩は猫である。\n名前はまだ無い。", "2025-04-01T10:00:00Z"),
         highlight("h2", 12, HighlightColor::underline, "どこで生れたか", "2025-04-01T09:00:00Z"),
         highlight("h3", 5, HighlightColor::pink, std::nullopt, "2025-04-01T11:00:00Z")},
        {note("n1", 5, "古い", "h1", "2025-04-01T10:00:00Z", "2025-04-01T10:00:00Z"),
         note("n2", 5, "新しい\n二行目", "h1", "2025-04-01T10:30:00Z", "2025-04-02T10:00:00Z"),
         note("n3", std::nullopt, "全体のメモ", std::nullopt, "2025-04-01T08:00:00Z", "2025-04-01T08:00:00Z"),
         note("n4", 12, "行き場のないメモ", "gone", "2025-04-01T09:00:00Z", "2025-04-01T09:00:00Z")},
        {bookmark("k1", 12, "", "2025-04-01T07:00:00Z"), bookmark("k2", 5, "第一章", "2025-04-01T12:00:00Z")},
    };
}

std::vector<ReaderNotebookItem> items() {
    auto s = snapshot();
    return ReaderNotebookItem::makeItems(s.highlights, s.notes, s.bookmarks);
}

std::vector<std::string> ids(const std::vector<ReaderNotebookItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

class NotebookTest : public ::testing::Test {
protected:
    void SetUp() override {
        InfoDictionary::setShared(std::make_shared<InfoDictionary>(nlohmann::json{{"TomeletWebHost", "read.example.org"}}));
    }
    void TearDown() override {
        InfoDictionary::setShared(nullptr);
        // Some tests switch to English, and the others expect Japanese texts without setting the
        // language themselves.
        setInterfaceLanguage(InterfaceLanguage::japanese);
    }
    // Noon UTC: the same day in UTC and in Tokyo.
    static SystemTime exportDate() { return at("2025-04-03T12:00:00Z").date; }
    static std::string golden(const std::string& name) {
        return files::readFile(testing::testDataPath("annotations/" + name));
    }
};

TEST_F(NotebookTest, ItemsFromASnapshot) {
    // Traced by page: n3 comes first as page 1. Page 5 gives h1 (10:00), h3 (11:00) and k2
    // (12:00). Page 12 gives k1 (07:00), then h2 and n4, both created at 09:00 and so ordered by
    // id.
    auto list = items();
    // Page, then creation time, then id; n1 belongs to h1 and makes no item.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"n3", "h1", "h3", "k2", "k1", "h2", "n4"}));

    const auto& h1 = list[1];
    EXPECT_EQ(h1.kind, Kind::highlight);
    EXPECT_EQ(h1.noteBody, "新しい\n二行目");  // the later-updated note
    EXPECT_EQ(h1.noteId, "n2");
    EXPECT_EQ(h1.highlightId, "h1");
    EXPECT_EQ(h1.color, HighlightColor::yellow);
    // Index 2 is h3, which no note refers to.
    EXPECT_FALSE(list[2].noteBody);

    const auto& free = list[0];
    EXPECT_EQ(free.kind, Kind::note);
    // A note without a page is placed on page 1, which puts it ahead of everything else in this
    // snapshot.
    EXPECT_EQ(free.pageNumber, 1);
    EXPECT_EQ(free.noteId, "n3");
    EXPECT_FALSE(free.color || free.quote || free.highlightId);

    const auto& orphan = list[6];  // its highlight is gone: a free note without highlight id
    EXPECT_EQ(orphan.kind, Kind::note);
    EXPECT_FALSE(orphan.highlightId);
    EXPECT_EQ(list[4].bookmarkLabel, "");

    // Of two notes updated at the same time, the first listed wins.
    auto s = snapshot();
    // n2 normally wins because it was updated a day later. With equal times n1, listed before it,
    // supplies the note, and h1 keeps its place at index 1.
    s.notes[1].updatedAt = s.notes[0].updatedAt;
    EXPECT_EQ(ReaderNotebookItem::makeItems(s.highlights, s.notes, s.bookmarks)[1].noteId, "n1");
}

TEST_F(NotebookTest, FiltersByKindAndColour) {
    using F = ReaderNotebookKindFilter;
    auto list = items();
    auto yellowBlue = std::set{HighlightColor::yellow, HighlightColor::blue};
    struct Case {
        F kind;
        std::set<HighlightColor> colors;
        std::vector<std::string> ids;
    };
    // An empty colour set means no restriction. Any other set also drops items that have no
    // colour, so notes with yellow or blue leave only h1, and bookmarks with yellow leave nothing.
    // The notes filter keeps highlights that carry a note as well as free notes.
    const Case cases[] = {
        {F::all, {}, {"n3", "h1", "h3", "k2", "k1", "h2", "n4"}},
        {F::highlights, {}, {"h1", "h3", "h2"}},
        {F::notes, {}, {"n3", "h1", "n4"}},
        {F::bookmarks, {}, {"k2", "k1"}},
        {F::notes, yellowBlue, {"h1"}},
        {F::all, {HighlightColor::pink, HighlightColor::underline}, {"h3", "h2"}},
        {F::bookmarks, {HighlightColor::yellow}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(ReaderNotebookItem::filter(list, c.kind, c.colors)), c.ids) << json::rawValue(c.kind);
    }
    // A note body that is empty doesn't count as a note.
    auto s = snapshot();
    // Index 2 is n3, so n3 is the one id missing from the notes filter's usual result.
    s.notes[2].body = "";
    auto emptyBody = ReaderNotebookItem::makeItems(s.highlights, s.notes, s.bookmarks);
    EXPECT_EQ(ids(ReaderNotebookItem::filter(emptyBody, F::notes, {})), (std::vector<std::string>{"h1", "n4"}));
}

TEST_F(NotebookTest, Titles) {
    std::vector<std::string> colours;
    // Collecting the titles through allCases checks the order of the cases as well as their texts.
    for (auto c : json::allCases<HighlightColor>()) colours.push_back(title(c));
    EXPECT_EQ(colours, (std::vector<std::string>{"黄", "青", "ピンク", "オレンジ", "下線"}));
    std::vector<std::string> filters;
    for (auto f : json::allCases<ReaderNotebookKindFilter>()) filters.push_back(title(f));
    EXPECT_EQ(filters, (std::vector<std::string>{"すべて", "ハイライト", "メモ", "ブックマーク"}));
    // Titles follow the language in force at the time of the call, so no object has to be rebuilt
    // after the switch.
    setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(title(HighlightColor::underline), "Underline");
    EXPECT_EQ(title(ReaderNotebookKindFilter::notes), "Notes");
}

TEST_F(NotebookTest, MarkdownExport) {
    // Page 5 carries the label "3", so a page's label and its number can be told apart in the
    // export.
    const std::map<std::int64_t, std::string> labels{{5, "3"}, {12, "12"}};
    const std::vector<std::string> authors{"山田太郎", "佐藤花子"};
    EXPECT_EQ(ReaderNotebookItem::markdownExport(items(), book, "猫の本", authors, exportDate(), labels),
              golden("notebook-ja.md"));

    auto onlyBookmarks = ReaderNotebookItem::filter(items(), ReaderNotebookKindFilter::bookmarks, {});
    // The filter yields k2 and then k1. Removing the first leaves k1 alone.
    onlyBookmarks.erase(onlyBookmarks.begin());
    EXPECT_EQ(ReaderNotebookItem::markdownExport(onlyBookmarks, book, "猫の本", {}, exportDate(), labels),
              golden("notebook-bookmarks-only.md"));

    // Without items the export is just the heading and the list of book details. The author line
    // disappears when there are no authors, while the date line stays.
    EXPECT_EQ(ReaderNotebookItem::markdownExport({}, book, "猫の本", authors, exportDate(), {}),
              "# 『猫の本』のノート\n\n- 著者: 山田太郎、佐藤花子\n- 書き出した日: 2025-04-03\n");
    EXPECT_EQ(ReaderNotebookItem::markdownExport({}, book, "猫の本", {}, exportDate(), {}),
              "# 『猫の本』のノート\n\n- 書き出した日: 2025-04-03\n");

    setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(ReaderNotebookItem::markdownExport(items(), book, "猫の本", authors, exportDate(), labels),
              golden("notebook-en.md"));
}

TEST_F(NotebookTest, ExportDateIsTheLocalDay) {
    // The tests run in Tokyo time (see CMakeLists.txt): 23:30 UTC on the 3rd
    // is already the 4th there.
    auto late = at("2025-04-03T23:30:00Z").date;
    EXPECT_TRUE(ReaderNotebookItem::markdownExport({}, book, "本", {}, late, {}).ends_with("- 書き出した日: 2025-04-04\n"));
    // 14:59:59 UTC is 23:59:59 in Tokyo, the last second of the 3rd.
    auto early = at("2025-04-03T14:59:59Z").date;
    EXPECT_TRUE(ReaderNotebookItem::markdownExport({}, book, "本", {}, early, {}).ends_with("- 書き出した日: 2025-04-03\n"));
}

} // namespace
} // namespace tomelet
