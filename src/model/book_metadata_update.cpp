/*
 * Reads and writes the body of a partial book update. Both directions leave an unset field as an
 * empty optional and never fill in a default, because any value present counts as a change.
 */
#include "model/book_metadata_update.h"

namespace tomelet {

BookMetadataUpdate BookMetadataUpdate::fromJSON(const json::Reader& r) {
    // No field is required, so the shape has to be checked explicitly; an empty object passes and
    // makes an update that changes nothing.
    r.requireObject();
    BookMetadataUpdate v;
    v.title = r.optional<std::string>("title");
    v.authors = r.optional<std::vector<std::string>>("authors");
    v.language = r.optional<std::string>("language");
    v.publisher = r.optional<std::string>("publisher");
    v.publishedDate = r.optional<std::string>("publishedDate");
    v.isbn = r.optional<std::string>("isbn");
    v.description = r.optional<std::string>("description");
    v.subjects = r.optional<std::vector<std::string>>("subjects");
    v.bindingDirection = r.optional<BookBindingDirection>("bindingDirection");
    v.primaryWritingMode = r.optional<BookPrimaryWritingMode>("primaryWritingMode");
    // Read as an optional so that a missing key and false stay apart.
    v.manuallyVerified = r.optional<bool>("manuallyVerified");
    v.editSource = r.optional<std::string>("editSource");
    return v;
}

json::Json BookMetadataUpdate::toJSON() const {
    return json::ObjectWriter()
        .set("title", title)
        .set("authors", authors)
        .set("language", language)
        .set("publisher", publisher)
        .set("publishedDate", publishedDate)
        .set("isbn", isbn)
        .set("description", description)
        .set("subjects", subjects)
        .set("bindingDirection", bindingDirection)
        .set("primaryWritingMode", primaryWritingMode)
        .set("manuallyVerified", manuallyVerified)
        .set("editSource", editSource)
        .result();
}

} // namespace tomelet
