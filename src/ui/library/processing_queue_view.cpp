/*
 * Presents the import queue and the figure queue together, as a one-line status bar and as a full
 * panel. Both widgets read the queues afresh on each refresh and keep no copy of the items. The
 * bar keeps its widgets and only changes their text and visibility, so it refreshes directly on a
 * change signal. The panel replaces its whole list of rows, so its signals pass through a
 * zero-delay timer that merges several changes into one rebuild. Row buttons call the store, and
 * the changes it signals bring the new state back.
 */
#include "ui/library/processing_queue_view.h"

#include "library/processing_queue_presentation.h"
#include "platform/core/localization.h"
#include "ui/library/activity_indicator.h"
#include "ui/library/library_palette.h"
#include "ui/library/wrapped_label.h"
#include "ui/qt/accessibility.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tomelet {

namespace {

QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

QColor red() { return libraryIsDark() ? QColor(255, 69, 58) : QColor(255, 59, 48); }

QColor colourOf(QueueColour colour) {
    switch (colour) {
    case QueueColour::primary: return libraryPalette::primaryText();
    case QueueColour::secondary: return libraryPalette::secondaryText();
    case QueueColour::red: return red();
    case QueueColour::green: return libraryPalette::green();
    case QueueColour::amber: return libraryPalette::warning();
    }
    // Reached only for a value outside the enumerators; without a default case, the compiler can
    // still warn when a new colour is not handled above.
    return libraryPalette::primaryText();
}

// A symbol at a fixed size; the name stays readable for tests and
// accessibility tools.
QLabel* symbolLabel(const char* name, const QColor& colour, int size = 16) {
    auto* label = new QLabel;
    label->setProperty("systemImage", QString::fromLatin1(name));
    label->setPixmap(librarySymbol(name, colour).pixmap(size, size));
    return label;
}

QLabel* line(const QString& content, LibraryTextStyle style, bool bold, bool secondary) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(libraryFont(style, bold));
    if (secondary) setTextColour(label, libraryPalette::secondaryText());
    // Ignored drops the text's own width from the layout, so a long filename is cut at the row's
    // edge instead of pushing the row wider than the panel.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// Up to `maxLines` whole lines at the row's width, the row as high as they
// need, a longer text ending in "…".
WrappedLabel* wrappedLine(const QString& content, LibraryTextStyle style, bool secondary, int maxLines) {
    auto* label = new WrappedLabel;
    label->setText(content);
    label->setTextFont(libraryFont(style, false));
    label->setColour(secondary ? libraryPalette::secondaryText() : libraryPalette::primaryText());
    label->setMaxLines(maxLines);
    // Holds the full text, so a screen reader gets the part that maxLines cuts off on screen.
    label->setAccessibleName(content);
    return label;
}

QProgressBar* progressBar(double fraction) {
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    // Progress is shown in thousandths, rounded by adding a half before the cut to int: 0.4567
    // gives 456.7 + 0.5 = 457.2, so 457. The clamp comes first, so 1.3 shows as a full bar of 1000
    // and a negative value as 0.
    bar->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000 + 0.5));
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    return bar;
}

