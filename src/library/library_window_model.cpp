/*
 * Keeps the library window's state and ties together the store, the settings and the text search.
 * Changes in the store and the search text feed two restart methods: one refreshes the locally
 * available books, the other waits for a pause in typing and then searches. Both act only between
 * appeared and disappeared, and only when a key built from their inputs has changed. Shelf
 * contents are computed from the store's current values on each call. Delayed work holds a weak
 * pointer that the destructor clears.
 */
#include "library/library_window_model.h"

#include "diagnostics/user_facing_message.h"
#include "library/library_drop.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <algorithm>

namespace tomelet {

namespace {

// Looks the stored name up in the enum's name table. A missing setting and a name the table
// doesn't know both give the fallback.
template <class E>
E storedEnum(const std::shared_ptr<Settings>& settings, const std::string& key, E fallback) {
    auto raw = settings->string(key);
    if (!raw) return fallback;
    for (const auto& [value, name] : json::EnumRaw<E>::values)
        if (*raw == name) return value;
    return fallback;
}

// The reverse of storedEnum over the same table; a value without an entry gives an empty string.
template <class E>
std::string rawName(E value) {
    for (const auto& [v, name] : json::EnumRaw<E>::values)
        if (v == value) return name;
    return {};
}

} // namespace

LibraryWindowModel::LibraryWindowModel(LibraryStore& store) : LibraryWindowModel(store, Dependencies{}) {}

LibraryWindowModel::LibraryWindowModel(LibraryStore& store, Dependencies dependencies)
    : store_(store),
      deps_(std::move(dependencies)),
      mainActor_(deps_.mainActor ? *deps_.mainActor : MainActor::shared()),
      settings_(deps_.settings ? deps_.settings : Settings::shared()),
      self_(std::make_shared<LibraryWindowModel*>(this)) {
    if (deps_.textSearch) {
        textSearch_ = deps_.textSearch;
    } else {
        LibraryTextSearchModel::Dependencies searchDependencies;
        // The search model asserts that it is called on its main actor, and the timer below calls
        // it on this one, so both must use the same.
        searchDependencies.mainActor = &mainActor_;
        ownTextSearch_ = std::make_unique<LibraryTextSearchModel>(std::move(searchDependencies));
        textSearch_ = ownTextSearch_.get();
    }
    // Taken before the signal is connected, so that collectionsChanged has a state to compare the
    // first change with.
    lastCollections_ = store_.collections.get();
    connections_.push_back(store_.collections.changed.connect([this] { collectionsChanged(); }));
    connections_.push_back(store_.navigationPath.changed.connect([this] { restartOnDeviceTask(); }));
    connections_.push_back(searchText.changed.connect([this] { restartSearchTask(); }));
    connections_.push_back(store_.isShowingOfflineLibrary.changed.connect([this] { restartSearchTask(); }));
}

LibraryWindowModel::~LibraryWindowModel() {
    *self_ = nullptr;
    // Disconnected before the clean-up, so no signal can restart a task on a model that is going
    // away.
    connections_.clear();
    disappeared();
}

// ---- stored settings

LibraryLayout LibraryWindowModel::layout() const { return storedEnum(settings_, kLayoutKey, LibraryLayout::grid); }

LibrarySortOrder LibraryWindowModel::sort() const {
    return storedEnum(settings_, kSortKey, LibrarySortOrder::recentlyRead);
}

// Listeners hear of the change only after the write has succeeded. A failed write goes to the
// store as an error, and the stored layout stays in force for layout().
void LibraryWindowModel::setLayout(LibraryLayout value) {
    try {
        settings_->set(kLayoutKey, rawName(value));
    } catch (const Error& error) {
        store_.showError(error);
        return;
    }
    settingsChanged.emit();
}

void LibraryWindowModel::setSort(LibrarySortOrder value) {
    try {
        // Same order as in setLayout: store first, announce afterwards.
        settings_->set(kSortKey, rawName(value));
    } catch (const Error& error) {
        store_.showError(error);
        return;
    }
    settingsChanged.emit();
}

// ---- derived values

bool LibraryWindowModel::isSearching() const { return !text::isBlank(*searchText); }

LibraryWindowModel::ShelfQuery LibraryWindowModel::shelfQuery() const {
    ShelfQuery query;
    query.sort = sort();
    query.filter = *filter;
    // Without a matching collection the ids stay unset, which is different from the empty set an
    // empty collection gives.
    if (auto collection = store_.collection(*selectedCollectionId))
        query.collectionBookIDs = std::set<std::string>(collection->bookIds.begin(), collection->bookIds.end());
    query.searchText = *searchText;
    return query;
}

std::vector<Book> LibraryWindowModel::visibleBooks() const {
    const auto query = shelfQuery();
    return filterAndSortBooks(*store_.books, query.filter, query.sort, query.collectionBookIDs, query.searchText,
                              *store_.readingSummaries, *store_.locallyAvailableBookIDs);
}

std::vector<LibraryShelfItem> LibraryWindowModel::shelfItems() const { return shelfItems(visibleBooks()); }

std::vector<LibraryShelfItem> LibraryWindowModel::shelfItems(const std::vector<Book>& visible) const {
    // While searching, each book becomes an item of its own, so every hit is visible by itself;
    // otherwise LibraryShelfItem::make decides on the items.
    if (!isSearching()) return LibraryShelfItem::make(visible);
    std::vector<LibraryShelfItem> items;
    items.reserve(visible.size());
    for (const auto& book : visible) items.push_back(LibraryShelfItem::single(book));
    return items;
}

std::optional<Book> LibraryWindowModel::continueReading() const {
    // Offered only on the whole shelf: a search, a filter or a selected collection hides it.
    if (isSearching() || *filter != LibraryFilter::all || selectedCollectionId->has_value()) return std::nullopt;
    return continueReadingBook(*store_.books, *store_.readingSummaries);
}

// The loading flag keeps the area in place while the library has no books yet.
bool LibraryWindowModel::showsShelfArea() const { return !store_.books->empty() || *store_.isLoading; }

// ---- keyed tasks

void LibraryWindowModel::appeared() {
    if (onScreen_) return;
    onScreen_ = true;
    restartOnDeviceTask();
    restartSearchTask();
}

// Forgetting both keys makes the next appeared run both tasks again, even if nothing has changed
// in between.
void LibraryWindowModel::disappeared() {
    onScreen_ = false;
    onDeviceKey_.reset();
    ++onDeviceGeneration_;
    searchKey_.reset();
    // A timer callback that can no longer be cancelled compares this number and returns.
    ++searchGeneration_;
    if (searchTimer_) mainActor_.cancel(*searchTimer_);
    searchTimer_.reset();
    // A text search already under way sees the stop through its token and publishes nothing.
    if (searchStop_) searchStop_->request_stop();
    searchStop_.reset();
}

void LibraryWindowModel::setAppearsActive(bool active) {
    appearsActive_ = active;
    restartOnDeviceTask();
}

// For a navigation path of two entries in an inactive window the key is "2-false"; going back one
// page or activating the window changes it and causes a refresh.
std::string LibraryWindowModel::onDeviceTaskKey() const {
    return std::to_string(store_.navigationPath->size()) + "-" + (appearsActive_ ? "true" : "false");
}

// The offline flag is part of the key, so switching it repeats the search for unchanged text:
// "go|false" becomes "go|true".
std::string LibraryWindowModel::searchTaskKey() const {
    return *searchText + "|" + (*store_.isShowingOfflineLibrary ? "true" : "false");
}

void LibraryWindowModel::restartOnDeviceTask() {
    if (!onScreen_) return;
    auto key = onDeviceTaskKey();
    if (onDeviceKey_ == key) return;
    onDeviceKey_ = std::move(key);
    // The store's refresh can't be stopped midway; a newer run supersedes it.
    ++onDeviceGeneration_;
    store_.refreshLocallyAvailableBooks();
}

void LibraryWindowModel::restartSearchTask() {
    if (!onScreen_) return;
    auto key = searchTaskKey();
    if (searchKey_ == key) return;
    // Stored before any work starts, so another signal with the same text and flag returns above
    // and leaves the pending search alone.
    searchKey_ = std::move(key);
    const auto generation = ++searchGeneration_;
    if (searchTimer_) mainActor_.cancel(*searchTimer_);
    searchTimer_.reset();
    // The old search is stopped before the phase is touched below, so its late result can't
    // replace the new state.
    if (searchStop_) searchStop_->request_stop();
    searchStop_.reset();
    // Blank text takes effect at once, without the pause.
    if (!isSearching()) {
        textSearch_->phase = LibraryTextSearchPhase::idle();
        return;
    }
    searchStop_.emplace();
    std::weak_ptr<LibraryWindowModel*> weak = self_;
    // Each change of the text restarts the pause. Typing "a", "ab", "abc" quickly cancels the
    // first two timers, and only "abc" is searched.
    searchTimer_ = mainActor_.postAfter(kSearchPause, [weak, generation, stop = searchStop_->get_token()] {
        auto self = weak.lock();
        if (!self || !*self) return;
        auto& model = **self;
        // Only the newest restart may go on; both an older generation and a requested stop end the
        // callback here.
        if (generation != model.searchGeneration_ || stop.stop_requested()) return;
        model.searchTimer_.reset();
        // Text, books and local ids are read when the timer fires, so the search works with the
        // store's state at that moment. The token lets a later restart stop it.
        model.textSearch_->search(*model.searchText, *model.store_.books, *model.store_.locallyAvailableBookIDs, stop);
    });
}

void LibraryWindowModel::collectionsChanged() {
    const auto& now = *store_.collections;
    // A signal that leaves the collections equal to the last snapshot needs no work.
    if (now == lastCollections_) return;
    lastCollections_ = now;
    if (!selectedCollectionId->has_value()) return;
    // Refers into the selection itself, so it mustn't be used after the reset below.
    const auto& id = **selectedCollectionId;
    // A selection whose collection has disappeared is cleared, which brings back the whole shelf.
    if (std::none_of(now.begin(), now.end(), [&](const LibraryCollection& c) { return c.id == id; }))
        selectedCollectionId = std::nullopt;
}

// ---- dialogs

std::string LibraryWindowModel::bookDeletionTitle() const {
    // Without a pending book the title falls back to a general word, so the sentence stays
    // complete.
    const auto name = bookPendingDeletion->has_value() ? (*bookPendingDeletion)->title : localized("この書籍");
    return localizedFormat("「%@」を削除しますか？", {name});
}

std::string LibraryWindowModel::collectionDeletionTitle() const {
    const auto name = collectionPendingDeletion->has_value() ? (*collectionPendingDeletion)->title : std::string();
    return localizedFormat("コレクション「%@」を削除しますか？", {name});
}

void LibraryWindowModel::confirmBookDeletion() {
    // Copied out first, because the next line clears the property it comes from. Clearing before
    // the deletion also means a second confirmation finds nothing and returns.
    auto book = *bookPendingDeletion;
    bookPendingDeletion = std::nullopt;
    if (!book) return;
    store_.deleteBook(*book);
}

void LibraryWindowModel::cancelBookDeletion() { bookPendingDeletion = std::nullopt; }

void LibraryWindowModel::confirmCollectionDeletion() {
    auto collection = *collectionPendingDeletion;
    collectionPendingDeletion = std::nullopt;
    if (!collection) return;
    // The selection is dropped before the store deletes the collection, so the shelf isn't left
    // filtered by one that is gone.
    if (*selectedCollectionId == collection->id) selectedCollectionId = std::nullopt;
    store_.deleteCollection(*collection);
}

void LibraryWindowModel::cancelCollectionDeletion() { collectionPendingDeletion = std::nullopt; }

void LibraryWindowModel::dismissError() { store_.errorMessage = std::nullopt; }

void LibraryWindowModel::dismissNotice() { store_.noticeMessage = std::nullopt; }

// ---- importing

void LibraryWindowModel::importPickedFiles(std::vector<std::filesystem::path> files) {
    std::weak_ptr<LibraryWindowModel*> weak = self_;
    // The import starts in a later main-actor turn, and does nothing if the model is gone by then.
    // The lambda is mutable because the file list is moved on.
    mainActor_.post([weak, files = std::move(files)]() mutable {
        auto self = weak.lock();
        if (!self || !*self) return;
        auto& store = (*self)->store_;
        // The new files are added from the restore's callback, so they join the queue after the
        // earlier one has been dealt with.
        store.restoreImportQueueIfNeeded([&store, files = std::move(files)]() mutable {
            store.enqueuePDFImport(std::move(files));
        });
    });
}

void LibraryWindowModel::pickerFailed(const Error& error) {
    store_.errorMessage = userFacingMessage(error, localized("PDFを選択できませんでした。もう一度お試しください。"));
}

void LibraryWindowModel::drop(const std::vector<std::string>& urls) {
    // The drop ends the hover, so the target mark is cleared whatever the urls turn out to be.
    isDropTargeted = false;
    auto sorted = sortLibraryDrop(urls);
    // What the sorting left out goes along with the files, so the store learns of both in one
    // call.
    store_.importPDFs(sorted.files, sorted.leftOut);
}

} // namespace tomelet
