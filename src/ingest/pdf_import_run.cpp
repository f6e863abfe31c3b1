// The import run: a picked PDF becomes a book on the backend service. Nothing
// is created before the file is known to be a PDF and the selected language
// model is ready; after the book exists, every failure is one reported issue,
// and a cancellation deletes the book again.
#include "ingest/pdf_ingestor.h"

#include "ingest/docling_conversion_task.h"
#include "ingest/page_layout_pictures_ahead.h"
#include "ingest/page_image_upload.h"
#include "ingest/processing_stage_tracker.h"
#include "llm/provider_selection.h"
#include "llm/transient_retry.h"
#include "model/platform_texts.h"
#include "model/tomelet_error.h"
#include "offline/source_pdf_cache.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <algorithm>

namespace tomelet {

namespace {

// How many leading entries of the page tree are tried for one that reads: a
// tree whose first entries are all missing holds no book, however large the
// count it claims.
constexpr int kLeadingPagesTried = 16;

bool hasReadablePage(const pdf::Document& document) {
    const int tried = std::min(document.pageCount(), kLeadingPagesTried);
    for (int index = 0; index < tried; ++index)
        if (document.pageInfo(index)) return true;
    return false;
}

// A page this many times as wide as it is high, as displayed, may be a scan
// of two facing pages; the document script decides from its image. The same
// bound as the script's.
constexpr double kSpreadMinimumAspect = 1.2;

bool mayHoldSpreads(const pdf::Document& document) {
    for (int index = 0; index < document.pageCount(); ++index) {
        const auto info = document.pageInfo(index);
        if (!info) continue;
        double width = info->cropBox.width;
        double height = info->cropBox.height;
        if (info->rotation == 90 || info->rotation == 270) std::swap(width, height);
        if (height > 0 && width >= kSpreadMinimumAspect * height) return true;
    }
    return false;
}

} // namespace

std::optional<std::filesystem::path> PDFIngestor::splitSpreads(const pdf::Document& document,
                                                               const std::filesystem::path& source,
                                                               const std::filesystem::path& folder,
                                                               std::stop_token stop) {
    if (!docling_ || !mayHoldSpreads(document)) return std::nullopt;
    try {
        auto pages = docling_->splitSpreads(source, folder, stop);
        if (pages && pdf::Document::open(*pages)->pageCount() > document.pageCount()) return pages;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // Not split: the book is made of the pages as they are, as before.
    }
    return std::nullopt;
}

ProcessingOutcome PDFIngestor::importPDF(const std::filesystem::path& picked, const Progress& progress,
                                         std::stop_token stop, const BookCreated& bookCreated) {
    // A provider one step gave up on is asked once by the steps after it.
    const auto outages = llm::GatewayOutages::current.bind(std::make_shared<llm::GatewayOutages>());
    // Files here need no security-scoped access: the run reads the staged
    // copy directly.
    std::shared_ptr<pdf::Document> document;
    try {
        document = pdf::Document::open(picked);
    } catch (const pdf::PdfOpenError& error) {
        // The same refusal either way; only a password is worth naming, since
        // the reader can remove it.
        throw error.reason() == pdf::PdfOpenError::Reason::passwordRequired
            ? TomeletError::invalidPDF(TomeletError::PDFRefusal::passwordRequired)
            : TomeletError::invalidPDF();
    } catch (const Error&) {
        throw TomeletError::invalidPDF();
    }
    if (!hasReadablePage(*document)) throw TomeletError::invalidPDF(TomeletError::PDFRefusal::noPages);
    // poppler reads the good pages of a tree that loops; the book made of it
    // would end with none. Refused as the file it is, before anything exists.
    if (document->pageTreeHasLoop()) throw TomeletError::invalidPDF();
    llm::selectedStructuredCompletionProvider()->ensureReady(stop);

    // A scan of two facing pages an image becomes a book of its printed
    // pages: from here on the book's source is the PDF of single pages.
    std::optional<files::WorkFolder> spreadFolder;
    std::optional<std::filesystem::path> singlePages;
    if (mayHoldSpreads(*document)) {
        try {
            spreadFolder.emplace("Spreads", "Tomelet-");
        } catch (const std::exception&) {
            // No folder for the single pages: the book is made of the pages as they are.
        }
        if (spreadFolder) singlePages = splitSpreads(*document, picked, spreadFolder->path(), stop);
    }
    if (singlePages) document = pdf::Document::open(*singlePages);
    const std::filesystem::path& source = singlePages ? *singlePages : picked;
    // Stored names hold no control characters (a file name may: ESC, a
    // line break), and a title no more than kMaximumBookTitleCharacters.
    const std::string fileName = text::storableName(picked.filename().string(), kMaximumBookTitleCharacters);
    const std::string title = text::storableName(picked.stem().string(), kMaximumBookTitleCharacters);
    const std::string bookId = api_->createBook(title, fileName, stop);
    if (bookCreated) bookCreated(bookId);
    const std::int64_t pageCount = document->pageCount();
    ProcessingStageTracker tracker("source-upload", "PDFの保存", fileName);

    try {
        api_->uploadSource(bookId, source, fileName, stop);
    } catch (...) {
        // The only issue that can't be retried: the backend has no source.
        return failImport(*currentError(), tracker, bookId, false, stop);
    }
    bool sourceCopyStored = true;
    try {
        SourcePDFCache::shared().store(source, bookId);
    } catch (...) {
        // Without a local copy the reader downloads the source when needed;
        // the result says so, as it points to a full disk.
        sourceCopyStored = false;
    }

    DoclingConversionTask conversionTask(*docling_, source, title, pageCount, progress, stop);
    tracker.enter("page-processing", "OCR・ページ保存", "全" + std::to_string(pageCount) + "ページ");
    report(progress, PipelineProgressStage::pages, 0, pageCount,
           localizedFormat(platformTexts::importPageConcurrencyProgress,
                           {std::int64_t{processingProfile_.recognitionPageConcurrency}}));
    LocalPageBatch batch;
    try {
        batch = processPages(source, bookId, true, "ページ処理済み", progress, stop, &conversionTask,
                             FailedPages::storeTheOthers, PageImageStoring::inBackground);
    } catch (...) {
        const auto error = currentError();
        conversionTask.cancelAndDiscard();
        return failImport(*error, tracker, bookId, true, stop);
    }
    // Whatever ends the import before the book is stored ends the page
    // images' upload first: it would otherwise go on into a book that is
    // being deleted.
    const auto abandonPageImages = [&batch] {
        if (batch.pageImages) batch.pageImages->abandon();
    };
    if (!batch.failures.empty()) {
        // The pages that were read are stored and readable; the document of
        // a book with pages missing would be of no use: the conversion stops
        // here, and the book waits for review with an issue for each page.
        conversionTask.cancelAndDiscard();
        if (batch.pageImages) {
            try {
                batch.pageImages->wait();
            } catch (...) {
                return failImport(*currentError(), tracker, bookId, true, stop);
            }
        }
        std::vector<ProcessingIssue> issues;
        for (const auto& failure : batch.failures) issues.push_back(failure.issue);
        try {
            api_->reportProcessingFailures(bookId, issues, stop);
        } catch (...) {
            return failImport(*currentError(), tracker, bookId, true, stop);
        }
        ProcessingOutcome outcome;
        outcome.bookId = bookId;
        outcome.issues = std::move(issues);
        return outcome;
    }

    // The page-layout stage's pictures are drawn while the conversion lays
    // out the pages and the stages before that stage run; without them the
    // stage draws its own.
    std::shared_ptr<PageLayoutPicturesAhead> picturesAhead;
    try {
        std::vector<std::int64_t> pagesWithText;
        for (const auto& page : batch.pages)
            if (pagelayout::DoclingPageLayoutInputBuilder::hasText(page.appleOCRPage))
                pagesWithText.push_back(page.pageNumber);
        picturesAhead = std::make_shared<PageLayoutPicturesAhead>(source, std::move(pagesWithText));
    } catch (const std::exception&) {
        picturesAhead.reset();
    }

    tracker.enter("docling-conversion", "Docling構造解析", fileName);
    LocalDoclingConversion conversion;
    try {
        conversion = conversionTask.take();
    } catch (...) {
        abandonPageImages();
        return failImport(*currentError(), tracker, bookId, true, stop);
    }

    tracker.enter("docling-base-upload", "生のDoclingDocument保存", fileName);
    try {
        api_->uploadDoclingBase(bookId, conversion, stop);
    } catch (...) {
        const auto error = currentError();
        abandonPageImages();
        conversion.removeTemporaryDirectory();
        return failImport(*error, tracker, bookId, true, stop);
    }

    try {
        auto outcome = completeDocumentPipeline(bookId, source, *document, std::move(batch.pages), conversion, {}, false, nullptr,
                                                tracker, progress, stop, batch.characterBoxes,
                                                batch.pageImages.get(), std::move(picturesAhead));
        conversion.removeTemporaryDirectory();
        outcome.sourceCopyStored = sourceCopyStored;
        return outcome;
    } catch (...) {
        const auto error = currentError();
        abandonPageImages();
        conversion.removeTemporaryDirectory();
        return failImport(*error, tracker, bookId, true, stop);
    }
}

} // namespace tomelet
