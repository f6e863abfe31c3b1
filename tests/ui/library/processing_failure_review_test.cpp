// The review of a book whose processing left issues, over a real library
// store and a book whose issues the development backend keeps.
#include "library_tools_fixture.h"

#include "ui/library/processing_failure_review.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace tomelet {
namespace {

using namespace tomelet::testing;

// Only the id, the stage and the two flags vary. The label "label" and the message "raw" are fixed
// fillers, so a card that showed either one would fail the text checks below, which expect wording
// chosen by stage.
ProcessingIssue issue(std::string id, std::string stage, bool retry, bool exclude) {
    ProcessingIssue i;
    i.id = std::move(id);
    i.stage = std::move(stage);
    i.stageLabel = "label";
    i.target = "3 / 120 ページ";
    i.message = "raw";
    i.canRetry = retry;
    i.canExclude = exclude;
    i.occurredAt = "2026-01-01T00:00:00Z";
    return i;
}

// Each test calls showView() first and then reviewBook(), because the dialog is reached through
// the view and appears in answer to a change in the store.
class ProcessingFailureReviewTest : public LibraryToolsTest {
protected:
    // A book on the backend with these issues, loaded into the store and
    // put up for review.
    Book reviewBook(const std::vector<ProcessingIssue>& issues) {
        // The book and its issues must be on the backend before loadBooks runs, since the copy put
        // up for review is the one the store loaded.
        const auto id = api.createBook("確認する本", "review.pdf");
        // An empty list reports nothing, which gives the deletion test a book without issues from
        // here.
        if (!issues.empty()) api.reportProcessingFailures(id, issues);
        bool loaded = false;
        store->loadBooks([&] { loaded = true; });
        // Loading finishes through a callback, so the wait runs until the flag is set; the list is
        // read only after that.
        EXPECT_TRUE(settleUntil([&] { return loaded; }));
        for (const auto& book : *store->books) {
            if (book.id == id) {
                // Setting this observable is what brings the dialog up; no test opens it directly.
                // The events are run before returning so that callers can ask for review() at
                // once.
                store->processingReviewBook = book;
                processQtEvents();
                return book;
            }
        }
        // Reached only when no loaded book has the new id. ADD_FAILURE doesn't stop the test, so
        // an empty Book goes back and the caller's own ASSERT on review() has to end it.
        ADD_FAILURE() << "the book didn't load";
        return {};
    }
    // Asks the view afresh on every call, so the result turns null once the dialog is gone. Don't
    // keep the pointer across a step that may close it.
    ProcessingFailureReview* review() { return view->failureReview(); }
    QStringList texts(QWidget* card) {
        QStringList out;
        for (auto* label : card->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) out << label->text();
        }
        return out;
    }
};

