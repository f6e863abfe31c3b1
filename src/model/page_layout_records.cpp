/*
 * Converts the records of a page's layout to and from JSON and rebuilds a block's text from the
 * page's OCR lines. Each fromJSON and toJSON pair shares one set of keys, and records that contain
 * others convert them along with themselves. Blocks hold no text of their own, only ids in
 * `lines`: blockText looks each id up among the record's segments or reads it as a line number,
 * cuts the text from the OCR page and joins the pieces. The input record can list its ids and
 * element references. A validation error carries the reasons as a list and as one description.
 */
#include "model/page_layout_records.h"

#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <algorithm>
#include <set>
#include "model/validation_reasons.h"

namespace tomelet {

// Piece of a line with an id and rectangle of its own. Its id is what lineReferenceIds and
// segmentLineIds collect.
DoclingPageLayoutLineSegment DoclingPageLayoutLineSegment::fromJSON(const json::Reader& r) {
    DoclingPageLayoutLineSegment v;
    v.id = r.required<std::string>("id");
    v.text = r.required<std::string>("text");
    v.rect = r.required<NormalizedRect>("rect");
    return v;
}

// The keys must stay those that fromJSON reads, or a stored record can no longer be read back. The
// same holds for every pair below.
json::Json DoclingPageLayoutLineSegment::toJSON() const {
    return json::ObjectWriter().set("id", id).set("text", text).set("rect", rect).result();
}

DoclingPageLayoutLine DoclingPageLayoutLine::fromJSON(const json::Reader& r) {
    DoclingPageLayoutLine v;
    v.id = r.required<std::string>("id");
    v.text = r.required<std::string>("text");
    v.rect = r.required<NormalizedRect>("rect");
    // Role and writing mode are kept as plain text here, not as the OCR enums, so a value unknown
    // to those enums is not turned away by a conversion at this point.
    v.role = r.required<std::string>("role");
    v.writingMode = r.required<std::string>("writing_mode");
    // May be absent, which is not the same as an empty list. Code that walks the segments has to
    // test for it first.
    v.segments = r.optional<std::vector<DoclingPageLayoutLineSegment>>("segments");
    return v;
}

json::Json DoclingPageLayoutLine::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("text", text)
        .set("rect", rect)
        .set("role", role)
        .set("writing_mode", writingMode)
        .set("segments", segments)
        .result();
}

// Only the reference, label and content layer are required. Unlike a line, an element may have no
// rectangle and no text, so each of the other fields must be tested before use.
DoclingPageLayoutElement DoclingPageLayoutElement::fromJSON(const json::Reader& r) {
    DoclingPageLayoutElement v;
    v.ref = r.required<std::string>("ref");
    v.label = r.required<std::string>("label");
    v.contentLayer = r.required<std::string>("content_layer");
    v.rect = r.optional<NormalizedRect>("rect");
    v.text = r.optional<std::string>("text");
    v.numRows = r.optional<std::int64_t>("num_rows");
    v.numCols = r.optional<std::int64_t>("num_cols");
    v.cellCount = r.optional<std::int64_t>("cell_count");
    v.tableRows = r.optional<std::vector<std::vector<std::string>>>("table_rows");
    return v;
}

json::Json DoclingPageLayoutElement::toJSON() const {
    return json::ObjectWriter()
        .set("ref", ref)
        .set("label", label)
        .set("content_layer", contentLayer)
        .set("rect", rect)
        .set("text", text)
        .set("num_rows", numRows)
        .set("num_cols", numCols)
        .set("cell_count", cellCount)
        .set("table_rows", tableRows)
        .result();
}

DoclingPageLayoutPreviousPage DoclingPageLayoutPreviousPage::fromJSON(const json::Reader& r) {
    DoclingPageLayoutPreviousPage v;
    v.page = r.required<std::int64_t>("page");
    v.lastDoclingLabel = r.optional<std::string>("last_docling_label");
    // The list is required and the label is not: a previous page without last lines still needs an
    // empty list here.
    v.lastLines = r.required<std::vector<std::string>>("last_lines");
    return v;
}

