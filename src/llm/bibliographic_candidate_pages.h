// Which pages go as images with the bibliographic-metadata request: the
// highest-priority candidate pages (colophon words, page 1, the last pages).
#pragma once

#include "model/structure_ocr_page.h"

#include <vector>

namespace tomelet::llm {

// At most `limit` page numbers, ascending; a page without an OCR page in
// `pages` is never chosen. Pure.
std::vector<int> bibliographicImagePageNumbers(const std::vector<StructureOCRPage>& pages, int pageCount, int limit);

} // namespace tomelet::llm
