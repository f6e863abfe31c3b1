/*
 * Shows either the empty-library page or the shelf, and redraws whichever applies from the model
 * and the store. Their signals lead to one delayed `refreshNow`, which sets `items_` and then the
 * counts of the grid and the list; these two make cells through callbacks and have `bindCell` fill
 * them by index into `items_`. `items_` therefore has to be current before a count is set. Clicks
 * go back out as reader routes, a series selection in the model, or a request to the store to
 * install the sample.
 */
#include "ui/library/library_shelf_view.h"
#include "ui/library/tinted_panel.h"

#include "library/library_accessible_names.h"
#include "model/platform_texts.h"
#include "platform/core/localization.h"
#include "ui/library/book_card.h"
#include "ui/library/library_palette.h"
#include "ui/library/plain_button.h"
#include "ui/library/series_stack_card.h"
#include "ui/library/shelf_pieces.h"
#include "ui/library/library_text_results_section.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/lazy_cell_grid.h"
#include "ui/reader/reader_link.h"
#include "ui/reader/reader_open_action.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString localizedText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// Names the book alone, without a page or a phrase to highlight; `openTextMatch` gives both.
ReaderRoute bookRoute(const Book& book) { return ReaderRoute{book, std::nullopt, std::nullopt, SearchScope::all}; }

// A book of the shelf: a reader link drawn by its label, with the book's
// context menu on a secondary click.
class BookCellLink final : public ReaderLink {
public:
    // Starts with an empty route, so `setRoute` must be called before the link is of use. Focus
    // comes by the Tab key and not by a click.
    BookCellLink() : ReaderLink(ReaderRoute{}) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    std::function<void(const QPoint&)> contextMenu;

protected:
    void paintEvent(QPaintEvent*) override { paintPlainButton(*this, 8); }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (contextMenu) contextMenu(event->globalPos());
        // Accepted even when no handler is set, as on the continue-reading card, so a secondary
        // click never goes on to the parent widget.
        event->accept();
    }
};

// One cell of the lazy grid or list: a book link or a series button, with
// their labels kept for reuse. In the list a divider closes every row.
class ShelfCell final : public QWidget {
public:
    // Both the link and the series button are always made, and `bindCell` shows one of them, so a
    // cell can switch kinds when it is reused. Only the pair of contents for the cell's own layout
    // exists; the other two pointers stay null and are checked before use.
    explicit ShelfCell(bool listRow) : listRow_(listRow) {
        link = new BookCellLink;
        link->setParent(this);
        series = new PlainButton(this);
        if (listRow_) {
            row = new BookListRow(link);
            seriesRow = new SeriesListRow(series);
        } else {
            card = new BookCard(link);
            stack = new SeriesStackCard(series);
        }
    }
    bool listRow_;
    BookCellLink* link;
    PlainButton* series;
    BookCard* card = nullptr;
    BookListRow* row = nullptr;
    SeriesStackCard* stack = nullptr;
    SeriesListRow* seriesRow = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // A list row leaves its last pixel line to the divider, which the children would otherwise
        // cover: a cell 61 high gives them 60.
        const QRect area(0, 0, width(), listRow_ ? height() - 1 : height());
        link->setGeometry(area);
        series->setGeometry(area);
        // Cards keep this width however wide the cell is. The same 180 stands in both `setMetrics`
        // calls of the grid, so change them together.
        if (card) card->setGeometry(0, 0, 180, area.height());
        if (stack) stack->setGeometry(0, 0, 180, area.height());
        if (row) row->setGeometry(QRect(QPoint(0, 0), area.size()));
        if (seriesRow) seriesRow->setGeometry(QRect(QPoint(0, 0), area.size()));
    }
    void paintEvent(QPaintEvent*) override {
        if (!listRow_) return;
        QPainter painter(this);
        QColor divider = libraryPalette::secondaryText();
        // Comes to an alpha of 0.2.
        divider.setAlphaF(0.4f * 0.5f);
        // Starts 12 pixels in and runs to the right edge: a row 300 wide gets a line of 288.
        painter.fillRect(QRect(12, height() - 1, width() - 12, 1), divider);
    }
};

