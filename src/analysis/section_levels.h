// Carries the book-wide section levels of a structure document back into
// the page layouts: a section header that matches a section starting on its
// own page takes that section's level.
#pragma once

#include "model/book_structure_document.h"
#include "model/ocr_page.h"
#include "model/page_layout_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace tomelet::analysis {

// A copy of `run` in which only "section_header" levels may differ. A header
// matches a section starting on the same page when the section title's key
// contains the header's key (the title may be longer, not the reverse); the
// first such section in document order decides. Pure; never fails.
DoclingPageLayoutRun applyingSectionLevels(const DoclingPageLayoutRun& run, const BookStructureDocument& structure,
                                           const std::vector<AppleOCRPage>& pages);

// NFKC, lower-cased, letters, marks and decimal digits only: "第１章：序論"
// and "第1章 序論" have one key.
std::string sectionMatchingKey(std::string_view text);

} // namespace tomelet::analysis
