// NativeReaderStore: the state of one book open in one reader window (or in
// the command line, without a window): its page records with their OCR, the
// searchable or source PDF, the resources built from its stored
// DoclingDocument (search index, structure, printed page labels, picture
// regions, figures), the layout and zoom requests for the page view, and the
// lazily made annotations model.
//
// Lives on the main actor: every field is read and written there. Slow work
// (the page list, the searchable PDF, the resource build) runs in the
// background and reports back through the main actor; that work holds the
// store weakly, so a store released meanwhile is simply not updated.
// Published fields notify their observers on every write.
#pragma once

#include "annotations/annotation_sync_engine.h"
#include "annotations/reader_annotations_model.h"
#include "embeddings/docling_document_cache.h"
#include "embeddings/docling_local_search_index.h"
#include "model/book.h"
#include "model/book_figure.h"
#include "model/book_structure_document.h"
#include "model/figure_records.h"
#include "model/normalized_rect.h"
#include "model/reader_page.h"
#include "model/reader_page_labels.h"
#include "platform/core/main_actor.h"
#include "platform/core/published.h"
#include "reader/reader_display_mode.h"
#include "reader/reader_display_preference_store.h"
#include "reader/reader_inspector_panel.h"
#include "reader/reader_page_mark.h"
#include "reader/reader_page_thumbnail_cache.h"
#include "reader/reader_pdf_document.h"
#include "reader/reader_position_state.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

class SearchablePDFCache;
class TomeletContentRepository;

// What one build of the stored DoclingDocument yields.
struct ReaderDoclingResources {
    std::shared_ptr<const DoclingLocalSearchIndex> index;
    std::vector<BookFigure> figures;
    std::string documentSha256;
    std::optional<BookStructureDocument> structure;
    ReaderPageLabels pageLabels;
    // Logical page → the picture boxes on it.
    std::map<std::int64_t, std::vector<NormalizedRect>> pictureRegions;
};

// The position the reader left a book at, as the reading-position store
// keeps it.
struct ReaderStoredPosition {
    ReaderLocation current;
    std::optional<ReaderLocation> furthest;
};

// Everything the store uses from outside; the empty members take the
// application's shared services, so the command line and the tests replace
// exactly what they need.
struct NativeReaderStoreServices {
    MainActor* actor = nullptr;
    TomeletContentRepository* content = nullptr;
    // The repository's own cache when none is given.
    SearchablePDFCache* searchablePDFCache = nullptr;
    std::shared_ptr<ReaderDisplayPreferenceStore> displayPreferenceStore{};
    AnnotationSyncEngine* annotationEngine = nullptr;
    // Runs slow work off the main actor; a detached worker by default.
    std::function<void(std::function<void()>)> runInBackground{};
    // The stored position of a book; nothing stored by default.
    std::function<std::optional<ReaderStoredPosition>(const std::string& bookId)> storedPosition{};
    // Whether a figure-description job of the book is queued or running.
    std::function<bool(const std::string& bookId)> figureJobActive{};
    // The book's stored DoclingDocument; the repository's document cache by
    // default. Runs in the background.
    std::function<CachedDoclingDocument(const std::string& bookId, std::stop_token)> loadDocument{};
    // A source PDF above this many bytes is shown from its file as it is,
    // without building or storing a searchable copy.
    std::int64_t largeSourceThreshold = 250'000'000;
    // How long the annotations model waits after a change before it syncs.
    Duration annotationSyncDelay = ReaderAnnotationsModel::kDefaultSyncDelay;
    // What empties the thumbnail cache; the system's memory pressure by default.
    std::function<std::unique_ptr<MemoryPressureSource>()> memoryPressure{};
};

class NativeReaderStore : public std::enable_shared_from_this<NativeReaderStore> {
public:
    using ZoomAction = ReaderZoomAction;

    // Runs on the main actor. `requestedPage` none continues where the
    // reader left off.
    static std::shared_ptr<NativeReaderStore> create(Book book, std::optional<std::int64_t> requestedPage,
                                                     std::optional<std::string> query, SearchScope searchScope,
                                                     ReaderDisplayMode layout, ReaderFitMode fit,
                                                     NativeReaderStoreServices services = {});
    ~NativeReaderStore();
    NativeReaderStore(const NativeReaderStore&) = delete;
    NativeReaderStore& operator=(const NativeReaderStore&) = delete;

    // Opens the book, once per store: later calls, also after a failure, do
    // nothing. The outcome shows only in the published fields; `onFinished`
    // (optional) runs on the main actor when this call's open has ended.
    void load(std::function<void()> onFinished = {});

    // The page record of `currentPage`, when the pages are loaded.
    std::optional<ReaderPage> readerPage() const;
    // Made on first use, then always the same model.
    ReaderAnnotationsModel& userAnnotations();

    // Builds the resources from a stored document; pure, any thread. Throws
    // when the search index can't be built from the document.
    static ReaderDoclingResources makeDoclingResources(const CachedDoclingDocument& document,
                                                       const std::string& bookTitle, std::int64_t pageCount,
                                                       const std::vector<BookFigure>& captionFigures,
                                                       const std::map<std::int64_t, std::vector<OCRLine>>& ocrLinesByPage);

