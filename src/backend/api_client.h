// APIClient: the one client of the backend REST service. Its request core
// resolves paths against the base URL, attaches a fresh ID token to requests
// for the backend's own origin and turns replies into bytes, records or files;
// its upload engine sends files to signed storage targets.
//
// Thread-safe: nothing changes after construction, so concurrent callers'
// requests are in flight together. Every call blocks its caller; cancellation
// comes through the stop token.
#pragma once

#include "backend/upload_records.h"
#include "model/annotation_sync_api.h"
#include "model/docling_rematerialization_api.h"
#include "model/export_manifest.h"
#include "model/ingestion_api.h"
#include "model/json_codec.h"
#include "model/library_records.h"
#include "platform/core/clock.h"
#include "platform/core/iso8601.h"
#include "platform/core/configuration.h"
#include "platform/http/http_client.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <algorithm>
#include <vector>

namespace tomelet {

class APIClient : public IngestionAPI, public DoclingPageRelayoutAPI, public AnnotationSyncAPI {
public:
    // The signed-in user's ID token for a request, or nothing when sign-in is disabled.
    using TokenProvider = std::function<std::optional<std::string>(std::stop_token)>;
    // Waits the given time; false when the stop token fired first.
    using Sleeper = std::function<bool(Duration, std::stop_token)>;

    // What the client talks through; empty members take the process's own.
    struct Dependencies {
        http::HttpClient* http;  // the shared client when null
        TokenProvider idToken;   // currentIDToken when empty
        Sleeper sleep;           // the shared clock when empty
    };

    static constexpr double kRequestTimeout = 180;
    static constexpr double kDownloadTimeout = 600;
    // The longest a request of send() may take in all, however slowly the
    // server keeps answering, for the idle time-out kRequestTimeout; a call
    // with a longer idle time-out (a commit the server may work on for
    // minutes) gets as many times this. A JSON reply of the largest size
    // kMaximumJSONReplyBytes allows comes in seconds on any working line.
    static constexpr double kRequestDeadline = 300;
    // Downloads and uploads move files of gigabytes, so they have no total
    // bound; a transfer slower than this on average over its idle time-out
    // (a server trickling bytes) is cut instead.
    static constexpr long kMinimumTransferBytesPerSecond = 1024;

    // The largest reply of each kind: a JSON reply held in memory, an image
    // shown from memory, and the downloads written to a file.
    static constexpr std::uint64_t kMaximumJSONReplyBytes = http::Request::kMaximumJSONReplyBytes;
    static constexpr std::uint64_t kMaximumImageBytes = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kMaximumPageListBytes = std::uint64_t{1} << 30;
    static constexpr std::uint64_t kMaximumDocumentBytes = std::uint64_t{4} << 30;
    static constexpr std::uint64_t kMaximumFigureImageBytes = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kMaximumSourceBytes = std::uint64_t{32} << 30;

    // TOMELET_API_URL (untrimmed, even empty), else Info.json TomeletAPIURL,
    // else http://127.0.0.1:3000; a text that isn't an absolute http(s) URL
    // gives the default. Read once per process.
    static const std::string& defaultBaseURL();
    static std::string baseURLFrom(const Configuration& configuration);
    static APIClient& shared();

    explicit APIClient(std::optional<std::string> baseURL = std::nullopt);
    APIClient(std::optional<std::string> baseURL, Dependencies dependencies);

    const std::string& baseURL() const { return baseURL_; }

    // The URL `path` names (RFC 3986 resolution against the base URL); throws
    // TomeletError::invalidResponse when none can be formed.
    std::string resolve(std::string_view path) const;

    // The reply body of a request (empty for 204). Throws TomeletError::http
    // for a status outside 200-299, the token provider's error, or the
    // transport's error. A body that carries a secret (a key of the user's)
    // follows no redirect to another origin: such a redirect fails as HTTP.
    // A reply longer than `maximumReplyBytes` fails as URLError
    // dataLengthExceedsMaximum; `totalTimeoutSeconds` (0: deadlineFor the
    // idle time-out) bounds the whole request beside the idle time-out.
    std::string send(std::string_view path, std::string_view method, std::optional<std::string> contentType,
                     std::optional<std::string> body, double timeoutSeconds, std::stop_token stop = {},
                     bool bodyCarriesSecret = false, std::uint64_t maximumReplyBytes = kMaximumJSONReplyBytes,
                     double totalTimeoutSeconds = 0) const;

