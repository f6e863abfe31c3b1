// What the page-processing stage gives back: the analysed pages and the pages
// that failed, each with its ready-made processing issue.
#pragma once

#include "local/local_page_analysis_worker.h"
#include "model/processing_results.h"

#include <cstdint>
#include <vector>

namespace tomelet {

struct LocalPageFailure {
    std::int64_t pageNumber = 0; // from 1
    ProcessingIssue issue{};
};

// Both lists sorted by page number; a page is in at most one of them. A
// page's lines are those of its OCR page: its analysis's lines, without their
// character boxes, serve the page stage alone and are gone once it ends.
struct LocalPageBatch {
    std::vector<LocalPageAnalysisResult> pages{};
    std::vector<LocalPageFailure> failures{};
};

} // namespace tomelet