json::Json DoclingPageLayoutPreviousPage::toJSON() const {
    return json::ObjectWriter()
        .set("page", page)
        .set("last_docling_label", lastDoclingLabel)
        .set("last_lines", lastLines)
        .result();
}

// Each line's id is followed directly by those of its segments, in input order. Repeated ids are
// kept, so a caller can still notice them.
std::vector<std::string> DoclingPageLayoutInput::lineReferenceIds() const {
    std::vector<std::string> ids;
    for (const auto& line : lines) {
        ids.push_back(line.id);
        if (line.segments) {
            for (const auto& segment : *line.segments) ids.push_back(segment.id);
        }
    }
    return ids;
}

// Leads from a segment back to the line that contains it; lines without segments add nothing. If
// two segments share an id, the later one overwrites the earlier.
std::map<std::string, std::string> DoclingPageLayoutInput::segmentLineIds() const {
    std::map<std::string, std::string> ids;
    for (const auto& line : lines) {
        if (!line.segments) continue;
        for (const auto& segment : *line.segments) ids[segment.id] = line.id;
    }
    return ids;
}

std::vector<std::string> DoclingPageLayoutInput::tableAndPictureRefs() const {
    std::vector<std::string> refs;
    for (const auto& element : doclingElements) {
        // The kind is told from the prefix of the reference, not from the label, so "#/tables/0"
        // is taken and "#/texts/0" is not. Order and repeats are kept.
        if (element.ref.starts_with("#/tables/") || element.ref.starts_with("#/pictures/")) refs.push_back(element.ref);
    }
    return refs;
}

std::vector<std::string> DoclingPageLayoutInput::uniqueElementRefs() const {
    std::vector<std::string> refs;
    std::set<std::string> seen;
    for (const auto& element : doclingElements) {
        // insert reports whether the reference was new, so the first occurrence of each is kept,
        // in input order. Returning the set itself would sort them.
        if (seen.insert(element.ref).second) refs.push_back(element.ref);
    }
    return refs;
}

DoclingPageLayoutInput DoclingPageLayoutInput::fromJSON(const json::Reader& r) {
    DoclingPageLayoutInput v;
    v.page = r.required<std::int64_t>("page");
    // Each entry is read by DoclingPageLayoutLine::fromJSON, which in turn reads its segments, so
    // one call builds the whole tree.
    v.lines = r.required<std::vector<DoclingPageLayoutLine>>("lines");
    v.doclingElements = r.required<std::vector<DoclingPageLayoutElement>>("docling_elements");
    v.previousPage = r.optional<DoclingPageLayoutPreviousPage>("previous_page");
    return v;
}

json::Json DoclingPageLayoutInput::toJSON() const {
    return json::ObjectWriter()
        .set("page", page)
        .set("lines", lines)
        .set("docling_elements", doclingElements)
        .set("previous_page", previousPage)
        .result();
}

// All seven fields are required, the spans and both header flags included; there is no default of
// 1 or false. The numbers are taken over as they are, so row and span limits have to be checked
// elsewhere.
DoclingPageLayoutCell DoclingPageLayoutCell::fromJSON(const json::Reader& r) {
    DoclingPageLayoutCell v;
    v.row = r.required<std::int64_t>("row");
    v.col = r.required<std::int64_t>("col");
    v.rowSpan = r.required<std::int64_t>("row_span");
    v.colSpan = r.required<std::int64_t>("col_span");
    v.lines = r.required<std::vector<std::string>>("lines");
    v.columnHeader = r.required<bool>("column_header");
    v.rowHeader = r.required<bool>("row_header");
    return v;
}

json::Json DoclingPageLayoutCell::toJSON() const {
    return json::ObjectWriter()
        .set("row", row)
        .set("col", col)
        .set("row_span", rowSpan)
        .set("col_span", colSpan)
        .set("lines", lines)
        .set("column_header", columnHeader)
        .set("row_header", rowHeader)
        .result();
}

