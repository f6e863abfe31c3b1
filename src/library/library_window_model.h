// LibraryWindowModel: what the library window holds beyond the library
// store: the shelf's view state and the dialogs it asks for, the two stored
// shelf settings, the lists the shelf draws (computed when asked, never
// stored), the two keyed tasks (the on-device state and the debounced text
// search) and the window's import and deletion flows.
//
// Main actor only. The window's widgets observe the published fields and
// call the operations; no rule of the window lives in a widget.
#pragma once

#include "library/collection_editor.h"
#include "library/library_series.h"
#include "library/library_store.h"
#include "library/library_text_search_model.h"
#include "library/shelf_presentation.h"
#include "model/book.h"
#include "model/library_records.h"
#include "platform/core/clock.h"
#include "platform/core/main_actor.h"
#include "platform/core/published.h"
#include "platform/core/settings.h"
#include "platform/core/signal.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

class LibraryWindowModel {
public:
    inline static const std::string kLayoutKey = "tomelet.library.layout";
    inline static const std::string kSortKey = "tomelet.library.sort";
    // The pause after the last keystroke before the body text is searched.
    static constexpr Duration kSearchPause = std::chrono::milliseconds(450);

    struct Dependencies {
        // The shared settings when null.
        std::shared_ptr<Settings> settings{};
        // The shared main actor when null.
        MainActor* mainActor = nullptr;
        // A model with its default search when null (the model is then the
        // window's own, made once for its lifetime).
        LibraryTextSearchModel* textSearch = nullptr;
    };

    explicit LibraryWindowModel(LibraryStore& store);
    LibraryWindowModel(LibraryStore& store, Dependencies dependencies);
    // Cancels both keyed tasks.
    ~LibraryWindowModel();
    LibraryWindowModel(const LibraryWindowModel&) = delete;
    LibraryWindowModel& operator=(const LibraryWindowModel&) = delete;

    LibraryStore& store() const { return store_; }
    LibraryTextSearchModel& textSearch() const { return *textSearch_; }

    // ---- view state (never saved; starts afresh with each window)
    Published<LibraryFilter> filter{LibraryFilter::all};
    Published<std::optional<std::string>> selectedCollectionId;
    Published<std::string> searchText;
    Published<bool> showingImporter{false};
    Published<bool> showingImportQueue{false};
    Published<bool> showingAccountDeletion{false};
    Published<std::optional<Book>> bookPendingDeletion;
    Published<std::optional<SeriesSheetSelection>> selectedSeries;
    Published<std::optional<Book>> seriesCreationBook;
    Published<std::optional<LibraryCollection>> collectionPendingDeletion;
    Published<std::optional<CollectionEditor>> collectionEditor;
    Published<bool> isDropTargeted{false};

    // ---- stored settings (of the computer's user, not of the account)
    // A missing or unknown stored text reads as grid / recentlyRead.
    LibraryLayout layout() const;
    LibrarySortOrder sort() const;
    void setLayout(LibraryLayout layout);
    void setSort(LibrarySortOrder sort);
    // Emitted after either setting was written through this model.
    Signal<> settingsChanged;

    // ---- derived values, computed afresh on every call
    struct ShelfQuery {
        LibrarySortOrder sort = LibrarySortOrder::recentlyRead;
        LibraryFilter filter = LibraryFilter::all;
        // The selected collection's books; none without a selection or when
        // the store has no collection of that id.
        std::optional<std::set<std::string>> collectionBookIDs{};
        std::string searchText{};  // as typed
    };
    // The search text is more than white space and line breaks.
    bool isSearching() const;
    ShelfQuery shelfQuery() const;
    std::vector<Book> visibleBooks() const;
    // Every visible book singly while searching, else grouped into series.
    std::vector<LibraryShelfItem> shelfItems() const;
    std::vector<LibraryShelfItem> shelfItems(const std::vector<Book>& visibleBooks) const;
    // None while searching, with a filter other than `all` or a collection
    // selected; else the book read last of all the store's books.
    std::optional<Book> continueReading() const;
    // The shelf area while the store has books or loads them; else the
    // empty library.
    bool showsShelfArea() const;

    // ---- the keyed tasks
    // The window came on screen / went off it. While on screen, the
    // on-device state is refreshed whenever "<routes>-<active>" changes, and
    // the text search restarts whenever "<search text>|<offline>" changes.
    void appeared();
    void disappeared();
    void setAppearsActive(bool active);
    std::string onDeviceTaskKey() const;
    std::string searchTaskKey() const;

    // ---- dialogs (each clears its state before its long work starts)
    // "「title」を削除しますか？" ("この書籍" while none is pending).
    std::string bookDeletionTitle() const;
    // "コレクション「title」を削除しますか？".
    std::string collectionDeletionTitle() const;
    void confirmBookDeletion();
    void cancelBookDeletion();
    void confirmCollectionDeletion();
    void cancelCollectionDeletion();
    // The "エラー" alert closed.
    void dismissError();
    // The notice closed.
    void dismissNotice();

    // ---- importing
    // The picker's chosen PDFs, in its order; nothing happens once the store
    // is gone.
    void importPickedFiles(std::vector<std::filesystem::path> files);
    // The picker failed: its text (or the fallback) in the error alert.
    void pickerFailed(const Error& error);
    // Dropped URL texts: the local files go to the store's import, the rest
    // count as files left out.
    void drop(const std::vector<std::string>& urls);

private:
    void restartOnDeviceTask();
    void restartSearchTask();
    void collectionsChanged();

    LibraryStore& store_;
    Dependencies deps_;
    MainActor& mainActor_;
    std::shared_ptr<Settings> settings_;
    std::unique_ptr<LibraryTextSearchModel> ownTextSearch_;
    LibraryTextSearchModel* textSearch_ = nullptr;

    bool onScreen_ = false;
    bool appearsActive_ = false;
    // Each keyed task's current key (none while off screen) and generation:
    // a step of an older generation does nothing.
    std::optional<std::string> onDeviceKey_;
    std::uint64_t onDeviceGeneration_ = 0;
    std::optional<std::string> searchKey_;
    std::uint64_t searchGeneration_ = 0;
    std::optional<TimerId> searchTimer_;
    std::optional<std::stop_source> searchStop_;
    std::vector<LibraryCollection> lastCollections_;
    std::vector<Connection> connections_;
    std::shared_ptr<LibraryWindowModel*> self_;
};

} // namespace tomelet
