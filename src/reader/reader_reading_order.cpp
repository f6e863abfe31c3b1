/*
 * Turns a parsed DoclingDocument plus stored OCR lines, or one PDF page's text layer, into
 * paragraphs whose lines point back into the paragraph text by UTF-16 range. On the Docling path
 * the body walk gives the order of text items, provSegments cuts each item into one piece per
 * place on a page, fromDocling claims the OCR lines lying in that piece's box, and distributeLines
 * shares the text out among them. On the PDF path fromPDFText scales line boxes to page fractions
 * and joinLines glues the lines into a single paragraph. Input of an unexpected shape is mostly
 * skipped rather than reported.
 */
#include "reader/reader_reading_order.h"

#include "platform/core/text.h"
#include "reader/docling_json_members.h"
#include "reader/docling_picture_regions.h"
#include "reader/reader_pdf_document.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

namespace tomelet {

namespace {

using doclingjson::member;
using doclingjson::objectArray;

// Null when the member is absent or isn't a string. The pointer leads into the JSON value itself,
// so it must not outlive the document.
const std::string* stringMember(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The integer part of a number, when it fits.
std::optional<std::int64_t> integerPart(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    const double d = std::trunc(value.get<double>());
    // 9.2e18 lies just under the 64-bit limit of about 9.223e18, so the cast below can't overflow.
    // Infinity and NaN are turned away as well.
    if (!std::isfinite(d) || std::abs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// "#/texts/12" with prefix "#/texts/" → 12.
std::optional<std::int64_t> refIndex(std::string_view ref, std::string_view prefix) {
    if (!ref.starts_with(prefix)) return std::nullopt;
    ref.remove_prefix(prefix.size());
    std::int64_t index = 0;
    auto [end, error] = std::from_chars(ref.data(), ref.data() + ref.size(), index);
    // The digits must run to the end of the reference: "#/texts/12/x" gives none, and so does a
    // number too large for 64 bits. A negative number does parse, so callers check the range at
    // both ends.
    if (ref.empty() || error != std::errc() || end != ref.data() + ref.size()) return std::nullopt;
    return index;
}

// The text items of the body in reading order: a depth-first walk of the
// body's children, each reference taken once. An explicit stack keeps a
// deeply nested document from exhausting the call stack.
std::vector<std::size_t> collectTextIndices(const nlohmann::json& document, const nlohmann::json* texts,
                                            const nlohmann::json* groups) {
    std::vector<std::size_t> sequence;
    const auto* body = member(document, "body");
    if (!body) return sequence;
    // A missing array counts as length zero, so the range checks in the loop also keep a null
    // texts or groups from being dereferenced.
    const std::int64_t textCount = texts ? static_cast<std::int64_t>(texts->size()) : 0;
    const std::int64_t groupCount = groups ? static_cast<std::int64_t>(groups->size()) : 0;
    // Holds the full reference strings already met. Besides dropping repeats, this ends the walk
    // when items refer back to each other in a circle.
    std::set<std::string> visited;
    struct Frame {
        const nlohmann::json* children;
        std::size_t next;
    };
    std::vector<Frame> stack;
    if (const auto* children = objectArray(*body, "children")) stack.push_back({children, 0});
    while (!stack.empty()) {
        auto& frame = stack.back();
        if (frame.next >= frame.children->size()) {
            stack.pop_back();
            continue;
        }
        // next moves on before anything is pushed, because push_back may reallocate the stack and
        // leave frame dangling. child refers into the JSON and stays valid.
        const auto& child = (*frame.children)[frame.next++];
        const auto* ref = stringMember(child, "$ref");
        if (!ref || !visited.insert(*ref).second) continue;
        if (auto n = refIndex(*ref, "#/texts/"); n && *n >= 0 && *n < textCount) {
            // The item goes in before its children, and the pushed frame is finished before its
            // siblings resume: a text 3 with child 7, followed by text 4, gives 3, 7, 4.
            sequence.push_back(static_cast<std::size_t>(*n));
            if (const auto* nested = objectArray((*texts)[static_cast<std::size_t>(*n)], "children"))
                stack.push_back({nested, 0});
        } else if (auto g = refIndex(*ref, "#/groups/"); g && *g >= 0 && *g < groupCount) {
            if (const auto* nested = objectArray((*groups)[static_cast<std::size_t>(*g)], "children"))
                stack.push_back({nested, 0});
        }
    }
    return sequence;
}

// Used when the body walk finds no text item. Takes the texts in stored order, leaving out those
// whose parent is a picture or a table; an item without a readable parent counts as belonging to
// the body.
std::vector<std::size_t> fallbackTextIndices(const nlohmann::json* texts) {
    std::vector<std::size_t> sequence;
    if (!texts) return sequence;
    for (std::size_t i = 0; i < texts->size(); ++i) {
        std::string parent = "#/body";
        if (const auto* p = member((*texts)[i], "parent"))
            if (const auto* ref = stringMember(*p, "$ref")) parent = *ref;
        if (parent.starts_with("#/pictures/") || parent.starts_with("#/tables/")) continue;
        sequence.push_back(i);
    }
    return sequence;
}

// One piece of a text item at one place on a page. box is empty when the source gave no bounding
// box or the page's size isn't known, and the paragraph then ends up without lines.
struct Segment {
    std::int64_t pageNumber = 0;
    std::string text;
    std::optional<NormalizedRect> box;
};

// Makes one segment for each "prov" entry with a usable page number, in stored order. An item
// without such an entry yields no segments, and so no paragraph.
std::vector<Segment> provSegments(const nlohmann::json& item, const std::string& text,
                                  const std::map<std::int64_t, DoclingPageSize>& sizes) {
    struct Entry {
        std::int64_t page = 0;
        std::optional<std::vector<std::int64_t>> span;
        std::optional<NormalizedRect> box;
    };
    std::vector<Entry> entries;
    if (const auto* prov = objectArray(item, "prov")) {
        for (const auto& p : *prov) {
            const auto* pageValue = member(p, "page_no");
            auto page = pageValue ? integerPart(*pageValue) : std::nullopt;
            if (!page) continue;
            Entry entry;
            entry.page = *page;
            if (const auto* charspan = member(p, "charspan"); charspan && charspan->is_array()) {
                entry.span.emplace();
                for (const auto& v : *charspan)
                    if (auto i = integerPart(v)) entry.span->push_back(*i);
            }
            if (const auto* bbox = member(p, "bbox"))
                if (auto size = sizes.find(*page); size != sizes.end()) entry.box = doclingRect(*bbox, size->second);
            entries.push_back(std::move(entry));
        }
    }
    std::vector<Segment> segments;
    if (entries.empty()) return segments;
    // The spans are applied to code points, not to bytes or UTF-16 units, hence the conversion to
    // UTF-32 before slicing.
    const auto scalars = text::toUTF32(text);
    const auto count = static_cast<std::int64_t>(scalars.size());
    // The text is cut only if there are at least two entries and every one has a span of two
    // numbers within the text; a single bad span switches cutting off for all. Spans 0–6 and 6–10
    // of a ten-character text give its first six and last four characters. Otherwise each segment
    // carries the whole text.
    const bool bySpans = entries.size() >= 2 && std::all_of(entries.begin(), entries.end(), [&](const Entry& e) {
        return e.span && e.span->size() == 2 && 0 <= (*e.span)[0] && (*e.span)[0] <= (*e.span)[1] &&
               (*e.span)[1] <= count;
    });
    for (const auto& e : entries) {
        std::string piece = bySpans ? text::fromUTF32(std::u32string_view(scalars).substr(
                                          static_cast<std::size_t>((*e.span)[0]),
                                          static_cast<std::size_t>((*e.span)[1] - (*e.span)[0])))
                                    : text;
        segments.push_back({e.page, std::move(piece), e.box});
    }
    return segments;
}

// Clamps both corners rather than the size, so a box that sticks out loses only the part outside
// the page: x -0.1 with width 0.3 becomes x 0 with width about 0.2. Clamping the far corner to no
// less than the near one keeps the size from going negative, and a box wholly outside shrinks to
// zero.
NormalizedRect clampRect(double x, double y, double width, double height) {
    const double x0 = std::clamp(x, 0.0, 1.0);
    const double y0 = std::clamp(y, 0.0, 1.0);
    const double x1 = std::clamp(x + width, x0, 1.0);
    const double y1 = std::clamp(y + height, y0, 1.0);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool ocrLineOrder(const OCRLine& a, const OCRLine& b, bool vertical) {
    if (vertical) {
        const double ca = a.x + a.width / 2;
        const double cb = b.x + b.width / 2;
        if (std::abs(ca - cb) > std::min(a.width, b.width) / 2) return ca > cb;
        return a.y + a.height > b.y + b.height;
    }
    const double ta = a.y + a.height;
    const double tb = b.y + b.height;
    if (std::abs(ta - tb) > std::min(a.height, b.height) / 2) return ta > tb;
    return a.x < b.x;
}

// Gives each line a share of the paragraph in proportion to the length of its OCR text, since that
// text need not match the paragraph's character for character. The resulting ranges follow on from
// one another and cover 0 to textLength.
std::vector<ReaderReadingLine> distributeLines(std::vector<OCRLine> assigned, std::int64_t pageNumber,
                                               const std::optional<NormalizedRect>& box, bool vertical,
                                               std::int64_t textLength) {
    std::vector<ReaderReadingLine> lines;
    if (assigned.empty()) {
        // With no OCR line to go by, the whole box serves as a single line for all the text;
        // without a box there is nothing to place.
        if (box) lines.push_back({pageNumber, *box, {0, textLength}, vertical});
        return lines;
    }
    std::stable_sort(assigned.begin(), assigned.end(),
                     [vertical](const OCRLine& a, const OCRLine& b) { return ocrLineOrder(a, b, vertical); });
    std::vector<std::int64_t> weights;
    std::int64_t total = 0;
    for (const auto& line : assigned) {
        // A weight of at least 1 keeps total above zero for the division below.
        weights.push_back(std::max<std::int64_t>(1, static_cast<std::int64_t>(text::utf16Length(line.text))));
        total += weights.back();
    }
    std::int64_t running = 0;
    std::int64_t start = 0;
    for (std::size_t k = 0; k < assigned.size(); ++k) {
        running += weights[k];
        // Each end is worked out from the running total, so rounding errors don't add up, and the
        // last line takes whatever is left. Weights 10 and 30 over a text of 50 units put the
        // first end at 12.5, rounded to 13, giving 0–13 and 13–50.
        const std::int64_t end =
            k + 1 == assigned.size()
                ? textLength
                : std::min(textLength, static_cast<std::int64_t>(std::round(static_cast<double>(running) /
                                                                            static_cast<double>(total) *
                                                                            static_cast<double>(textLength))));
        const auto& line = assigned[k];
        const std::int64_t upper = std::max(start, end);
        lines.push_back({pageNumber, clampRect(line.x, line.y, line.width, line.height), {start, upper}, vertical});
        start = upper;
    }
    return lines;
}

bool isASCIIAlphanumeric(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

} // namespace

ReaderReadingOrder ReaderReadingOrder::fromDocling(const nlohmann::json& document,
                                                   const std::map<std::int64_t, std::vector<OCRLine>>& ocrLinesByPage) {
    ReaderReadingOrder order;
    order.source = Source::docling;
    const auto* texts = objectArray(document, "texts");
    const auto* groups = objectArray(document, "groups");
    const auto sizes = doclingPageSizes(document);

    auto sequence = collectTextIndices(document, texts, groups);
    if (sequence.empty()) sequence = fallbackTextIndices(texts);

    std::vector<ReaderReadingParagraph> main;
    std::vector<ReaderReadingParagraph> footnotes;
    // One flag for each OCR line of a page, kept across all items. A line belongs to the first
    // paragraph in reading order that claims it, footnotes included.
    std::map<std::int64_t, std::vector<bool>> assignedByPage;
    // A lasting empty list, so that pageLines can be bound by reference whether or not the page
    // has OCR lines.
    static const std::vector<OCRLine> noLines;

    for (const auto index : sequence) {
        const auto& item = (*texts)[index];
        // A layer that isn't a string counts as absent, that is as the body.
        if (const auto* layer = stringMember(item, "content_layer"); layer && *layer != "body") continue;
        std::string label = "text";
        if (const auto* l = stringMember(item, "label")) label = text::lowercased(*l);
        if (label == "page_header" || label == "page_footer" || label == "caption") continue;
        const auto* itemText = stringMember(item, "text");
        if (!itemText) continue;
        const bool isFootnote = label == "footnote";
        std::optional<std::string> writingMode;
        if (const auto* meta = member(item, "meta"))
            if (const auto* source = member(*meta, "tomelet__source"))
                if (const auto* mode = stringMember(*source, "writing_mode")) writingMode = *mode;

        for (auto& segment : provSegments(item, *itemText, sizes)) {
            auto trimmedText = text::trimmed(segment.text);
            if (trimmedText.empty()) continue;
            std::vector<OCRLine> assigned;
            if (segment.box) {
                auto found = ocrLinesByPage.find(segment.pageNumber);
                const auto& pageLines = found == ocrLinesByPage.end() ? noLines : found->second;
                auto& taken = assignedByPage[segment.pageNumber];
                // Sizes the flags on the page's first use; later calls find the same size and
                // leave the flags set.
                taken.resize(pageLines.size(), false);
                const auto& b = *segment.box;
                std::vector<std::size_t> claimed;
                for (std::size_t i = 0; i < pageLines.size(); ++i) {
                    const auto& line = pageLines[i];
                    // The negated comparisons also turn away a NaN size.
                    if (taken[i] || !(line.width > 0) || !(line.height > 0) || text::isBlank(line.text)) continue;
                    // A line belongs to the box that holds its centre, with a margin of 0.01 of
                    // the page on each side, so a line slightly overlapping the edge still counts.
                    const double cx = line.x + line.width / 2;
                    const double cy = line.y + line.height / 2;
                    if (b.x - 0.01 <= cx && cx <= b.x + b.width + 0.01 && b.y - 0.01 <= cy &&
                        cy <= b.y + b.height + 0.01) {
                        claimed.push_back(i);
                        assigned.push_back(line);
                    }
                }
                for (auto i : claimed) taken[i] = true;
            }
            bool vertical = false;
            // A writing mode stored with the item outranks the OCR lines, and any value but
            // "vertical" means horizontal. Without one, more than half the claimed lines must be
            // vertical: 3 of 4 will do, 2 of 4 won't.
            if (writingMode) {
                vertical = *writingMode == "vertical";
            } else if (!assigned.empty()) {
                const auto verticalCount = std::count_if(assigned.begin(), assigned.end(), [](const OCRLine& l) {
                    return l.writingMode == OCRWritingMode::vertical;
                });
                vertical = 2 * static_cast<std::size_t>(verticalCount) > assigned.size();
            }
            // Measured on the trimmed text, which is what the paragraph stores and its line ranges
            // index.
            const auto length = static_cast<std::int64_t>(text::utf16Length(trimmedText));
            ReaderReadingParagraph paragraph{
                segment.pageNumber, trimmedText,
                distributeLines(std::move(assigned), segment.pageNumber, segment.box, vertical, length)};
            (isFootnote ? footnotes : main).push_back(std::move(paragraph));
        }
    }
    // Footnotes join the end of the list before it is split by page. The split keeps the order, so
    // they come last on their own page rather than at the end of the book.
    for (auto& p : footnotes) main.push_back(std::move(p));
    for (auto& p : main) order.paragraphsByPage[p.pageNumber].push_back(std::move(p));
    return order;
}

std::vector<ReaderReadingParagraph> ReaderReadingOrder::joinLines(const std::vector<TextLayerLine>& lines,
                                                                  std::int64_t pageNumber) {
    std::u16string joined;
    std::vector<ReaderReadingLine> readingLines;
    for (const auto& line : lines) {
        auto lineText = text::trimmed(line.text);
        if (lineText.empty()) continue;
        const auto units = text::toUTF16(lineText);
        const auto scalars = text::toUTF32(lineText);
        if (!joined.empty()) {
            const char16_t last = joined.back();
            // A space goes in only between two ASCII letters or digits, so English words stay
            // apart while Japanese lines close up.
            if (last < 0x80 && isASCIIAlphanumeric(last) && isASCIIAlphanumeric(scalars.front())) joined += u' ';
        }
        // Taken after any added space, which therefore belongs to no line: "read" and "aloud" make
        // "read aloud" with ranges 0–4 and 5–10.
        const auto start = static_cast<std::int64_t>(joined.size());
        joined += units;
        const auto& r = line.rect;
        // Vertical means more than twice as tall as wide, with at least two characters, since one
        // narrow character can be that tall in horizontal text too. The lower limit on the width
        // avoids dividing by zero.
        const bool vertical = r.height / std::max(r.width, 0.0001) > 2 && text::graphemeCount(lineText) > 1;
        readingLines.push_back(
            {pageNumber, clampRect(r.x, r.y, r.width, r.height), {start, static_cast<std::int64_t>(joined.size())}, vertical});
    }
    if (readingLines.empty()) return {};
    return {ReaderReadingParagraph{pageNumber, text::fromUTF16(joined), std::move(readingLines)}};
}

std::vector<ReaderReadingParagraph> ReaderReadingOrder::fromPDFText(const ReaderPDFPage& page, std::int64_t pageNumber) {
    const auto media = page.mediaBox();
    // Both sizes are divisors below, so a page without a positive width and height gives no
    // paragraphs.
    if (!(media.width > 0) || !(media.height > 0)) return {};
    std::vector<TextLayerLine> lines;
    for (const auto& line : page.textLines()) {
        const auto& b = line.bounds;
        // The media box need not start at zero, so its origin is subtracted first. On a box from 0
        // with width 600, a line at 60 with width 300 gets x 0.1 and width 0.5. Parts beyond the
        // page are cut off later, in joinLines.
        lines.push_back({line.text, {(b.x - media.x) / media.width, (b.y - media.y) / media.height,
                                     b.width / media.width, b.height / media.height}});
    }
    return joinLines(lines, pageNumber);
}

} // namespace tomelet
