// The pure rules behind the library window's tools: the processing queue's
// activity line, row table and enabled buttons; what the failure review
// offers; the collection name dialog's identity and texts; the onboarding
// card's endpoint line and sample lookup.
#include "library/collection_editor.h"
#include "library/library_onboarding.h"
#include "library/processing_queue_presentation.h"
#include "library/processing_review_rules.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using S = ImportQueueItemState;
using FK = FigureDescriptionQueue::State::Kind;

// The id comes from the state alone, so two jobs in the same state share it. That is enough here,
// where results are checked by state and position.
ImportQueueItem job(S state, std::optional<std::string> bookId = std::nullopt,
                    ProcessingQueueItemKind kind = ProcessingQueueItemKind::importPDF) {
    ImportQueueItem item;
    item.id = "id-" + std::to_string(static_cast<int>(state));
    item.state = state;
    item.bookId = std::move(bookId);
    item.kind = kind;
    return item;
}

FigureDescriptionQueue::Item figure(FK kind) {
    FigureDescriptionQueue::Item item;
    item.bookId = "f";
    item.title = "図";
    item.state.kind = kind;
    return item;
}

// The order of precedence is a running import, a figure job, a failed import awaiting cleanup,
// then paused. A case further down shows only when none above it applies, so reordering the checks
// changes what the user reads.
TEST(ProcessingQueuePresentationTest, TheActivityIsTheFirstCaseThatApplies) {
    struct Case {
        const char* name;
        std::vector<ImportQueueItem> jobs;
        std::vector<FigureDescriptionQueue::Item> figures;
        QueueActivity::Kind kind;
        // A position in jobs or in figures, depending on the kind. It is compared only for the two
        // running kinds; the 0 in the other rows is filler.
        std::size_t index;
    };
    // A cancelling import still counts as running and wins over a processing figure job, while a
    // queued import doesn't count. For figures, queued is enough: the completed one at 0 is passed
    // over and index 1 is reported. Cleanup needs a failed job that has a book and is an import;
    // the same job as reprocessBook gives paused.
    const std::vector<Case> cases{
        {"a cancelling job after a queued one", {job(S::queued), job(S::cancelling)}, {figure(FK::processing)},
         QueueActivity::Kind::importRunning, 1},
        {"a queued figure job, no import running", {job(S::queued)}, {figure(FK::completed), figure(FK::queued)},
         QueueActivity::Kind::figureRunning, 1},
        {"a failed import still owning its book", {job(S::failed, "b1")}, {figure(FK::failed)},
         QueueActivity::Kind::awaitingCleanup, 0},
        {"a failed import without a book", {job(S::failed), job(S::queued)}, {}, QueueActivity::Kind::paused, 0},
        {"a failed reprocessing with a book is no cleanup", {job(S::failed, "b1", ProcessingQueueItemKind::reprocessBook)},
         {}, QueueActivity::Kind::paused, 0},
    };
    for (const auto& c : cases) {
        const auto activity = queueActivity(c.jobs, c.figures);
        EXPECT_EQ(activity.kind, c.kind) << c.name;
        if (activity.kind == QueueActivity::Kind::importRunning || activity.kind == QueueActivity::Kind::figureRunning)
        {
            EXPECT_EQ(activity.index, c.index) << c.name;
        }
    }
}

