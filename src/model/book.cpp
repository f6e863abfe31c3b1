/*
 * Turns the library records to and from JSON, picks the Japanese layout labels, works out which
 * side a book binds on and hashes a book. Reading goes from the outside in: Book::fromJSON asks
 * the reader for BookDetails and BookReadingRecord by type, and the writers hand the same nested
 * values back under the same keys. Each key is spelled in a reader and again in the matching
 * writer, so a renamed key must change in both. The functions share no state.
 */
#include "model/book.h"

#include "platform/core/localization.h"

#include <functional>

namespace tomelet {

// Anything but left gets the right-binding text, so a third enumerator would need a branch of its
// own.
std::string label(BookBindingDirection d) {
    return localized(d == BookBindingDirection::left ? "左綴じ" : "右綴じ");
}

std::string label(BookPrimaryWritingMode m) {
    return localized(m == BookPrimaryWritingMode::horizontal ? "横書き" : "縦書き");
}

BookReadingRecord BookReadingRecord::fromJSON(const json::Reader& r) {
    // All four fields are optional, so no required read would notice a value of the wrong shape;
    // hence the explicit object check.
    r.requireObject();
    BookReadingRecord v;
    v.pageNumber = r.optional<std::int64_t>("pageNumber");
    v.lastReadAt = r.optional<std::string>("lastReadAt");
    v.status = r.optional<Status>("status");
    v.statusUpdatedAt = r.optional<std::string>("statusUpdatedAt");
    return v;
}

json::Json BookReadingRecord::toJSON() const {
    return json::ObjectWriter()
        .set("pageNumber", pageNumber)
        .set("lastReadAt", lastReadAt)
        .set("status", status)
        .set("statusUpdatedAt", statusUpdatedAt)
        .result();
}

BookDetails BookDetails::fromJSON(const json::Reader& r) {
    BookDetails v;
    v.publisher = r.optional<std::string>("publisher");
    v.publishedDate = r.optional<std::string>("publishedDate");
    v.isbn = r.optional<std::string>("isbn");
    v.description = r.optional<std::string>("description");
    // A book without subjects needs an empty list here, whereas a missing publisher or isbn is
    // fine.
    v.subjects = r.required<std::vector<std::string>>("subjects");
    // Stays empty when the key is absent, which Book::bindsOnRight relies on to fall back to the
    // writing mode.
    v.bindingDirection = r.optional<BookBindingDirection>("bindingDirection");
    v.primaryWritingMode = r.optional<BookPrimaryWritingMode>("primaryWritingMode");
    v.manuallyVerified = r.required<bool>("manuallyVerified");
    v.fieldProvenance = r.required<std::map<std::string, JSONValue>>("fieldProvenance");
    v.createdAt = r.required<std::string>("createdAt");
    v.updatedAt = r.required<std::string>("updatedAt");
    return v;
}

json::Json BookDetails::toJSON() const {
    return json::ObjectWriter()
        .set("publisher", publisher)
        .set("publishedDate", publishedDate)
        .set("isbn", isbn)
        .set("description", description)
        .set("subjects", subjects)
        .set("bindingDirection", bindingDirection)
        .set("primaryWritingMode", primaryWritingMode)
        .set("manuallyVerified", manuallyVerified)
        .set("fieldProvenance", fieldProvenance)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .result();
}

// A left binding with vertical writing gives false, since the explicit binding ends the search; no
// binding with vertical writing gives true. With neither set the last comparison is false, because
// an empty optional never equals a value.
bool Book::bindsOnRight() const {
    if (!details) return false;
    if (details->bindingDirection) return *details->bindingDirection == BookBindingDirection::right;
    return details->primaryWritingMode == BookPrimaryWritingMode::vertical;
}

std::size_t Book::hash() const {
    // Hashes a subset of the fields, so equal books always hash alike.
    std::size_t h = std::hash<std::string>{}(id);
    // The shifts of the running value make the order of the calls matter: a title and a status
    // that swap their texts normally give another hash.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(title));
    mix(std::hash<std::string>{}(status));
    mix(std::hash<std::string>{}(updatedAt));
    mix(std::hash<std::int64_t>{}(pageCount));
    // std::map iterates in key order, so equal maps feed the same sequence whatever order their
    // entries were inserted in. Key and value enter in one step and so stay paired.
    for (const auto& [k, v] : metadata) mix(std::hash<std::string>{}(k) ^ v.hash());
    return h;
}

Book Book::fromJSON(const json::Reader& r) {
    Book v;
    v.id = r.required<std::string>("id");
    v.title = r.required<std::string>("title");
    v.authors = r.required<std::vector<std::string>>("authors");
    v.language = r.required<std::string>("language");
    v.pageCount = r.required<std::int64_t>("pageCount");
    v.status = r.required<std::string>("status");
    // Absent details stay empty instead of becoming a default object, so a book without details
    // and one whose details are blank compare as different.
    v.details = r.optional<BookDetails>("details");
    v.seriesId = r.optional<std::string>("seriesId");
    v.seriesTitle = r.optional<std::string>("seriesTitle");
    v.seriesVolume = r.optional<std::int64_t>("seriesVolume");
    v.reading = r.optional<BookReadingRecord>("reading");
    v.metadata = r.required<std::map<std::string, JSONValue>>("metadata");
    // Times stay text: nothing here parses or normalises them, so two spellings of one instant
    // make two books unequal.
    v.createdAt = r.required<std::string>("createdAt");
    v.updatedAt = r.required<std::string>("updatedAt");
    v.readerUrl = r.optional<std::string>("readerUrl");
    v.epubUrl = r.optional<std::string>("epubUrl");
    v.manifestUrl = r.optional<std::string>("manifestUrl");
    v.coverUrl = r.optional<std::string>("coverUrl");
    return v;
}

// Empty optionals are passed on as they are; what becomes of them is up to ObjectWriter.
json::Json Book::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("title", title)
        .set("authors", authors)
        .set("language", language)
        .set("pageCount", pageCount)
        .set("status", status)
        .set("details", details)
        .set("seriesId", seriesId)
        .set("seriesTitle", seriesTitle)
        .set("seriesVolume", seriesVolume)
        .set("reading", reading)
        .set("metadata", metadata)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("readerUrl", readerUrl)
        .set("epubUrl", epubUrl)
        .set("manifestUrl", manifestUrl)
        .set("coverUrl", coverUrl)
        .result();
}

// The aggregate is filled by position, so a member added ahead of id would receive the id text.
CreatedBook CreatedBook::fromJSON(const json::Reader& r) { return CreatedBook{r.required<std::string>("id")}; }
json::Json CreatedBook::toJSON() const { return json::ObjectWriter().set("id", id).result(); }

LibrarySample LibrarySample::fromJSON(const json::Reader& r) {
    LibrarySample v;
    v.key = r.required<std::string>("key");
    v.language = r.required<std::string>("language");
    v.title = r.required<std::string>("title");
    v.authors = r.required<std::vector<std::string>>("authors");
    v.status = r.required<std::string>("status");
    v.bookId = r.optional<std::string>("bookId");
    return v;
}

json::Json LibrarySample::toJSON() const {
    return json::ObjectWriter()
        .set("key", key)
        .set("language", language)
        .set("title", title)
        .set("authors", authors)
        .set("status", status)
        .set("bookId", bookId)
        .result();
}

} // namespace tomelet
