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
#include "annotations/reader_citation.h"
#include "embeddings/docling_document_cache.h"
#include "embeddings/docling_local_search_index.h"
#include "embeddings/docling_search_index_file.h"
#include "library/figure_description_queue.h"
#include "model/book.h"
#include "model/book_figure.h"
#include "model/book_structure_document.h"
#include "model/figure_analysis_candidate.h"
#include "model/figure_records.h"
#include "model/normalized_rect.h"
#include "model/reader_page.h"
#include "model/reader_page_labels.h"
#include "platform/core/main_actor.h"
#include "platform/core/published.h"
#include "reader/native_search_hits.h"
#include "reader/reader_display_mode.h"
#include "reader/reader_display_preference_store.h"
#include "reader/reader_inspector_panel.h"
#include "reader/reader_page_list.h"
#include "reader/reader_page_mark.h"
#include "reader/reader_page_thumbnail_cache.h"
#include "reader/reader_pdf_document.h"
#include "reader/reader_position_session.h"
#include "reader/reader_position_state.h"
#include "reader/reader_reading_order.h"
#include "reader/reader_ruler_settings.h"
#include "reader/reader_speech_controller.h"
#include "reader/reader_speech_coordinator.h"
#include "reader/reader_search_results.h"
#include "reader/reader_window_request.h"
#include "reader/reading_dwell.h"
#include "reader/reading_position_source.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

class APIClient;
class PdfPageViewModel;
class SearchablePDFCache;
class TomeletContentRepository;

// What one build of the stored DoclingDocument yields.
struct ReaderDoclingResources {
    std::shared_ptr<const DoclingLocalSearchIndex> index;
    // Whether the index holds every non-blank stored OCR line on its page:
    // then a query it finds nowhere is found nowhere, and the stored lines
    // need no second look.
    bool indexCoversStoredLines = false;
    std::vector<BookFigure> figures;
    std::string documentSha256;
    std::optional<BookStructureDocument> structure;
    ReaderPageLabels pageLabels;
    // Logical page → the picture boxes on it.
    std::map<std::int64_t, std::vector<NormalizedRect>> pictureRegions;
    // The body's paragraphs in reading order, laid out by the stored OCR lines.
    ReaderReadingOrder readingOrder;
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
    // Where reading positions are kept; the shared file by default.
    ReadingPositionStoring* positionStore = nullptr;
    // The other devices' positions: the process's default source when not
    // set, none when set to null.
    std::optional<std::shared_ptr<RemoteReadingPositionSource>> remotePositions{};
    // Whether a figure-description job of the book is queued or running.
    std::function<bool(const std::string& bookId)> figureJobActive{};
    // Where figure jobs go and whose state the store follows; the shared queue by default.
    FigureDescriptionQueue* figureQueue = nullptr;
    // The book's stored DoclingDocument; the repository's document cache by
    // default. Runs in the background.
    std::function<CachedDoclingDocument(const std::string& bookId, std::stop_token)> loadDocument{};
    // The digest of the document loadDocument would give first, read without
    // reading the document (its stored manifest): the index kept for that
    // document then answers the search while the document is read and
    // checked. The document cache's current manifest when loadDocument is
    // its default; otherwise none unless given, and the search waits for the
    // document.
    std::function<std::optional<std::string>(const std::string& bookId)> storedDocumentDigest{};
    // Where what is built from the book's stored document is kept for the
    // next open (its search index); the document cache's folder of the book
    // by default, none to keep nothing.
    std::optional<std::function<std::filesystem::path(const std::string& bookId)>> resourceFolder{};
    // A source PDF above this many bytes is shown from its file as it is,
    // without building or storing a searchable copy.
    std::int64_t largeSourceThreshold = 250'000'000;
    // How long the annotations model waits after a change before it syncs.
    Duration annotationSyncDelay = ReaderAnnotationsModel::kDefaultSyncDelay;
    // What empties the thumbnail cache; the system's memory pressure by default.
    std::function<std::unique_ptr<MemoryPressureSource>()> memoryPressure{};
    // Read-aloud: the voice (the system's speech engine by default) and the
    // arbiter of the one speaking window (the process's own by default).
    std::shared_ptr<ReaderSpeechSynthesizing> speechSynthesizer{};
    std::shared_ptr<ReaderSpeechCoordinator> speechCoordinator{};
    // Whether the position is saved when the application quits; a store
    // without a window (the command line) keeps no hook.
    bool savesPositionOnTermination = true;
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

