// The records of the bibliographic request: the attached page file, the
// model's answer with its evidence, and the checks that tidy the answer.
#pragma once

#include "model/json_codec.h"
#include "model/ocr_page.h"
#include "model/structure_page_inputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::pdf {
struct DocumentInformation;
}

namespace tomelet::analysis {

// The PDF's document information, as far as it names the book: a Title or
// Author left empty, set to a placeholder ("[FAMILY Given]", "Untitled") or
// to a file name is none.
struct BibliographicDocumentInformation {
    std::optional<std::string> title;
    std::optional<std::string> author;

    bool empty() const { return !title && !author; }
    friend bool operator==(const BibliographicDocumentInformation&, const BibliographicDocumentInformation&) = default;
    static BibliographicDocumentInformation fromJSON(const json::Reader& r);
    json::Json toJSON() const;
    static BibliographicDocumentInformation of(const pdf::DocumentInformation& information);
};

// A line of one of the first pages with how large it is set: its height
// across the line over the book's median line height (1 for body text),
// so the largest line of a title page shows.
struct FrontPageLine {
    std::int64_t pageNumber = 0;
    std::string text;
    double size = 1;

    friend bool operator==(const FrontPageLine&, const FrontPageLine&) = default;
    static FrontPageLine fromJSON(const json::Reader& r);
    json::Json toJSON() const;
    // The lines of the pages 1…5 that have at most 15 lines (a title page
    // is sparse; a page of body text says nothing by its sizes) and the
    // first 24 of page 1 in any case, sizes rounded to a tenth; a line turned
    // on its page is none.
    static std::vector<FrontPageLine> of(const std::vector<AppleOCRPage>& pages);
};

// The line a born-digital document's layout sets as its title (the
// conversion's `title` item on one of the first pages): a line set larger
// than every heading of the book, where the sizes of one page alone cannot
// tell a title from a section heading.
struct LayoutTitle {
    std::int64_t pageNumber = 0;
    std::string text;

    friend bool operator==(const LayoutTitle&, const LayoutTitle&) = default;
    static LayoutTitle fromJSON(const json::Reader& r);
    json::Json toJSON() const;
    // The first such item of pages 1…5 of a DoclingDocument; none where the
    // document has none or is no DoclingDocument.
    static std::optional<LayoutTitle> of(const json::Json& doclingDocument);
};

// What the PDF file says of the book beside its pages' text.
struct BibliographicFileEvidence {
    BibliographicDocumentInformation documentInformation;
    std::vector<FrontPageLine> frontPageLines;
    std::optional<LayoutTitle> layoutTitle;

    friend bool operator==(const BibliographicFileEvidence&, const BibliographicFileEvidence&) = default;
};

// The content of "bibliography-pages.json". "documentInformation",
// "frontPageLines" and "layoutTitle" are written only when they hold
// something.
struct BibliographicAnalysisInput {
    std::string sourceTitle;  // provisional, from the file name
    std::int64_t pageCount = 0;
    std::vector<StructureOCRPage> pages;  // the candidate pages, by page number
    BibliographicDocumentInformation documentInformation;
    std::vector<FrontPageLine> frontPageLines;
    std::optional<LayoutTitle> layoutTitle;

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
    // or too long, authors that are placeholders ("[FAMILY Given]") and ISBNs
    // that fail their check; throws
    // TomeletError.invalidBookMetadata when the answer breaks the schema's
    // limits or cites a page outside 1…pageCount.
    InferredBookMetadata validated(std::int64_t pageCount) const;
};

// A title that names nothing: a bare number, a page number ("2", "iv",
// "- 3 -"), or signs.
bool isBareNumberTitle(std::string_view title);
// The title without the folio a running head left after it ("Debian リファ
// レンス i"): a lower-case roman numeral set apart at the end is no part of
// a title (digits are: "Python 3").
std::string withoutTrailingFolio(std::string_view title);
// A placeholder a template leaves for a name: the whole text in square or
// angle brackets, or a word such as "Author", "Unknown", "著者名".
bool isPlaceholderName(std::string_view name);

// The trimmed ISBN as written when its ISBN-10 or ISBN-13 check holds; else
// none. Digits of any script count by their decimal value; another numeric
// character ("½", "万") fails the check.
std::optional<std::string> validatedISBN(const std::optional<std::string>& isbn);

} // namespace tomelet::analysis
