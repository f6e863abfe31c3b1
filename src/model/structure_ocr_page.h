// The OCR text of one PDF page as the structure and bibliographic analyses
// read it, and how those pages are ranked for the bibliographic request.
#pragma once

#include "model/json_codec.h"

#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct StructureOCRPage {
    int pageNumber = 0;  // 1-based page of the PDF
    std::string text;
    friend bool operator==(const StructureOCRPage&, const StructureOCRPage&) = default;

    static StructureOCRPage fromJSON(const json::Reader& r);
    json::Json toJSON() const;

    // The first and last 12 pages, then pages scoring above 0, best first,
    // until 48 are held; by page number.
    static std::vector<StructureOCRPage> bibliographicCandidatePages(const std::vector<StructureOCRPage>& pages,
                                                                     int pageCount);
    // Higher evidence score first, equal scores by lower page number.
    static bool scoreOrder(const StructureOCRPage& a, const StructureOCRPage& b);
    // Higher page priority first, equal priorities by lower page number.
    static bool priorityOrder(const StructureOCRPage& a, const StructureOCRPage& b, int pageCount);
};

// Colophon and ISBN words in the lowercased text, each counted once: 0…10800.
int bibliographicEvidenceScore(std::string_view text);
// The evidence score, plus 2000 for page 1, plus 500 for pages after
// max(1, pageCount − 12).
int bibliographicPagePriority(int pageNumber, std::string_view text, int pageCount);

} // namespace tomelet