    // send()'s total bound for the idle time-out kRequestTimeout
    // (kRequestDeadline unless set; tests set seconds).
    double requestDeadlineSeconds() const { return requestDeadline_; }
    void setRequestDeadlineSeconds(double seconds) { requestDeadline_ = seconds; }
    // The total bound of a send() with this idle time-out and no total of its own.
    double deadlineFor(double timeoutSeconds) const {
        return requestDeadline_ * std::max(1.0, timeoutSeconds / kRequestTimeout);
    }

    // The longest an annotation or reading-position request may take in all,
    // however slowly the server keeps answering (180 s unless set).
    double annotationDeadlineSeconds() const { return annotationDeadline_; }
    void setAnnotationDeadlineSeconds(double seconds) { annotationDeadline_ = seconds; }

    // send() with Content-Type "application/json" exactly when a body is
    // given and 180 s, the reply decoded as T.
    template <class T>
    T requestJSON(std::string_view path, std::string_view method, std::optional<std::string> body = std::nullopt,
                  std::stop_token stop = {}) const {
        std::optional<std::string> contentType;
        if (body) contentType = "application/json";
        return json::decode<T>(std::string_view(send(path, method, contentType, std::move(body), kRequestTimeout, stop)));
    }

    // A GET whose reply is saved to a new temporary file ("tomelet-download-…"),
    // which the caller owns. On any failure no file is left behind; a reply
    // longer than `maximumBytes` fails as URLError dataLengthExceedsMaximum.
    std::filesystem::path download(std::string_view path, double timeoutSeconds, std::uint64_t maximumBytes,
                                   std::stop_token stop = {}) const;

    // ---- signed uploads

    static constexpr std::int64_t kDigestBlock = 4 * 1024 * 1024;
    static constexpr std::int64_t kResumableChunk = 8 * 1024 * 1024;
    static constexpr double kSingleUploadTimeout = 3600;
    static constexpr double kResumableStartTimeout = 180;
    static constexpr double kChunkTimeout = 600;
    static constexpr double kStatusQueryTimeout = 180;
    static constexpr int kMaximumFailedAttempts = 8;

    // Size, SHA-256 (hex) and MD5 (base64) of a file, read in 4 MiB blocks.
    // Throws FileError, or TomeletError::invalidResponse for an empty file.
    static FileUploadDigest fileUploadDigest(const std::filesystem::path& file);
    // Sends a file to a target: resumable when the target carries an
    // "x-goog-resumable" header (any case, any value), else in one request.
    void uploadFile(const std::filesystem::path& file, const DirectUploadTarget& target, std::stop_token stop = {}) const;
    void uploadResumable(const std::filesystem::path& file, const DirectUploadTarget& target, std::stop_token stop = {}) const;
    // Where a resumable upload stands: the total size once complete, else the
    // offset to continue at (0 when nothing is stored).
    std::int64_t resumableUploadOffset(const std::string& sessionURL, std::int64_t totalSize, std::stop_token stop = {}) const;
    // "books/<book>/figures/<first 32 hex of SHA-256(figure)>/<sha256>.webp".
    static std::string figureImageObjectKey(std::string_view bookID, std::string_view figureID, std::string_view sha256);

    // ---- book and page reads

    Book fetchBook(const std::string& bookId, std::stop_token stop = {}) override;
    LibrarySample installSample(const std::string& sampleKey, std::stop_token stop = {});
    // The page list, downloaded to a file that is removed whatever happens.
    std::vector<ReaderPage> fetchPages(const std::string& bookId, std::stop_token stop = {}) override;

    // ---- figures (a 409 to an update or delete is TomeletError::documentConflict)

    static constexpr std::size_t kUploadBatch = 32;

    std::vector<BookFigureRecord> fetchFigures(const std::string& bookId, std::stop_token stop = {}) override;
    BookFigureCatalogStatus fetchFigureCatalogStatus(const std::string& bookId, std::stop_token stop = {});
    std::filesystem::path downloadFigureImage(const std::string& bookId, const std::string& figureId,
                                              std::stop_token stop = {});
    BookFigureRecord updateFigure(const std::string& bookId, const BookFigureUpsert& figure, bool replaceImage,
                                  std::optional<std::string> expectedDocumentSha256, std::stop_token stop = {});
    void deleteFigure(const std::string& bookId, const std::string& figureId,
                      std::optional<std::string> expectedDocumentSha256, std::stop_token stop = {});
    // In sessions of 32, the images of one session uploaded at the same time.
    // A figure the commit names no reference for gets one made locally.
    std::vector<FigureImageReference> uploadFigureImages(const std::string& bookId,
                                                         const std::vector<FigureImageArtifact>& images,
                                                         std::stop_token stop = {}) override;

    // ---- book edits and series