QLabel* plainLabel(const QString& shown, const QFont& font) {
    auto* label = new QLabel(shown);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

// Books and series share one grid, so the taller of the two sets the height for both: 250 and 262
// would give 262.
int LibraryShelfView::gridCellHeight() { return std::max(BookCard::preferredHeight(), SeriesStackCard::preferredHeight()); }
// The extra pixel is the divider's, which `resizeEvent` takes off again.
int LibraryShelfView::listRowHeight() { return BookListRow::preferredHeight() + 1; }

// Both grids get callbacks that capture `this` and share `bindCell`; they differ only in the kind
// of `ShelfCell` they make. `sampleButton_` is null until the empty page is built, so `refreshNow`
// cannot run before the end of this constructor.
LibraryShelfView::LibraryShelfView(LibraryWindowModel& model, QWidget* parent)
    : QWidget(parent), model_(model), store_(model.store()), shelf_(new QWidget),
      emptyLibrary_(new QWidget), sampleButton_(nullptr), banner_(new OfflineLibraryBanner), continueSlot_(new QWidget),
      bars_(new QWidget), matchCount_(plainLabel({}, libraryFont(LibraryTextStyle::headline))),
      grid_(new LazyCellGrid([this] { return makeCell(); }, [this](QWidget* c, std::size_t i) { bindCell(c, i); })),
      listFrame_(new TintedPanel(0.035, 12)),  // the list's background
      list_(new LazyCellGrid([this] { return new ShelfCell(true); }, [this](QWidget* c, std::size_t i) { bindCell(c, i); })),
      emptyLine_(plainLabel({}, libraryFont(LibraryTextStyle::callout))),
      results_(new LibraryTextResultsSection([this](const Book& b, const LibraryTextMatch& m) { openTextMatch(b, m); })) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(shelf_);
    outer->addWidget(emptyLibrary_);

    // The shelf: its pieces in order, 18 apart, padded 24.
    auto* column = new QVBoxLayout(shelf_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addWidget(banner_);
    // The slot keeps its layout for good, while the card inside is replaced on every refresh.
    new QVBoxLayout(continueSlot_);
    continueSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(continueSlot_);
    bars_->setObjectName(QStringLiteral("library-bars"));
    auto* barsColumn = new QVBoxLayout(bars_);
    barsColumn->setContentsMargins(0, 0, 0, 0);
    barsColumn->setSpacing(8);
    column->addWidget(bars_);
    matchCount_->setObjectName(QStringLiteral("library-match-count"));
    column->addWidget(matchCount_);
    grid_->setObjectName(QStringLiteral("library-grid"));
    grid_->setMetrics({180, gridCellHeight(), 22, 26, false});
    column->addWidget(grid_);
    listFrame_->setObjectName(QStringLiteral("library-list"));
    auto* listColumn = new QVBoxLayout(listFrame_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    list_->setMetrics({0, listRowHeight(), 0, 2, true});
    listColumn->addWidget(list_);
    column->addWidget(listFrame_);
    emptyLine_->setObjectName(QStringLiteral("library-empty-filter"));
    emptyLine_->setWordWrap(true);
    emptyLine_->setContentsMargins(0, 12, 0, 12);
    column->addWidget(emptyLine_);
    results_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(results_);
    column->addStretch(1);

    // The empty library: symbol, title, description, then the sample button.
    auto* empty = new QVBoxLayout(emptyLibrary_);
    empty->setContentsMargins(24, 80, 24, 24);
    empty->setSpacing(20);
    empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyLibrary_->setObjectName(QStringLiteral("library-empty"));
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("library-empty-symbol"));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(librarySymbolPixmap("books.vertical", libraryPalette::secondaryText(), 56));
    empty->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = plainLabel(localizedText("本がありません"), libraryFont(LibraryTextStyle::title2, true));
    title->setObjectName(QStringLiteral("library-empty-title"));
    title->setAlignment(Qt::AlignCenter);
    empty->addWidget(title, 0, Qt::AlignHCenter);
    auto* description =
        plainLabel(localizedText(platformTexts::emptyLibraryDescription), libraryFont(LibraryTextStyle::callout));
    description->setObjectName(QStringLiteral("library-empty-description"));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    // The label is centred and so gets its preferred size; the fixed width settles where the
    // wrapped text breaks.
    description->setFixedWidth(460);
    empty->addWidget(description, 0, Qt::AlignHCenter);
    sampleButton_ = new QPushButton(localizedText("見本の本を入れる"));
    sampleButton_->setObjectName(QStringLiteral("restore-sample-book"));
    connect(sampleButton_, &QPushButton::clicked, this, [this] { installSample(); });
    empty->addWidget(sampleButton_, 0, Qt::AlignHCenter);

    auto schedule = [this] { scheduleRefresh(); };
    // Every signal here has the same type, so one loop can connect them all. When `refreshNow` or
    // `bindCell` starts to read another value, its signal belongs in this list, or the shelf shows
    // the old value until something else changes.
    for (Signal<>* signal :
         {&store_.books.changed, &store_.isLoading.changed, &store_.isShowingOfflineLibrary.changed,
          &store_.readingSummaries.changed, &store_.locallyAvailableBookIDs.changed,
          &store_.downloadingBookIDs.changed, &store_.failedDownloadBookIDs.changed, &store_.collections.changed,
          &store_.librarySamples.changed, &store_.isInstallingSample.changed, &model_.filter.changed,
          &model_.selectedCollectionId.changed, &model_.searchText.changed, &model_.settingsChanged,
          &model_.textSearch().phase.changed}) {
        connections_.push_back(signal->connect(schedule));
    }
    // The first fill is immediate, so the view has its contents before it is shown.
    refreshNow();
}

void LibraryShelfView::scheduleRefresh() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct `refreshNow` in the meantime clears the flag, and the timer then has nothing
        // left to do. Several signals in one turn, say for books and loading, cost one refresh.
        if (scheduled_) refreshNow();
    });
}

