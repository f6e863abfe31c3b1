// The page layouts a stored enrichment carries.
#pragma once

#include "model/page_layout_records.h"

#include <string_view>
#include <vector>

namespace tomelet {

// The stored "page_layouts"; empty when the member is missing or not an
// array. The parser's error when the bytes are not JSON,
// TomeletError::invalidDoclingDocument when they are not an object, and the
// record decoder's error when a layout doesn't read.
std::vector<DoclingPageLayoutRecord> decodeStoredPageLayouts(std::string_view enrichment);

} // namespace tomelet