    // Sends only the given layout values and "editSource": "ocr-inference".
    void updateReadingLayout(const std::string& bookId, std::optional<BookBindingDirection> bindingDirection,
                             std::optional<BookPrimaryWritingMode> primaryWritingMode, std::stop_token stop = {}) override;
    Book updateBookMetadata(const std::string& bookId, const BookMetadataUpdate& update, std::stop_token stop = {}) override;
    SeriesRecord createSeries(const std::string& title, const std::vector<std::string>& bookIds, std::stop_token stop = {});
    SeriesRecord renameSeries(const std::string& seriesId, const std::string& title, std::stop_token stop = {});
    // Nothing clears the book's series (or volume) on the service.
    Book setSeries(const std::string& bookId, std::optional<std::string> seriesId, std::stop_token stop = {});
    Book setSeriesVolume(const std::string& bookId, std::optional<std::int64_t> volume, std::stop_token stop = {});

    // ---- library: collections, reading status, search

    LibraryCollection createCollection(const std::string& title, const std::vector<std::string>& bookIds,
                                       std::stop_token stop = {});
    LibraryCollection renameCollection(const std::string& collectionId, const std::string& title,
                                       std::stop_token stop = {});
    LibraryCollection addBook(const std::string& bookId, const std::string& collectionId, std::stop_token stop = {});
    LibraryCollection removeBook(const std::string& bookId, const std::string& collectionId, std::stop_token stop = {});
    // Nothing clears the book's reading status.
    ReadingStatusResponse setReadingStatus(const std::string& bookId, std::optional<BookReadingRecord::Status> status,
                                           std::stop_token stop = {});
    LibraryTextSearchResponse searchLibrary(const std::string& query, std::int64_t limit, std::stop_token stop = {});

    // ---- book creation and source transfer

    std::string createBook(const std::string& title, const std::string& sourceName, std::stop_token stop = {}) override;
    // Throws TomeletError::invalidPDF before any request for a file that
    // doesn't begin with "%PDF-".
    void uploadSource(const std::string& bookId, const std::filesystem::path& file, const std::string& filename,
                      std::stop_token stop = {}) override;
    // The stored source as a downloaded file the caller owns; not checked here.
    std::filesystem::path downloadSource(const std::string& bookId, std::stop_token stop = {}) override;
    // Whether the file's first five bytes are "%PDF-"; throws FileError.
    static bool hasPDFHeader(const std::filesystem::path& file);
    // The cached copy of the source PDF, downloaded into the shared cache
    // when there is none.
    std::filesystem::path loadSourcePDF(const std::string& bookId, std::stop_token stop = {}) override;

    // ---- pages

    // The images in sessions of 32, then the page manifest
    // ("Tomelet-pages-<UUID>.json" in the temporary folder, always removed).
    void uploadPages(const std::string& bookId, const std::vector<PageImageArtifact>& images,
                     const std::vector<ReaderPage>& pages, const PageAnalysis& analysis, std::stop_token stop = {},
                     const PageCharacterBoxes* characterBoxes = nullptr) override;
    // Streams the pages as one compact JSON array into `destination`, each
    // page's boxes set aside in `characterBoxes` read back as it is written.
    static void writePageManifest(const std::vector<ReaderPage>& pages, const std::filesystem::path& destination,
                                  const PageCharacterBoxes* characterBoxes = nullptr);

    // ---- Docling documents

    // Throws TomeletError::invalidDoclingDocument before any request when the
    // conversion metadata doesn't name the "DoclingDocument" schema.
    void uploadDoclingBase(const std::string& bookId, const LocalDoclingConversion& conversion,
                           std::stop_token stop = {}) override;
    // The commit carries the expected document digest: the caller's, else the
    // session's, else null; a 409 to it is TomeletError::documentConflict.
    void uploadDoclingBundle(const std::string& bookId, const LocalDoclingBundle& bundle,
                             std::optional<std::string> expectedDocumentSha256, std::stop_token stop = {}) override;
    void uploadDoclingBundle(const std::string& bookId, const LocalDoclingBundle& bundle,
                             std::stop_token stop = {}) override;
    BookDocumentManifest fetchDoclingManifest(const std::string& bookId, double timeoutSeconds,
                                              std::stop_token stop = {}) override;
    std::filesystem::path downloadDoclingArtifact(const std::string& bookId, DoclingArtifactKind artifact,
                                                  std::stop_token stop = {}) override;

    // ---- exports

    std::vector<BookExportManifest> fetchExportManifests(const std::string& bookId, std::stop_token stop = {});
    BookExportManifest fetchExportManifest(const std::string& bookId, BookExportFormat format, std::stop_token stop = {});
    std::filesystem::path downloadExport(const std::string& bookId, BookExportFormat format, std::stop_token stop = {});
    // Throws TomeletError::invalidBookExport before any request when the
    // pipeline record isn't a JSON object.
    BookExportManifest uploadExport(const std::string& bookId, const BookExportArtifact& artifact, std::stop_token stop = {});

