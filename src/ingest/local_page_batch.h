// What the page-processing stage gives back: the analysed pages and the pages
// that failed, each with its ready-made processing issue.
#pragma once

#include "local/local_page_analysis_worker.h"
#include "model/page_character_boxes.h"
#include "model/processing_results.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tomelet {

class PageImageUpload;

struct LocalPageFailure {
    std::int64_t pageNumber = 0; // from 1
    ProcessingIssue issue{};
};

// Both lists sorted by page number; a page is in at most one of them. A
// page's text, lines and chunks are those of its OCR page: its analysis keeps
// no text and no lines, and its chunks (the ones the book's embedding reads)
// keep the book's vectors only. The OCR pages' own boxes wait in
// `characterBoxes` (when its folder could be made), which the stages that
// store them read back a page at a time.
struct LocalPageBatch {
    std::vector<LocalPageAnalysisResult> pages{};
    std::vector<LocalPageFailure> failures{};
    std::shared_ptr<const PageCharacterBoxes> characterBoxes{};
    // The page images' encoding and upload when they go on after the pages
    // (see PDFIngestor::processPages); null when they are done.
    std::shared_ptr<PageImageUpload> pageImages{};
};

} // namespace tomelet
