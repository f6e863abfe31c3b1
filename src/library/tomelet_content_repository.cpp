/*
 * Fetches a user's library lists and book content from the backend and keeps the local stores in
 * step with it. Lists try the backend first and fall back on a copy filed under backend and user;
 * pages, figure records and figure status try a copy with the caller's key first. An offline
 * download fills the same stores and takes back what a failed attempt added. Deletions go to the
 * backend before anything local is touched. The client and stores are held by reference, so they
 * must outlive the repository.
 */
#include "library/tomelet_content_repository.h"

#include "backend/authentication.h"
#include "diagnostics/processing_event_log.h"
#include "model/tomelet_error.h"
#include "pagelayout/docling_page_layout_cache.h"
#include "platform/core/worker_pool.h"

namespace tomelet {

TomeletContentRepository::TomeletContentRepository(APIClient& api, Stores stores, Account account,
                                                   Background background)
    : api_(api), stores_(stores), account_(std::move(account)), background_(std::move(background)) {
    // Empty members are filled in here, so the other methods call all three without checking. The
    // defaults ask for the URL and the user at each call, so a later change of user shows in the
    // next libraryKey().
    if (!account_.baseURL) account_.baseURL = [] { return APIClient::defaultBaseURL(); };
    if (!account_.userID) account_.userID = [] { return currentUserID(); };
    if (!background_) background_ = [](std::function<void()> work) { spawnDetached(std::move(work)); };
}

TomeletContentRepository& TomeletContentRepository::shared() {
    // The optional stores are given here too, so deleting a book through the shared instance also
    // clears its exports, annotations and reading position.
    static TomeletContentRepository repository(
        APIClient::shared(), Stores{SourcePDFCache::shared(), DoclingDocumentCache::shared(), FigureImageCache::shared(),
                                    SearchablePDFCache::shared(), ReaderContentCache::shared(), &BookExportCache::shared(),
                                    &AnnotationSyncEngine::shared(), &ReadingPositionStore::shared()});
    return repository;
}

std::optional<std::string> TomeletContentRepository::libraryKey() const {
    // Without a user there is no key, and the callers then neither save nor load a list. With both
    // parts in the key, two users of one backend, or one user on two backends, never share a
    // stored list.
    auto user = account_.userID();
    if (!user) return std::nullopt;
    return account_.baseURL() + "|" + *user;
}

// ---- library lists

std::pair<std::vector<Book>, bool> TomeletContentRepository::fetchBooks(std::stop_token stop) {
    // Taken before the request, so that saving and falling back use the same key even if the user
    // changes while the request runs.
    const auto key = libraryKey();
    try {
        auto books = api_.requestJSON<std::vector<Book>>("/books", "GET", std::nullopt, stop);
        if (key) stores_.readerContentCache.saveBookList(books, *key);
        return {std::move(books), false};
    } catch (const Error&) {
        if (key) {
            if (auto stored = stores_.readerContentCache.loadBookList(*key)) return {std::move(*stored), true};
        }
        // Passes on the original failure when there is no user or no stored list. Exceptions that
        // aren't an Error skip the fallback altogether.
        throw;
    }
}

// Works like fetchBooks, but returns no flag, so the caller can't tell a stored list from a fresh
// one.
std::vector<LibraryCollection> TomeletContentRepository::fetchCollections(std::stop_token stop) {
    const auto key = libraryKey();
    try {
        auto collections = api_.requestJSON<std::vector<LibraryCollection>>("/collections", "GET", std::nullopt, stop);
        if (key) stores_.readerContentCache.saveCollections(collections, *key);
        return collections;
    } catch (const Error&) {
        if (key) {
            if (auto stored = stores_.readerContentCache.loadCollections(*key)) return std::move(*stored);
        }
        throw;
    }
}

// The write is best effort: an exception leaving a noexcept function would end the process, so all
// are swallowed here. Without a user nothing is written.
void TomeletContentRepository::storeCollections(const std::vector<LibraryCollection>& collections) noexcept {
    try {
        if (auto key = libraryKey()) stores_.readerContentCache.saveCollections(collections, *key);
    } catch (...) {
    }
}

// An empty result can mean no user, no stored list or a failed read; the caller can't tell which.
std::optional<std::vector<Book>> TomeletContentRepository::cachedBooks() noexcept {
    try {
        if (auto key = libraryKey()) return stores_.readerContentCache.loadBookList(*key);
    } catch (...) {
    }
    return std::nullopt;
}

// ---- local copies of a book

void TomeletContentRepository::makeBookAvailableOffline(const Book& book, std::stop_token stop) {
    // These three must be read before the download starts, because afterwards an old copy looks
    // the same as a new one.
    const bool hadSource = stores_.sourceCache.cachedSourcePDF(book.id);
    const bool hadPages = stores_.readerContentCache.hasPages(book.id);
    const bool hadDocument = stores_.documentCache.storedDocument(book.id).has_value();
    try {
        downloadReaderContent(book, stop);
    } catch (...) {
        // Only what this attempt brought: a copy kept before stays, even one
        // the attempt had already replaced.
        if (!hadSource) stores_.sourceCache.removeBook(book.id);
        // The pages stand for all the reader content. If they were there before, figure records
        // the attempt added stay too; if not, pages, figure records and figure status go together.
        if (!hadPages) stores_.readerContentCache.removeBook(book.id);
        if (!hadDocument) {
            // A failure of this removal is swallowed, so that the throw below still passes on the
            // download's own failure.
            try {
                stores_.documentCache.removeBook(book.id);
            } catch (...) {
            }
        }
        throw;
    }
}

void TomeletContentRepository::downloadReaderContent(const Book& book, std::stop_token stop) {
    // Called only to get the file stored; the path isn't needed. A failure here or in the pages
    // ends the download at once, as nothing catches it.
    sourcePDF(book.id, stop);

    auto pages = api_.fetchPages(book.id, stop);
    // A later pages() call has to pass this same updatedAt as its key to be served from the store
    // without a request.
    stores_.readerContentCache.savePages(pages, book.id, book.updatedAt);

    try {
        stores_.documentCache.doclingDocument(book.id, api_, stop);
    } catch (const Error&) {
        // A book still being processed may have no document yet.
        if (book.status == "ready" || stop.stop_requested()) throw;
    }

    try {
        auto figures = api_.fetchFigures(book.id, stop);
        stores_.readerContentCache.saveFigures(figures, book.id, book.updatedAt);
    } catch (const Error&) {
        // A failed figure request is let go and the download still counts as done. A requested
        // stop must throw, or a cancelled download would look complete and
        // makeBookAvailableOffline would take nothing back.
        if (stop.stop_requested()) throw;
    }
    // Has its own try, so a failed request for the records doesn't keep the status from being
    // fetched.
    try {
        auto status = api_.fetchFigureCatalogStatus(book.id, stop);
        stores_.readerContentCache.saveFigureStatus(status.initialized, book.id, book.updatedAt);
    } catch (const Error&) {
        if (stop.stop_requested()) throw;
    }
}

void TomeletContentRepository::deleteBook(const std::string& bookId, std::stop_token stop) {
    // A failure throws from here, before any local copy is touched.
    api_.deleteBook(bookId, stop);
    removeLocalCopy(bookId);
    // Personal data of a book that is gone: nothing of it may stay behind.
    if (stores_.annotations) {
        // By now the book is gone from the backend, so a failure is logged instead of thrown, and
        // the reading position below is still removed.
        try {
            stores_.annotations->forgetBook(bookId);
        } catch (const Error& e) {
            logProcessingEvent(e, TomeletLogLevel::error, "library", "annotationFilesRemovalFailed",
                               "The annotation files of a deleted book could not be removed.", bookId, std::nullopt, {});
        }
    }
    if (stores_.readingPositions) stores_.readingPositions->remove(bookId);
}

// Only the document cache is guarded. The other removals must not throw, since an exception
// leaving this noexcept function would end the process.
void TomeletContentRepository::removeLocalCopy(const std::string& bookId) noexcept {
    stores_.sourceCache.removeBook(bookId);
    try {
        stores_.documentCache.removeBook(bookId);
    } catch (...) {
    }
    stores_.figureCache.removeImages(bookId);
    stores_.searchablePDFCache.removeBook(bookId);
    stores_.readerContentCache.removeBook(bookId);
    if (stores_.exportCache) stores_.exportCache->removeExports(bookId);
    // This cache isn't one of the stores passed in: the shared one is cleared even for a
    // repository built with other stores.
    pagelayout::DoclingPageLayoutCache::shared().removeBook(bookId);
}

// ---- reader content

std::vector<ReaderPage> TomeletContentRepository::pages(const std::string& bookId,
                                                        const std::optional<std::string>& cacheKey,
                                                        std::stop_token stop) {
    auto& cache = stores_.readerContentCache;
    // Without a key the stored copy isn't looked at first and the fetched list isn't saved, so
    // each such call asks the backend.
    if (cacheKey) {
        if (auto stored = cache.loadPages(bookId, cacheKey)) return std::move(*stored);
    }
    try {
        auto pages = api_.fetchPages(bookId, stop);
        // The page list is the largest content; opening a book doesn't wait
        // for it to be written.
        if (cacheKey) background_([&cache, pages, bookId, key = *cacheKey] { cache.savePages(pages, bookId, key); });
        // The background write has its own copy of the list, so the caller may change this one
        // freely. It refers to the cache and not to this repository, so the cache must outlive the
        // write.
        return pages;
    } catch (const Error&) {
        // Loading without a key accepts a copy of any age. If the store holds key "a" and the
        // caller passes "b", the first lookup misses, and after a failed request the copy under
        // "a" is returned.
        if (auto stored = cache.loadPages(bookId, std::nullopt)) return std::move(*stored);
        throw;
    }
}

std::vector<BookFigureRecord> TomeletContentRepository::figures(const std::string& bookId,
                                                                const std::optional<std::string>& cacheKey,
                                                                std::stop_token stop) {
    auto& cache = stores_.readerContentCache;
    if (cacheKey) {
        if (auto stored = cache.loadFigures(bookId, cacheKey)) return std::move(*stored);
    }
    try {
        auto figures = api_.fetchFigures(bookId, stop);
        // Unlike the page list, the records are saved before the call returns.
        if (cacheKey) cache.saveFigures(figures, bookId, *cacheKey);
        return figures;
    } catch (const Error&) {
        if (auto stored = cache.loadFigures(bookId, std::nullopt)) return std::move(*stored);
        throw;
    }
}

BookFigureCatalogStatus TomeletContentRepository::figureCatalogStatus(const std::string& bookId,
                                                                      const std::optional<std::string>& cacheKey,
                                                                      std::stop_token stop) {
    auto& cache = stores_.readerContentCache;
    if (cacheKey) {
        // This tests whether a status is stored, not its value: a stored false is a hit too and is
        // returned without a request.
        if (auto stored = cache.loadFigureStatus(bookId, cacheKey)) return {*stored};
    }
    try {
        auto status = api_.fetchFigureCatalogStatus(bookId, stop);
        if (cacheKey) cache.saveFigureStatus(status.initialized, bookId, *cacheKey);
        return status;
    } catch (const Error&) {
        if (auto stored = cache.loadFigureStatus(bookId, std::nullopt)) return {*stored};
        throw;
    }
}

void TomeletContentRepository::deleteFigure(const std::string& bookId, const std::string& figureId,
                                            std::optional<std::string> expectedDocumentSha256, std::stop_token stop) {
    try {
        api_.deleteFigure(bookId, figureId, std::move(expectedDocumentSha256), stop);
    } catch (const TomeletError& e) {
        // Any other failure leaves the local copies as they were.
        if (e.errorCase() != TomeletError::Case::documentConflict) throw;
        // The caller worked from an outdated document: its images go, and the
        // current document is fetched so the next attempt starts from it.
        stores_.figureCache.removeImages(bookId);
        // A failed refresh is ignored, so that the caller still gets the conflict, rethrown below.
        try {
            stores_.documentCache.doclingDocument(bookId, api_, stop);
        } catch (const Error&) {
        }
        throw;
    }
    // Reached only once the backend has deleted the figure. With the records gone as well, the
    // next figures() call has to ask the backend and can't return the deleted figure from the
    // store.
    stores_.figureCache.removeImages(bookId);
    stores_.readerContentCache.removeFigures(bookId);
}

std::filesystem::path TomeletContentRepository::sourcePDF(const std::string& bookId, std::stop_token stop) {
    // The callback captures bookId and stop by reference, so it must run before this call returns.
    return stores_.sourceCache.sourcePDF(bookId, [&] { return api_.downloadSource(bookId, stop); });
}

// ---- checks of what is stored

bool TomeletContentRepository::hasStoredSourcePDF(const std::string& bookId) noexcept {
    return stores_.sourceCache.cachedSourcePDF(bookId);
}

std::optional<CachedDoclingDocument> TomeletContentRepository::cachedDocumentManifest(const std::string& bookId) noexcept {
    // The lookup may throw, and a failed one counts as nothing stored. The checks before and after
    // this one have no such guard and rely on their stores not throwing.
    try {
        return stores_.documentCache.storedDocument(bookId);
    } catch (...) {
        return std::nullopt;
    }
}

bool TomeletContentRepository::hasStoredPages(const std::string& bookId) noexcept {
    return stores_.readerContentCache.hasPages(bookId);
}

} // namespace tomelet