    // ---- processing status

    void complete(const std::string& bookId, std::int64_t pageCount, std::stop_token stop = {}) override;
    void reportProcessingFailures(const std::string& bookId, const std::vector<ProcessingIssue>& issues,
                                  std::stop_token stop = {}) override;
    // The body is exactly "{}".
    void beginProcessingRetry(const std::string& bookId, std::stop_token stop = {}) override;
    void resolveProcessingStage(const std::string& bookId, const std::string& stage,
                                std::stop_token stop = {}) override;
    void excludeProcessingIssues(const std::string& bookId, const std::vector<std::string>& issueIds,
                                 std::int64_t pageCount, std::stop_token stop = {});
    void deleteBook(const std::string& bookId, std::stop_token stop = {}) override;

    // ---- account settings and reading history

    QueryEmbeddingSettings fetchQueryEmbeddingSettings(std::stop_token stop = {});
    QueryEmbeddingSettings saveQueryEmbeddingSettings(QueryEmbeddingProvider provider, const std::string& apiKey,
                                                      std::stop_token stop = {});
    QueryEmbeddingSettings deleteQueryEmbeddingSettings(std::stop_token stop = {});
    // Only dwells of at least 1.5 s, at most `limit` of them.
    std::vector<ReadingHistoryRecord> fetchReadingHistory(const std::string& bookId, std::int64_t limit,
                                                          std::stop_token stop = {});
    // One page of a dwell; every page of one dwell shares its start (sent
    // with milliseconds) and its whole duration. The reply is not read.
    void recordReadingHistory(const std::string& bookId, std::int64_t pageNumber, const std::string& sessionId,
                              SystemTime startedAt, std::int64_t durationMilliseconds, std::stop_token stop = {});

    // ---- annotations and reading positions (every request 180 s)

    AnnotationSnapshot annotations(const std::string& bookId, std::stop_token stop = {}) override;
    // "limit=<n>", then "&since=<cursor>" with the cursor query-encoded.
    AnnotationSyncPage annotationChanges(const std::string& bookId, const std::optional<std::string>& cursor,
                                         std::int64_t limit, std::stop_token stop = {}) override;
    AnnotationSyncPage largeAnnotationChange(const std::string& bookId, const std::optional<std::string>& cursor,
                                             std::stop_token stop = {}) override;
    void upsertHighlight(const std::string& bookId, const std::string& id, const UpsertHighlightBody& body,
                         std::stop_token stop = {}) override;
    void deleteHighlight(const std::string& bookId, const std::string& id, std::stop_token stop = {}) override;
    void upsertNote(const std::string& bookId, const std::string& id, const UpsertNoteBody& body,
                    std::stop_token stop = {}) override;
    void deleteNote(const std::string& bookId, const std::string& id, std::stop_token stop = {}) override;
    void upsertBookmark(const std::string& bookId, const std::string& id, const UpsertBookmarkBody& body,
                        std::stop_token stop = {}) override;
    void deleteBookmark(const std::string& bookId, const std::string& id, std::stop_token stop = {}) override;
    // The reply must be a complete DeviceReadingPosition.
    void putReadingPosition(const std::string& bookId, const PutReadingPositionBody& body,
                            std::stop_token stop = {}) override;
    ReadingPositionState readingPosition(const std::string& bookId, const std::optional<std::string>& deviceId,
                                         std::stop_token stop = {}) override;

private:
    double annotationDeadline_ = kRequestTimeout;
    double requestDeadline_ = kRequestDeadline;
    http::Response perform(http::Request request, std::stop_token stop) const;
    void attachToken(http::Request& request, std::stop_token stop) const;
    void sleepAfterFailure(int failedAttempts, std::stop_token stop) const;
    // Uploads every file to its target at the same time; when all have
    // finished, throws the first failure that arrived.
    void uploadConcurrently(const std::vector<std::pair<std::filesystem::path, DirectUploadTarget>>& files,
                            std::stop_token stop) const;
    // POSTs a JSON body and returns the reply bytes.
    std::string postJSON(const std::string& path, const std::string& body, double timeoutSeconds, std::stop_token stop) const;

    std::string baseURL_;
    http::HttpClient& http_;
    TokenProvider idToken_;
    Sleeper sleep_;
};

// The offset after the "Range" header of a reply ("bytes=0-41" gives 42), or
// nothing when the header is absent or its last number can't be read.
std::optional<std::int64_t> nextUploadOffset(const http::Response& response);

} // namespace tomelet