    // The page record of `currentPage` whole, its lines' characters among
    // it, when the pages are loaded.
    std::optional<ReaderPage> readerPage() const;
    // Made on first use, then always the same model.
    ReaderAnnotationsModel& userAnnotations();

    // Builds the resources from a stored document; pure, any thread. Throws
    // when the search index can't be built from the document. A search
    // index read back for this document is taken as it is.
    static ReaderDoclingResources makeDoclingResources(const CachedDoclingDocument& document,
                                                       const std::string& bookTitle, std::int64_t pageCount,
                                                       const std::vector<BookFigure>& captionFigures,
                                                       const std::map<std::int64_t, std::vector<OCRLine>>& ocrLinesByPage,
                                                       std::shared_ptr<const DoclingLocalSearchIndex> storedIndex = nullptr);
    // Whether every non-blank line of `ocrLinesByPage` is an item of `index`
    // on its page, with the same text.
    static bool indexCoversLines(const DoclingLocalSearchIndex& index,
                                 const std::map<std::int64_t, std::vector<OCRLine>>& ocrLinesByPage);
    // The same for stored pages; of two pages with one number the first one's
    // lines count.
    static bool indexCoversLines(const DoclingLocalSearchIndex& index, const std::vector<ReaderPage>& pages);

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
    // Each time the position reached this computer's store (a while after a
    // page turn, and when the window is hidden or closed): the shelf reads it.
    Signal<> readingPositionSaved;
    Published<ReaderPageLabels> pageLabels;
    Published<ReaderDisplayMode> preferredDisplayMode{ReaderDisplayMode::single};
    Published<ReaderFitMode> fitMode{ReaderFitMode::fitPage};
    Published<std::int64_t> fitRevision{0};
    Published<std::optional<double>> customZoomScale;
    Published<double> canvasWidth{0};
    Published<bool> chromeHidden{false};
    Published<std::vector<ReaderPageMark>> readingMarks;
    Published<std::map<std::int64_t, std::vector<NormalizedRect>>> pictureRegions;
    // Seconds per page of the open book: the service's history first, then
    // this session's dwells.
    Published<std::vector<ReadingPaceSample>> readingPaceSamples;

    // ---- plain state
    const Book& book() const { return book_; }
    // Takes the book's record after its metadata changed (title, binding),
    // so every view of this store reads the same book; a record of another
    // book is refused. True when taken.
    bool replaceBook(Book book);
    // The stored pages, their lines without their characters (readerPage()
    // and the page list give a page whole).
    const std::vector<ReaderPage>& pages() const;
    const std::shared_ptr<const ReaderPageList>& pageList() const { return pageList_; }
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

    // ---- navigation: every move to another page goes through goToPage

