/*
 * Turns the window model's filter and selected collection, and the store's collections, into rows
 * of chips and a heading. Data runs one way: a click writes to the model, the model's signal arms
 * a zero timer, and `refresh` then discards both strips and builds new ones from current values.
 * The heading's widgets are made once and only get new text, while its menu is filled each time it
 * opens. Because a rebuild deletes the chips at once, it has to run outside their own click
 * handlers.
 */
#include "ui/library/library_chip_bars.h"

#include "platform/core/localization.h"
#include "ui/library/library_palette.h"
#include "ui/library/shelf_pieces.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/appearance.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// Null means a chip without a symbol, which `refreshFilters` turns into an empty optional. The
// return after the switch only serves a value outside the enum.
const char* filterSymbol(LibraryFilter filter) {
    switch (filter) {
    case LibraryFilter::all: return nullptr;
    case LibraryFilter::reading: return "book";
    case LibraryFilter::unread: return "book.closed";
    case LibraryFilter::finished: return "checkmark.circle";
    case LibraryFilter::onDevice: return "internaldrive";
    case LibraryFilter::processing: return "gearshape.2";
    }
    return nullptr;
}

// Takes the name from the JSON table of the enum, so a chip's object name follows the stored
// spelling of its filter. A value missing from the table gives an empty string, leaving the bare
// prefix as the name.
QString filterRaw(LibraryFilter filter) {
    for (const auto& [value, raw] : json::EnumRaw<LibraryFilter>::values) {
        if (value == filter) return QString::fromLatin1(raw);
    }
    return {};
}

// Replaces the row's content with a fresh strip.
QHBoxLayout* freshStrip(QScrollArea* row) {
    auto* strip = new QWidget;
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const int position = row->horizontalScrollBar()->value();
    // `takeWidget` hands the old strip to the caller, so it has to be deleted here along with its
    // chips. On the first call there is none, and deleting null does nothing.
    delete row->takeWidget();
    row->setWidget(strip);
    row->horizontalScrollBar()->setValue(position);
    return layout;
}

} // namespace

// `makeRow` already runs in the initialiser list, so it must not touch members that are set later.
// The widgets made there without a parent get one when the layouts take them in.
LibraryChipBars::LibraryChipBars(LibraryWindowModel& model, QWidget* parent)
    : QWidget(parent), model_(model), store_(model.store()), filterRow_(makeRow(QStringLiteral("library-filter-row"))),
      collectionRow_(makeRow(QStringLiteral("library-collection-row"))), heading_(new QWidget),
      headingTitle_(new QLabel), headingCount_(new QLabel), headingMenu_(new QToolButton) {
    setObjectName(QStringLiteral("library-chip-bars"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(filterRow_);
    column->addWidget(collectionRow_);

    heading_->setObjectName(QStringLiteral("library-collection-heading"));
    auto* headingRow = new QHBoxLayout(heading_);
    headingRow->setContentsMargins(0, 4, 0, 0);
    headingTitle_->setTextFormat(Qt::PlainText);
    headingTitle_->setFont(libraryFont(LibraryTextStyle::title3, true));
    headingRow->addWidget(headingTitle_, 0, Qt::AlignBaseline);
    headingCount_->setFont(libraryFont(LibraryTextStyle::caption));
    setTextColour(headingCount_, libraryPalette::secondaryText());
    headingRow->addWidget(headingCount_, 0, Qt::AlignBaseline);
    headingRow->addStretch(1);
    setAccessibility(headingMenu_, QStringLiteral("collection-actions"), text("コレクションの操作"));
    headingMenu_->setIcon(librarySymbol("ellipsis.circle", libraryPalette::primaryText()));
    headingMenu_->setAutoRaise(true);
    headingMenu_->setPopupMode(QToolButton::InstantPopup);
    headingMenu_->setMenu(new QMenu(headingMenu_));
    // Filling the menu on opening gives its actions the collection as it stands then, after a
    // rename for instance. `clear` also deletes the actions of the previous opening, since the
    // menu owns them.
    connect(headingMenu_->menu(), &QMenu::aboutToShow, this, [this] {
        auto* menu = headingMenu_->menu();
        menu->clear();
        if (auto collection = store_.collection(*model_.selectedCollectionId)) fillCollectionActions(menu, *collection);
    });
    headingRow->addWidget(headingMenu_);
    column->addWidget(heading_);

    auto schedule = [this] {
        // A chip's click may be what changed the state: the chips are made
        // anew once that click has ended.
        if (scheduled_) return;
        // Signals that arrive before the timer fires share one rebuild: changing the filter and
        // the collection in one handler draws the bars once. With `this` as context, the timer's
        // call is dropped if the widget is gone by then.
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] { refresh(); });
    };
    connections_.push_back(model_.filter.changed.connect(schedule));
    connections_.push_back(model_.selectedCollectionId.changed.connect(schedule));
    connections_.push_back(store_.collections.changed.connect(schedule));
    // The stack symbol is a pixmap drawn in one colour, so a switch between light and dark needs a
    // rebuild too.
    connections_.push_back(libraryAppearance().changed.connect(schedule));
    refresh();
}

