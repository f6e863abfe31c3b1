// TomeletAgentSection: one chapter or section of a book as the agent read
// model sees it (printed by `outline`, matched by section selectors).
#pragma once

#include "model/json_codec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {

struct TomeletAgentSection {
    std::string id;
    std::optional<std::string> parentId;  // absent for a top-level section
    std::int64_t level = 1;               // 1 for the top level
    std::string title;
    std::int64_t startPage = 1;
    std::int64_t endPage = 1;  // not checked against startPage
    std::optional<double> confidence;
    std::optional<std::string> startPageLabel;
    std::optional<std::string> endPageLabel;
    std::optional<std::string> headingRef;  // reference of the heading item

    friend bool operator==(const TomeletAgentSection&, const TomeletAgentSection&) = default;

    // Keys equal the field names; absent optionals are left out.
    static TomeletAgentSection fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