    // Clamps the page, shows it (observers are notified even when it is the
    // current page) and refreshes what depends on it, in this order: the
    // structure overlay, the reading dwell, the reading position, the ruler.
    void goToPage(std::int64_t page);
    // The page view shows display index `pageIndex`; ignored while the
    // slider previews a page, and when it is the current page.
    void pdfViewDidChangePage(std::int64_t pageIndex);
    // A request that reaches this open window: a request without page changes
    // nothing; otherwise a `deepLink` jump there, with its query.
    void applyNavigationRequest(const ReaderWindowRequest& request);
    // A link of the book followed to the page at `pageIndex` of the shown
    // document: a jump Back returns from, like a link into the book.
    void followDocumentLink(std::int64_t pageIndex);
    void applyDisplayMode(ReaderDisplayMode mode);
    // The previewed page while the slider is dragged, else the current page.
    std::int64_t indicatedPage() const;
    // The current page, with the view's viewport when the view shows it.
    ReaderLocation currentLocation() const;
    void goBack();
    void goForward();
    // `index` counts from the oldest entry of the back list.
    void goBackToHistoryEntry(std::int64_t index);
    // The slider's value: a preview while it is dragged, a page change otherwise.
    void scrubPageSlider(std::int64_t page);
    // Ends the drag: a `slider` jump to the previewed page when it is another.
    void endPageSliderScrub();
    // Goes to the page typed in; the error (and no change) for text that
    // names no page.
    std::optional<ReaderGoToPageError> goToPageInput(std::string_view text, ReaderPageNumberKind kind);
    // The printed page numbers of the indicated pages ("12", "12–13"); none
    // when the book's printed numbers are its page numbers.
    std::optional<std::string> printedPageLabelText() const;
    // Points the page view back at the committed page and its viewport.
    void restoreCurrentPageView();
    ReaderPositionSession& positionSession() { return *positionSession_; }

    // ---- reading positions

    // After a page change: commits it and saves it a second later.
    void updateReadingPosition();
    // The position to store now; none while the document is not loaded.
    std::optional<StoredReadingPosition> storedReadingPosition(SystemTime date) const;
    // Saves the current position at once (window hidden or inactive, quit).
    void saveReadingPositionNow();
    // Hands a newly saved page to the other devices.
    void readingPositionDidSave(const StoredReadingPosition& position);

    // ---- other devices

    // Looks up the other devices' positions, at most every 20 seconds.
    void checkRemoteReadingPosition(SystemTime now);
    // Moves to or offers another device's newer position. `clockOffset`: how
    // far the server's clock is ahead of this computer's, measured on the
    // look-up's reply.
    void applyRemoteReadingPosition(const RemoteReadingPositions& found,
                                    std::optional<std::chrono::system_clock::duration> clockOffset);
    void acceptRemoteReadingPosition();
    void dismissRemoteReadingPosition();

    // ---- reading dwell and pace

    // The window's visibility (its reader on screen, no sheet open) and
    // whether its scene is active: both start and follow the dwell; anything
    // else ends it and saves the position.
    void updateReaderVisibility(bool visible, bool sceneActive);
    void updateReadingDwell();
    void recordDwellSample(const ReadingDwellSample& sample);
    // Merges the book's reading history from the service into the pace.
    void loadReadingPace();
    // `targetPage`: the last page of the chapter, for the time left in it.
    ReaderReadingProgress readingProgress(std::optional<std::int64_t> targetPage) const;
    const ReadingDwellTracker& readingDwellTracker() const { return readingDwellTracker_; }
    bool isReaderVisible() const { return isReaderVisible_; }
    bool isReaderSceneActive() const { return isReaderSceneActive_; }

    // Posts one record per page of `sample`, in page order, one after the
    // other; a failed post is dropped and the next page still goes. Blocks:
    // runs off the main actor.
    static void postReadingHistory(APIClient& api, const std::string& bookId, const std::string& sessionId,
                                   const ReadingDwellSample& sample);

    // ---- read-aloud

    // The window's read-aloud: its published state, sentence, line and
    // message are what the speech controls show.
    ReaderSpeechController& speech() { return *speech_; }
    const ReaderSpeechController& speech() const { return *speech_; }
    // Playing or paused: the ruler then follows the voice.
    bool speechIsActive() const;
    // Play/pause: pauses a playing voice, resumes a paused one, and starts
    // reading at the pages shown when idle (once the book's text is ready).
    void toggleSpeech();
    // Stops the voice and a pending start.
    void stopSpeech();
    // Whether a start is waiting for the book's text.
    bool isSpeechStartPending() const { return speechStart_ != nullptr; }

