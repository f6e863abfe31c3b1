/*
 * Converts search hits and section matches to and from JSON objects; both directions spell out the
 * same keys, so a key renamed in one must be renamed in the other.
 */
#include "agent/readmodel/agent_search_hit.h"

namespace tomelet {

TomeletAgentSearchHit TomeletAgentSearchHit::fromJSON(const json::Reader& r) {
    r.requireObject();
    TomeletAgentSearchHit v;
    v.bookId = r.required<std::string>("bookId");
    v.title = r.required<std::string>("title");
    v.kind = r.required<std::string>("kind");
    v.pageNumber = r.required<std::int64_t>("pageNumber");
    v.score = r.required<double>("score");
    v.text = r.required<std::string>("text");
    // A text hit has no figure, so this is the one key read as optional.
    v.figureId = r.optional<std::string>("figureId");
    v.deepLink = r.required<std::string>("deepLink");
    return v;
}

json::Json TomeletAgentSearchHit::toJSON() const {
    return json::ObjectWriter()
        .set("bookId", bookId)
        .set("title", title)
        .set("kind", kind)
        .set("pageNumber", pageNumber)
        .set("score", score)
        .set("text", text)
        .set("figureId", figureId)
        .set("deepLink", deepLink)
        .result();
}

TomeletAgentSectionMatch TomeletAgentSectionMatch::fromJSON(const json::Reader& r) {
    r.requireObject();
    TomeletAgentSectionMatch v;
    // Decoded through TomeletAgentSection's own fromJSON, so a change to the section's keys
    // changes this record too.
    v.section = r.required<TomeletAgentSection>("section");
    // Kept apart from the excerpts because it can exceed their number: eight matching chunks give
    // a count of 8 beside five excerpts.
    v.matchingChunkCount = r.required<std::int64_t>("matchingChunkCount");
    v.matchingPages = r.required<std::vector<std::int64_t>>("matchingPages");
    v.excerpts = r.required<std::vector<std::string>>("excerpts");
    return v;
}

json::Json TomeletAgentSectionMatch::toJSON() const {
    return json::ObjectWriter()
        .set("section", section)
        .set("matchingChunkCount", matchingChunkCount)
        .set("matchingPages", matchingPages)
        .set("excerpts", excerpts)
        .result();
}

} // namespace tomelet
