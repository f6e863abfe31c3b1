// The records of the agent searches: a passage or figure that matches a
// query (TomeletAgentSearchHit) and a section with matching semantic chunks
// (TomeletAgentSectionMatch).
#pragma once

#include "agent/readmodel/agent_section.h"
#include "model/json_codec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct TomeletAgentSearchHit {
    std::string bookId;
    std::string title;  // the book's title
    std::string kind;   // "text" or "figure"
    std::int64_t pageNumber = 0;
    double score = 0;  // relevance of the whole matched text, above 0
    std::string text;  // its first 2,000 characters
    std::optional<std::string> figureId;  // figure hits only
    std::string deepLink;  // opens the reader on the page with the query selected

    friend bool operator==(const TomeletAgentSearchHit&, const TomeletAgentSearchHit&) = default;
    static TomeletAgentSearchHit fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct TomeletAgentSectionMatch {
    TomeletAgentSection section;
    std::int64_t matchingChunkCount = 0;
    std::vector<std::int64_t> matchingPages;  // distinct, ascending
    std::vector<std::string> excerpts;        // first five matching chunks, 1,000 characters each

    friend bool operator==(const TomeletAgentSectionMatch&, const TomeletAgentSectionMatch&) = default;
    static TomeletAgentSectionMatch fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