    // ---- reading ruler, the text read aloud and the reading marks

    // The ruler settings in force (one set for every window, kept in the
    // user's settings) and the index into `rulerLines()` of the line under
    // the ruler: none when the pages shown have no reading lines.
    Published<ReaderRulerSettings> ruler;
    Published<std::optional<std::int64_t>> rulerLineIndex;
    // The stored DoclingDocument's reading order, once the resources are in.
    const std::optional<ReaderReadingOrder>& readingOrder() const { return readingOrder_; }
    // The text-layer extraction has ended (found text or not).
    bool pdfTextPrepared() const { return pdfTextPrepared_; }
    // The paragraphs of a page: the DoclingDocument's reading order when it
    // has any paragraph, else the PDF's text layer; never a mix.
    std::vector<ReaderReadingParagraph> paragraphsForPage(std::int64_t page) const;
    // The reading lines of the pages shown, page after page.
    std::vector<ReaderReadingLine> rulerLines() const;
    // The line the ruler marks; none while it is off.
    std::optional<ReaderReadingLine> currentRulerLine() const;
    // Rebuilds `readingMarks`, published only when the list changed.
    void updateReadingMarks();
    // Moves the ruler by signed lines, turning the page past the first or
    // last line shown; nothing while the ruler is off.
    void moveRuler(std::int64_t lines);
    // Puts settings in force without storing them.
    void applyRulerSettings(const ReaderRulerSettings& settings);
    // Puts settings in force and stores them, which reaches every other
    // open store; nothing when they are the settings in force.
    void setRuler(const ReaderRulerSettings& settings);
    void toggleRuler();
    // (Re)reads the stored ruler settings and follows later changes of them.
    void observeRulerPreferences();
    // `pictureRegions` keyed by the page index the view holds.
    std::map<std::int64_t, std::vector<NormalizedRect>> displayedPictureRegions() const;
    // Extracts the text layer's paragraphs once per store, off the main
    // actor from a second copy of the PDF; concurrent callers share one
    // extraction. `done` runs on the main actor once the paragraphs are
    // prepared (at once when there is nothing to extract).
    void loadPDFTextParagraphs(std::function<void()> done = {});

    // ---- figures of the open book
    //
    // Each operation runs on the main actor and reports its failure in
    // `errorMessage`; `done` (optional) runs on the main actor once the
    // operation has ended. While a figure job of the book is queued or
    // running (`isGeneratingFigureDescriptions`) the user's operations do
    // nothing.
    using FigureOperationDone = std::function<void()>;
    using FigureGenerationDone =
        std::function<void(std::optional<FigureDescriptionQueue::ProcessingResult>, std::shared_ptr<const Error>)>;

    // Queues one job describing every figure of the book again.
    void regenerateFigureDescriptions();
    // Runs one whole-book job at once, for the command line; `done` gets the
    // result or the error. Without `force` a book whose every stored record
    // has a description is left "unchanged".
    void generateFigureDescriptions(bool force, FigureGenerationDone done);
    // A figure the user cropped on a page, described with the instruction.
    void addManualFigure(std::int64_t pageNumber, const NormalizedRect& crop, const std::string& instruction);
    // Describes one figure again, with a new crop when one is given.
    void reviseFigureDescription(const BookFigure& figure, const std::optional<NormalizedRect>& crop,
                                 const std::string& instruction);
    // An image the user supplies, stored as a figure of the whole page.
    void addUploadedFigureImage(std::int64_t pageNumber, const std::string& title, const std::string& text,
                                std::string imageData, FigureOperationDone done = {});
    // Saves the texts the user corrected; caption and crop stay.
    void updateFigure(const BookFigure& figure, const std::string& kind, const std::string& number,
                      const std::string& title, const std::string& description, const std::string& purpose,
                      FigureOperationDone done = {});
    void deleteFigure(const BookFigure& figure, FigureOperationDone done = {});
    // Follows the queue's state of the book: call it once the book has
    // loaded and on every change notification of the queue.
    void syncFigureQueueStatus(FigureOperationDone done = {});
    // Calls syncFigureQueueStatus for every change notification of this
    // book that `notifications` delivers, as long as the store lives.
    void followFigureQueue(NotificationCenter& notifications);
    // Reads the stored records and the catalogue status again and rebuilds
    // `figures`; `done` gets the failure, none on success.
    void reloadFigures(std::function<void(std::shared_ptr<const Error>)> done);
    void enqueueFigureDescription(const BookFigure& figure, const std::string& instruction);
    // The job of one figure (instruction empty for none); none without a
    // document or when the figure's page can't be rendered.
    std::optional<FigureAnalysisCandidate> makeFigureJob(const BookFigure& figure, const std::string& instruction) const;
    // The digest of the book's current DoclingDocument, fetched on first need.
    void currentDocumentSha256(std::function<void(std::optional<std::string>, std::shared_ptr<const Error>)> done);
    // Shows the failure; a conflict forgets the digest and reloads first.
    void reportFigureError(const Error& error, FigureOperationDone done = {});

