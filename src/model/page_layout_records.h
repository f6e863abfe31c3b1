// The records of page layout assembly: the page input given to the language
// model, its answer, the stored layout of a page, failures and whole runs,
// with the JSON forms that the cache and the enriched document store.
#pragma once

#include "model/codex_token_usage.h"
#include "model/json_codec.h"
#include "model/normalized_rect.h"
#include "model/ocr_page.h"
#include "platform/core/error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tomelet {

// One piece of an OCR line that was split. `start`/`end` (offsets in Unicode
// scalar values into the line's text) are not written and read back as 0.
struct DoclingPageLayoutLineSegment {
    std::string id;
    std::string text;
    NormalizedRect rect;
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const DoclingPageLayoutLineSegment&, const DoclingPageLayoutLineSegment&) = default;
    static DoclingPageLayoutLineSegment fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One OCR line as the model sees it. `isRequired` is not written; it reads
// back as true.
struct DoclingPageLayoutLine {
    std::string id;
    std::string text;
    NormalizedRect rect;
    std::string role;
    std::string writingMode;
    bool isRequired = true;
    std::optional<std::vector<DoclingPageLayoutLineSegment>> segments;

    friend bool operator==(const DoclingPageLayoutLine&, const DoclingPageLayoutLine&) = default;
    static DoclingPageLayoutLine fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One Docling element of the page, given to the model as a hint.
struct DoclingPageLayoutElement {
    std::string ref;
    std::string label;
    std::string contentLayer;
    std::optional<NormalizedRect> rect;
    std::optional<std::string> text;
    std::optional<std::int64_t> numRows;
    std::optional<std::int64_t> numCols;
    std::optional<std::int64_t> cellCount;
    std::optional<std::vector<std::vector<std::string>>> tableRows;

    friend bool operator==(const DoclingPageLayoutElement&, const DoclingPageLayoutElement&) = default;
    static DoclingPageLayoutElement fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The end of the preceding page, for continuity.
struct DoclingPageLayoutPreviousPage {
    std::int64_t page = 0;
    std::optional<std::string> lastDoclingLabel;
    std::vector<std::string> lastLines;

    friend bool operator==(const DoclingPageLayoutPreviousPage&, const DoclingPageLayoutPreviousPage&) = default;
    static DoclingPageLayoutPreviousPage fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The description of one page sent with its image.
struct DoclingPageLayoutInput {
    std::int64_t page = 0;
    std::vector<DoclingPageLayoutLine> lines;
    std::vector<DoclingPageLayoutElement> doclingElements;
    std::optional<DoclingPageLayoutPreviousPage> previousPage;

    // Each line's id followed by the ids of its segments, in order.
    std::vector<std::string> lineReferenceIds() const;
    // Segment id -> id of its line, over all lines.
    std::map<std::string, std::string> segmentLineIds() const;
    // Refs of the table and picture elements in element order, duplicates kept.
    std::vector<std::string> tableAndPictureRefs() const;
    // Refs of all elements in element order, each once at its first position.
    std::vector<std::string> uniqueElementRefs() const;

    friend bool operator==(const DoclingPageLayoutInput&, const DoclingPageLayoutInput&) = default;
    static DoclingPageLayoutInput fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One cell of a table block assembled from OCR lines.
struct DoclingPageLayoutCell {
    std::int64_t row = 0;
    std::int64_t col = 0;
    std::int64_t rowSpan = 1;
    std::int64_t colSpan = 1;
    std::vector<std::string> lines;
    bool columnHeader = false;
    bool rowHeader = false;

    friend bool operator==(const DoclingPageLayoutCell&, const DoclingPageLayoutCell&) = default;
    static DoclingPageLayoutCell fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One block of the page in reading order.
struct DoclingPageLayoutBlock {
    std::string id;
    std::string label;
    std::optional<std::vector<std::string>> lines;
    std::optional<std::int64_t> level;
    std::optional<bool> continuesFromPreviousPage;
    std::optional<std::string> captionOf;
    std::optional<std::string> doclingRef;
    std::optional<std::vector<DoclingPageLayoutCell>> cells;
    std::optional<std::vector<std::int64_t>> dropRows;

    friend bool operator==(const DoclingPageLayoutBlock&, const DoclingPageLayoutBlock&) = default;
    static DoclingPageLayoutBlock fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The model's answer for one page; all three keys are required.
struct DoclingPageLayout {
    std::int64_t page = 0;
    std::vector<DoclingPageLayoutBlock> blocks;
    std::vector<std::string> discardDoclingRefs;

