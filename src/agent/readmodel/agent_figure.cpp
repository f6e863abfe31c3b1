/*
 * Converts a figure record to and from JSON and joins its texts into one string for searching.
 * Both directions use the same twelve keys, so a key changed in one must change in the other.
 */
#include "agent/readmodel/agent_figure.h"

namespace tomelet {

// Title and caption are always joined, even when empty; an absent description or purpose adds no
// line. Title "A", caption "B" and purpose "C" give "A\nB\nC".
std::string TomeletAgentFigure::searchableText() const {
    std::string text = title + "\n" + caption;
    if (description) text += "\n" + *description;
    if (purpose) text += "\n" + *purpose;
    return text;
}

// Five keys are required and the rest may be missing. The figure's number is text, not an integer.
TomeletAgentFigure TomeletAgentFigure::fromJSON(const json::Reader& r) {
    r.requireObject();
    TomeletAgentFigure v;
    v.id = r.required<std::string>("id");
    v.pageNumber = r.required<std::int64_t>("pageNumber");
    v.kind = r.required<std::string>("kind");
    v.title = r.required<std::string>("title");
    v.caption = r.required<std::string>("caption");
    v.description = r.optional<std::string>("description");
    v.purpose = r.optional<std::string>("purpose");
    v.confidence = r.optional<double>("confidence");
    v.imageSha256 = r.optional<std::string>("imageSha256");
    v.number = r.optional<std::string>("number");
    v.elementRef = r.optional<std::string>("elementRef");
    v.table = r.optional<BookFigureTable>("table");
    return v;
}

json::Json TomeletAgentFigure::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("pageNumber", pageNumber)
        .set("kind", kind)
        .set("title", title)
        .set("caption", caption)
        .set("description", description)
        .set("purpose", purpose)
        .set("confidence", confidence)
        .set("imageSha256", imageSha256)
        .set("number", number)
        .set("elementRef", elementRef)
        .set("table", table)
        .result();
}

} // namespace tomelet