    // The book's stored figure records: the backend's, else the offline copy
    // of any cache key, else the backend's failure. Blocks: off the main actor.
    static std::vector<BookFigureRecord> storedFigureRecords(TomeletContentRepository& content,
                                                             const std::string& bookId, std::stop_token stop = {});
    // ---- layout, fit and the structure overlay

    // The chosen layout isn't the one shown (the canvas is too narrow for it).
    bool isDisplayModeFallback() const;
    // The reader chose a layout; ignored when it can't be shown at this width.
    void selectDisplayMode(ReaderDisplayMode layout);
    // Shows the chosen layout, or single where it can't be shown.
    void updateEffectiveDisplayMode();
    // The reader chose a fit (also the current one): drops a hand-set zoom.
    void selectFitMode(ReaderFitMode fit);
    // The canvas width; changes under a point and non-numbers are ignored.
    void updateCanvasWidth(double width);
    bool isShowingDisplaySettings() const;
    // True opens the display settings; false closes them only when they are
    // the open panel.
    void setShowingDisplaySettings(bool showing);
    // Boxes around the current page's OCR lines, coloured by role, while on.
    bool structureOverlayEnabled = false;
    void updateStructureOverlay();

    // ---- selection, highlights and citations

    struct PageSize {
        std::int64_t width = 1;
        std::int64_t height = 1;
        friend bool operator==(const PageSize&, const PageSize&) = default;
    };
    // The view's selection on its first page, as a logical page; none for a
    // blank selection.
    std::optional<ReaderTextSelection> textSelection(const PdfPageViewModel& view) const;
    // The record's size, else the media box rounded; each side at least 1.
    PageSize pageSize(std::int64_t page) const;
    // Fragment selectors in line order, then the text-quote selector.
    std::optional<UpsertHighlightBody> highlightBody(const ReaderTextSelection& selection, HighlightColor color) const;
    // The first of `highlights` on the selection's page that overlaps it.
    std::optional<AnnotationHighlight> existingHighlight(const ReaderTextSelection& selection,
                                                         const std::vector<AnnotationHighlight>& highlights) const;
    ReaderCitation citation(const ReaderTextSelection& selection) const;
    // Replaces the drawn user highlights by these.
    void applyUserHighlights(const std::vector<AnnotationHighlight>& highlights);
    const std::vector<std::pair<std::shared_ptr<ReaderPDFPage>, std::shared_ptr<const ReaderPageAnnotation>>>&
    userHighlightAnnotations() const {
        return userHighlightAnnotations_;
    }

    // ---- in-book search

