// Reading back what a stored enrichment document holds: the book structure
// alone, or the structure together with the OCR pages. The re-run tools and
// the structure stage's fallback use these on an enrichment downloaded from
// the backend service.
#pragma once

#include "model/book_structure_document.h"
#include "model/ocr_page.h"

#include <string_view>
#include <utility>
#include <vector>

namespace tomelet {

// The object "structure" and the non-empty array "apple_ocr_pages". Throws the
// parser's DecodingError when the bytes are not JSON,
// TomeletError.invalidDoclingDocument when the document is not an object or
// either member is missing or of the wrong shape, and the record decoder's
// DecodingError when a member's content doesn't read.
std::pair<BookStructureDocument, std::vector<AppleOCRPage>> decodeStoredStructureAndOCRPages(std::string_view enrichment);

// The object "structure" alone, with the same failures; the OCR pages are not
// looked at.
BookStructureDocument decodeStoredBookStructure(std::string_view enrichment);

} // namespace tomelet
