/*
 * Builds a book's menu from the store's current state and ties its items to the store, the window
 * model or the series actions. fillBookContextMenu() empties the menu, adds the parts from reading
 * status to deletion and leaves the series part to addSeriesAssignMenu(). The handlers hold their
 * own copy of the book but only references to the store, model and actions, so these must outlive
 * the menu. Nothing here follows later changes: for a newer state the menu has to be filled again.
 */
#include "ui/library/book_context_menu.h"

#include "library/series_assign_choices.h"
#include "model/processing_results.h"
#include "platform/core/localization.h"
#include "ui/library/library_palette.h"
#include "ui/library/series_actions.h"

#include <algorithm>

namespace tomelet {

namespace {

QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// A null symbol gives an item without an icon. The symbol's name is also kept as a property,
// because a QIcon can't tell which symbol it was made from.
QAction* item(QMenu* menu, const char* objectName, const char* symbol, std::string_view title) {
    auto* action = menu->addAction(text(title));
    action->setObjectName(QString::fromLatin1(objectName));
    if (symbol) {
        action->setIcon(librarySymbol(symbol, libraryPalette::primaryText()));
        action->setProperty("systemImage", QString::fromLatin1(symbol));
    }
    return action;
}

} // namespace

void addSeriesAssignMenu(QMenu* menu, const Book& book, LibraryStore& store, SeriesActions& actions,
                         std::function<void(const Book&)> createNewSeries) {
    const bool inSeries = book.seriesId.has_value();
    auto* submenu = menu->addMenu(librarySymbol("square.stack", libraryPalette::primaryText()),
                                  text(inSeries ? "別のシリーズへ移動" : "シリーズに追加"));
    submenu->setObjectName(QStringLiteral("book-series-menu"));
    const auto choices = seriesAssignChoices(book, *store.books);
    for (const auto& choice : choices) {
        // Titles are the user's data: shown as they are, never looked up.
        auto* action = submenu->addAction(QString::fromStdString(choice.title));
        action->setObjectName(QStringLiteral("series-choice-") + QString::fromStdString(choice.id));
        // The id is copied because the list of choices is gone by the time the item is clicked.
        // With the menu as context, the connection ends with the menu.
        QObject::connect(action, &QAction::triggered, menu,
                         [&actions, book, id = choice.id] { actions.assign(book, id); });
    }
    if (!choices.empty()) submenu->addSeparator();
    auto* create = submenu->addAction(text("新しいシリーズを作成…"));
    create->setObjectName(QStringLiteral("series-create"));
    // The callback moves into the handler, so the parameter must not be used after this. The
    // handler tests it because calling an empty std::function throws.
    QObject::connect(create, &QAction::triggered, menu, [book, createNewSeries = std::move(createNewSeries)] {
        if (createNewSeries) createNewSeries(book);
    });
    if (inSeries) {
        auto* remove = item(menu, "series-remove", "square.stack.badge.minus", "シリーズから外す");
        QObject::connect(remove, &QAction::triggered, menu, [&actions, book] { actions.removeBookFromSeries(book); });
    }
}

void fillBookContextMenu(QMenu* menu, const Book& book, LibraryWindowModel& model, SeriesActions& actions) {
    menu->clear();
    LibraryStore& store = model.store();
    // An item is left out when the book is already in its state: a finished book gets just the
    // unread item, an unread one just the finished item, and a book in between gets both.
    const auto reading = store.readingSummary(book).state;
    if (reading != BookReadingSummary::State::finished) {
        auto* action = item(menu, "book-mark-finished", "checkmark.circle", "読了にする");
        QObject::connect(action, &QAction::triggered, menu, [&store, book] {
            store.setReadingStatus(book, BookReadingRecord::Status::finished);
        });
    }
    if (reading != BookReadingSummary::State::unread) {
        auto* action = item(menu, "book-mark-unread", "arrow.uturn.backward.circle", "未読に戻す");
        QObject::connect(action, &QAction::triggered, menu, [&store, book] {
            store.setReadingStatus(book, BookReadingRecord::Status::unread);
        });
    }

    auto* collections = menu->addMenu(librarySymbol("rectangle.stack", libraryPalette::primaryText()),
                                      text("コレクション"));
    collections->setObjectName(QStringLiteral("book-collections-menu"));
    for (const auto& collection : *store.collections) {
        auto* action = collections->addAction(QString::fromStdString(collection.title));
        action->setObjectName(QStringLiteral("book-collection-") + QString::fromStdString(collection.id));
        const bool member =
            std::find(collection.bookIds.begin(), collection.bookIds.end(), book.id) != collection.bookIds.end();
        if (member) {
            action->setIcon(librarySymbol("checkmark", libraryPalette::primaryText()));
            action->setProperty("systemImage", QStringLiteral("checkmark"));
        }
        action->setProperty("isMember", member);
        // No add or remove flag is passed: the store gets the collection as copied when the menu
        // was filled, with the members it had then.
        QObject::connect(action, &QAction::triggered, menu,
                         [&store, book, collection] { store.setCollectionMembership(book, collection); });
    }
    if (!store.collections->empty()) collections->addSeparator();
    auto* newCollection = collections->addAction(text("新しいコレクションに入れる…"));
    newCollection->setObjectName(QStringLiteral("book-collection-create"));
    // Creates nothing yet: setting the editor makes CollectionEditorAlert ask for a name, and the
    // book travels along in the editor.
    QObject::connect(newCollection, &QAction::triggered, menu,
                     [&model, book] { model.collectionEditor = CollectionEditor::create(book); });
    menu->addSeparator();

    // A failed copy is offered for download again, like a missing one. During a download a
    // disabled item without a handler shows the state. There is no default, so a state added later
    // gets no item until it has a case here.
    switch (store.deviceState(book)) {
    case BookDeviceState::notOnDevice:
    case BookDeviceState::failed: {
        auto* action = item(menu, "book-device-save", "icloud.and.arrow.down", "この端末に保存");
        action->setEnabled(!*store.isShowingOfflineLibrary);
        QObject::connect(action, &QAction::triggered, menu, [&store, book] { store.downloadBookToDevice(book); });
        break;
    }
    case BookDeviceState::downloading: {
        auto* action = item(menu, "book-device-downloading", "arrow.down.circle", "この端末に取得中…");
        action->setEnabled(false);
        break;
    }
    case BookDeviceState::onDevice: {
        auto* action = item(menu, "book-device-remove", "externaldrive.badge.minus", "この端末から取り除く");
        QObject::connect(action, &QAction::triggered, menu, [&store, book] { store.removeDeviceCopy(book); });
        break;
    }
    }
    menu->addSeparator();

    addSeriesAssignMenu(menu, book, store, actions, [&model](const Book& chosen) { model.seriesCreationBook = chosen; });
    // A failed book, or one whose processing left issues, is reviewed here:
    // a click on its card opens the reader.
    if (bookStatusNeedsReview(book.status) || !processingIssues(book).empty()) {
        auto* review = item(menu, "book-processing-review", "exclamationmark.triangle", "処理結果を確認…");
        QObject::connect(review, &QAction::triggered, menu, [&store, book] { store.processingReviewBook = book; });
    }
    menu->addSeparator();

    // Disabled when the book's deletion is already under way as the menu is filled, so it can't be
    // asked for again here. A click only names the book as pending in the model.
    auto* remove = item(menu, "book-delete", "trash", "本を削除…");
    remove->setEnabled(!store.deletingBookIDs->contains(book.id));
    QObject::connect(remove, &QAction::triggered, menu, [&model, book] { model.bookPendingDeletion = book; });
}

} // namespace tomelet
