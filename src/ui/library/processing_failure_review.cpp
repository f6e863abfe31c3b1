/*
 * Shows a book's processing issues as cards and passes the chosen way on to the store. The dialog
 * works on its own copy of the book; the constructor and setBook() both go through rebuild(),
 * which redraws the cards and decides which buttons are offered. Store signals drive only
 * refreshEnabled(). Exclusion and deletion finish through callbacks, which check alive_ and then
 * let closeIfReleased() decide from the store's state whether to close, while retrying closes the
 * dialog before it queues the job.
 */
#include "ui/library/processing_failure_review.h"

#include "diagnostics/pipeline_stage.h"
#include "library/processing_review_rules.h"
#include "model/processing_results.h"
#include "platform/core/localization.h"
#include "ui/library/library_palette.h"
#include "ui/library/wrapped_label.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/destructive_confirmation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

QLabel* plain(const QString& content, LibraryTextStyle style, bool bold = false) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(libraryFont(style, bold));
    return label;
}

// A rounded card on a faint fill.
class IssueCard final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(libraryPalette::tint(0.05));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

class Badge final : public QLabel {
public:
    explicit Badge(const QString& content) : QLabel(content) {
        setTextFormat(Qt::PlainText);
        setFont(libraryFont(LibraryTextStyle::caption));
        setContentsMargins(8, 3, 8, 3);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(libraryPalette::tint(0.1));
        // A radius of half the height gives fully round ends: a badge 20 high gets corners of 10.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // QLabel::paintEvent() opens its own painter on this widget, and only one may be active at
        // a time, so this one ends before the text is drawn over the fill.
        painter.end();
        QLabel::paintEvent(event);
    }
};

QColor orange() { return libraryIsDark() ? QColor(255, 159, 10) : QColor(255, 149, 0); }

QWidget* issueCard(const ProcessingIssue& issue) {
    auto* card = new IssueCard;
    card->setObjectName(QStringLiteral("processing-issue-") + QString::fromStdString(issue.id));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(7);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(librarySymbol("exclamationmark.triangle.fill", orange()).pixmap(16, 16));
    head->addWidget(icon);
    auto* stage = plain(QString::fromStdString(pipelineStageLabel(issue.stage)), LibraryTextStyle::headline, true);
    stage->setObjectName(QStringLiteral("processing-issue-stage"));
    setTextColour(stage, orange());
    head->addWidget(stage);
    head->addStretch(1);
    auto* badge = new Badge(text(reviewIssueBadge(issue)));
    badge->setObjectName(QStringLiteral("processing-issue-badge"));
    head->addWidget(badge);
    column->addLayout(head);
    auto* message = plain(QString::fromStdString(pipelineStageReviewMessage(issue)), LibraryTextStyle::callout);
    message->setObjectName(QStringLiteral("processing-issue-message"));
    message->setWordWrap(true);
    setTextColour(message, libraryPalette::secondaryText());
    column->addWidget(message);
    return card;
}

} // namespace