// The rounded, faintly tinted frame of a queue row.
class QueueRowFrame final : public QWidget {
public:
    QueueRowFrame() { setAttribute(Qt::WA_StyledBackground, false); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = libraryPalette::tint(0.1);
        // The factors come to 0.9, so the row is filled with the tint at nine tenths of its alpha.
        // It scales the alpha the palette returns rather than setting a fixed one, so the fill
        // follows the palette.
        fill.setAlphaF(fill.alphaF() * 0.45f * 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

std::int64_t unfinishedCount(const LibraryStore& store, const FigureDescriptionQueue& figures) {
    return store.unfinishedQueueItemCount() + figures.unfinishedItemCount();
}

} // namespace

// ---- status bar

ProcessingQueueStatusBar::ProcessingQueueStatusBar(LibraryStore& store, FigureDescriptionQueue& figureQueue,
                                                   std::function<void()> showQueue, QWidget* parent)
    : QWidget(parent), store_(store), figureQueue_(figureQueue), progress_(progressBar(0)),
      spinner_(new ActivityIndicator(16)), symbol_(new QLabel), headline_(new QLabel), detail_(new QLabel),
      remaining_(new QLabel), show_(new QPushButton(text("キューを表示"))) {
    setAccessibility(this, QStringLiteral("import-queue-status"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(10);
    progress_->setFixedWidth(90);
    // The small spinner sits centred in a frame as wide as the progress bar, so the headline
    // starts at the same place whichever of the two is shown.
    auto* spinnerFrame = new QWidget;
    spinnerFrame->setFixedWidth(90);
    auto* spinnerRow = new QHBoxLayout(spinnerFrame);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    spinnerRow->addWidget(spinner_, 0, Qt::AlignCenter);
    // From here the member means the frame. refresh() must hide the frame and not just the
    // indicator, or an empty 90-wide gap would stay in the row.
    spinner_ = spinnerFrame;
    row->addWidget(progress_);
    row->addWidget(spinner_);
    row->addWidget(symbol_);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    headline_->setTextFormat(Qt::PlainText);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setFont(libraryFont(LibraryTextStyle::caption2));
    setTextColour(detail_, libraryPalette::secondaryText());
    lines->addWidget(headline_);
    lines->addWidget(detail_);
    row->addLayout(lines, 1);
    remaining_->setFont(libraryFont(LibraryTextStyle::caption2));
    setTextColour(remaining_, libraryPalette::secondaryText());
    row->addWidget(remaining_);
    show_->setFlat(true);
    show_->setFont(libraryFont(LibraryTextStyle::caption));
    show_->setCursor(Qt::PointingHandCursor);
    row->addWidget(show_);
    // The callback is moved into the connection and lives as long as that does; with an empty one,
    // a click does nothing.
    connect(show_, &QPushButton::clicked, this, [showQueue = std::move(showQueue)] {
        if (showQueue) showQueue();
    });
    connections_.push_back(store_.importQueue.changed.connect([this] { refresh(); }));
    connections_.push_back(figureQueue_.items.changed.connect([this] { refresh(); }));
    refresh();
}

void ProcessingQueueStatusBar::refresh() {
    const auto& jobs = *store_.importQueue;
    const auto& figures = *figureQueue_.items;
    // The index in the result counts into jobs for importRunning and into figures for
    // figureRunning, so it is used only inside the matching case below.
    const auto activity = queueActivity(jobs, figures);
    // Each kind turns on at most one of the bar, the spinner and the symbol, and every refresh
    // sets all three, so nothing stays visible from the previous state.
    progress_->setVisible(activity.kind == QueueActivity::Kind::importRunning);
    spinner_->setVisible(activity.kind == QueueActivity::Kind::figureRunning);
    symbol_->setVisible(activity.kind == QueueActivity::Kind::awaitingCleanup ||
                        activity.kind == QueueActivity::Kind::paused);
    detail_->setVisible(activity.kind == QueueActivity::Kind::importRunning ||
                        activity.kind == QueueActivity::Kind::figureRunning);
    // The headline is bold only when a detail line stands below it. isVisibleTo() is needed
    // because isVisible() is false as long as the bar itself is not on screen, as during the
    // refresh in the constructor.
    headline_->setFont(libraryFont(LibraryTextStyle::caption, detail_->isVisibleTo(this)));
    switch (activity.kind) {
    case QueueActivity::Kind::importRunning: {
        const auto& job = jobs[activity.index];
        // Same scale and rounding as progressBar(), whose range of 0 to 1000 this bar was created
        // with.
        progress_->setValue(int(std::clamp(job.progress, 0.0, 1.0) * 1000 + 0.5));
        headline_->setText(QString::fromStdString(job.filename));
        detail_->setText(QString::fromStdString(queueItemStatusText(job)));
        break;
    }
    case QueueActivity::Kind::figureRunning: {
        const auto& item = figures[activity.index];
        headline_->setText(QString::fromStdString(item.title));
        detail_->setText(QString::fromStdString(item.statusText()));
        break;
    }
    case QueueActivity::Kind::awaitingCleanup:
        // The property records the symbol's name, since the pixmap alone does not tell which
        // symbol is drawn; it has to change together with the pixmap.
        symbol_->setProperty("systemImage", QStringLiteral("exclamationmark.triangle.fill"));
        symbol_->setPixmap(librarySymbol("exclamationmark.triangle.fill", red()).pixmap(16, 16));
        headline_->setText(text("中止データの削除を再試行してください"));
        break;
    case QueueActivity::Kind::paused:
        symbol_->setProperty("systemImage", QStringLiteral("pause.circle"));
        symbol_->setPixmap(librarySymbol("pause.circle", libraryPalette::primaryText()).pixmap(16, 16));
        headline_->setText(text("取込キューは一時停止中"));
        break;
    }
    // Counts both queues whatever the headline shows: two unfinished imports and one unfinished
    // figure item give 3.
    remaining_->setText(QString::fromStdString(localizedFormat("残り %lld件", {unfinishedCount(store_, figureQueue_)})));
}

// ---- panel

ProcessingQueueView::ProcessingQueueView(LibraryStore& store, FigureDescriptionQueue& figureQueue, QWidget* parent)
    : QWidget(parent), store_(store), figureQueue_(figureQueue), pauseResume_(new QPushButton), empty_(new QWidget),
      scroll_(new QScrollArea), clearRow_(new QWidget), clear_(new QPushButton(text("完了した項目を消去"))) {
    setAccessibility(this, QStringLiteral("import-queue"));
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(line(text("処理キュー"), LibraryTextStyle::headline, true, false));
    auto* subtitle = wrappedLine(text("取り込み・再解析・構造化・AI処理は、画面を閉じても続きます"),
                                 LibraryTextStyle::caption, true, 2);
    subtitle->setObjectName(QStringLiteral("import-queue-subtitle"));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    setAccessibility(pauseResume_, QStringLiteral("import-queue-pause-resume"));
    header->addWidget(pauseResume_);
    column->addLayout(header);
    connect(pauseResume_, &QPushButton::clicked, this, [this] {
        // The state is read at the click, not when the button was labelled. The label itself
        // changes later, when the store signals the new paused state and refresh() runs.
        if (*store_.isImportQueuePaused) store_.resumeImportQueue();
        else store_.pauseImportQueue();
    });

    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    auto* trayIcon = symbolLabel("tray", libraryPalette::secondaryText(), 36);
    emptyColumn->addWidget(trayIcon, 0, Qt::AlignHCenter);
    auto* emptyTitle = line(text("キューは空です"), LibraryTextStyle::title3, true, false);
    emptyTitle->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addStretch(1);
    empty_->setObjectName(QStringLiteral("import-queue-empty"));
    column->addWidget(empty_, 1);

    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // An always present bar keeps the viewport's width constant, so rows do not wrap anew when the
    // list grows past the panel's height.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_, 1);

    auto* clearLine = new QHBoxLayout(clearRow_);
    clearLine->setContentsMargins(0, 0, 0, 0);
    clearLine->addStretch(1);
    clear_->setObjectName(QStringLiteral("import-queue-clear-finished"));
    clearLine->addWidget(clear_);
    column->addWidget(clearRow_);
    connect(clear_, &QPushButton::clicked, this, [this] {
        // One button clears both queues. If both signal a change, the scheduling below still
        // rebuilds the rows only once.
        store_.clearFinishedQueueItems();
        figureQueue_.clearFinished();
    });

    // A row's button may be the one whose click changed the queue: the
    // rows are rebuilt once that click has ended.
    auto schedule = [this] {
        // A rebuild already waiting covers this change too, since refresh() reads the queues when
        // it runs: three signals in one click lead to one rebuild.
        if (scheduled_) return;
        scheduled_ = true;
        // A zero timer fires on return to the event loop. Passing this as its context drops the
        // call if the panel is destroyed first.
        QTimer::singleShot(0, this, [this] { refresh(); });
    };
    connections_.push_back(store_.importQueue.changed.connect(schedule));
    connections_.push_back(store_.isImportQueuePaused.changed.connect(schedule));
    connections_.push_back(figureQueue_.items.changed.connect(schedule));
    // Called directly, because no row button exists yet whose click could be in progress.
    refresh();
}

QSize ProcessingQueueView::sizeHint() const {
    // Uses the same width and height rule as the constructor and refresh(), so the hint agrees
    // with the fixed size; keep them in step.
    return {460, queuePanelHeight(*store_.importQueue, *figureQueue_.items)};
}

void ProcessingQueueView::refresh() {
    // Cleared before the work starts, so a change that arrives during the rebuild schedules
    // another one instead of being lost.
    scheduled_ = false;
    const auto& jobs = *store_.importQueue;
    const auto& figures = *figureQueue_.items;
    const bool paused = *store_.isImportQueuePaused;
    pauseResume_->setText(text(paused ? "処理を再開" : "処理を一時停止"));
    const char* pauseSymbol = paused ? "play.fill" : "pause.fill";
    pauseResume_->setProperty("systemImage", QString::fromLatin1(pauseSymbol));
    pauseResume_->setIcon(librarySymbol(pauseSymbol, libraryPalette::primaryText()));
    pauseResume_->setEnabled(pauseResumeEnabled(jobs));

    // The empty notice and the scroll area share the same place in the column, and exactly one of
    // them is shown. The clear button's row goes with the list.
    const bool isEmpty = jobs.empty() && figures.empty();
    empty_->setVisible(isEmpty);
    scroll_->setVisible(!isEmpty);
    clearRow_->setVisible(!isEmpty);
    clear_->setEnabled(clearFinishedEnabled(jobs, figures));
    setFixedHeight(queuePanelHeight(jobs, figures));

    // The new list is built completely before the old one is taken out; it gets its parent from
    // setWidget() below.
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    auto sectionLabel = [](const char* title) {
        auto* label = line(text(title), LibraryTextStyle::caption, true, true);
        label->setContentsMargins(0, 2, 0, 0);
        return label;
    };
    // A queue without items gets no heading either, so with only figure items the list starts at
    // their section.
    if (!jobs.empty()) {
        auto* label = sectionLabel("本の取り込み・再解析・書誌情報・書き出し");
        label->setObjectName(QStringLiteral("import-queue-section"));
        rows->addWidget(label);
        for (const auto& job : jobs) rows->addWidget(importRow(job));
    }
    if (!figures.empty()) {
        auto* label = sectionLabel("図表の切り抜き・解説");
        label->setObjectName(QStringLiteral("figure-queue-section"));
        rows->addWidget(label);
        for (const auto& item : figures) rows->addWidget(figureRow(item));
    }
    rows->addStretch(1);
    // Read before the swap, because removing the old list resets the scroll range and the position
    // with it.
    const int position = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
    // takeWidget() hands ownership back, so the delete frees the old list with all its rows and
    // their connections. On the first refresh it returns null and the delete does nothing.
    delete scroll_->takeWidget();
    scroll_->setWidget(list);
    list_ = list;
    // setValue() limits the position to the new range, so after rows have gone the view ends at
    // the last valid position.
    if (auto* bar = scroll_->verticalScrollBar()) bar->setValue(position);
}

QWidget* ProcessingQueueView::importRow(const ImportQueueItem& item) {
    // Symbol, colour, progress, retry and removal are all decided by importRowAppearance(); this
    // method only turns them into widgets, so a rule for a new state belongs there.
    const auto look = importRowAppearance(item);
    auto* row = new QueueRowFrame;
    // Upper case is for the accessibility name only: an id of "ab1" gives "import-queue-item-AB1".
    // Calls to the store use jobId, which keeps the original spelling.
    QString id = QString::fromStdString(item.id).toUpper();
    setAccessibility(row, QStringLiteral("import-queue-item-") + id);
    row->setProperty("queueState", static_cast<int>(item.state));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    auto* symbol = symbolLabel(look.symbol, colourOf(look.colour));
    symbol->setObjectName(QStringLiteral("queue-item-symbol"));
    symbol->setProperty("symbolColour", colourOf(look.colour));
    symbol->setFixedWidth(18);
    layout->addWidget(symbol);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    lines->addWidget(line(QString::fromStdString(item.filename), LibraryTextStyle::callout, true, false));
    if (look.showsProgress) {
        auto* bar = progressBar(item.progress);
        bar->setObjectName(QStringLiteral("queue-item-progress"));
        lines->addWidget(bar);
    }
    auto* message = wrappedLine(QString::fromStdString(queueItemStatusText(item)), LibraryTextStyle::caption, true, 2);
    message->setObjectName(QStringLiteral("queue-item-message"));
    lines->addWidget(message);
    layout->addLayout(lines, 1);
    layout->addSpacing(4);
    // The handlers capture this copy because item refers into the queue, whose contents may have
    // changed by the time a button is clicked.
    const std::string jobId = item.id;
    // Retry wins over review, so a row carries at most one of the two buttons.
    if (look.offersRetry) {
        auto* retry = new QPushButton(text("再試行"));
        retry->setObjectName(QStringLiteral("queue-item-retry"));
        retry->setFlat(true);
        connect(retry, &QPushButton::clicked, this, [this, jobId] { store_.retryQueueItem(jobId); });
        layout->addWidget(retry);
    } else if (item.state == ImportQueueItemState::needsReview && item.bookId) {
        // A job that ended with issues leads to their review, while its
        // book is in the library.
        const auto& books = *store_.books;
        const auto book = std::find_if(books.begin(), books.end(), [&](const Book& b) { return b.id == *item.bookId; });
        // If the book has left the library, the row simply has no review button.
        if (book != books.end()) {
            auto* review = new QPushButton(text("処理結果を確認"));
            review->setObjectName(QStringLiteral("queue-item-review"));
            review->setFlat(true);
            // Captures the book by value, as it was when the row was built, since the iterator
            // points into a list that can change before the click. Storing it in the store is what
            // asks for the review; no dialog is opened here.
            connect(review, &QPushButton::clicked, this, [this, reviewed = *book] { store_.processingReviewBook = reviewed; });
            layout->addWidget(review);
        }
    }
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("queue-item-remove"));
    remove->setAutoRaise(true);
    remove->setIcon(librarySymbol(look.removeSymbol, red()));
    remove->setProperty("systemImage", QString::fromLatin1(look.removeSymbol));
    remove->setToolTip(text(look.removeTooltip));
    remove->setAccessibleName(text(look.removeTooltip));
    // Every import row has this button, disabled rather than hidden when removal is not possible,
    // so the right edge stays the same from row to row.
    remove->setEnabled(look.removeEnabled);
    connect(remove, &QToolButton::clicked, this, [this, jobId] { store_.cancelQueueItem(jobId); });
    layout->addWidget(remove);
    return row;
}

// Works like importRow() but without buttons or a progress bar: a figure row only reports its
// title and status.
QWidget* ProcessingQueueView::figureRow(const FigureDescriptionQueue::Item& item) {
    const auto look = figureRowAppearance(item);
    auto* row = new QueueRowFrame;
    // The book's id names the row here and is used as it stands, without the upper-casing that
    // import rows apply.
    setAccessibility(row, QStringLiteral("figure-queue-item-") + QString::fromStdString(item.bookId));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    QWidget* indicator = nullptr;
    // Spinner and symbol are alternatives for the same slot. Both get the same object name and the
    // 18-wide column of import rows, so titles line up across the two sections.
    if (look.showsSpinner) indicator = new ActivityIndicator(16);
    else indicator = symbolLabel(look.symbol, colourOf(look.colour));
    indicator->setObjectName(QStringLiteral("queue-item-symbol"));
    indicator->setFixedWidth(18);
    layout->addWidget(indicator);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    lines->addWidget(line(QString::fromStdString(item.title), LibraryTextStyle::callout, true, false));
    auto* status = wrappedLine(QString::fromStdString(item.statusText()), LibraryTextStyle::caption, true, 2);
    status->setObjectName(QStringLiteral("queue-item-message"));
    lines->addWidget(status);
    layout->addLayout(lines, 1);
    layout->addSpacing(4);
    return row;
}

} // namespace tomelet