    // Built as they are read: the count and order at once, each hit when
    // the results, the hits bar or a page shown asks for it.
    Published<NativeSearchHits> hits;
    // Runs a search for the current query, mode and scope; with a preferred
    // page the hit on that page becomes current and the page stays.
    void search(std::optional<std::int64_t> preferredPage = std::nullopt);
    // Return in the search field: the next hit when nothing changed since the
    // last search, otherwise a new search.
    void submitSearch();
    // Clears the search state when the query is blank; ends a pending search jump.
    void resetSearchIfQueryEmpty();
    void nextHit();
    void previousHit();
    void selectHit(std::int64_t index);
    std::optional<NativeSearchHit> currentHit() const;
    // Redraws the hits: the current one solid, the others dashed (none for
    // semantic results).
    void updateSearchHighlights();
    void clearSearchHighlights();
    void revealSearchResults();
    // The results list of the last search, its rows made as they are read
    // and kept while the hits, their source, the sections and the page
    // labels stay; every copy until then shares the rows made.
    ReaderSearchResultList searchResultList() const;
    // Every row of it in its groups, the current one marked.
    std::vector<ReaderSearchResultGroup> searchResultGroups() const;
    std::string pageLabel(std::int64_t page) const;
    // The newest back entry when a search made it.
    std::optional<ReaderReturnEntry> latestReturnEntry() const;
    const std::optional<ReaderSearchRequest>& lastSearchRequest() const { return lastSearchRequest_; }
    // The annotations the search placed, each with its hit's index; every
    // page's drawn first (a page not read yet holds them only pending).
    const std::vector<std::pair<std::int64_t, std::shared_ptr<const ReaderPageAnnotation>>>&
    searchHighlightAnnotations() const;

private:
    NativeReaderStore(Book book, NativeReaderStoreServices services);
    void construct(std::optional<std::int64_t> requestedPage, std::optional<std::string> query, SearchScope scope,
                   ReaderDisplayMode layout, ReaderFitMode fit);

    struct OpenContext;
    void openFromSource(std::shared_ptr<OpenContext> context);
    void show(std::shared_ptr<OpenContext> context, std::shared_ptr<ReaderPDFDocument> opened,
              ReaderPDFTextSource source);
    void fail(std::shared_ptr<OpenContext> context, const Error& error);
    void startDoclingResourceLoad();
    void applyResources(const ReaderDoclingResources& resources, const std::vector<BookFigureRecord>& records);
    // A stored search index, ahead of the rest of the resources: searches
    // answer from it while the document is still read.
    void applySearchIndex(std::shared_ptr<const DoclingLocalSearchIndex> index, bool coversStoredLines);
    FigureDescriptionQueue& figureQueue() const;
    // A figure job in two steps: its texts and its PDF page taken on the
    // main actor, then its pictures drawn anywhere (none when a drawing fails).
    struct PreparedFigureJob {
        FigureAnalysisCandidate job;
        std::shared_ptr<ReaderPDFPage> page;
    };
    std::optional<PreparedFigureJob> prepareFigureJob(const BookFigure& figure, const std::string& instruction) const;
    static std::optional<FigureAnalysisCandidate> renderFigureJob(PreparedFigureJob prepared);
    // The end of a whole-book request: the jobs queued, or the failure shown.
    void enqueueWholeBook(std::vector<FigureAnalysisCandidate> jobs);
    // After a refused figure write: the book's figure images go and the
    // stored document is brought up to date; blocks, off the main actor.
    static void dropFiguresAfterConflict(TomeletContentRepository& content, const std::string& bookId);
    // A figure write's failure: a conflict first drops what it must.
    void reportFigureWriteError(const Error& error, FigureOperationDone done);
    struct TemporaryFigureFolder;
    // Sends one figure with the current digest; success drops the stored
    // figure copies (and images, with a new image) and reloads.
    void sendFigureUpsert(BookFigureUpsert upsert, bool replaceImage, std::shared_ptr<TemporaryFigureFolder> folder,
                          FigureOperationDone done);
    void reloadAfterFigureWrite(FigureOperationDone done);
    // Runs `work` in the background and `done` with its result (or its
    // error) on the main actor, while the store still exists.
    template <class Result>
    void inBackground(std::function<Result()> work, std::function<void(NativeReaderStore&, Result)> done,
                      std::function<void(NativeReaderStore&, const Error&)> failed);

