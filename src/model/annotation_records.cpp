/*
 * Turns annotation records into JSON and back, with one fromJSON/toJSON pair per record type. The
 * data nests: a snapshot decodes lists of highlights, notes and bookmarks, a sync page decodes a
 * list of changes, and highlights and changes decode selectors in turn, so an error deep inside
 * ends the outermost read. Both halves of a pair must spell a key alike: a mismatch on a required
 * key makes written records unreadable, while one on an optional key quietly loses the value.
 */
#include "model/annotation_records.h"

namespace tomelet {

// The braces fill the struct by position, so the reads must stay in the order the fields are
// declared. The five optional fields share one type, and swapping two of them would still compile.
AnnotationSelector AnnotationSelector::fromJSON(const json::Reader& r) {
    return {r.required<std::string>("type"),   r.optional<std::string>("conformsTo"),
            r.optional<std::string>("value"),  r.optional<std::string>("exact"),
            r.optional<std::string>("prefix"), r.optional<std::string>("suffix")};
}

json::Json AnnotationSelector::toJSON() const {
    return json::ObjectWriter()
        .set("type", type)
        .set("conformsTo", conformsTo)
        .set("value", value)
        .set("exact", exact)
        .set("prefix", prefix)
        .set("suffix", suffix)
        .result();
}

AnnotationHighlight AnnotationHighlight::fromJSON(const json::Reader& r) {
    AnnotationHighlight h;
    h.id = r.required<std::string>("id");
    h.bookId = r.required<std::string>("bookId");
    h.pageNumber = r.required<std::int64_t>("pageNumber");
    h.color = r.required<HighlightColor>("color");
    // The list must be present, but nothing here asks it to hold an entry: [] decodes to a
    // highlight with no selectors.
    h.selectors = r.required<std::vector<AnnotationSelector>>("selectors");
    h.quote = r.optional<std::string>("quote");
    h.createdAt = r.required<AnnotationTimestamp>("createdAt");
    h.updatedAt = r.required<AnnotationTimestamp>("updatedAt");
    return h;
}

json::Json AnnotationHighlight::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("bookId", bookId)
        .set("pageNumber", pageNumber)
        .set("color", color)
        .set("selectors", selectors)
        .set("quote", quote)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .result();
}

AnnotationNote AnnotationNote::fromJSON(const json::Reader& r) {
    AnnotationNote n;
    n.id = r.required<std::string>("id");
    n.bookId = r.required<std::string>("bookId");
    // Optional here, though highlights and bookmarks require it, so code that uses a note must
    // handle one without a page.
    n.pageNumber = r.optional<std::int64_t>("pageNumber");
    n.body = r.required<std::string>("body");
    n.selector = r.optional<JSONValue>("selector");
    n.tags = r.required<std::vector<std::string>>("tags");
    // Kept as plain text; decoding doesn't look up whether such a highlight exists.
    n.highlightId = r.optional<std::string>("highlightId");
    n.createdAt = r.required<AnnotationTimestamp>("createdAt");
    n.updatedAt = r.required<AnnotationTimestamp>("updatedAt");
    return n;
}

json::Json AnnotationNote::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("bookId", bookId)
        .set("pageNumber", pageNumber)
        .set("body", body)
        .set("selector", selector)
        .set("tags", tags)
        .set("highlightId", highlightId)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .result();
}

AnnotationBookmark AnnotationBookmark::fromJSON(const json::Reader& r) {
    AnnotationBookmark b;
    b.id = r.required<std::string>("id");
    b.bookId = r.required<std::string>("bookId");
    b.pageNumber = r.required<std::int64_t>("pageNumber");
    b.label = r.required<std::string>("label");
    b.createdAt = r.required<AnnotationTimestamp>("createdAt");
    b.updatedAt = r.required<AnnotationTimestamp>("updatedAt");
    return b;
}

json::Json AnnotationBookmark::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("bookId", bookId)
        .set("pageNumber", pageNumber)
        .set("label", label)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .result();
}

AnnotationSnapshot AnnotationSnapshot::fromJSON(const json::Reader& r) {
    return {r.required<std::vector<AnnotationHighlight>>("highlights"), r.required<std::vector<AnnotationNote>>("notes"),
            r.required<std::vector<AnnotationBookmark>>("bookmarks")};
}

json::Json AnnotationSnapshot::toJSON() const {
    return json::ObjectWriter().set("highlights", highlights).set("notes", notes).set("bookmarks", bookmarks).result();
}

// Requires only what the three kinds share, and doesn't check the other fields against `kind`. A
// change with kind "note", an id, deleted true and both timestamps decodes with the remaining
// fields empty, and so does the same change with deleted false. Code that builds a full record
// from a change must therefore test the fields its kind needs.
AnnotationChange AnnotationChange::fromJSON(const json::Reader& r) {
    AnnotationChange c;
    c.kind = r.required<Kind>("kind");
    c.id = r.required<std::string>("id");
    c.pageNumber = r.optional<std::int64_t>("pageNumber");
    c.deleted = r.required<bool>("deleted");
    c.createdAt = r.required<AnnotationTimestamp>("createdAt");
    c.updatedAt = r.required<AnnotationTimestamp>("updatedAt");
    c.color = r.optional<HighlightColor>("color");
    c.selectors = r.optional<std::vector<AnnotationSelector>>("selectors");
    c.quote = r.optional<std::string>("quote");
    c.body = r.optional<std::string>("body");
    c.selector = r.optional<JSONValue>("selector");
    // Absent and empty stay distinct: no key gives nullopt, while [] gives a present, empty list.
    c.tags = r.optional<std::vector<std::string>>("tags");
    c.highlightId = r.optional<std::string>("highlightId");
    c.label = r.optional<std::string>("label");
    return c;
}

// Writes the fields that are set whatever the kind, so a bookmark change that holds a colour
// writes it too.
json::Json AnnotationChange::toJSON() const {
    return json::ObjectWriter()
        .set("kind", kind)
        .set("id", id)
        .set("pageNumber", pageNumber)
        .set("deleted", deleted)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("color", color)
        .set("selectors", selectors)
        .set("quote", quote)
        .set("body", body)
        .set("selector", selector)
        .set("tags", tags)
        .set("highlightId", highlightId)
        .set("label", label)
        .result();
}

AnnotationSyncPage AnnotationSyncPage::fromJSON(const json::Reader& r) {
    // `hasMore` and `nextCursor` are read independently, so a page with hasMore true and no cursor
    // still decodes; code that follows the feed has to handle that pair.
    return {r.required<AnnotationTimestamp>("syncedAt"), r.required<bool>("hasMore"),
            r.optional<std::string>("nextCursor"), r.required<std::vector<AnnotationChange>>("changes")};
}

json::Json AnnotationSyncPage::toJSON() const {
    return json::ObjectWriter()
        .set("syncedAt", syncedAt)
        .set("hasMore", hasMore)
        .set("nextCursor", nextCursor)
        .set("changes", changes)
        .result();
}

} // namespace tomelet