TEST_F(ProcessingFailureReviewTest, CardsAndButtonsFollowTheIssues) {
    showView();
    reviewBook({issue("i1", "figure-description", false, true)});
    ASSERT_NE(review(), nullptr);
    EXPECT_TRUE(review()->isVisible());
    EXPECT_EQ(review()->windowModality(), Qt::WindowModal);
    EXPECT_GE(review()->minimumWidth(), 620);
    EXPECT_GE(review()->minimumHeight(), 430);
    auto cards = review()->cards();
    // An ASSERT, because the next lines index cards[0].
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->findChild<QLabel*>("processing-issue-stage")->text(), "図表の準備");
    EXPECT_EQ(cards[0]->findChild<QLabel*>("processing-issue-badge")->text(), "後で対応可");
    EXPECT_EQ(cards[0]->findChild<QLabel*>("processing-issue-message")->text(),
              "図表の整理を完了できませんでした。後からもう一度実行できます。");
    // isVisibleTo asks whether the button itself is hidden within the dialog, whatever the state
    // of the dialog's own window.
    EXPECT_TRUE(review()->deleteButton()->isVisibleTo(review()));
    EXPECT_TRUE(review()->excludeButton()->isVisibleTo(review()));
    EXPECT_FALSE(review()->retryButton()->isVisibleTo(review()));
    // The store is importing: exclusion is shown but can't be pressed.
    store->isImporting = true;
    // No events are run after the flag changes, so the button has to follow isImporting within the
    // assignment itself.
    EXPECT_FALSE(review()->excludeButton()->isEnabled());
    store->isImporting = false;
    EXPECT_TRUE(review()->excludeButton()->isEnabled());

    // A fresh copy of the same book redraws the dialog in place.
    Book reloaded = *store->processingReviewBook.get();
    // The copy keeps its id and loses only its issues, so the store sees the same book with
    // nothing left to list.
    reloaded.metadata["processingIssues"] = JSONValue(JSONValue::Array{});
    // Kept only to compare addresses: a dialog that was closed and built again would fail the next
    // check.
    auto* same = review();
    store->processingReviewBook = reloaded;
    EXPECT_EQ(review(), same);
    EXPECT_TRUE(review()->cards().empty());
    EXPECT_TRUE(review()->deleteButton()->isVisibleTo(review()));
    // With no issues there is nothing to exclude or retry, and deletion is the one action of the
    // three still offered.
    EXPECT_FALSE(review()->excludeButton()->isVisibleTo(review()));
    EXPECT_FALSE(review()->retryButton()->isVisibleTo(review()));

    // Dismissing lets the book go.
    review()->reject();
    processQtEvents();
    EXPECT_EQ(review(), nullptr);
    EXPECT_FALSE(store->processingReviewBook->has_value());
}

TEST_F(ProcessingFailureReviewTest, UnknownStageAndRetryWithoutExclusion) {
    showView();
    // The flags are mixed on purpose. One retryable issue is enough to show the retry button,
    // while one issue that can't be excluded is enough to hide exclusion, although i1 alone would
    // allow it.
    reviewBook({issue("i1", "page-layout", true, true), issue("i2", "no-such-stage", false, false)});
    ASSERT_NE(review(), nullptr);
    auto cards = review()->cards();
    ASSERT_EQ(cards.size(), 2u);
    // A stage the dialog doesn't know gets general wording, not the stage id or the backend's
    // label.
    EXPECT_EQ(cards[1]->findChild<QLabel*>("processing-issue-stage")->text(), "書籍の準備");
    // Of the two flags, only canExclude differs from the card in the test above, and the badge
    // changes with it. canRetry is false in both, so the badge doesn't depend on the issue being
    // retryable.
    EXPECT_EQ(cards[1]->findChild<QLabel*>("processing-issue-badge")->text(), "再試行が必要");
    EXPECT_EQ(cards[1]->findChild<QLabel*>("processing-issue-message")->text(),
              "この工程を完了できませんでした。もう一度お試しください。");
    EXPECT_TRUE(review()->retryButton()->isVisibleTo(review()));
    EXPECT_FALSE(review()->excludeButton()->isVisibleTo(review()));
}

TEST_F(ProcessingFailureReviewTest, AFailingExclusionKeepsTheDialogOpenASucceedingOneClosesIt) {
    showView();
    const auto book = reviewBook({issue("i1", "figure-description", false, true)});
    ASSERT_NE(review(), nullptr);
    // Set before the click so that it meets the exclusion request. A count of 1 uses the fault up
    // on the first POST, which lets the second click below succeed.
    backend().addFault({{"pathPrefix", "/books/" + book.id + "/processing"}, {"method", "POST"}, {"status", 500},
                        {"count", 1}});
    QTest::mouseClick(review()->excludeButton(), Qt::LeftButton);
    // Waiting for the error alone isn't enough: the exclude button is disabled while isImporting
    // holds, and a second click made too early would do nothing.
    ASSERT_TRUE(settleUntil([&] { return store->errorMessage->has_value() && !*store->isImporting; }));
    EXPECT_NE(review(), nullptr);
    EXPECT_TRUE(review()->isVisible());
    EXPECT_TRUE(store->processingReviewBook->has_value());

    store->errorMessage = std::nullopt;
    QTest::mouseClick(review()->excludeButton(), Qt::LeftButton);
    // Waits for the import to end as well as for the dialog to go, so the status message is read
    // after the work has finished.
    ASSERT_TRUE(settleUntil([&] { return review() == nullptr && !*store->isImporting; }));
    EXPECT_FALSE(store->processingReviewBook->has_value());
    EXPECT_EQ(*store->statusMessage, "対象外として処理完了: 確認する本");
}

