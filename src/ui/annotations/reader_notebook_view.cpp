/*
 * Shows a book's annotations as a filterable list with export, sync and per-entry actions. Signals
 * from the annotations model and the page labels lead to refreshEntries or refreshSync, and the
 * filter buttons change kind_ or colors_ and then refresh as well. refreshEntries rebuilds items_,
 * narrows it to filtered_, fills pages_ in step with it and then tells the lazy grid the new
 * count. Rows refer to entries by index into those two vectors, so both must be complete before
 * the grid binds a row. Recolouring, deleting and syncing are posted to the actor with a weak
 * pointer to the model, so they hold neither this view nor the model alive.
 */
#include "ui/annotations/reader_notebook_view.h"

#include "annotations/reader_note_drafts.h"
#include "annotations/reader_notebook_rules.h"
#include "ui/annotations/annotation_texts.h"
#include "ui/annotations/plain_text_clipboard.h"
#include "ui/annotations/reader_highlight_swatch.h"
#include "ui/annotations/reader_notebook_row.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/lazy_cell_grid.h"
#include "ui/qt/reader_icon.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tomelet {

namespace {

// Sets the order of the colour chips and of the recolour menu.
constexpr std::array kColors{HighlightColor::yellow, HighlightColor::blue, HighlightColor::pink,
                             HighlightColor::orange, HighlightColor::underline};
// Must stay in the same order as the EnumRaw table, because makeHeader takes each segment's object
// name from that table by the same index.
constexpr std::array kKinds{ReaderNotebookKindFilter::all, ReaderNotebookKindFilter::highlights,
                            ReaderNotebookKindFilter::notes, ReaderNotebookKindFilter::bookmarks};

QString rawValue(HighlightColor color) {
    switch (color) {
    case HighlightColor::yellow: return QStringLiteral("yellow");
    case HighlightColor::blue: return QStringLiteral("blue");
    case HighlightColor::pink: return QStringLiteral("pink");
    case HighlightColor::orange: return QStringLiteral("orange");
    case HighlightColor::underline: return QStringLiteral("underline");
    }
    // Reached just for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new colour is not handled.
    return QStringLiteral("yellow");
}

// A font sized in pixels comes back unscaled.
QFont captionFont(const QFont& base) {
    QFont f = base;
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// actor_ is set from the member services_, since the parameter has been moved from by then. This
// needs services_ to be declared before actor_ in the class. The body builds the header and the
// stack first and refreshes last, because the refresh methods write to widgets from both.
ReaderNotebookView::ReaderNotebookView(std::shared_ptr<NativeReaderStore> store, std::function<void()> didOpenItem,
                                       std::function<void()> close, ReaderNotebookServices services, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), didOpenItem_(std::move(didOpenItem)), close_(std::move(close)),
      services_(std::move(services)), actor_(services_.actor ? *services_.actor : MainActor::shared()) {
    setAccessibility(this, QStringLiteral("reader-notebook"), annotationText("ノートブック"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    stack_ = new QStackedWidget(this);
    auto* empty = new QWidget(stack_);
    empty->setObjectName(QStringLiteral("reader-notebook-empty"));
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    emptyIcon_ = new QLabel(empty);
    emptyIcon_->setAlignment(Qt::AlignCenter);
    emptyTitle_ = new QLabel(empty);
    emptyTitle_->setObjectName(QStringLiteral("reader-notebook-empty-title"));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setWordWrap(true);
    QFont titleFont = emptyTitle_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    emptyTitle_->setFont(titleFont);
    emptyDescription_ = new QLabel(empty);
    emptyDescription_->setObjectName(QStringLiteral("reader-notebook-empty-description"));
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setWordWrap(true);
    emptyDescription_->setForegroundRole(QPalette::PlaceholderText);
    // Wrapped labels take the column's width (an alignment would give them
    // their one-line width and cut the wrapped lines off).
    emptyColumn->setContentsMargins(24, 12, 24, 12);
    emptyColumn->setSpacing(8);
    emptyColumn->addWidget(emptyIcon_);
    emptyColumn->addWidget(emptyTitle_);
    emptyColumn->addWidget(emptyDescription_);
    emptyColumn->addStretch(1);
    // The message is page 0 of the stack and the list is page 1. refreshEntries and
    // emptyStateTitle use these numbers, so the order of the two addWidget calls matters.
    stack_->addWidget(empty);

    // One column of rows, made only near the viewport and handed from entry
    // to entry while scrolling.
    list_ = new QScrollArea(stack_);
    setAccessibility(list_, QStringLiteral("reader-notebook-list"), annotationText("ノートブック"));
    list_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so rows rewrap when the window is resized and no
    // horizontal scrolling is needed.
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows take the keyboard focus, not the area around them.
    list_->setFocusPolicy(Qt::NoFocus);
    // Has no parent yet: setWidget below hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    auto* padded = new QVBoxLayout(content);
    padded->setContentsMargins(0, 0, 0, 0);
    padded->setSpacing(0);
    // The grid gets one callback to create a row and one to fill it. The same row can be filled
    // many times with different indexes.
    rows_ = new LazyCellGrid([this] { return makeRow(); },
                             [this](QWidget* row, std::size_t index) { bindRow(row, index); }, content);
    padded->addWidget(rows_);
    // Takes up the spare height, so a short list stays at the top.
    padded->addStretch(1);
    list_->setWidget(content);
    // Comes before the first refreshEntries, so the grid knows the row height by the time it is
    // given a count.
    updateRowMetrics();
    stack_->addWidget(list_);
    column->addWidget(stack_, 1);

    auto& annotations = model();
    // The lambdas capture this, so the connections are kept and dropped in the destructor.
    connections_.push_back(annotations.snapshotChanged.connect([this] { refreshEntries(); }));
    connections_.push_back(annotations.syncStateChanged.connect([this] { refreshSync(); }));
    connections_.push_back(annotations.pendingCountChanged.connect([this] { refreshSync(); }));
    connections_.push_back(annotations.rejectedCountChanged.connect([this] { refreshSync(); }));
    connections_.push_back(store_->pageLabels.changed.connect([this] { refreshEntries(); }));
    // Signals report changes, not the present state, so the first fill is done by hand.
    refreshFilters();
    refreshSync();
    refreshEntries();
}

// The connections go first, while the members and child widgets that their lambdas use still
// exist.
ReaderNotebookView::~ReaderNotebookView() { connections_.clear(); }

// Creates the header's widgets and stores those that the refresh methods update later. It runs
// before stack_ and rows_ are built, so nothing in it may call refreshEntries.
QWidget* ReaderNotebookView::makeHeader() {
    auto* header = new QWidget(this);
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(14, 12, 14, 12);
    rows->setSpacing(10);

    // Title row.
    auto* titleRow = new QHBoxLayout;
    auto* heading = new QLabel(annotationText("ノートブック"), header);
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    count_ = new QLabel(header);
    count_->setObjectName(QStringLiteral("reader-notebook-count"));
    count_->setForegroundRole(QPalette::PlaceholderText);
    export_ = new QToolButton(header);
    export_->setText(annotationText("書き出す"));
    export_->setIcon(readerIcon(QStringLiteral("square.and.arrow.up")));
    export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A click opens the menu directly, as the button has no action of its own.
    export_->setPopupMode(QToolButton::InstantPopup);
    setAccessibility(export_, QStringLiteral("reader-notebook-export"), annotationText("書き出す"));
    exportMenu_ = new QMenu(export_);
    auto* shareItem = exportMenu_->addAction(readerIcon(QStringLiteral("square.and.arrow.up")),
                                             annotationText("Markdownを共有"));
    shareItem->setObjectName(QStringLiteral("reader-notebook-share-markdown"));
    copyMarkdown_ = exportMenu_->addAction(readerIcon(QStringLiteral("doc.on.doc")), annotationText("Markdownをコピー"));
    copyMarkdown_->setObjectName(QStringLiteral("reader-notebook-copy-markdown"));
    connect(exportMenu_, &QMenu::aboutToShow, this, [this, shareItem] {
        // The share menu offers the Markdown of the entries listed now.
        if (shareMenu_) shareMenu_->deleteLater();
        // Built each time the export menu opens, so a change of filter is picked up. The previous
        // one is deleted with deleteLater because it is still attached to shareItem until setMenu
        // replaces it.
        shareMenu_ = new ShareMenu(markdown(), services_.share, this);
        shareMenu_->setTitle(annotationText("Markdownを共有"));
        shareItem->setMenu(shareMenu_);
    });
    connect(copyMarkdown_, &QAction::triggered, this, [this] { copyMarkdown(); });
    export_->setMenu(exportMenu_);
    auto* close = new QPushButton(annotationText("閉じる"), header);
    close->setFlat(true);
    setAccessibility(close, QStringLiteral("reader-notebook-close"));
    connect(close, &QPushButton::clicked, this, [this] {
        if (close_) close_();
    });
    titleRow->addWidget(heading, 0, Qt::AlignBaseline);
    titleRow->addWidget(count_, 0, Qt::AlignBaseline);
    titleRow->addSpacing(8);
    titleRow->addStretch(1);
    titleRow->addWidget(export_);
    titleRow->addWidget(close);
    rows->addLayout(titleRow);

    // Sync status line.
    auto* syncRow = new QHBoxLayout;
    syncRow->setSpacing(6);
    const QFont caption = captionFont(font());
    syncIcon_ = new QLabel(header);
    syncIcon_->setObjectName(QStringLiteral("reader-notebook-sync-icon"));
    syncStatus_ = new QLabel(header);
    setAccessibility(syncStatus_, QStringLiteral("reader-notebook-sync-status"));
    rejected_ = new QLabel(header);
    rejected_->setObjectName(QStringLiteral("reader-notebook-rejected"));
    for (auto* label : {syncStatus_, rejected_}) {
        label->setFont(caption);
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    syncButton_ = new QPushButton(annotationText("今すぐ同期"), header);
    syncButton_->setFlat(true);
    syncButton_->setFont(caption);
    setAccessibility(syncButton_, QStringLiteral("reader-notebook-sync-now"));
    // The posted task holds the weak pointer and not this view, so it may run after the view is
    // gone. It does nothing if the model has gone too.
    std::weak_ptr<ReaderAnnotationsModel> weakModel = model().weak_from_this();
    connect(syncButton_, &QPushButton::clicked, this, [this, weakModel] {
        post([weakModel] {
            if (auto m = weakModel.lock()) m->syncNow();
        });
    });
    syncRow->addWidget(syncIcon_);
    syncRow->addWidget(syncStatus_);
    syncRow->addWidget(rejected_);
    syncRow->addStretch(1);
    syncRow->addWidget(syncButton_);
    rows->addLayout(syncRow);

    // Kind filter: one segment per kind.
    auto* kinds = new QWidget(header);
    setAccessibility(kinds, QStringLiteral("reader-notebook-kind"), annotationText("種類"));
    auto* kindRow = new QHBoxLayout(kinds);
    kindRow->setContentsMargins(0, 0, 0, 0);
    kindRow->setSpacing(0);
    auto* group = new QButtonGroup(kinds);
    // One segment is checked at a time. Clicking the checked one again leaves it checked.
    group->setExclusive(true);
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        const auto kind = kKinds[i];
        auto* segment = new QPushButton(qs(title(kind)), kinds);
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("reader-notebook-kind-") + QString::fromLatin1(json::EnumRaw<ReaderNotebookKindFilter>::values[i].second));
        group->addButton(segment);
        // clicked is sent for user clicks and not for setChecked, so refreshFilters can set the
        // segments without coming back into setKind.
        connect(segment, &QPushButton::clicked, this, [this, kind] { setKind(kind); });
        kindRow->addWidget(segment, 1);
        kindButtons_[i] = segment;
    }
    rows->addWidget(kinds);

    // Colour filter.
    auto* colorRow = new QHBoxLayout;
    colorRow->setSpacing(4);
    auto* colorTitle = new QLabel(annotationText("色"), header);
    colorTitle->setFont(caption);
    colorTitle->setForegroundRole(QPalette::PlaceholderText);
    colorRow->addWidget(colorTitle);
    for (std::size_t i = 0; i < kColors.size(); ++i) {
        const auto color = kColors[i];
        auto* chip = new ReaderSwatchButton(color, 28, header);
        setAccessibility(chip, QStringLiteral("reader-notebook-color-") + rawValue(color),
                         annotationText("%@で絞り込む", {title(color)}), {}, annotationText("%@で絞り込む", {title(color)}));
        // Colours are independent of each other, so several chips can be on together. The state
        // shown comes from colors_ through refreshFilters.
        connect(chip, &QAbstractButton::clicked, this, [this, color] { toggleColor(color); });
        colorRow->addWidget(chip);
        chips_[i] = chip;
    }
    clearColors_ = new QPushButton(annotationText("解除"), header);
    clearColors_->setFlat(true);
    clearColors_->setFont(caption);
    setAccessibility(clearColors_, QStringLiteral("reader-notebook-color-clear"));
    connect(clearColors_, &QPushButton::clicked, this, [this] { clearColors(); });
    colorRow->addWidget(clearColors_);
    colorRow->addStretch(1);
    rows->addLayout(colorRow);
    return header;
}

// A row stands for different entries over time, so none of these lambdas captures an entry. Each
// reads the row's index when it runs.
QWidget* ReaderNotebookView::makeRow() {
    auto* row = new ReaderNotebookRow;
    connect(row, &QAbstractButton::clicked, this, [this, row] {
        // A copy: opening may change what the list shows.
        if (row->index() < filtered_.size()) openItem(ReaderNotebookItem(filtered_[row->index()]));
    });
    connect(row, &QWidget::customContextMenuRequested, this, [this, row](const QPoint& at) {
        // The row may still carry an index from a longer list, so it is checked against the
        // present one.
        if (row->index() >= filtered_.size()) return;
        auto* menu = itemMenu(filtered_[row->index()], this);
        // popup returns at once and the menu stays open, so the menu has to delete itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(row->mapToGlobal(at));
    });
    row->moveFocus = [this](ReaderNotebookRow& from, int step, bool tab) { return stepFocus(from.index(), step, tab); };
    row->enteredByTab = [this](ReaderNotebookRow& entered, bool forward) {
        // focusRow also sets the focus with a Tab reason. Without the flag that would count as a
        // new entry from outside and choose a row again.
        if (movingFocus_ || filtered_.empty()) return;
        // Coming in from outside: the first (or, backwards, the last) row
        // wholly on screen, wherever the reused row stands in the chain.
        const int rowHeight = std::max(1, rows_->metrics().cellHeight);
        // The visible band in the grid's own coordinates: top grows as the list is scrolled down.
        const int top = rows_->mapFrom(list_->viewport(), QPoint(0, 0)).y();
        const int bottom = top + list_->viewport()->height();
        const auto last = filtered_.size() - 1;
        // Rounds up to the first row that starts inside the band. With rows of 80, top 100 and
        // bottom 500, (100 + 79) / 80 gives row 2, which starts at 160.
        auto first = static_cast<std::size_t>(std::max(0, (top + rowHeight - 1) / rowHeight));
        // The last row that ends inside the band. In the same case 500 / 80 - 1 gives row 5, which
        // covers 400 to 480.
        auto end = static_cast<std::size_t>(std::max(0, bottom / rowHeight - 1));
        // Few entries may not fill the viewport, so both ends are held to the last index. A
        // viewport lower than one row would put end before first, which the clamp prevents.
        first = std::min(first, last);
        end = std::clamp(end, first, last);
        const auto target = forward ? first : end;
        if (target != entered.index()) focusRow(target, forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    };
    return row;
}

// Moves by entry index, not by the order of the widgets. From the last of ten entries a step of 1
// gives 10, which is outside: an arrow key stays put and returns false, while Tab leaves the list.
bool ReaderNotebookView::stepFocus(std::size_t from, int step, bool tab) {
    // Signed, so that one step back from entry 0 gives -1 and not a huge index.
    const auto target = static_cast<std::ptrdiff_t>(from) + step;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(filtered_.size())) {
        if (!tab) return false;
        leaveList(step > 0);
        // True stops the row from falling back on Qt's focus chain, where the next widget may be
        // another reused row.
        return true;
    }
    focusRow(static_cast<std::size_t>(target),
             tab ? (step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason) : Qt::OtherFocusReason);
    return true;
}

// The target may be far off screen with no widget yet. The list therefore scrolls first, then the
// grid updates its cells, and the row is looked up after that.
void ReaderNotebookView::focusRow(std::size_t index, Qt::FocusReason reason) {
    const QRect at = rows_->itemRect(index);
    const QPoint centre = rows_->mapTo(list_->widget(), at.center());
    // The margin of half a row plus one around the centre brings the whole row into view. For a
    // height of 80 that is 41 pixels above and below.
    list_->ensureVisible(centre.x(), centre.y(), 0, at.height() / 2 + 1);
    rows_->updateCells();
    if (auto* target = row(index)) {
        // setFocus can run the row's focusInEvent before it returns, so the flag has to be set
        // around the call.
        movingFocus_ = true;
        target->setFocus(reason);
        movingFocus_ = false;
    }
}

// Tab at either end of the list goes on to the widgets around it.
void ReaderNotebookView::leaveList(bool forward) {
    // The focus chain is a ring, so the walk ends when it comes back to the list. If no widget
    // outside can take the focus, it stays where it is.
    for (QWidget* next = list_;;) {
        next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
        if (!next || next == list_) return;
        // Rows and the other widgets inside the scroll area are passed over, as they would lead
        // back into the list.
        if (list_->isAncestorOf(next)) continue;
        if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void ReaderNotebookView::bindRow(QWidget* row, std::size_t index) {
    // An index beyond the present entries leaves the row as it was.
    if (index >= filtered_.size()) return;
    // The cast holds because makeRow, the grid's factory, creates nothing but ReaderNotebookRow.
    // pages_ must be as long as filtered_ here.
    static_cast<ReaderNotebookRow*>(row)->bind(index, filtered_[index], pages_[index]);
}

// Callers have to expect null, as focusRow does.
ReaderNotebookRow* ReaderNotebookView::row(std::size_t index) const {
    return static_cast<ReaderNotebookRow*>(rows_->cellAt(index));
}

// One height serves all rows, since rowHeight depends on the font alone. The row spacing of zero
// matters to enteredByTab, which finds rows by dividing by the cell height.
void ReaderNotebookView::updateRowMetrics() {
    LazyCellGrid::Metrics metrics;
    metrics.singleColumn = true;
    metrics.cellWidth = 0;
    metrics.cellHeight = ReaderNotebookRow::rowHeight(font());
    metrics.columnSpacing = 0;
    metrics.rowSpacing = 0;
    rows_->setMetrics(metrics);
}

void ReaderNotebookView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The row height comes from the font, so it is worked out again. The check on rows_ covers a
    // font change that arrives before the list is built.
    if (event->type() == QEvent::FontChange && rows_) updateRowMetrics();
}

// Tasks run later, so they must own what they use: copies of entries and weak pointers, no
// references into filtered_ or the snapshot.
void ReaderNotebookView::post(std::function<void()> task) { actor_.post(std::move(task)); }

ReaderSwatchButton* ReaderNotebookView::colorChip(HighlightColor color) const {
    for (auto* chip : chips_) {
        if (chip->color() == color) return chip;
    }
    return nullptr;
}

QAbstractButton* ReaderNotebookView::kindButton(ReaderNotebookKindFilter kind) const {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == kind) return kindButtons_[i];
    }
    return nullptr;
}

// Exports filtered_, so the active filters decide what is shared or copied. The clock can be
// supplied through services_, and the system clock is used otherwise.
QString ReaderNotebookView::markdown() const {
    const auto& book = store_->book();
    const auto now = services_.now ? services_.now() : std::chrono::system_clock::now();
    return qs(ReaderNotebookItem::markdownExport(filtered_, book.id, book.title, book.authors, now,
                                                 store_->pageLabels.get().labels));
}

void ReaderNotebookView::setKind(ReaderNotebookKindFilter kind) {
    kind_ = kind;
    refreshFilters();
    refreshEntries();
}

void ReaderNotebookView::toggleColor(HighlightColor color) {
    // erase returns how many elements it removed. Zero means the colour was off, so it is switched
    // on.
    if (!colors_.erase(color)) colors_.insert(color);
    refreshFilters();
    refreshEntries();
}

void ReaderNotebookView::clearColors() {
    colors_.clear();
    refreshFilters();
    refreshEntries();
}

// The changed menu text stays until refreshEntries finds a different list.
void ReaderNotebookView::copyMarkdown() {
    copyPlainText(markdown());
    copiedMarkdown_ = true;
    copyMarkdown_->setText(annotationText("コピーしました"));
}

// Writes kind_ and colors_ back to the buttons, undoing any check state a click left behind that
// does not match. In the exclusive group, checking the new segment is what unchecks the old one.
void ReaderNotebookView::refreshFilters() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) kindButtons_[i]->setChecked(kKinds[i] == kind_);
    for (auto* chip : chips_) {
        const bool on = colors_.contains(chip->color());
        chip->setChecked(on);
        chip->setAccessibleDescription(on ? annotationText("選択中") : QString());
    }
    clearColors_->setVisible(!colors_.empty());
}