    // The ruler and read-aloud after a page change.
    void updateRulerAfterPageChange();
    // The search's OCR fallback: matches within each page, then across page breaks.
    std::vector<NativeSearchHit> textFallbackHits(const ReaderSearchRequest& request) const;
    // The exact index hits, ordered as the store orders hits, each built
    // and boxed on its page's own text when asked for.
    NativeSearchHits lazyIndexHits(DoclingLocalSearchResults results, const std::string& query);
    // The hits `build` makes, with these page spans, each boxed on its
    // page's own text (a one-page text hit) when built.
    NativeSearchHits placedOnPageText(std::vector<NativeSearchHits::PageSpan> spans, const std::string& query,
                                      NativeSearchHits::Builder build);
    // Draws the hits with a fragment on `logicalPage` on `page`.
    void placeSearchHighlights(std::int64_t logicalPage, ReaderPDFPage& page);
    void dropPendingSearchHighlights();
    // Sets the search-jump origin before a search moves the page, unless a
    // search jump was recorded already.
    void keepSearchJumpOrigin();
    // The PDF page showing a logical page, and its text; none without one.
    std::shared_ptr<ReaderPDFPage> pdfPageForLogicalPage(std::int64_t page) const;
    std::optional<std::string> pdfPageText(std::int64_t page) const;
    // The four refreshes of a page change, in their order.
    void refreshAfterPageChange();
    void recordJump(const ReaderLocation& from, std::int64_t target, ReaderJumpReason reason);
    // Runs one history step; the step yields the entry to go to.
    void stepHistory(const std::function<std::optional<ReaderReturnEntry>(ReaderReturnHistory&, const ReaderLocation&)>& step);
    std::int64_t clampPage(std::int64_t page) const;
    std::int64_t displayIndex(std::int64_t page) const;
    void restoreReadingPosition(const std::optional<StoredReadingPosition>& stored, std::optional<std::int64_t> requested);
    ReadingPositionRecorder::Provider positionProvider();

    // Reading aids: wired once at the end of the initialisation.
    void connectSpeechController();
    void rulerPreferencesDidChange();
    // A reading order or text arrived: an enabled ruler without a line takes
    // the first line of the pages shown.
    void readingTextDidArrive();
    // Starts the text-layer extraction an enabled ruler needs, when needed.
    void prepareRulerText();
    // The pending start: cancelled by stop and by another play.
    struct SpeechStart {
        bool cancelled = false;
    };
    void prepareSpeechAndStart(std::shared_ptr<SpeechStart> start);
    void whenResourceLoadEnds(std::function<void()> done);
    void resourceLoadDidEnd();
    // The document's side of the resources, started with the open beside the
    // page list's read; it waits for the page list only where it needs it.
    void startDocumentResourceLoad(std::shared_future<std::shared_ptr<const ReaderPageList>> pageList);
    // The two halves of the resource load meet here, in either order: the
    // resources (none when there is no stored document) and the figure
    // catalogue's records.
    void documentResourcesDidArrive(std::shared_ptr<const ReaderDoclingResources> resources);
    void figureRecordsDidArrive(std::vector<BookFigureRecord> records);
    void finishResourceLoadWhenBothArrived();
    ReaderSpeechNowPlayingInfo speechNowPlayingInfo() const;
    ReaderSpeechRemoteCommands speechRemoteCommands();
    void speechStateDidChange(ReaderSpeechController::State state);
    void speechMarksDidChange();
    // The store goes: its voice stops and leaves the media display.
    void endSpeech();
    static std::map<std::int64_t, std::vector<ReaderReadingParagraph>> extractPDFTextParagraphs(
        const ReaderPDFTextSource& source, std::int64_t pageCount, std::stop_token stop);
    enum class RulerPlacement { firstLine, lastLine };
    struct PDFTextLoad {
        std::vector<std::function<void()>> waiters;
    };