// The row's look depends on the state, except for a failed job, where the book id matters too:
// with "b1" the remove button is disabled, without a book it is enabled. A cancelling job can't be
// removed either, and only a processing one swaps the trash for a cross.
TEST(ProcessingQueuePresentationTest, ImportRowsFollowTheStateTable) {
    struct Case {
        ImportQueueItem item;
        const char* symbol;
        QueueColour colour;
        bool progress, retry;
        const char* removeSymbol;
        bool removeEnabled;
    };
    const std::vector<Case> cases{
        {job(S::queued), "clock", QueueColour::secondary, false, false, "trash", true},
        {job(S::processing), "gearshape.2.fill", QueueColour::primary, true, false, "xmark.circle", true},
        {job(S::cancelling), "xmark.circle.fill", QueueColour::red, true, false, "trash", false},
        {job(S::completed), "checkmark.circle.fill", QueueColour::green, false, false, "trash", true},
        {job(S::needsReview), "exclamationmark.triangle.fill", QueueColour::amber, false, false, "trash", true},
        {job(S::failed), "xmark.octagon.fill", QueueColour::red, false, true, "trash", true},
        {job(S::failed, "b1"), "xmark.octagon.fill", QueueColour::red, false, true, "trash", false},
    };
    for (const auto& c : cases) {
        const auto look = importRowAppearance(c.item);
        SCOPED_TRACE(static_cast<int>(c.item.state));
        // The symbols are C strings, so EXPECT_STREQ compares their characters; EXPECT_EQ would
        // compare the pointers.
        EXPECT_STREQ(look.symbol, c.symbol);
        EXPECT_EQ(look.colour, c.colour);
        EXPECT_EQ(look.showsProgress, c.progress);
        EXPECT_EQ(look.offersRetry, c.retry);
        EXPECT_STREQ(look.removeSymbol, c.removeSymbol);
        EXPECT_EQ(look.removeEnabled, c.removeEnabled);
        // Removing a processing job also stops it, so its tooltip says so. The other states,
        // cancelling included, share the plain text.
        EXPECT_STREQ(look.removeTooltip,
                     c.item.state == S::processing ? "処理を中止してキューから削除" : "キューから削除");
    }
}

TEST(ProcessingQueuePresentationTest, PanelButtonsAndHeight) {
    struct Case {
        const char* name;
        std::vector<ImportQueueItem> jobs;
        std::vector<FigureDescriptionQueue::Item> figures;
        bool pause, clear;
        int height;
    };
    // Clearing is enabled by a completed job, one that needs review, or a failed figure job. A
    // failed import that still has its book doesn't enable it, but doesn't block it for others
    // either, as the row with a review shows. The panel is 220 high when both lists are empty and
    // 420 as soon as either has an entry.
    const std::vector<Case> cases{
        {"empty", {}, {}, false, false, 220},
        {"only completed", {job(S::completed), job(S::completed)}, {}, false, true, 420},
        {"awaiting cleanup alone", {job(S::failed, "b1")}, {}, false, false, 420},
        {"awaiting cleanup and a review", {job(S::failed, "b1"), job(S::needsReview)}, {}, false, true, 420},
        {"a failed figure job alone", {}, {figure(FK::failed)}, false, true, 420},
        {"a running figure job", {}, {figure(FK::processing)}, false, false, 420},
        {"cancelling", {job(S::cancelling)}, {}, true, false, 420},
    };
    for (const auto& c : cases) {
        // Takes the imports only, so a running figure job leaves the pause button disabled.
        EXPECT_EQ(pauseResumeEnabled(c.jobs), c.pause) << c.name;
        EXPECT_EQ(clearFinishedEnabled(c.jobs, c.figures), c.clear) << c.name;
        EXPECT_EQ(queuePanelHeight(c.jobs, c.figures), c.height) << c.name;
    }
    EXPECT_EQ(queueButtonTitle(0), "処理キュー 0");
    EXPECT_STREQ(queueButtonSymbol(false), "tray.full");
    EXPECT_STREQ(queueButtonSymbol(true), "tray.and.arrow.down.fill");
}