TEST_F(ProcessingFailureReviewTest, RetryClosesBeforeTheJobIsQueued) {
    showView();
    const auto book = reviewBook({issue("i1", "page-layout", true, false)});
    ASSERT_NE(review(), nullptr);
    // Empty means the queue hasn't been seen filled yet, which keeps "not queued" apart from
    // "queued while the dialog was still open".
    std::optional<bool> reviewGoneWhenQueued;
    auto watch = store->importQueue.changed.connect([&] {
        // Runs inside the queue's own change signal, so it catches the order of the two events; a
        // check after the fact would find the dialog closed either way. Only the first non-empty
        // queue is recorded, and later changes can't overwrite it.
        if (!reviewGoneWhenQueued && !store->importQueue->empty())
            reviewGoneWhenQueued = !store->processingReviewBook->has_value() && view->failureReview() == nullptr;
    });
    QTest::mouseClick(review()->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return reviewGoneWhenQueued.has_value(); }));
    EXPECT_TRUE(*reviewGoneWhenQueued);
    EXPECT_EQ((*store->importQueue)[0].kind, ProcessingQueueItemKind::reprocessBook);
    EXPECT_EQ((*store->importQueue)[0].bookId, book.id);
}

TEST_F(ProcessingFailureReviewTest, DeletionAsksFirstAndClosesWhenTheBookIsGone) {
    showView();
    // Deletion needs no issue, so the book is reviewed without one.
    const auto book = reviewBook({});
    ASSERT_NE(review(), nullptr);
    QTest::mouseClick(review()->deleteButton(), Qt::LeftButton);
    auto* confirmation = review()->deletionConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), "この本を対象外として削除しますか？");
    // Cancelling leaves everything as it was.
    for (auto* button : confirmation->buttons()) {
        if (button->text() == "キャンセル") button->click();
    }
    processQtEvents();
    EXPECT_NE(review(), nullptr);
    EXPECT_EQ(review()->deletionConfirmation(), nullptr);
    // Return and Escape cancel too: the deletion can't be undone.
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        // Each key closes the confirmation, so it is opened again on every pass.
        QTest::mouseClick(review()->deleteButton(), Qt::LeftButton);
        ASSERT_NE(review()->deletionConfirmation(), nullptr);
        QTest::keyClick(review()->deletionConfirmation(), key);
        processQtEvents();
        // Lets work started by a wrongly accepted key run, so that a deletion would show up in the
        // store and the log checked below.
        actor.runUntilIdle();
        EXPECT_EQ(review()->deletionConfirmation(), nullptr) << key;
    }
    EXPECT_TRUE(std::any_of(store->books->begin(), store->books->end(), [&](const Book& b) { return b.id == book.id; }));
    // The log also covers the cancel click above: none of the three ways out may have sent a
    // DELETE.
    for (const auto& entry : backend().log()) EXPECT_NE(entry["method"], "DELETE") << entry.dump();

    QTest::mouseClick(review()->deleteButton(), Qt::LeftButton);
    for (auto* button : review()->deletionConfirmation()->buttons()) {
        if (button->text() == "この本を削除") button->click();
    }
    // The book must already be out of the store's list when the dialog goes, as the next check
    // follows without another wait.
    ASSERT_TRUE(settleUntil([&] { return review() == nullptr; }));
    EXPECT_TRUE(std::none_of(store->books->begin(), store->books->end(), [&](const Book& b) { return b.id == book.id; }));
}

} // namespace
} // namespace tomelet