    // ---- published state
    Published<std::shared_ptr<ReaderPDFDocument>> document;
    Published<bool> isLoading{false};
    Published<std::string> statusMessage;
    Published<std::optional<std::string>> errorMessage;
    Published<std::string> query;
    Published<bool> searchBarVisible{false};
    Published<std::optional<ZoomAction>> zoomAction;
    Published<std::int64_t> zoomRevision{0};
    Published<ReaderSearchMode> searchMode{ReaderSearchMode::exact};
    Published<SearchScope> searchScope{SearchScope::all};
    Published<std::int64_t> currentHitIndex{0};
    Published<std::optional<ReaderInspectorPanel>> inspectorPanel;
    // The page grid is the open inspector panel.
    bool isPageGridOpen() const;
    Published<ReaderSearchResultSource> searchResultSource{ReaderSearchResultSource::text};
    Published<std::int64_t> currentPage{1};
    Published<std::int64_t> targetPageIndex{0};
    Published<std::int64_t> annotationRevision{0};
    Published<std::vector<BookFigure>> figures;
    Published<bool> isGeneratingFigureDescriptions{false};
    Published<std::optional<BookStructureDocument>> doclingStructure;
    Published<ReaderDisplayMode> displayMode{ReaderDisplayMode::single};
    Published<ReaderPositionState> readingPosition;
    Published<ReaderPageLabels> pageLabels;
    Published<ReaderDisplayMode> preferredDisplayMode{ReaderDisplayMode::single};
    Published<ReaderFitMode> fitMode{ReaderFitMode::fitPage};
    Published<std::int64_t> fitRevision{0};
    Published<std::optional<double>> customZoomScale;
    Published<double> canvasWidth{0};
    Published<bool> chromeHidden{false};
    Published<std::vector<ReaderPageMark>> readingMarks;
    Published<std::map<std::int64_t, std::vector<NormalizedRect>>> pictureRegions;

    // ---- plain state
    const Book& book() const { return book_; }
    const std::vector<ReaderPage>& pages() const { return pages_; }
    const std::optional<ReaderPDFTextSource>& pdfTextSource() const { return pdfTextSource_; }
    const std::shared_ptr<const DoclingLocalSearchIndex>& doclingSearchIndex() const { return doclingSearchIndex_; }
    bool figureCatalogInitialized() const { return figureCatalogInitialized_; }
    const std::optional<std::string>& documentSha256() const { return documentSha256_; }
    bool didLoad() const { return didLoad_; }
    std::int64_t requestedPage() const { return requestedPage_; }
    std::int64_t logicalPageCount() const { return logicalPageCount_; }
    bool hasBackCoverAdjustmentPage() const { return hasBackCoverAdjustmentPage_; }
    const std::string& readingSessionId() const { return readingSessionId_; }
    ReaderPageThumbnailCache& pageThumbnails() { return pageThumbnails_; }
    const std::shared_ptr<ReaderDisplayPreferenceStore>& displayPreferenceStore() const { return displayPreferenceStore_; }
    bool persistsDisplayPreferences = true;
    // Whether a resource load of this store is still running.
    bool isLoadingResources() const { return resourceLoadRunning_; }

    // Inserts or removes the spread layout's blank back-cover page so the
    // last page of an odd-paged book stands alone.
    void updateBackCoverAdjustmentPage();

private:
    NativeReaderStore(Book book, NativeReaderStoreServices services);
    void construct(std::optional<std::int64_t> requestedPage, std::optional<std::string> query, SearchScope scope,
                   ReaderDisplayMode layout, ReaderFitMode fit);

    struct OpenContext;
    void openFromSource(std::shared_ptr<OpenContext> context);
    void show(std::shared_ptr<OpenContext> context, std::shared_ptr<ReaderPDFDocument> opened,
              ReaderPDFTextSource source);
    void fail(std::shared_ptr<OpenContext> context, const Error& error);
    void startDoclingResourceLoad(std::vector<BookFigure> captionFigures);
    void applyResources(const ReaderDoclingResources& resources, const std::vector<BookFigureRecord>& records);
    // Runs `work` in the background and `done` with its result (or its
    // error) on the main actor, while the store still exists.
    template <class Result>
    void inBackground(std::function<Result()> work, std::function<void(NativeReaderStore&, Result)> done,
                      std::function<void(NativeReaderStore&, const Error&)> failed);

    // Hooks of later features: in-book search and page navigation.
    void search(std::int64_t preferredPage);
    void goToPage(std::int64_t page);

    Book book_;
    NativeReaderStoreServices services_;
    MainActor& actor_;
    TomeletContentRepository& content_;
    SearchablePDFCache& searchablePDFCache_;
    std::shared_ptr<ReaderDisplayPreferenceStore> displayPreferenceStore_;
    ReaderPageThumbnailCache pageThumbnails_;
    std::shared_ptr<ReaderAnnotationsModel> userAnnotations_;

    std::vector<ReaderPage> pages_;
    std::optional<ReaderPDFTextSource> pdfTextSource_;
    std::shared_ptr<const DoclingLocalSearchIndex> doclingSearchIndex_;
    bool figureCatalogInitialized_ = false;
    std::optional<std::string> documentSha256_;
    bool didLoad_ = false;
    bool resourceLoadRunning_ = false;
    std::string readingSessionId_;
    std::int64_t requestedPage_ = 1;
    std::int64_t logicalPageCount_ = 1;
    bool hasBackCoverAdjustmentPage_ = false;
};

} // namespace tomelet