    friend bool operator==(const DoclingPageLayout&, const DoclingPageLayout&) = default;
    static DoclingPageLayout fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// Where a segment id used by a stored layout points.
struct DoclingPageLayoutSegment {
    std::string line;
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const DoclingPageLayoutSegment&, const DoclingPageLayoutSegment&) = default;
    static DoclingPageLayoutSegment fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The validated, stored layout of one page.
struct DoclingPageLayoutRecord {
    std::int64_t page = 0;
    std::vector<DoclingPageLayoutBlock> blocks;
    std::vector<std::string> discardDoclingRefs;
    std::string model;
    std::string provider;
    std::string reasoningEffort;
    std::optional<std::map<std::string, DoclingPageLayoutSegment>> segments;

    // The text of one of this record's blocks, rebuilt from the OCR lines of
    // `page` (the OCR page of the same page number) that its line and segment
    // ids name: pieces trimmed, run together except for a space between two
    // ASCII letters or digits, white space collapsed. Ids that name no line
    // give nothing; the result may be empty.
    std::string blockText(const DoclingPageLayoutBlock& block, const AppleOCRPage& page) const;

    friend bool operator==(const DoclingPageLayoutRecord&, const DoclingPageLayoutRecord&) = default;
    static DoclingPageLayoutRecord fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// A page that could not be assembled.
struct DoclingPageLayoutFailure {
    std::int64_t page = 0;
    std::string reason;
    std::string model;
    std::string provider;
    std::string reasoningEffort;

    friend bool operator==(const DoclingPageLayoutFailure&, const DoclingPageLayoutFailure&) = default;
    static DoclingPageLayoutFailure fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The log row of one finished page. "failure_reason" is written only for a
// failed page; every other key is required.
struct DoclingPageLayoutPageLog {
    std::int64_t page = 0;
    // "codex" (assembled in this run), "reused" (from the cache) or "failed".
    std::string status;
    // Rounded to 3 decimal places by whoever fills the row.
    double seconds = 0;
    std::int64_t codexCalls = 0;
    bool retried = false;
    std::int64_t transientRetries = 0;
    std::optional<std::string> failureReason;
    std::vector<CodexTokenUsage> tokenUsage;

    friend bool operator==(const DoclingPageLayoutPageLog&, const DoclingPageLayoutPageLog&) = default;
    static DoclingPageLayoutPageLog fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The language model of a run (no JSON form).
struct DoclingPageLayoutModelSettings {
    std::string model;
    std::string reasoningEffort;
    std::string provider;
    std::string providerLabel;

    friend bool operator==(const DoclingPageLayoutModelSettings&, const DoclingPageLayoutModelSettings&) = default;
};

// The result of one page-layout run (no JSON form). Lists in ascending page
// order.
struct DoclingPageLayoutRun {
    std::vector<DoclingPageLayoutRecord> layouts;
    std::vector<DoclingPageLayoutFailure> failures;
    std::vector<std::int64_t> skippedPages;
    std::vector<std::int64_t> reusedPages;
    std::optional<DoclingPageLayoutModelSettings> settings;
    std::vector<DoclingPageLayoutPageLog> pageLogs;

    // The run used when the page-layout stage does not run.
    static const DoclingPageLayoutRun& empty();
    friend bool operator==(const DoclingPageLayoutRun&, const DoclingPageLayoutRun&) = default;
};

// The result for one page: assembled (with whether the record was reused) or
// failed.
struct DoclingPageOutcome {
    struct Assembled {
        DoclingPageLayoutRecord record;
        bool reused = false;
        friend bool operator==(const Assembled&, const Assembled&) = default;
    };
    std::variant<Assembled, DoclingPageLayoutFailure> value;

    friend bool operator==(const DoclingPageOutcome&, const DoclingPageOutcome&) = default;
};

// A page's answer did not pass validation (or could not be read at all);
// carries every reason in the order found. The description quotes the first
// eight.
class DoclingPageLayoutValidationError : public Error {
public:
    explicit DoclingPageLayoutValidationError(std::vector<std::string> reasons);
    const std::vector<std::string>& reasons() const noexcept { return reasons_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    std::vector<std::string> reasons_;
};

} // namespace tomelet
