// What the book-structure and bibliographic analyses get of each page: its
// OCR text and, for likely pages, a JPEG of the page with a rank; and how
// those pages are ranked for the bibliographic request.
#pragma once

#include "model/json_codec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// The OCR text of one PDF page.
struct StructureOCRPage {
    std::int64_t pageNumber = 0;  // 1-based page of the PDF
    std::string text;

    friend bool operator==(const StructureOCRPage&, const StructureOCRPage&) = default;
    static StructureOCRPage fromJSON(const json::Reader& r);
    json::Json toJSON() const;

    // The first and last 12 pages, then pages scoring above 0, best first,
    // until 48 are held; by page number. Page numbers are expected to be
    // unique; of two edge pages with one number the first is kept.
    static std::vector<StructureOCRPage> bibliographicCandidatePages(const std::vector<StructureOCRPage>& pages,
                                                                     std::int64_t pageCount);
    // Higher evidence score first, equal scores by lower page number.
    static bool scoreOrder(const StructureOCRPage& a, const StructureOCRPage& b);
    // Higher page priority first, equal priorities by lower page number.
    static bool priorityOrder(const StructureOCRPage& a, const StructureOCRPage& b, std::int64_t pageCount);
};

// A page image offered to the analysis; it chooses among the offered images
// by `priority`, higher first. Never written as JSON.
struct StructurePageImage {
    std::int64_t pageNumber = 0;
    std::vector<std::uint8_t> jpeg;
    std::int64_t priority = 0;

    friend bool operator==(const StructurePageImage&, const StructurePageImage&) = default;

    // Higher image priority first (the image's own priority plus the page
    // priority of its page's text in `pages`), equal ones by lower page number.
    static bool priorityOrder(const StructurePageImage& a, const StructurePageImage& b,
                              const std::vector<StructureOCRPage>& pages, std::int64_t pageCount);
};

// Colophon and ISBN words in the lowercased text, each counted once: 0…10800.
std::int64_t bibliographicEvidenceScore(std::string_view text);
// The evidence score, plus 2000 for page 1, plus 500 for pages after
// max(1, pageCount − 12).
std::int64_t bibliographicPagePriority(std::int64_t pageNumber, std::string_view text, std::int64_t pageCount);
// Whether the page can be one of bibliographicCandidatePages of a book of
// `pageCount` pages: one of the twelve at either end, or a page with colophon
// or ISBN words. Only such pages' images can reach the bibliographic request.
bool mayBeBibliographicCandidate(std::int64_t pageNumber, std::string_view text, std::int64_t pageCount);
// An image's rank: its own priority plus the page priority of the text of the
// first page in `pages` with its number (the empty text without one).
std::int64_t bibliographicImagePriority(const StructurePageImage& image, const std::vector<StructureOCRPage>& pages,
                                        std::int64_t pageCount);

} // namespace tomelet
