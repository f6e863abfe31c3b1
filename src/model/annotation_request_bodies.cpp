/*
 * Converts the upsert and reading-position bodies to JSON and back, so that a body written by
 * toJSON can be read again by its own fromJSON. The key names must agree between the two, and with
 * those of the annotation records where a field is shared.
 */
#include "model/annotation_request_bodies.h"

namespace tomelet {

UpsertHighlightBody UpsertHighlightBody::fromJSON(const json::Reader& r) {
    UpsertHighlightBody b;
    b.pageNumber = r.required<std::int64_t>("pageNumber");
    // May be missing although AnnotationHighlight requires a colour, so a body without one can't
    // be turned into a record until a colour is chosen.
    b.color = r.optional<HighlightColor>("color");
    b.selectors = r.required<std::vector<AnnotationSelector>>("selectors");
    b.quote = r.optional<std::string>("quote");
    return b;
}

json::Json UpsertHighlightBody::toJSON() const {
    return json::ObjectWriter()
        .set("pageNumber", pageNumber)
        .set("color", color)
        .set("selectors", selectors)
        .set("quote", quote)
        .result();
}

UpsertNoteBody UpsertNoteBody::fromJSON(const json::Reader& r) {
    UpsertNoteBody b;
    b.pageNumber = r.optional<std::int64_t>("pageNumber");
    b.body = r.required<std::string>("body");
    b.selector = r.optional<JSONValue>("selector");
    // nullopt leaves the key out, while an empty list is sent as []; keep the two apart when
    // filling this field.
    b.tags = r.optional<std::vector<std::string>>("tags");
    b.highlightId = r.optional<std::string>("highlightId");
    return b;
}

json::Json UpsertNoteBody::toJSON() const {
    return json::ObjectWriter()
        .set("pageNumber", pageNumber)
        .set("body", body)
        .set("selector", selector)
        .set("tags", tags)
        .set("highlightId", highlightId)
        .result();
}

UpsertBookmarkBody UpsertBookmarkBody::fromJSON(const json::Reader& r) {
    UpsertBookmarkBody b;
    b.pageNumber = r.required<std::int64_t>("pageNumber");
    // Optional here but required in AnnotationBookmark, so the cached record needs a label from
    // elsewhere when this is absent.
    b.label = r.optional<std::string>("label");
    return b;
}

json::Json UpsertBookmarkBody::toJSON() const {
    return json::ObjectWriter().set("pageNumber", pageNumber).set("label", label).result();
}

PutReadingPositionBody PutReadingPositionBody::fromJSON(const json::Reader& r) {
    PutReadingPositionBody b;
    b.deviceId = r.required<std::string>("deviceId");
    b.deviceName = r.optional<std::string>("deviceName");
    b.pageNumber = r.required<std::int64_t>("pageNumber");
    // Free-form JSON carried as it is; only `deviceId` and `pageNumber` must be present.
    b.position = r.optional<JSONValue>("position");
    return b;
}

json::Json PutReadingPositionBody::toJSON() const {
    return json::ObjectWriter()
        .set("deviceId", deviceId)
        .set("deviceName", deviceName)
        .set("pageNumber", pageNumber)
        .set("position", position)
        .result();
}

} // namespace tomelet
