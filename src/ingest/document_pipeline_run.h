// What one run of the document pipeline tail carries from stage to stage.
// Private to the tail's stages; nothing of it outlives the call.
#pragma once

#include "analysis/bibliographic_records.h"
#include "ingest/pdf_ingestor.h"
#include "ingest/previous_docling_bundle.h"
#include "ingest/processing_stage_tracker.h"
#include "model/book_structure_document.h"
#include "model/figure_analysis_candidate.h"
#include "model/figure_records.h"
#include "model/ocr_page.h"
#include "model/page_character_boxes.h"
#include "model/page_layout_records.h"
#include "model/processing_results.h"
#include "model/structure_page_inputs.h"
#include "platform/pdf/pdf_document.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tomelet {

struct PDFIngestor::TailRun {
    TailRun(ProcessingStageTracker& tracker, const Progress& progress) : tracker(tracker), progress(progress) {}

    std::string bookId;
    std::int64_t pageCount = 0;    // the PDF's, not the number of page results
    std::string pagesTarget;       // the page count followed by "ページ"
    std::filesystem::path sourcePDF;
    std::vector<pdf::OutlineItem> outline;       // the PDF's bookmarks
    pdf::DocumentInformation documentInformation; // its Info dictionary's Title and Author
    // The line the conversion's layout set as the document's title, if any.
    std::optional<analysis::LayoutTitle> layoutTitle;
    const LocalDoclingConversion* conversion = nullptr;

    std::vector<StructureOCRPage> structurePages;
    std::vector<AppleOCRPage> ocrPages;
    // Where the OCR pages' character boxes wait, if they were set aside.
    std::shared_ptr<const PageCharacterBoxes> characterBoxes;
    std::vector<StructurePageImage> structureImages;
    std::vector<FigureAnalysisCandidate> figureCandidates;

    std::string settledTitle;
    std::vector<ProcessingIssue> issues; // in stage order
    PageLayoutStageResult layout;
    BookStructureDocument structure;
    DoclingPageLayoutRun leveledRun; // the page-layout run with section levels
    std::vector<BookFigureUpsert> figures;

    std::vector<BookFigureUpsert> previousFigures;
    bool skipFigureDescription = false;
    std::shared_ptr<PreviousDoclingBundle> previousBundle; // null for an import

    ProcessingStageTracker& tracker;
    const Progress& progress;
};

} // namespace tomelet
