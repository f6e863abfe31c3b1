/*
 * Parses the bytes of a DoclingDocument, then answers two questions about the tree: how many pages
 * it has and what it is called. parseDocument is strict about the root, while the other two take
 * any tree and fall back step by step.
 */
#include "agent/readmodel/docling_projection.h"

#include "agent/readmodel/docling_reading.h"
#include "agent/readmodel/lenient_json.h"
#include "agent/readmodel/text_lines.h"
#include "model/json_codec.h"
#include "model/tomelet_agent_error.h"

#include <optional>
#include <string>

namespace tomelet::TomeletDoclingProjection {

nlohmann::json parseDocument(std::string_view bytes) {
    nlohmann::json root = json::parse(bytes);
    const auto isDocling = [&] {
        if (!root.is_object()) return false;
        auto it = root.find("schema_name");
        return it != root.end() && it->is_string() && it->get_ref<const std::string&>() == "DoclingDocument";
    };
    if (!isDocling()) throw TomeletAgentError::invalidDocument("root schema_name is not DoclingDocument");
    return root;
}

std::int64_t pageCount(const nlohmann::json& document) {
    if (!document.is_object()) return 0;
    auto pages = document.find("pages");
    if (pages == document.end() || !pages->is_object() || pages->empty()) return 0;
    std::optional<std::int64_t> largest;
    for (auto it = pages->begin(); it != pages->end(); ++it) {
        // Keys are compared as numbers, not counted: "1", "2" and "10" give 10, not 3, and other
        // keys are passed over.
        if (auto value = textlines::decimalInteger(it.key())) {
            if (!largest || *value > *largest) largest = value;
        }
    }
    return largest ? *largest : static_cast<std::int64_t>(pages->size());
}

std::optional<std::string> documentTitle(const nlohmann::json& document) {
    const auto* block = enrichment(document);
    const auto* structure = block ? lenient::object(*block, "structure") : nullptr;
    const auto* title = structure ? lenient::string(*structure, "title") : nullptr;
    // Trimming only tests for blankness; the title is returned as stored. A blank one falls
    // through to the name, which isn't tested.
    if (title && !textlines::trimWhiteSpace(*title).empty()) return *title;
    const auto* name = document.is_object() ? lenient::string(document, "name") : nullptr;
    if (name) return *name;
    return std::nullopt;
}

} // namespace tomelet::TomeletDoclingProjection
