/*
 * Maps the library-level backend records to and from JSON. Each fromJSON pulls its fields out of a
 * json::Reader by key, and each toJSON builds an object under the same keys, so a key renamed on
 * one side has to be renamed on the other. The search reply types are only decoded. Fields fetched
 * with optional may be missing from a record; those fetched with required may not.
 */
#include "model/library_records.h"

namespace tomelet {

LibraryCollection LibraryCollection::fromJSON(const json::Reader& r) {
    // The braces fill the members in declaration order, so these reads must follow the struct.
    // Several neighbours are plain strings: swapping createdAt and updatedAt here, or in the
    // struct alone, would still compile and silently exchange the values.
    return {r.required<std::string>("id"), r.required<std::string>("title"),
            r.required<std::vector<std::string>>("bookIds"), r.required<std::string>("createdAt"),
            r.required<std::string>("updatedAt")};
}

json::Json LibraryCollection::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("title", title)
        .set("bookIds", bookIds)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .result();
}

SeriesRecord SeriesRecord::fromJSON(const json::Reader& r) {
    return {r.required<std::string>("id"), r.required<std::string>("title"), r.required<std::int64_t>("bookCount"),
            r.required<std::string>("createdAt"), r.required<std::string>("updatedAt")};
}

json::Json SeriesRecord::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("title", title)
        .set("bookCount", bookCount)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .result();
}

ReadingStatusResponse ReadingStatusResponse::fromJSON(const json::Reader& r) {
    // A status given as text is matched through the enum's raw values; with no status the member
    // stays empty.
    return {r.required<std::string>("bookId"), r.optional<BookReadingRecord::Status>("status"),
            r.optional<std::string>("statusUpdatedAt")};
}

json::Json ReadingStatusResponse::toJSON() const {
    return json::ObjectWriter().set("bookId", bookId).set("status", status).set("statusUpdatedAt", statusUpdatedAt).result();
}

ReadingHistoryRecord ReadingHistoryRecord::fromJSON(const json::Reader& r) {
    return {r.required<std::int64_t>("pageNumber"), r.optional<std::string>("sessionId"),
            r.required<std::string>("startedAt"), r.required<std::int64_t>("durationMilliseconds")};
}

json::Json ReadingHistoryRecord::toJSON() const {
    return json::ObjectWriter()
        .set("pageNumber", pageNumber)
        .set("sessionId", sessionId)
        .set("startedAt", startedAt)
        .set("durationMilliseconds", durationMilliseconds)
        .result();
}

LibraryTextSearchResponse::QueryEmbedding LibraryTextSearchResponse::QueryEmbedding::fromJSON(const json::Reader& r) {
    return {r.required<std::string>("status")};
}

LibraryTextSearchResponse::Hit LibraryTextSearchResponse::Hit::fromJSON(const json::Reader& r) {
    return {r.required<std::string>("bookId"), r.required<std::string>("title"), r.required<std::int64_t>("pageNumber"),
            r.required<std::string>("text"), r.required<double>("score")};
}

LibraryTextSearchResponse LibraryTextSearchResponse::fromJSON(const json::Reader& r) {
    // The mode is read through the EnumRaw table in the header, whose texts are "hybrid" and
    // "lexical".
    return {r.required<Mode>("mode"), r.required<QueryEmbedding>("queryEmbedding"), r.required<std::vector<Hit>>("hits")};
}

QueryEmbeddingSettings QueryEmbeddingSettings::fromJSON(const json::Reader& r) {
    // Filled by member name rather than by position, so the order of these reads need not follow
    // the struct. A provider that is absent stays empty, apart from the available and configured
    // flags.
    QueryEmbeddingSettings v;
    v.available = r.required<bool>("available");
    v.configured = r.required<bool>("configured");
    v.provider = r.optional<QueryEmbeddingProvider>("provider");
    v.model = r.required<std::string>("model");
    v.dimension = r.required<std::int64_t>("dimension");
    v.validatedAt = r.optional<std::string>("validatedAt");
    return v;
}

json::Json QueryEmbeddingSettings::toJSON() const {
    return json::ObjectWriter()
        .set("available", available)
        .set("configured", configured)
        .set("provider", provider)
        .set("model", model)
        .set("dimension", dimension)
        .set("validatedAt", validatedAt)
        .result();
}

} // namespace tomelet