TEST(ProcessingReviewRulesTest, RetryAndExclusionOffered) {
    auto issue = [](bool retry, bool exclude) {
        ProcessingIssue i;
        i.canRetry = retry;
        i.canExclude = exclude;
        return i;
    };
    struct Case {
        std::vector<ProcessingIssue> issues;
        bool retry, exclude;
    };
    // Retry needs one issue that allows it, exclusion needs all of them to. With (true, true) and
    // (false, false), retry is offered and exclusion isn't. An empty list offers neither, so
    // exclusion can't be a bare "all of" test, which would be true for no issues.
    const std::vector<Case> cases{
        {{}, false, false},
        {{issue(false, true)}, false, true},
        {{issue(true, true), issue(false, false)}, true, false},
        {{issue(true, true), issue(false, true)}, true, true},
    };
    // The cases have no names, so a failure prints the index of its row.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(reviewOffersRetry(cases[i].issues), cases[i].retry) << i;
        EXPECT_EQ(reviewOffersExclusion(cases[i].issues), cases[i].exclude) << i;
    }
    EXPECT_STREQ(reviewIssueBadge(issue(false, true)), "後で対応可");
    EXPECT_STREQ(reviewIssueBadge(issue(true, false)), "再試行が必要");
}

TEST(CollectionEditorTest, IdentityAndTexts) {
    Book book;
    book.id = "b1";
    book.title = "海辺";
    LibraryCollection collection;
    collection.id = "c1";
    collection.title = "漫画";
    EXPECT_EQ(CollectionEditor::create().id(), "create-");
    // Two editors made separately for the same book must have equal ids, so the id may hold
    // nothing random or counted. It is the action, a hyphen and the id of the book or collection,
    // with nothing after the hyphen when no book is given.
    EXPECT_EQ(CollectionEditor::create(book).id(), CollectionEditor::create(book).id());
    EXPECT_EQ(CollectionEditor::create(book).id(), "create-b1");
    EXPECT_EQ(CollectionEditor::rename(collection).id(), "rename-c1");

    // No editor at all is worded like creating a collection without a book.
    EXPECT_EQ(collectionEditorTitle(std::nullopt), "新しいコレクション");
    EXPECT_EQ(collectionEditorConfirmLabel(CollectionEditor::rename(collection)), "変更");
    EXPECT_EQ(collectionEditorTitle(CollectionEditor::rename(collection)), "コレクションの名前を変更");
    EXPECT_EQ(collectionEditorMessage(CollectionEditor::create(book)), "「海辺」を入れるコレクションの名前を入力してください。");
    // The title holds quotes, a percent sign and a format specifier. It must come out unchanged,
    // which fails if the message is built by using the title as a format string or by replacing
    // placeholders after it was inserted.
    book.title = "50% 『x』 %@";
    EXPECT_EQ(collectionEditorMessage(CollectionEditor::create(book)),
              "「50% 『x』 %@」を入れるコレクションの名前を入力してください。");
    EXPECT_EQ(collectionEditorMessage(std::nullopt),
              "コレクションの名前を入力してください。コレクションは、ほかの端末にも同じように出ます。");
}

TEST(LibraryOnboardingTest, EndpointLineAndSampleBook) {
    // Slashes are stripped from both ends, however many there are, and the pair after "http:"
    // stays. Then "/mcp" is appended, so a base of slashes alone leaves just that path.
    for (const auto* base : {"http://127.0.0.1:8080///", "http://127.0.0.1:8080", "/http://127.0.0.1:8080/"})
        EXPECT_EQ(remoteMCPEndpoint(base), "http://127.0.0.1:8080/mcp") << base;
    EXPECT_EQ(remoteMCPEndpoint("///"), "/mcp");

    LibrarySample sample;
    Book a;
    a.id = "s1";
    a.title = "first";
    Book b = a;
    b.title = "second";
    // The sample has no book id yet, so nothing is found although the list isn't empty.
    EXPECT_FALSE(onboardingSampleBook(sample, {a}));
    sample.bookId = "s1";
    // Both books have the id "s1"; the first in list order is taken.
    EXPECT_EQ(onboardingSampleBook(sample, {a, b})->title, "first");
    // Ids are compared exactly: "S1" doesn't find "s1".
    sample.bookId = "S1";
    EXPECT_FALSE(onboardingSampleBook(sample, {a}));
}

} // namespace
} // namespace tomelet