// The scroll bars are hidden but still exist, and `freshStrip` reads the horizontal one. With a
// resizable widget the strip fills the viewport, and the stretch at its end keeps the chips at the
// leading side.
QScrollArea* LibraryChipBars::makeRow(const QString& identifier) {
    auto* row = new QScrollArea;
    row->setObjectName(identifier);
    row->setFrameShape(QFrame::NoFrame);
    row->setWidgetResizable(true);
    row->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->setFixedHeight(34);
    row->viewport()->setAutoFillBackground(false);
    return row;
}

// The flag is cleared first, so a change raised during the rebuild can schedule another. A direct
// call does not cancel a timer already pending; that one simply rebuilds once more.
void LibraryChipBars::refresh() {
    scheduled_ = false;
    refreshFilters();
    refreshCollections();
    refreshHeading();
}

void LibraryChipBars::refreshFilters() {
    auto* strip = freshStrip(filterRow_);
    // This list sets the order of the chips. A new filter shows up only when it is added here, and
    // its symbol comes from `filterSymbol`.
    for (auto filter : {LibraryFilter::all, LibraryFilter::reading, LibraryFilter::unread, LibraryFilter::finished,
                        LibraryFilter::onDevice, LibraryFilter::processing}) {
        const char* symbol = filterSymbol(filter);
        auto* chip = new LibraryChip(QString::fromStdString(title(filter)),
                                     symbol ? std::optional<QString>(QString::fromLatin1(symbol)) : std::nullopt,
                                     *model_.filter == filter, [this, filter] { model_.filter = filter; });
        chip->setObjectName(QStringLiteral("library-filter-") + filterRaw(filter));
        strip->addWidget(chip);
    }
    strip->addStretch(1);
}

void LibraryChipBars::refreshCollections() {
    auto* strip = freshStrip(collectionRow_);
    auto* symbol = new QLabel;
    symbol->setPixmap(librarySymbol("rectangle.stack", libraryPalette::secondaryText()).pixmap(14, 14));
    symbol->setAccessibleName(text("コレクション"));
    strip->addWidget(symbol);
    // No selection highlights the chip for all collections. An id that matches no listed
    // collection highlights nothing: with "b" selected and only "a" and "c" listed, all of these
    // chips stay plain.
    const auto& selected = *model_.selectedCollectionId;
    auto* all = new LibraryChip(text("すべてのコレクション"), std::nullopt, !selected,
                                [this] { model_.selectedCollectionId = std::nullopt; });
    all->setObjectName(QStringLiteral("library-collection-all"));
    strip->addWidget(all);
    for (const auto& collection : *store_.collections) {
        // The count is of the ids the collection lists, shown or not.
        const QString title =
            QString::fromStdString(collection.title) + QLatin1Char(' ') + QString::number(collection.bookIds.size());
        auto* chip = new LibraryChip(title, std::nullopt, selected == collection.id,
                                     [this, id = collection.id] { model_.selectedCollectionId = id; });
        chip->setObjectName(QStringLiteral("library-collection-") + QString::fromStdString(collection.id));
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(chip, &QWidget::customContextMenuRequested, chip, [this, chip, collection](const QPoint& at) {
            QMenu menu(chip);
            fillCollectionActions(&menu, collection);
            menu.exec(chip->mapToGlobal(at));
        });
        strip->addWidget(chip);
    }
    auto* create = new LibraryChip(text("新しいコレクション"), QStringLiteral("plus"), false,
                                   [this] { model_.collectionEditor = CollectionEditor::create(); });
    create->setObjectName(QStringLiteral("library-collection-create"));
    strip->addWidget(create);
    strip->addStretch(1);
}

// Without a collection the heading is only hidden and keeps its old texts, which are set again
// before it next shows one.
void LibraryChipBars::refreshHeading() {
    const auto collection = store_.collection(*model_.selectedCollectionId);
    heading_->setVisible(collection.has_value());
    if (!collection) return;
    headingTitle_->setText(QString::fromStdString(collection->title));
    headingCount_->setText(QString::fromStdString(
        localizedCount("%lld冊", "collection heading", static_cast<std::int64_t>(collection->bookIds.size()))));
}

// Each action holds a copy of the collection as it was when the menu was filled. Neither action
// changes the store: one sets the editor and the other the pending deletion, and the rest is up to
// whoever watches those values. The actions belong to `menu` and go with it.
void LibraryChipBars::fillCollectionActions(QMenu* menu, const LibraryCollection& collection) {
    auto* rename = menu->addAction(text("名前を変更…"));
    rename->setObjectName(QStringLiteral("collection-rename"));
    connect(rename, &QAction::triggered, this,
            [this, collection] { model_.collectionEditor = CollectionEditor::rename(collection); });
    auto* remove = menu->addAction(text("コレクションを削除…"));
    remove->setObjectName(QStringLiteral("collection-delete"));
    connect(remove, &QAction::triggered, this, [this, collection] { model_.collectionPendingDeletion = collection; });
}

} // namespace tomelet
