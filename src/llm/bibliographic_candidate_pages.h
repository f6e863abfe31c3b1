// Which pages go as images with the bibliographic-metadata request: the
// highest-priority candidate pages (colophon words, page 1, the last pages).
#pragma once

#include "model/structure_page_inputs.h"

#include <cstdint>
#include <vector>

namespace tomelet::llm {

// At most `limit` page numbers, ascending; a page without an OCR page in
// `pages` is never chosen. Pure.
std::vector<std::int64_t> bibliographicImagePageNumbers(const std::vector<StructureOCRPage>& pages,
                                                        std::int64_t pageCount, int limit);

} // namespace tomelet::llm