ProcessingFailureReview::ProcessingFailureReview(const Book& book, LibraryStore& store, QWidget* parent)
    : QDialog(parent), book_(book), store_(store), title_(plain({}, LibraryTextStyle::headline, true)),
      cardColumn_(nullptr), delete_(new QPushButton(text("この本を削除"))),
      exclude_(new QPushButton(text("対象外にして完了"))), retry_(new QPushButton(text("もう一度処理"))) {
    setObjectName(QStringLiteral("processing-failure-review"));
    setWindowTitle(text("処理結果"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(620, 430);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    header->addWidget(plain(text("処理結果"), LibraryTextStyle::title2, true));
    title_->setObjectName(QStringLiteral("processing-review-title"));
    header->addWidget(title_);
    auto* lead = plain(text("一部の準備が完了しませんでした。次の操作を選んでください。"), LibraryTextStyle::callout);
    lead->setWordWrap(true);
    setTextColour(lead, libraryPalette::secondaryText());
    header->addWidget(lead);
    column->addLayout(header);

    auto* scroll = new QScrollArea;
    // The inner widget follows the viewport's width, so long messages wrap there; this matters
    // because the horizontal bar is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(180);
    scroll->setMaximumHeight(360);
    auto* cards = new QWidget;
    cardColumn_ = new QVBoxLayout(cards);
    cardColumn_->setContentsMargins(0, 0, 0, 0);
    cardColumn_->setSpacing(12);
    scroll->setWidget(cards);
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    delete_->setObjectName(QStringLiteral("processing-review-delete"));
    setTextColour(delete_, QColor(220, 50, 47));
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    exclude_->setObjectName(QStringLiteral("processing-review-exclude"));
    buttons->addWidget(exclude_);
    retry_->setObjectName(QStringLiteral("processing-review-retry"));
    retry_->setDefault(true);
    buttons->addWidget(retry_);
    column->addLayout(buttons);

    connect(delete_, &QPushButton::clicked, this, [this] { askDeletion(); });
    connect(exclude_, &QPushButton::clicked, this, [this] {
        // The lambda holds its own share of the flag, which the destructor sets to false. A
        // completion that arrives after the dialog is gone reads false and leaves the dangling
        // this alone.
        store_.completeSkippingRemainingSteps(book_, [this, alive = alive_] {
            if (*alive) closeIfReleased();
        });
    });
    connect(retry_, &QPushButton::clicked, this, [this] {
        // Closed first: the new job is queued once the review is gone.
        LibraryStore& store = store_;
        // Copied, like the store reference, before reject(): handlers that run on closing may
        // destroy this dialog or give it another book, so no member is read afterwards.
        const Book book = book_;
        reject();
        store.queueReprocessing(book);
    });
    // refreshEnabled() depends on both the import flag and the queue, so a change to either one
    // has to trigger it.
    connections_.push_back(store_.isImporting.changed.connect([this] { refreshEnabled(); }));
    connections_.push_back(store_.importQueue.changed.connect([this] { refreshEnabled(); }));
    // Comes last because it fills cardColumn_, which is null until the scroll area has been built.
    rebuild();
}

// The button handlers read book_ when they run, so they act on the book set here last.
void ProcessingFailureReview::setBook(const Book& book) {
    book_ = book;
    rebuild();
}

std::vector<QWidget*> ProcessingFailureReview::cards() const {
    std::vector<QWidget*> out;
    for (int i = 0; i < cardColumn_->count(); ++i) {
        // The trailing stretch is a layout item without a widget and is skipped: three issues make
        // four items but three cards.
        if (auto* widget = cardColumn_->itemAt(i)->widget()) out.push_back(widget);
    }
    return out;
}

void ProcessingFailureReview::rebuild() {
    title_->setText(QString::fromStdString(book_.title));
    // takeAt() returns null once the layout is empty, which ends the loop. It hands over the item
    // but not the widget inside, so both are deleted; for the stretch widget() is null and that
    // delete does nothing.
    while (auto* item = cardColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto issues = processingIssues(book_);
    for (const auto& issue : issues) cardColumn_->addWidget(issueCard(issue));
    // Keeps the cards at the top when they are fewer than the area can hold. The loop above
    // removed the previous stretch, so there is one, after the last card.
    cardColumn_->addStretch(1);
    // The issues decide whether a button is shown at all; whether the exclusion can be pressed
    // right now is left to refreshEnabled().
    exclude_->setVisible(reviewOffersExclusion(issues));
    retry_->setVisible(reviewOffersRetry(issues));
    refreshEnabled();
}

void ProcessingFailureReview::refreshEnabled() {
    // Exclusion waits until no import runs and no queue item is active. Retry and deletion are not
    // gated here.
    exclude_->setEnabled(!*store_.isImporting && !store_.hasActiveQueueItem());
}

void ProcessingFailureReview::askDeletion() {
    // The pointer stays set until the box finishes, so a second click on the delete button cannot
    // stack another confirmation.
    if (confirmation_) return;
    confirmation_ = new QMessageBox(QMessageBox::Warning, text("この本を対象外として削除しますか？"),
                                    text("この本を対象外として削除しますか？"), QMessageBox::NoButton, this);
    confirmation_->setObjectName(QStringLiteral("processing-review-deletion"));
    confirmation_->setTextFormat(Qt::PlainText);
    confirmation_->setInformativeText(text("この本と、途中まで作成されたデータを削除します。この操作は元に戻せません。"));
    confirmation_->setWindowModality(Qt::WindowModal);
    // The box frees itself after closing, which is why the finished handler must clear
    // confirmation_: a stale pointer would block the next request and leak out through
    // deletionConfirmation().
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    auto* remove = addDestructiveConfirmationButtons(*confirmation_, text("この本を削除"), text("キャンセル"));
    connect(confirmation_, &QMessageBox::finished, this, [this, remove] {
        // Read before the pointer is cleared. Only the remove button counts as consent; any other
        // way of ending the box leaves the book alone.
        const bool confirmed = confirmation_->clickedButton() == remove;
        confirmation_ = nullptr;
        if (!confirmed) return;
        // The result flag is ignored, because closeIfReleased() looks at whether the store still
        // holds a book to review.
        store_.deleteBook(book_, [this, alive = alive_](bool) {
            if (*alive) closeIfReleased();
        });
    });
    // Returns at once instead of running a nested event loop, so the answer is handled in the
    // finished handler above.
    confirmation_->open();
}

void ProcessingFailureReview::closeIfReleased() {
    // While the store still holds a book the review stays open. The visibility check avoids a
    // second reject() when the dialog has already been closed from elsewhere.
    if (!store_.processingReviewBook->has_value() && isVisible()) reject();
}

} // namespace tomelet
