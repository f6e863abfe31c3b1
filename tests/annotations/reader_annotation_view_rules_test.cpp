// The rules the annotation views follow: where the selection menu goes, the
// note drafts started from the menu and the notebook, a notebook entry's
// citation, the sync line's symbol and the page an entry opens.
#include "annotations/reader_note_drafts.h"
#include "annotations/reader_notebook_rules.h"
#include "annotations/reader_selection_menu_placement.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// The menu's centre sits 30 above the anchor, or 30 below its bottom edge when the upper spot
// would not be greater than 28. An anchor at 200 gives 170; one at 50 gives 50 + 20 + 30 = 100.
TEST(SelectionMenuPlacement, AboveWhenThereIsRoomElseBelowAndAlwaysInside) {
    struct Case {
        const char* what;
        ReaderRect anchor;
        double width;
        double height;
        ReaderPoint centre;
    };
    // The limits apply in order, upper first, so the lower one wins when they cross. At height 120
    // the bottom limit is 120 - 96 = 24, and 28 overrides it. Horizontally the range is 198 to
    // width - 198: 602 at width 800, but 102 at width 300, where 198 wins.
    for (const auto& c : std::vector<Case>{
             {"room above", {300, 200, 100, 20}, 800, 700, {350, 170}},
             {"too close to the top: below", {300, 50, 100, 20}, 800, 700, {350, 100}},
             {"tall selection: kept 96 above the bottom", {300, 40, 100, 650}, 800, 700, {350, 604}},
             {"low area: never above 28", {300, 10, 100, 20}, 800, 120, {350, 28}},
             {"narrow area: centred at 198", {10, 200, 30, 20}, 300, 700, {198, 170}},
             {"narrow area, selection at the right", {250, 200, 40, 20}, 300, 700, {198, 170}},
             {"near the left edge", {0, 200, 20, 20}, 800, 700, {198, 170}},
             {"near the right edge", {760, 200, 40, 20}, 800, 700, {602, 170}},
             {"top exactly 58 is not above 28", {300, 58, 100, 20}, 800, 700, {350, 108}},
         }) {
        EXPECT_EQ(selectionMenuCenter(c.anchor, c.width, c.height), c.centre) << c.what;
    }
}

// The selected text and the citation's quote differ on purpose, so a draft's quote shows which of
// them it was taken from.
class NoteDrafts : public ::testing::Test {
protected:
    ReaderTextSelection selection{3, "本文", {{10, 10, 100, 12}}, {0, 0, 595, 842}, {10, 10, 100, 12}};
    ReaderCitation citation{"book", "題", {}, 3, std::nullopt, "本文の引用", std::nullopt, std::nullopt};
    UpsertHighlightBody yellow{3, HighlightColor::yellow, {}, "本文"};

    // Blue on the selection's page, in contrast to the yellow body offered for creation. The quote
    // is a parameter so that a highlight without one can be tested too.
    static AnnotationHighlight highlight(std::optional<std::string> quote) {
        AnnotationHighlight h;
        h.id = "h1";
        h.pageNumber = 3;
        h.color = HighlightColor::blue;
        h.quote = std::move(quote);
        return h;
    }
};

TEST_F(NoteDrafts, FromTheMenuOnUnmarkedAndOnHighlightedText) {
    // Unmarked: the citation's quote, a yellow highlight to create, no note yet.
    const auto fresh = noteDraftForSelection(selection, std::nullopt, citation, yellow, std::nullopt);
    EXPECT_EQ(fresh.pageNumber, 3);
    EXPECT_EQ(fresh.quote, "本文の引用");
    EXPECT_EQ(fresh.pendingHighlight, yellow);
    EXPECT_FALSE(fresh.highlightId);
    EXPECT_FALSE(fresh.noteId);
    EXPECT_EQ(fresh.body, "");
    EXPECT_EQ(fresh.id.size(), 36u);
    // Two drafts from identical input get different ids, so an id identifies the draft and not the
    // selection.
    EXPECT_NE(fresh.id, noteDraftForSelection(selection, std::nullopt, citation, yellow, std::nullopt).id);

    // On a highlight with notes: its quote, its newest note, nothing to create.
    AnnotationNote latest;
    latest.id = "n2";
    latest.body = "新しいメモ";
    // The yellow body is passed here as well, yet the existing highlight takes precedence: the
    // draft refers to h1 and carries nothing to create.
    const auto existing = noteDraftForSelection(selection, highlight("強調の引用"), citation, yellow, latest);
    EXPECT_EQ(existing.quote, "強調の引用");
    EXPECT_EQ(existing.highlightId, "h1");
    EXPECT_FALSE(existing.pendingHighlight);
    EXPECT_EQ(existing.noteId, "n2");
    EXPECT_EQ(existing.body, "新しいメモ");

    // A highlight without a quote of its own falls back to the citation's.
    EXPECT_EQ(noteDraftForSelection(selection, highlight(std::nullopt), citation, yellow, std::nullopt).quote,
              "本文の引用");
    // No body from the store: nothing to create with the note.
    EXPECT_FALSE(noteDraftForSelection(selection, std::nullopt, citation, std::nullopt, std::nullopt).pendingHighlight);
}

