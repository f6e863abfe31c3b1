/*
 * Parses a stored enrichment in two steps, the document's shape first and then its layouts, so
 * unusable input throws while an enrichment merely lacking layouts yields an empty list.
 */
#include "agent/regeneration/stored_page_layouts.h"

#include "model/json_codec.h"
#include "model/tomelet_error.h"

namespace tomelet {

std::vector<DoclingPageLayoutRecord> decodeStoredPageLayouts(std::string_view enrichment) {
    const auto document = json::parse(enrichment);
    if (!document.is_object()) throw TomeletError::invalidDoclingDocument();
    auto found = document.find("page_layouts");
    if (found == document.end() || !found->is_array()) return {};
    return json::Reader(*found, "page_layouts").read<std::vector<DoclingPageLayoutRecord>>();
}

} // namespace tomelet
