// Turns inferred metadata and a book's current record into the change the
// pipeline sends: only fields whose value really changes, never a field a
// person set or verified, and never a stored value cleared.
#pragma once

#include "analysis/bibliographic_records.h"
#include "model/book.h"
#include "model/book_metadata_update.h"

#include <string>
#include <string_view>

namespace tomelet::analysis {

struct AutomaticBookMetadataUpdate {
    BookMetadataUpdate update;  // editSource "llm-inference"
    std::string effectiveTitle;
    bool hasChanges = false;

    AutomaticBookMetadataUpdate(const InferredBookMetadata& inferred, const Book& book);

    // The book has details and they are manually verified, or their
    // provenance of `field` is an object whose "source" is "human".
    static bool isProtectedField(std::string_view field, const Book& book);
};

} // namespace tomelet::analysis