TEST_F(NoteDrafts, FromNotebookEntries) {
    using Kind = ReaderNotebookItem::Kind;
    // A highlight entry with neither note id nor note text, so the draft links to h1 and starts a
    // new note with an empty body.
    ReaderNotebookItem bare{"h1", Kind::highlight, 4, HighlightColor::pink, "引用", std::nullopt, std::nullopt, "h1",
                            std::nullopt, {}};
    auto draft = noteDraftForNotebookItem(bare);
    EXPECT_EQ(draft.highlightId, "h1");
    EXPECT_FALSE(draft.noteId);
    EXPECT_EQ(draft.body, "");
    EXPECT_EQ(draft.quote, "引用");
    EXPECT_EQ(draft.pageNumber, 4);

    // A highlight whose note text is empty still edits that note.
    auto emptyNote = bare;
    // The note id decides whether an existing note is edited. Going by the text instead would
    // start a second note for a highlight whose note is merely blank.
    emptyNote.noteId = "n1";
    emptyNote.noteBody = "";
    EXPECT_EQ(noteDraftForNotebookItem(emptyNote).noteId, "n1");

    // A note with no highlight behind it: the draft edits n9 and neither links to a highlight nor
    // asks for one to be created.
    ReaderNotebookItem standalone{"n9", Kind::note, 7, std::nullopt, std::nullopt, "独立メモ", "n9", std::nullopt,
                                  std::nullopt, {}};
    draft = noteDraftForNotebookItem(standalone);
    EXPECT_EQ(draft.noteId, "n9");
    EXPECT_FALSE(draft.highlightId);
    EXPECT_EQ(draft.body, "独立メモ");
    EXPECT_FALSE(draft.pendingHighlight);
}

TEST(NotebookRules, CitationOfAnEntry) {
    using Kind = ReaderNotebookItem::Kind;
    ReaderNotebookItem item{"h1", Kind::highlight, 12, HighlightColor::yellow, "引用文", std::nullopt, std::nullopt,
                            "h1", std::nullopt, {}};
    // Labels are looked up by the entry's own page number. Page 13 has a different label, so a
    // lookup that was off by one would yield "1" instead of "x".
    const std::map<std::int64_t, std::string> labels{{12, "x"}, {13, "1"}};
    const auto citation = notebookItemCitation(item, "b1", "題名", {"著者"}, labels);
    // Must stop the test when there is no citation, because the next line dereferences it.
    ASSERT_TRUE(citation);
    EXPECT_EQ(*citation, (ReaderCitation{"b1", "題名", {"著者"}, 12, "x", "引用文", std::nullopt, std::nullopt}));
    // Page 14 has no entry in the map; the citation is still made, only without a printed label.
    item.pageNumber = 14;
    EXPECT_FALSE(notebookItemCitation(item, "b1", "題名", {}, labels)->printedPageLabel);
    // An empty quote still cites; no quote at all does not.
    item.quote = "";
    EXPECT_TRUE(notebookItemCitation(item, "b1", "題名", {}, labels));
    item.quote.reset();
    EXPECT_FALSE(notebookItemCitation(item, "b1", "題名", {}, labels));
}

TEST(NotebookRules, SyncSymbolAndOpenTarget) {
    using State = ReaderAnnotationsModel::SyncState;
    using Case = State::Case;
    struct Symbol {
        Case state;
        std::int64_t pending;
        const char* symbol;
    };
    // The order of precedence is failed, syncing, pending work, then the checkmark. A failure
    // hides 3 pending edits and a running sync hides 2. Synced and idle look alike: a count above
    // 0 shows the upload symbol, while 0 or a negative count shows the checkmark.
    for (const auto& c : std::vector<Symbol>{{Case::failed, 0, "icloud.slash"},
                                             {Case::failed, 3, "icloud.slash"},
                                             {Case::syncing, 2, "arrow.triangle.2.circlepath"},
                                             {Case::synced, 1, "icloud.and.arrow.up"},
                                             {Case::idle, 1, "icloud.and.arrow.up"},
                                             {Case::synced, 0, "checkmark.icloud"},
                                             {Case::idle, -1, "checkmark.icloud"}}) {
        EXPECT_EQ(notebookSyncSymbol(State{c.state}, c.pending), c.symbol)
            << static_cast<int>(c.state) << " " << c.pending;
    }
    struct Target {
        std::int64_t page;
        std::int64_t count;
        std::int64_t target;
    };
    // The page is held between 1 and the page count, with 1 winning when the count is 0, so page 3
    // of 0 opens 1. A plain std::clamp would be undefined there, its upper bound being below its
    // lower one.
    for (const auto& c : std::vector<Target>{{0, 10, 1}, {-4, 10, 1}, {11, 10, 10}, {5, 10, 5}, {3, 0, 1}}) {
        EXPECT_EQ(notebookOpenTarget(c.page, c.count), c.target) << c.page << "/" << c.count;
    }
}

} // namespace
} // namespace tomelet