// Only id and label are required, because the other fields depend on the kind of block. blockText
// treats a block without `lines` as one without text.
DoclingPageLayoutBlock DoclingPageLayoutBlock::fromJSON(const json::Reader& r) {
    DoclingPageLayoutBlock v;
    v.id = r.required<std::string>("id");
    v.label = r.required<std::string>("label");
    v.lines = r.optional<std::vector<std::string>>("lines");
    v.level = r.optional<std::int64_t>("level");
    // Three states are possible: absent, false and true. A test of the optional alone only tells
    // whether the key was there.
    v.continuesFromPreviousPage = r.optional<bool>("continues_from_previous_page");
    v.captionOf = r.optional<std::string>("caption_of");
    v.doclingRef = r.optional<std::string>("docling_ref");
    v.cells = r.optional<std::vector<DoclingPageLayoutCell>>("cells");
    v.dropRows = r.optional<std::vector<std::int64_t>>("drop_rows");
    return v;
}

json::Json DoclingPageLayoutBlock::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("label", label)
        .set("lines", lines)
        .set("level", level)
        .set("continues_from_previous_page", continuesFromPreviousPage)
        .set("caption_of", captionOf)
        .set("docling_ref", doclingRef)
        .set("cells", cells)
        .set("drop_rows", dropRows)
        .result();
}

// Both lists are required, so a page with no blocks or nothing to discard has to say so with an
// empty list.
DoclingPageLayout DoclingPageLayout::fromJSON(const json::Reader& r) {
    DoclingPageLayout v;
    v.page = r.required<std::int64_t>("page");
    v.blocks = r.required<std::vector<DoclingPageLayoutBlock>>("blocks");
    v.discardDoclingRefs = r.required<std::vector<std::string>>("discard_docling_refs");
    return v;
}

json::Json DoclingPageLayout::toJSON() const {
    return json::ObjectWriter()
        .set("page", page)
        .set("blocks", blocks)
        .set("discard_docling_refs", discardDoclingRefs)
        .result();
}

// A range within one OCR line. As blockText uses it, `start` is included, `end` is not, and both
// count Unicode code points, not bytes or user-perceived characters.
DoclingPageLayoutSegment DoclingPageLayoutSegment::fromJSON(const json::Reader& r) {
    DoclingPageLayoutSegment v;
    v.line = r.required<std::string>("line");
    v.start = r.required<std::int64_t>("start");
    v.end = r.required<std::int64_t>("end");
    return v;
}

json::Json DoclingPageLayoutSegment::toJSON() const {
    return json::ObjectWriter().set("line", line).set("start", start).set("end", end).result();
}

// Has the three fields of DoclingPageLayout under the same keys, plus the model, provider and
// effort behind the result.
DoclingPageLayoutRecord DoclingPageLayoutRecord::fromJSON(const json::Reader& r) {
    DoclingPageLayoutRecord v;
    v.page = r.required<std::int64_t>("page");
    v.blocks = r.required<std::vector<DoclingPageLayoutBlock>>("blocks");
    v.discardDoclingRefs = r.required<std::vector<std::string>>("discard_docling_refs");
    v.model = r.required<std::string>("model");
    v.provider = r.required<std::string>("provider");
    v.reasoningEffort = r.required<std::string>("reasoning_effort");
    // Keyed by the id that a block's `lines` uses. Without this map blockText can only resolve ids
    // to whole lines.
    v.segments = r.optional<std::map<std::string, DoclingPageLayoutSegment>>("segments");
    return v;
}

json::Json DoclingPageLayoutRecord::toJSON() const {
    return json::ObjectWriter()
        .set("page", page)
        .set("blocks", blocks)
        .set("discard_docling_refs", discardDoclingRefs)
        .set("model", model)
        .set("provider", provider)
        .set("reasoning_effort", reasoningEffort)
        .set("segments", segments)
        .result();
}

