// The hand-editing form of a book's bibliographic metadata, without widgets:
// the texts it starts from, the rule that turns a typed list into names, what
// counts as a change, the partial update a save sends, the provenance
// summary and which controls are enabled.
#pragma once

#include "model/book.h"
#include "model/book_metadata_update.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct BookMetadataForm {
    std::string title;
    std::string authors;
    std::string language;
    std::string publisher;
    std::string publishedDate;
    std::string isbn;
    std::string bookDescription;
    std::string subjects;
    BookBindingDirection bindingDirection = BookBindingDirection::left;
    BookPrimaryWritingMode primaryWritingMode = BookPrimaryWritingMode::horizontal;
    bool manuallyVerified = false;

    // The form as it opens for `book`: lists joined with "、", absent details
    // as empty texts, the direction the book binds in now.
    static BookMetadataForm startingFrom(const Book& book);

    // Title and language are not blank.
    bool isComplete() const;
    bool hasChanges(const Book& book) const;
    // Only the changed fields, always with editSource "human". When the book
    // has no stored binding direction and the writing mode is sent, the
    // direction the form shows goes with it, so the book keeps binding the
    // way the form showed instead of following the new writing mode.
    BookMetadataUpdate update(const Book& book) const;
};

// Splits at ",", "、", ";", "；" and line breaks, trims every piece, drops
// empty pieces and exact repeats (the first stays in its place).
std::vector<std::string> splitMetadataList(std::string_view text);

// The label of a provenance key ("title" → "書名"; unknown keys "その他の項目").
std::string metadataProvenanceLabel(std::string_view key);
// Every provenance key of the book, sorted, as labels joined with "、";
// nothing when the book has no details or no provenance.
std::optional<std::string> metadataProvenanceSummary(const Book& book);

// What the form's buttons may do while a save or deletion runs.
struct BookMetadataFormControls {
    bool save = false;
    bool close = false;
    bool regenerate = false;
    bool deleteBook = false;
    // Under the regeneration button; empty for none.
    std::string regenerationNote;
};
BookMetadataFormControls metadataFormControls(const BookMetadataForm& form, const Book& book, bool isSaving,
                                              bool isDeleting);

// The note under the pickers for the shown binding direction.
std::string metadataBindingNote(BookBindingDirection direction);

} // namespace tomelet