    Book book_;
    NativeReaderStoreServices services_;
    MainActor& actor_;
    TomeletContentRepository& content_;
    SearchablePDFCache& searchablePDFCache_;
    std::shared_ptr<ReaderDisplayPreferenceStore> displayPreferenceStore_;
    ReaderPageThumbnailCache pageThumbnails_;
    std::shared_ptr<ReaderAnnotationsModel> userAnnotations_;

    // Shared with the book's other stores; none until the pages are read.
    std::shared_ptr<const ReaderPageList> pageList_;
    std::optional<ReaderPDFTextSource> pdfTextSource_;
    std::shared_ptr<const DoclingLocalSearchIndex> doclingSearchIndex_;
    bool doclingIndexCoversStoredLines_ = false;
    // The build the resources came from, held so other stores of the book share it.
    std::shared_ptr<const ReaderDoclingResources> sharedResources_;
    bool figureCatalogInitialized_ = false;
    std::optional<std::string> documentSha256_;
    bool didLoad_ = false;
    bool resourceLoadRunning_ = false;
    // The book's kept search index, read beside its page list when nothing
    // of the book is held in the process; taken by the resource load.
    std::shared_future<std::optional<DoclingSearchIndexFile::Kept>> keptIndex_;
    std::optional<std::shared_ptr<const ReaderDoclingResources>> arrivedResources_;
    std::optional<std::vector<BookFigureRecord>> arrivedRecords_;
    std::string readingSessionId_;
    std::int64_t requestedPage_ = 1;
    std::int64_t logicalPageCount_ = 1;
    bool hasBackCoverAdjustmentPage_ = false;
    std::unique_ptr<ReaderPositionSession> positionSession_;
    ReadingDwellTracker readingDwellTracker_;
    bool isReaderVisible_ = false;
    bool isReaderSceneActive_ = false;

    std::shared_ptr<ReaderSpeechController> speech_;
    std::shared_ptr<ReaderSpeechCoordinator> speechCoordinator_;
    std::shared_ptr<SpeechStart> speechStart_;
    std::vector<std::function<void()>> resourceLoadWaiters_;
    std::optional<ReaderReadingOrder> readingOrder_;
    std::map<std::int64_t, std::vector<ReaderReadingParagraph>> pdfTextParagraphs_;
    bool pdfTextPrepared_ = false;
    std::shared_ptr<PDFTextLoad> pdfTextLoad_;
    std::stop_source pdfTextStop_;
    std::optional<RulerPlacement> rulerPlacementAfterPageTurn_;
    std::optional<ReaderRulerSettings> storedRuler_;
    using PlacedAnnotation = std::pair<std::shared_ptr<ReaderPDFPage>, std::shared_ptr<const ReaderPageAnnotation>>;
    std::vector<PlacedAnnotation> structureAnnotations_;
    std::vector<PlacedAnnotation> userHighlightAnnotations_;
    std::vector<PlacedAnnotation> searchAnnotations_;
    std::vector<std::pair<std::int64_t, std::shared_ptr<const ReaderPageAnnotation>>> searchHighlightAnnotations_;
    // The pages given the search's highlights to draw when they are read.
    std::vector<std::shared_ptr<ReaderPDFPage>> searchPendingPages_;
    std::optional<ReaderSearchRequest> lastSearchRequest_;
    // The rows of the results list as last made, for the query they show:
    // stepping through the hits changes only which one is current.
    struct ResultRows {
        std::string query;
        ReaderSearchResultList list;
    };
    mutable std::optional<ResultRows> resultRows_;
    std::vector<Connection> resultRowsObservers_;

    Connection figureQueueObserver_;
    // Last: disconnected first when the store goes.
    Connection rulerPreferencesObserver_;
};

} // namespace tomelet