// Asks for the explicit hidden state, because `isVisible` would also be false while the window
// itself is not yet shown.
bool LibraryShelfView::showsEmptyLibrary() const { return !emptyLibrary_->isHidden(); }

void LibraryShelfView::refreshNow() {
    scheduled_ = false;
    const QColor secondary = libraryPalette::secondaryText();
    if (!model_.showsShelfArea()) {
        shelf_->hide();
        emptyLibrary_->show();
        const auto sample = store_.suggestedSample();
        sampleButton_->setVisible(sample.has_value());
        sampleButton_->setIcon(librarySymbol("book.badge.plus", palette().color(QPalette::ButtonText)));
        sampleButton_->setEnabled(!*store_.isInstallingSample);
        for (auto* label : emptyLibrary_->findChildren<QLabel*>()) {
            const bool isTitle = label->objectName() == QLatin1String("library-empty-title");
            setTextColour(label, isTitle ? libraryPalette::primaryText() : secondary);
        }
        // Dropping the items along with both counts leaves no cell pointing into an old list. The
        // return skips the rest, so the hidden shelf keeps its other contents until books show
        // again.
        items_.clear();
        grid_->setCount(0);
        list_->setCount(0);
        return;
    }
    emptyLibrary_->hide();
    shelf_->show();
    const bool searching = model_.isSearching();
    const auto visible = model_.visibleBooks();
    items_ = model_.shelfItems(visible);
    const bool isList = model_.layout() == LibraryLayout::list;

    banner_->setVisible(*store_.isShowingOfflineLibrary);

    // The continue-reading card is made afresh: it is one widget.
    for (auto* old : continueSlot_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop, so the old card is hidden now; otherwise it would
        // share the slot with the new one for a moment. Only direct children are taken, as the
        // widgets inside go with them.
        old->hide();
        old->deleteLater();
    }
    const auto continuing = model_.continueReading();
    continueSlot_->setVisible(continuing.has_value());
    if (continuing) {
        auto* link = new BookCellLink;
        link->setRoute(bookRoute(*continuing));
        auto* card = new ContinueReadingCard(*continuing, store_.readingSummary(*continuing), link);
        auto* inner = new QVBoxLayout(link);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(card);
        link->setMinimumHeight(card->sizeHint().height());
        setAccessibility(link, QStringLiteral("continue-reading"), card->accessibleName());
        continueSlot_->layout()->addWidget(link);
    }

    matchCount_->setVisible(searching);
    // Counts books and not cells: if three of five matches sit in one series, the line still says
    // five.
    matchCount_->setText(QString::fromStdString(
        localizedFormat("書名・著者の一致 %lld冊", {static_cast<std::int64_t>(visible.size())})));
    setTextColour(matchCount_, libraryPalette::primaryText());

    const bool hasItems = !items_.empty();
    grid_->setVisible(hasItems && !isList);
    listFrame_->setVisible(hasItems && isList);
    // The heights are asked for anew on each refresh and set before the counts, so cells are laid
    // out with the current measures.
    grid_->setMetrics({180, gridCellHeight(), 22, 26, false});
    list_->setMetrics({0, listRowHeight(), 0, 2, true});
    // The layout not in use is given zero and so keeps no cells to bind. Twelve items in the list
    // layout mean 0 here and 12 for the list.
    grid_->setCount(hasItems && !isList ? items_.size() : 0);
    list_->setCount(hasItems && isList ? items_.size() : 0);

    emptyLine_->setVisible(!hasItems);
    if (!hasItems) {
        QString line;
        // A search comes first, whatever else is selected. The line about an empty collection
        // appears only with the filter on all; an unread filter inside a collection gives the
        // sentence naming the filter, as does an empty shelf with no collection selected.
        if (searching) {
            line = localizedText("書名や著者に一致する本はありません。");
        } else if (model_.selectedCollectionId->has_value() && *model_.filter == LibraryFilter::all) {
            line = localizedText(platformTexts::emptyCollectionLine);
        } else {
            line = QString::fromStdString(localizedFormat("「%@」の本はありません。", {title(*model_.filter)}));
        }
        emptyLine_->setText(line);
        setTextColour(emptyLine_, secondary);
    }

    results_->setVisible(searching);
    // Outside a search the section is only hidden and keeps its last results, which are replaced
    // before it shows again.
    if (searching) results_->set(*model_.textSearch().phase, *model_.searchText);
}

