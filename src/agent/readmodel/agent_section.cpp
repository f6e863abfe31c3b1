/*
 * Converts a section to and from a JSON object under one set of keys, which the section matches of
 * a search embed as well.
 */
#include "agent/readmodel/agent_section.h"

namespace tomelet {

TomeletAgentSection TomeletAgentSection::fromJSON(const json::Reader& r) {
    r.requireObject();
    TomeletAgentSection v;
    v.id = r.required<std::string>("id");
    // Stays empty for a top-level section, which has no parent to name.
    v.parentId = r.optional<std::string>("parentId");
    v.level = r.required<std::int64_t>("level");
    v.title = r.required<std::string>("title");
    // Both pages are taken as they stand: a start of 12 with an end of 9 is kept, so code that
    // walks the range must allow for it.
    v.startPage = r.required<std::int64_t>("startPage");
    v.endPage = r.required<std::int64_t>("endPage");
    v.confidence = r.optional<double>("confidence");
    v.startPageLabel = r.optional<std::string>("startPageLabel");
    v.endPageLabel = r.optional<std::string>("endPageLabel");
    v.headingRef = r.optional<std::string>("headingRef");
    return v;
}

json::Json TomeletAgentSection::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("parentId", parentId)
        .set("level", level)
        .set("title", title)
        .set("startPage", startPage)
        .set("endPage", endPage)
        .set("confidence", confidence)
        .set("startPageLabel", startPageLabel)
        .set("endPageLabel", endPageLabel)
        .set("headingRef", headingRef)
        .result();
}

} // namespace tomelet