// Rebuilds the list from the current snapshot, whatever the cause of the change. The copied mark,
// the page texts and the choice between message and list follow from the result.
void ReaderNotebookView::refreshEntries() {
    const auto& snapshot = model().snapshot();
    items_ = ReaderNotebookItem::makeItems(snapshot.highlights, snapshot.notes, snapshot.bookmarks);
    auto filtered = ReaderNotebookItem::filter(items_, kind_, colors_);
    // Compared before the new list is moved in. A refresh that changes nothing leaves the copied
    // mark alone, and hasFiltered_ makes the first call count as a change even when the list is
    // empty.
    if (!hasFiltered_ || filtered != filtered_) {
        // The copied Markdown no longer matches what is listed.
        copiedMarkdown_ = false;
        copyMarkdown_->setText(annotationText("Markdownをコピー"));
    }
    hasFiltered_ = true;
    filtered_ = std::move(filtered);

    // Counts all entries, not just the filtered ones, while the export button depends on the
    // filtered list.
    count_->setText(annotationText("%lld件", {static_cast<std::int64_t>(items_.size())}));
    export_->setEnabled(!filtered_.empty());

    // Filled before setCount, which may bind rows that read pages_ by index.
    pages_.clear();
    pages_.reserve(filtered_.size());
    for (const auto& item : filtered_) pages_.push_back(qs(store_->pageLabel(item.pageNumber)));
    rows_->setCount(filtered_.size());

    const auto icon = [this](const char* symbol) {
        emptyIcon_->setPixmap(readerIcon(QLatin1String(symbol), palette().color(QPalette::PlaceholderText))
                                  .pixmap(QSize(36, 36), devicePixelRatioF()));
    };
    // No entries at all and none left by the filters need different advice. With 12 entries of
    // which the filters pass none, items_ is not empty and the second message is shown.
    if (items_.empty()) {
        icon("highlighter");
        emptyTitle_->setText(annotationText("まだハイライトもメモもありません"));
        emptyDescription_->setText(
            annotationText("本文の文字を選ぶと、ハイライト、下線、メモを付けられます。"
                           "ページのブックマークはツールバーか%@で付け外しできます。",
                           {bookmarkDisplayKeys()}));
        stack_->setCurrentIndex(0);
    } else if (filtered_.empty()) {
        icon("line.3.horizontal.decrease.circle");
        emptyTitle_->setText(annotationText("条件に合うものはありません"));
        emptyDescription_->setText(annotationText("種類か色の絞り込みを変えてください。"));
        stack_->setCurrentIndex(0);
    } else {
        stack_->setCurrentIndex(1);
    }
}

