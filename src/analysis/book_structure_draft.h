// The language model's chapter and section answer as decoded, before the
// assembler checks it against the evidence.
#pragma once

#include "model/json_codec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::analysis {

struct BookStructureDraft {
    struct Section {
        std::vector<std::string> headingIDs;  // "heading_ids"
        std::optional<std::string> title;
        std::optional<std::int64_t> page;
        std::int64_t level = 0;

        friend bool operator==(const Section&, const Section&) = default;
        static Section fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    std::vector<Section> sections;
    std::vector<std::string> notes;

    friend bool operator==(const BookStructureDraft&, const BookStructureDraft&) = default;
    static BookStructureDraft fromJSON(const json::Reader& r);
    json::Json toJSON() const;

    // Removes code-fence markers, trims, and decodes. Anything that does not
    // decode throws BookStructureValidationError with the single reason
    // "出力がJSON Schemaに一致するJSONではありません", so it is asked for again
    // like a rejected answer.
    static BookStructureDraft parse(std::string_view answer);
};

// Removes every "```json" and then every remaining "```", then trims white
// space and line breaks: how model answers are cleaned before decoding.
std::string withoutCodeFences(std::string_view answer);

} // namespace tomelet::analysis
