// The body of a partial update of one book on the backend service: every
// field is optional, a present field replaces the stored value, an absent one
// leaves it alone (so nothing can be cleared to null).
#pragma once

#include "model/book.h"
#include "model/json_codec.h"

#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct BookMetadataUpdate {
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> authors;
    std::optional<std::string> language;
    std::optional<std::string> publisher;
    std::optional<std::string> publishedDate;
    std::optional<std::string> isbn;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> subjects;
    std::optional<BookBindingDirection> bindingDirection;
    std::optional<BookPrimaryWritingMode> primaryWritingMode;
    // False is a value: it clears the user's confirmation.
    std::optional<bool> manuallyVerified;
    // Who made the change: "human", "llm-inference" or "ocr-inference".
    std::optional<std::string> editSource;

    friend bool operator==(const BookMetadataUpdate&, const BookMetadataUpdate&) = default;
    static BookMetadataUpdate fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
