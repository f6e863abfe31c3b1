// IngestionAPI: how the processing pipeline reads and writes a book on the
// backend service. The backend client is the production implementation; the
// dry-run recorder stands in for it to run the pipeline without writing.
//
// Every operation blocks its caller and may be called from several threads
// at once; cancellation comes through the stop token.
#pragma once

#include "model/book.h"
#include "model/book_metadata_update.h"
#include "model/figure_records.h"
#include "model/json_codec.h"
#include "model/ocr_page.h"
#include "model/page_character_boxes.h"
#include "model/processing_results.h"
#include "model/reader_page.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

// The stored Docling file to download: the base conversion, the enrichment
// of the last run, or the merged document.
enum class DoclingArtifactKind { base, enrichment, document };

class IngestionAPI {
public:
    virtual ~IngestionAPI() = default;

    // The new book's identifier.
    virtual std::string createBook(const std::string& title, const std::string& sourceName, std::stop_token stop = {}) = 0;
    virtual Book fetchBook(const std::string& bookId, std::stop_token stop = {}) = 0;
    // The book after the change.
    virtual Book updateBookMetadata(const std::string& bookId, const BookMetadataUpdate& update,
                                    std::stop_token stop = {}) = 0;
    virtual std::vector<ReaderPage> fetchPages(const std::string& bookId, std::stop_token stop = {}) = 0;
    virtual void uploadSource(const std::string& bookId, const std::filesystem::path& file, const std::string& filename,
                              std::stop_token stop = {}) = 0;
    virtual std::vector<BookFigureRecord> fetchFigures(const std::string& bookId, std::stop_token stop = {}) = 0;
    virtual void uploadDoclingBase(const std::string& bookId, const LocalDoclingConversion& conversion,
                                   std::stop_token stop = {}) = 0;
    // Stores the bundle without an expected document digest of the caller's.
    virtual void uploadDoclingBundle(const std::string& bookId, const LocalDoclingBundle& bundle,
                                     std::stop_token stop = {}) = 0;
    // A local copy of the book's source PDF.
    virtual std::filesystem::path loadSourcePDF(const std::string& bookId, std::stop_token stop = {}) = 0;
    // The pages' lines whose boxes were set aside in `characterBoxes` get them
    // back in what is stored, one page at a time.
    virtual void uploadPages(const std::string& bookId, const std::vector<PageImageArtifact>& images,
                             const std::vector<ReaderPage>& pages, const PageAnalysis& analysis,
                             std::stop_token stop = {}, const PageCharacterBoxes* characterBoxes = nullptr) = 0;
    virtual void updateReadingLayout(const std::string& bookId, std::optional<BookBindingDirection> bindingDirection,
                                     std::optional<BookPrimaryWritingMode> primaryWritingMode,
                                     std::stop_token stop = {}) = 0;
    // One reference per figure, in input order.
    virtual std::vector<FigureImageReference> uploadFigureImages(const std::string& bookId,
                                                                 const std::vector<FigureImageArtifact>& images,
                                                                 std::stop_token stop = {}) = 0;
    virtual void complete(const std::string& bookId, std::int64_t pageCount, std::stop_token stop = {}) = 0;
    virtual void reportProcessingFailures(const std::string& bookId, const std::vector<ProcessingIssue>& issues,
                                          std::stop_token stop = {}) = 0;
    virtual void beginProcessingRetry(const std::string& bookId, std::stop_token stop = {}) = 0;
    // Clears the stored issues of one stage; a book left without issues is
    // ready again.
    virtual void resolveProcessingStage(const std::string& bookId, const std::string& stage,
                                        std::stop_token stop = {}) = 0;
    virtual void deleteBook(const std::string& bookId, std::stop_token stop = {}) = 0;
    // A downloaded file the caller owns.
    virtual std::filesystem::path downloadDoclingArtifact(const std::string& bookId, DoclingArtifactKind artifact,
                                                          std::stop_token stop = {}) = 0;
};

namespace json {
template <>
struct EnumRaw<DoclingArtifactKind> {
    static constexpr std::array values{std::pair{DoclingArtifactKind::base, "base"},
                                       std::pair{DoclingArtifactKind::enrichment, "enrichment"},
                                       std::pair{DoclingArtifactKind::document, "document"}};
};
} // namespace json

} // namespace tomelet
