// TomeletAgentFigure: one figure of a book as the agent read model sees it
// (printed by the figures command, listed in delivery manifests, written
// into the page Markdown).
#pragma once

#include "model/figure_records.h"
#include "model/json_codec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {

struct TomeletAgentFigure {
    std::string id;
    std::int64_t pageNumber = 0;
    std::string kind;  // "picture", "table", "figure", …
    std::string title;
    std::string caption;
    std::optional<std::string> description;
    std::optional<std::string> purpose;
    std::optional<double> confidence;
    std::optional<std::string> imageSha256;
    std::optional<std::string> number;
    std::optional<std::string> elementRef;  // JSON pointer of the picture or table item
    std::optional<BookFigureTable> table;   // cells of a table figure, not escaped

    friend bool operator==(const TomeletAgentFigure&, const TomeletAgentFigure&) = default;

    // Title, caption, then description and purpose when present, joined by
    // line feeds: the text a figure search matches.
    std::string searchableText() const;

    // Keys equal the field names; absent optionals are left out.
    static TomeletAgentFigure fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