// Brings the whole status line up to date in one go, since the state, the pending count and the
// rejected count each have their own signal but share this line.
void ReaderNotebookView::refreshSync() {
    const auto& state = model().syncState();
    syncSymbol_ = qs(notebookSyncSymbol(state, model().pendingCount()));
    const bool failed = state.state == ReaderAnnotationsModel::SyncState::Case::failed;
    const QColor tint = failed ? QColor(255, 149, 0) : palette().color(QPalette::PlaceholderText);
    syncIcon_->setPixmap(readerIcon(syncSymbol_, tint).pixmap(QSize(14, 14), devicePixelRatioF()));
    syncStatus_->setText(qs(model().syncStatusText()));
    const auto rejected = model().rejectedCount();
    // Hidden and emptied at zero, so an earlier count is not left in the label.
    rejected_->setVisible(rejected > 0);
    rejected_->setText(rejected > 0 ? QString::fromStdString(
                                          localizedCount("（受け付けられなかった変更 %lld件）", "changes rejected", rejected))
                                    : QString());
    // Disabled during a sync, so a second one cannot be requested from here.
    syncButton_->setEnabled(state.state != ReaderAnnotationsModel::SyncState::Case::syncing);
}

// The title label keeps its last text while the list is showing, so the stack's page decides
// whether there is a title to report.
std::optional<QString> ReaderNotebookView::emptyStateTitle() const {
    if (stack_->currentIndex() != 0) return std::nullopt;
    return emptyTitle_->text();
}

