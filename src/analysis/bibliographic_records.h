// The records of the bibliographic request: the attached page file, the
// model's answer with its evidence, and the checks that tidy the answer.
#pragma once

#include "model/json_codec.h"
#include "model/structure_page_inputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::analysis {

// The content of "bibliography-pages.json".
struct BibliographicAnalysisInput {
    std::string sourceTitle;  // provisional, from the file name
    std::int64_t pageCount = 0;
    std::vector<StructureOCRPage> pages;  // the candidate pages, by page number

    friend bool operator==(const BibliographicAnalysisInput&, const BibliographicAnalysisInput&) = default;
    static BibliographicAnalysisInput fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One piece of evidence the model cites.
struct BookMetadataEvidence {
    std::string field;
    std::optional<std::int64_t> pageNumber;
    std::string evidence;

    friend bool operator==(const BookMetadataEvidence&, const BookMetadataEvidence&) = default;
    static BookMetadataEvidence fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The model's answer.
struct InferredBookMetadata {
    std::string title;
    std::vector<std::string> authors;
    std::string language;
    std::optional<std::string> publisher;
    std::optional<std::string> publishedDate;
    std::optional<std::string> isbn;
    std::optional<std::string> description;
    std::vector<std::string> subjects;
    double confidence = 0;
    std::vector<BookMetadataEvidence> evidence;

    friend bool operator==(const InferredBookMetadata&, const InferredBookMetadata&) = default;
    static InferredBookMetadata fromJSON(const json::Reader& r);
    json::Json toJSON() const;

    // Trims and de-duplicates the lists, drops optional texts that are empty
    // or too long and ISBNs that fail their check; throws
    // TomeletError.invalidBookMetadata when the answer breaks the schema's
    // limits or cites a page outside 1…pageCount.
    InferredBookMetadata validated(std::int64_t pageCount) const;
};

// The trimmed ISBN as written when its ISBN-10 or ISBN-13 check holds; else
// none. Digits of any script count by their decimal value; another numeric
// character ("½", "万") fails the check.
std::optional<std::string> validatedISBN(const std::optional<std::string>& isbn);

} // namespace tomelet::analysis
