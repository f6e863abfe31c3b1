/*
 * Converts the identity to and from its JSON object, checking for an object before the field is
 * read.
 */
#include "reader/reader_window_identity.h"

namespace tomelet {

ReaderWindowIdentity ReaderWindowIdentity::fromJSON(const json::Reader& r) {
    r.requireObject();
    return {r.required<std::string>("bookId")};
}

json::Json ReaderWindowIdentity::toJSON() const { return json::ObjectWriter().set("bookId", bookId).result(); }

} // namespace tomelet