QWidget* LibraryShelfView::makeCell() { return new ShelfCell(false); }

// A cell may have shown another item before, of either kind, so each branch has to set or reset
// whatever the other one leaves behind. The cast holds because both grids make nothing but
// `ShelfCell`.
void LibraryShelfView::bindCell(QWidget* widget, std::size_t index) {
    auto* cell = static_cast<ShelfCell*>(widget);
    // An index past the end leaves the cell as it was.
    if (index >= items_.size()) return;
    const auto& item = items_[index];
    const bool isOffline = *store_.isShowingOfflineLibrary;
    cell->link->setVisible(!item.isSeries());
    cell->series->setVisible(item.isSeries());
    if (!item.isSeries()) {
        const Book& book = item.book();
        const auto summary = store_.readingSummary(book);
        const auto device = store_.deviceState(book);
        cell->link->setRoute(bookRoute(book));
        if (cell->card) cell->card->set(book, summary, device, isOffline);
        if (cell->row) cell->row->set(book, summary, device, isOffline);
        setAccessibility(cell->link, QString::fromStdString(item.id()),
                         QString::fromStdString(bookAccessibleName(book, summary, device)));
        // Replaces the handler of the previous book and holds a copy of this one.
        // `bookContextMenu` is looked up at the click, so it may be set after the cells are bound.
        cell->link->contextMenu = [this, book](const QPoint& at) {
            if (bookContextMenu) bookContextMenu(book, at);
        };
        // The hidden half gives up its name, so a search by object name does not find an item this
        // cell no longer shows.
        cell->series->setObjectName({});
    } else {
        const auto& group = item.group();
        if (cell->stack) cell->stack->set(group);
        if (cell->seriesRow) cell->seriesRow->set(group);
        setAccessibility(cell->series, QString::fromStdString(item.id()),
                         QString::fromStdString(seriesAccessibleName(group)));
        // Without this a reused button would keep a connection for each series it had shown, and
        // one click would select them all in turn. It removes everything connected to the button's
        // signals, so other connections would have to be made after it.
        cell->series->disconnect();
        connect(cell->series, &QPushButton::clicked, this,
                [this, id = group.id] { model_.selectedSeries = SeriesSheetSelection{id}; });
        cell->link->setObjectName({});
    }
}

// Opens the book at the page of the match and passes on the phrase to highlight there.
void LibraryShelfView::openTextMatch(const Book& book, const LibraryTextMatch& match) {
    readerOpenAction(this)(ReaderRoute{book, match.pageNumber, match.highlightQuery, SearchScope::all});
}

// Asks the store again at the click and keeps nothing from the last refresh. If there is no longer
// a sample to suggest, the click does nothing.
void LibraryShelfView::installSample() {
    // The sample offered when the screen was drawn; the store reports the outcome.
    if (auto sample = store_.suggestedSample()) store_.installSample(*sample);
}

} // namespace tomelet