// Gives the label's last text, even when the list is showing. Check emptyStateTitle first to know
// whether the message is on screen.
QString ReaderNotebookView::emptyStateDescription() const { return emptyDescription_->text(); }

void ReaderNotebookView::openItem(const ReaderNotebookItem& item) {
    const auto target = notebookOpenTarget(item.pageNumber, store_->logicalPageCount());
    // Read before goToPage, because the history has to record the page the reader is leaving.
    const auto location = store_->currentLocation();
    // A copy is changed and written back just when recordJump reports true, so a jump that is not
    // recorded leaves the stored position untouched.
    auto position = store_->readingPosition.get();
    if (position.returnHistory.recordJump(location, target, ReaderJumpReason::notebook))
        store_->readingPosition = std::move(position);
    store_->goToPage(target);
    // Called last, after the jump is complete, as the callback may close this view.
    if (didOpenItem_) didOpenItem_();
}

// The actions run after this method has returned, and the caller may pass a reference into
// filtered_, so each lambda takes the entry by value.
QMenu* ReaderNotebookView::itemMenu(const ReaderNotebookItem& item, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("reader-notebook-item-menu"));
    menu->addAction(readerIcon(QStringLiteral("arrow.right.circle")), annotationText("この箇所を開く"), this,
                    [this, item] { openItem(item); });
    if (item.kind != ReaderNotebookItem::Kind::bookmark) {
        const bool hasNote = item.noteBody && !item.noteBody->empty();
        menu->addAction(readerIcon(QStringLiteral("square.and.pencil")),
                        hasNote ? annotationText("メモを編集") : annotationText("メモを追加"), this,
                        [this, item] { model().setNoteDraft(noteDraftForNotebookItem(item)); });
    }
    if (item.kind == ReaderNotebookItem::Kind::highlight) {
        const auto& highlights = model().snapshot().highlights;
        // Recolouring needs the full highlight, which the entry does not carry. If its id is no
        // longer in the snapshot, the submenu is left out.
        const auto found = std::find_if(highlights.begin(), highlights.end(),
                                        [&](const AnnotationHighlight& h) { return h.id == item.id; });
        if (found != highlights.end()) {
            auto* recolor = menu->addMenu(annotationText("色を変える"));
            recolor->setObjectName(QStringLiteral("reader-notebook-recolor"));
            std::weak_ptr<ReaderAnnotationsModel> weakModel = model().weak_from_this();
            for (const auto color : kColors) {
                // Each action holds its own copy of the highlight as it was when the menu was
                // made, so a later snapshot does not affect it.
                recolor->addAction(qs(title(color)), this, [this, weakModel, highlight = *found, color] {
                    post([weakModel, highlight, color] {
                        if (auto m = weakModel.lock()) m->recolorHighlight(highlight, color);
                    });
                });
            }
        }
    }
    const auto& book = store_->book();
    // This citation just decides whether the two actions are offered. Each builds a new one when
    // it is chosen.
    if (auto citation = notebookItemCitation(item, book.id, book.title, book.authors, store_->pageLabels.get().labels)) {
        menu->addAction(readerIcon(QStringLiteral("doc.on.doc")), annotationText("引用をコピー"), this,
                        [this, item] {
                            // The book as it is now (its title may have been edited).
                            const auto& b = store_->book();
                            if (auto c = notebookItemCitation(item, b.id, b.title, b.authors,
                                                              store_->pageLabels.get().labels))
                                copyPlainText(qs(c->quotationText()));
                        });
        menu->addAction(readerIcon(QStringLiteral("sparkles")), annotationText("AIに聞く"), this, [this, item] {
            const auto& b = store_->book();
            model().setAICitation(
                notebookItemCitation(item, b.id, b.title, b.authors, store_->pageLabels.get().labels));
        });
    }
    menu->addSeparator();
    auto* remove = menu->addAction(readerIcon(QStringLiteral("trash")), annotationText("削除"), this,
                                   [this, item] { deleteItem(item); });
    remove->setObjectName(QStringLiteral("reader-notebook-delete"));
    return menu;
}

// The entry is copied into the task, because the list may be rebuilt before the task runs.
void ReaderNotebookView::deleteItem(const ReaderNotebookItem& item) {
    std::weak_ptr<ReaderAnnotationsModel> weakModel = model().weak_from_this();
    post([weakModel, item] {
        auto m = weakModel.lock();
        if (!m) return;
        switch (item.kind) {
        case ReaderNotebookItem::Kind::highlight: m->deleteHighlight(item.id); break;
        case ReaderNotebookItem::Kind::note:
            // Notes and bookmarks are deleted in the engine directly, so commitLocalChange has to
            // follow. Highlights go through the model's own method with no such call here.
            m->engine().deleteNote(m->bookId(), item.id);
            m->commitLocalChange();
            break;
        case ReaderNotebookItem::Kind::bookmark:
            m->engine().deleteBookmark(m->bookId(), item.id);
            m->commitLocalChange();
            break;
        }
    });
}

} // namespace tomelet