// Counterpart of the record for a page that has a reason in place of blocks. Model, provider and
// effort use the same keys in both.
DoclingPageLayoutFailure DoclingPageLayoutFailure::fromJSON(const json::Reader& r) {
    DoclingPageLayoutFailure v;
    v.page = r.required<std::int64_t>("page");
    v.reason = r.required<std::string>("reason");
    v.model = r.required<std::string>("model");
    v.provider = r.required<std::string>("provider");
    v.reasoningEffort = r.required<std::string>("reasoning_effort");
    return v;
}

json::Json DoclingPageLayoutFailure::toJSON() const {
    return json::ObjectWriter()
        .set("page", page)
        .set("reason", reason)
        .set("model", model)
        .set("provider", provider)
        .set("reasoning_effort", reasoningEffort)
        .result();
}

// Everything but the failure reason is required, so counts of zero and an empty token list must be
// written out too.
DoclingPageLayoutPageLog DoclingPageLayoutPageLog::fromJSON(const json::Reader& r) {
    DoclingPageLayoutPageLog v;
    v.page = r.required<std::int64_t>("page");
    v.status = r.required<std::string>("status");
    v.seconds = r.required<double>("seconds");
    v.codexCalls = r.required<std::int64_t>("codex_calls");
    v.retried = r.required<bool>("retried");
    v.transientRetries = r.required<std::int64_t>("transient_retries");
    v.failureReason = r.optional<std::string>("failure_reason");
    v.tokenUsage = r.required<std::vector<CodexTokenUsage>>("token_usage");
    return v;
}

json::Json DoclingPageLayoutPageLog::toJSON() const {
    return json::ObjectWriter()
        .set("page", page)
        .set("status", status)
        .set("seconds", seconds)
        .set("codex_calls", codexCalls)
        .set("retried", retried)
        .set("transient_retries", transientRetries)
        .set("failure_reason", failureReason)
        .set("token_usage", tokenUsage)
        .result();
}

// One shared instance, built on first use and kept until the program ends, so callers may hold on
// to the reference. It is const because they all see the same object.
const DoclingPageLayoutRun& DoclingPageLayoutRun::empty() {
    static const DoclingPageLayoutRun run;
    return run;
}

namespace {
// Only the first eight reasons: the description ends up in failure records
// and progress texts, where a page's full list would drown everything else.
std::string describedReasons(const std::vector<std::string>& reasons) {
    // The joined reasons take the place of %@ in the localised sentence.
    return localizedFormat("Codexによるページの組み立てを検証できませんでした: %@", {joinedValidationReasons(reasons)});
}
} // namespace

