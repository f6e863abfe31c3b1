// TomeletContentRepository: the one way the library, the reader and the
// command line get a user's books and their content from the backend, and the
// offline copies that keep them readable without it.
//  - Library lists (books, collections): the backend first, the stored copy
//    of the current backend and user when the request fails.
//  - Reader content (pages, figure records, figure status): the stored copy
//    when it carries the caller's key, else the backend, else any stored copy.
//  - Local copies: keeping a book on this computer, removing the copies, and
//    deleting a book or a figure together with the copies that depend on it.
//
// Thread-safe: it holds nothing but references to the client and the stores,
// each of which guards itself; operations of several callers run at once.
#pragma once

#include "backend/api_client.h"
#include "annotations/annotation_sync_engine.h"
#include "embeddings/docling_document_cache.h"
#include "offline/book_export_cache.h"
#include "offline/figure_image_cache.h"
#include "offline/reader_content_cache.h"
#include "offline/reading_position_store.h"
#include "offline/searchable_pdf_cache.h"
#include "offline/source_pdf_cache.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tomelet {

class TomeletContentRepository {
public:
    struct Stores {
        SourcePDFCache& sourceCache;
        DoclingDocumentCache& documentCache;
        FigureImageCache& figureCache;
        SearchablePDFCache& searchablePDFCache;
        ReaderContentCache& readerContentCache;
        // The polished exports, a local copy of the book too; none: left alone.
        BookExportCache* exportCache = nullptr;
        // The user's annotations and reading positions of the book, which
        // only its deletion removes; none: left alone.
        AnnotationSyncEngine* annotations = nullptr;
        ReadingPositionStore* readingPositions = nullptr;
    };
    // Who the stored library lists belong to: the backend's base URL and the
    // signed-in user (none when nobody is). Empty members take the process's
    // own: APIClient::defaultBaseURL() and currentUserID().
    struct Account {
        std::function<std::string()> baseURL;
        std::function<std::optional<std::string>()> userID;
    };
    // Runs a write that nobody waits for; empty: a detached task.
    using Background = std::function<void(std::function<void()>)>;

    TomeletContentRepository(APIClient& api, Stores stores, Account account = {}, Background background = {});
    // Built on first use from the shared client and the shared stores.
    static TomeletContentRepository& shared();

    APIClient& api() const { return api_; }
    const Stores& stores() const { return stores_; }

    // "<base URL>|<user>", built anew at every call; nothing without a user.
    std::optional<std::string> libraryKey() const;

    // The backend's list and false; on any failure the stored list of the
    // current library key and true, else the failure.
    std::pair<std::vector<Book>, bool> fetchBooks(std::stop_token stop = {});
    std::vector<LibraryCollection> fetchCollections(std::stop_token stop = {});
    void storeCollections(const std::vector<LibraryCollection>& collections) noexcept;
    std::optional<std::vector<Book>> cachedBooks() noexcept;

    // Downloads the book's reader content; on failure removes each copy that
    // wasn't stored before the call (source PDF, reader content, document)
    // and passes the failure on.
    void makeBookAvailableOffline(const Book& book, std::stop_token stop = {});
    // Source PDF, pages, current document, figure records and figure status,
    // stored under the book's updatedAt. The document's failure counts only
    // for a "ready" book; the figure requests' failures never count.
    void downloadReaderContent(const Book& book, std::stop_token stop = {});

    // Deletes the book on the backend, then every local copy and the
    // book's annotations and reading position on this computer; a failed
    // deletion leaves them all alone.
    void deleteBook(const std::string& bookId, std::stop_token stop = {});
    // The copies of the book's content; the annotations and the reading
    // position stay, since the book does.
    void removeLocalCopy(const std::string& bookId) noexcept;

    std::vector<ReaderPage> pages(const std::string& bookId, const std::optional<std::string>& cacheKey,
                                  std::stop_token stop = {});
    std::vector<BookFigureRecord> figures(const std::string& bookId, const std::optional<std::string>& cacheKey,
                                          std::stop_token stop = {});
    BookFigureCatalogStatus figureCatalogStatus(const std::string& bookId, const std::optional<std::string>& cacheKey,
                                                std::stop_token stop = {});

    // Deletes the figure and drops the book's stored images and figure
    // records. A conflict (the document changed meanwhile) drops the images,
    // refreshes the stored document and throws TomeletError::documentConflict.
    void deleteFigure(const std::string& bookId, const std::string& figureId,
                      std::optional<std::string> expectedDocumentSha256, std::stop_token stop = {});

    // The stored source PDF, downloaded first when none is stored.
    std::filesystem::path sourcePDF(const std::string& bookId, std::stop_token stop = {});

    // What is stored for a book, without the network; never fail.
    bool hasStoredSourcePDF(const std::string& bookId) noexcept;
    std::optional<CachedDoclingDocument> cachedDocumentManifest(const std::string& bookId) noexcept;
    bool hasStoredPages(const std::string& bookId) noexcept;

private:
    APIClient& api_;
    Stores stores_;
    Account account_;
    Background background_;
};

} // namespace tomelet
