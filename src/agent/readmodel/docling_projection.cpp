#include "agent/readmodel/docling_projection.h"

#include "model/json_codec.h"
#include "model/tomelet_agent_error.h"

#include <charconv>
#include <optional>
#include <string>

namespace tomelet::TomeletDoclingProjection {

namespace {

// An optional sign and then digits only, within the signed 64-bit range.
std::optional<std::int64_t> decimalKey(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so that the most negative value still fits.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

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
        if (auto value = decimalKey(it.key())) {
            if (!largest || *value > *largest) largest = value;
        }
    }
    return largest ? *largest : static_cast<std::int64_t>(pages->size());
}

} // namespace tomelet::TomeletDoclingProjection
