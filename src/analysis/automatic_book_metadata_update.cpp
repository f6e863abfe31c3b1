/*
 * Compares what was inferred with what the book holds and fills an update with the differences.
 * The constructor passes the inferred fields through propose, which drops a value equal to the
 * current one, then a value whose field is protected, and otherwise sets the slot. Optional or
 * list fields that came back empty are not proposed at all, so an absent inference leaves the
 * stored value alone.
 */
#include "analysis/automatic_book_metadata_update.h"

#include "platform/core/text.h"

namespace tomelet::analysis {

namespace {

// Canonically equivalent texts are equal.
bool same(const std::string& a, const std::string& b) { return a == b || text::nfc(a) == text::nfc(b); }

// Order counts: the same authors in another order are a change.
bool same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}

// A missing current value skips the comparison, so anything inferred for an unset, unprotected
// field is proposed.
template <class T>
void propose(std::optional<T>& slot, std::string_view field, const T& inferred, const std::optional<T>& current,
             const Book& book) {
    if (current && same(inferred, *current)) return;
    if (AutomaticBookMetadataUpdate::isProtectedField(field, book)) return;
    slot = inferred;
}

} // namespace

// Manual verification protects all fields at once; provenance protects one field. A book without
// details has neither, so nothing is protected.
bool AutomaticBookMetadataUpdate::isProtectedField(std::string_view field, const Book& book) {
    if (!book.details) return false;
    if (book.details->manuallyVerified) return true;
    auto entry = book.details->fieldProvenance.find(std::string(field));
    if (entry == book.details->fieldProvenance.end()) return false;
    const auto* source = entry->second.member("source");
    return source && source->string() && *source->string() == "human";
}

AutomaticBookMetadataUpdate::AutomaticBookMetadataUpdate(const InferredBookMetadata& inferred, const Book& book) {
    const auto& details = book.details;
    auto detail = [&](const std::optional<std::string> BookDetails::*member) -> std::optional<std::string> {
        return details ? (*details).*member : std::nullopt;
    };
    propose(update.title, "title", inferred.title, std::optional(book.title), book);
    if (!inferred.authors.empty()) propose(update.authors, "authors", inferred.authors, std::optional(book.authors), book);
    propose(update.language, "language", inferred.language, std::optional(book.language), book);
    if (inferred.publisher) propose(update.publisher, "publisher", *inferred.publisher, detail(&BookDetails::publisher), book);
    if (inferred.publishedDate) {
        propose(update.publishedDate, "publishedDate", *inferred.publishedDate, detail(&BookDetails::publishedDate), book);
    }
    if (inferred.isbn) propose(update.isbn, "isbn", *inferred.isbn, detail(&BookDetails::isbn), book);
    if (inferred.description) {
        propose(update.description, "description", *inferred.description, detail(&BookDetails::description), book);
    }
    // Without details the current subjects count as an empty list, which a non-empty inference
    // differs from.
    if (!inferred.subjects.empty()) {
        propose(update.subjects, "subjects", inferred.subjects,
                std::optional(details ? details->subjects : std::vector<std::string>{}), book);
    }
    // Set even when nothing changed, so hasChanges looks at the proposed fields and leaves this
    // one out.
    update.editSource = "llm-inference";
    // The title the book will have once the update is applied.
    effectiveTitle = update.title.value_or(book.title);
    hasChanges = update.title || update.authors || update.language || update.publisher || update.publishedDate ||
                 update.isbn || update.description || update.subjects;
}

} // namespace tomelet::analysis