namespace {

// The first non-empty piece of `id` cut at ".", read as "L<n>": the index of
// an OCR line below `lineCount`, or -1.
std::int64_t lineIndexOf(std::string_view id, std::size_t lineCount) {
    std::string_view piece;
    std::size_t start = 0;
    // `start` may equal the size after a closing dot. substr still allows that and gives an empty
    // piece, which ends the search without a result.
    while (start <= id.size()) {
        auto dot = id.find('.', start);
        auto candidate = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!candidate.empty()) {
            piece = candidate;
            break;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // The length test comes first, as front() must not be called on an empty piece. It also turns
    // away a lone "L" without digits.
    if (piece.size() < 2 || piece.front() != 'L') return -1;
    std::uint64_t value = 0;
    for (char c : piece.substr(1)) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Resetting to lineCount after each digit keeps the value small, so a very long run of
        // digits cannot overflow it.
        if (value >= lineCount) {
            // Keep reading only to reject non-digits; the index is already too large.
            value = lineCount;
        }
    }
    // "L12.3" gives 12 on a page of 40 lines and -1 on one of 10. On a page without lines every id
    // gives -1.
    return value < lineCount ? static_cast<std::int64_t>(value) : -1;
}

bool isASCIIAlphanumeric(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// A heading's number set as a piece of its own ("4.4", "2."): digits and
// full stops only. Its title follows after a space, in whatever script.
// The pieces stay apart where another line stands between them in the text
// layer's order (a running head's page number between "4.4" and its title).
bool isSectionNumber(std::u32string_view text) {
    // At least one digit is needed, so a piece of full stops alone, or an empty one, is not a
    // number.
    bool digit = false;
    for (char32_t c : text) {
        if ((c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９')) {
            digit = true;
        } else if (c != U'.' && c != U'．') {
            return false;
        }
    }
    return digit;
}

// From U+3000 on everything counts, which takes in kana and the common ideographs. ASCII digits do
// not, so "4." followed by "4" stays together as "4.4".
bool opensWithLetter(char32_t c) { return c >= 0x3000 || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

} // namespace

// Goes through the block's ids in their given order, not in the order of the page. Ids that lead
// to no line are skipped, and the rest is still joined.
std::string DoclingPageLayoutRecord::blockText(const DoclingPageLayoutBlock& block, const AppleOCRPage& page) const {
    if (!block.lines) return {};
    const auto lineCount = page.lines.size();
    std::u32string joined;
    for (const auto& entry : *block.lines) {
        std::string piece;
        if (segments && segments->count(entry)) {
            const auto& segment = segments->at(entry);
            const auto index = lineIndexOf(segment.line, lineCount);
            if (index < 0) continue;
            // Converted to UTF-32 so that the offsets count code points and a cut cannot fall
            // inside a multi-byte character.
            const auto scalars = text::toUTF32(page.lines[static_cast<std::size_t>(index)].text);
            const auto count = static_cast<std::int64_t>(scalars.size());
            const auto from = std::clamp<std::int64_t>(segment.start, 0, count);
            // The lower limit is `from`, so a reversed range becomes empty and its length never
            // negative. In a line of 10 code points, 4 to 20 becomes 4 to 10, and 8 to 3 becomes 8
            // to 8.
            const auto to = std::clamp<std::int64_t>(segment.end, from, count);
            piece = text::fromUTF32(std::u32string_view(scalars).substr(static_cast<std::size_t>(from),
                                                                        static_cast<std::size_t>(to - from)));
        } else {
            const auto index = lineIndexOf(entry, lineCount);
            if (index < 0) continue;
            piece = page.lines[static_cast<std::size_t>(index)].text;
        }
        const auto trimmedPiece = text::toUTF32(text::trimmed(piece));
        // Must come before the separator is chosen: front() needs a character, and a blank piece
        // should leave no space behind.
        if (trimmedPiece.empty()) continue;
        // "foo" and "bar" become "foo bar", while two pieces of Japanese join without a space. The
        // number rule looks at everything joined so far, so it applies only while that is nothing
        // but a number: "4.4" and "概要" become "4.4 概要".
        if (!joined.empty() && ((isASCIIAlphanumeric(joined.back()) && isASCIIAlphanumeric(trimmedPiece.front())) ||
                                (isSectionNumber(joined) && opensWithLetter(trimmedPiece.front())))) {
            joined += U' ';
        }
        joined += trimmedPiece;
    }
    // Evens out white space inside the pieces as well, which the trimming above leaves untouched.
    return text::collapsedWhitespace(text::fromUTF32(joined));
}

// The base class is initialised before the member, so the description is built from `reasons`
// before the list is moved into reasons_.
DoclingPageLayoutValidationError::DoclingPageLayoutValidationError(std::vector<std::string> reasons)
    : Error("DoclingPageLayoutValidationError", "Tomelet.DoclingPageLayoutValidationError", 0, describedReasons(reasons)),
      reasons_(std::move(reasons)) {}

// Copies the complete error, reasons included, so the copy can outlive the exception it was caught
// as.
std::shared_ptr<const Error> DoclingPageLayoutValidationError::clone() const {
    return std::make_shared<DoclingPageLayoutValidationError>(*this);
}

// Throwing from here keeps the type, so a handler for DoclingPageLayoutValidationError still
// catches an error that is held only as an Error.
void DoclingPageLayoutValidationError::rethrow() const { throw *this; }

} // namespace tomelet
