/*
 * Turns a parsed DoclingDocument and a set of OCR pages into per-page records, in two stages. The
 * constructor does the heavy work once: it indexes the document's items by reference, walks them
 * in reading order and files a copy of each under the pages its provenance names, noting the label
 * of each page's last body element on the way. The const methods then only look things up in those
 * maps. Building one page's input joins that page's OCR lines with its elements, uses the boxes of
 * tables and pictures to decide how lines are split, and adds the tail of the page before. The
 * helpers that read JSON return nothing on a missing or wrongly typed value, which is how damaged
 * items drop out without an exception.
 */
#include "pagelayout/docling_page_layout_input_builder.h"

#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "pagelayout/docling_page_layout_line_splitter.h"
#include "platform/core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tomelet::pagelayout {

namespace {

using Json = json::Json;

// These limits bound how much of an element goes into a page's input: a table of 200 rows and 30
// columns still yields a grid of 8 by 16 cells.
constexpr std::size_t kElementTextLength = 80;
constexpr std::size_t kTableGridRows = 8;
constexpr std::size_t kTableGridColumns = 16;
constexpr std::size_t kTableCellTextLength = 24;
constexpr std::size_t kPreviousLineLength = 120;

// The result points into `object`, so it is valid only while that JSON value lives unchanged. A
// key holding JSON null still gives a non-null pointer; the typed readers below reject it by its
// type.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* stringMember(const Json& object, const char* key) {
    auto* value = member(object, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<double> numberMember(const Json& object, const char* key) {
    auto* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Only JSON integers (no fraction) that fit.
std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
    auto* value = member(object, key);
    if (!value) return std::nullopt;
    // The JSON library also reports unsigned numbers as integers, so this test must come first:
    // 9223372036854775808 is one more than the signed maximum and has to give none instead of
    // wrapping to a negative value.
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

// Any number, as a whole number; far-out values are pinned so that the grid
// arithmetic below can't overflow (they lie outside any grid either way).
std::optional<std::int64_t> wholeNumberMember(const Json& object, const char* key) {
    // An integer of 5000000000000 becomes 1000000000, so adding 1 to a start index later stays far
    // inside the range. An unsigned value too big for 64 signed bits gives none here and is pinned
    // as a double below.
    if (auto i = integerMember(object, key)) return std::clamp<std::int64_t>(*i, -1'000'000'000, 1'000'000'000);
    auto d = numberMember(object, key);
    // Converting NaN or an infinity to an integer has no defined result, so both are dropped
    // before the cast. The cast cuts the fraction off: 2.9 becomes 2.
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return static_cast<std::int64_t>(std::clamp(*d, -1e9, 1e9));
}

// The whole key must be a number: "12" and "+12" give 12, while "12a", " 12", "-" and the empty
// key give none.
std::optional<std::int64_t> decimalPageNumber(const std::string& key) {
    std::string_view digits(key);
    bool negative = false;
    // std::from_chars does not accept a leading plus sign, so the sign is taken off by hand and
    // applied at the end.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

struct PageSize {
    double width;
    double height;
};

// Pages without a usable size are absent from the map; their elements are still kept later, only
// without a box.
std::map<std::int64_t, PageSize> pageSizes(const Json& root) {
    std::map<std::int64_t, PageSize> sizes;
    auto* pages = member(root, "pages");
    if (!pages || !pages->is_object()) return sizes;
    for (auto it = pages->begin(); it != pages->end(); ++it) {
        auto number = decimalPageNumber(it.key());
        if (!number) continue;
        auto* size = member(it.value(), "size");
        if (!size) continue;
        auto width = numberMember(*size, "width");
        auto height = numberMember(*size, "height");
        // Both sides must be above zero because normalizedRect divides by them.
        if (width && height && *width > 0 && *height > 0) sizes[*number] = {*width, *height};
    }
    return sizes;
}

// A provenance box as a page fraction with the origin at the bottom-left.
std::optional<NormalizedRect> normalizedRect(const Json& provenance, const PageSize& size) {
    auto* box = member(provenance, "bbox");
    if (!box) return std::nullopt;
    auto l = numberMember(*box, "l"), t = numberMember(*box, "t"), r = numberMember(*box, "r"), b = numberMember(*box, "b");
    if (!l || !t || !r || !b) return std::nullopt;
    // A missing or different origin is read as bottom-left; the comparison ignores case.
    const auto* origin = stringMember(*box, "coord_origin");
    const bool topLeft = origin && text::uppercased(*origin) == "TOPLEFT";
    NormalizedRect rect;
    // Taking the smaller edge and the absolute difference accepts boxes whose corners are given in
    // either order, so width and height never come out negative.
    rect.x = std::min(*l, *r) / size.width;
    rect.width = std::abs(*r - *l) / size.width;
    rect.height = std::abs(*t - *b) / size.height;
    // With a top-left origin the larger vertical value is the lower edge and has to be flipped. On
    // a page 800 high, t=100 and b=200 give y = 1 - 200/800 = 0.75; the same box from the bottom,
    // t=700 and b=600, gives 600/800 = 0.75.
    rect.y = topLeft ? 1 - std::max(*t, *b) / size.height : std::min(*t, *b) / size.height;
    return rect;
}

std::string cut(std::string_view value, std::size_t characters) {
    return text::graphemePrefix(value, characters);
}

// A small text grid of the table's first rows and columns; merged cells fill
// every slot they cover.
std::optional<std::vector<std::vector<std::string>>> parseTableRows(const Json& data) {
    auto* list = member(data, "table_cells");
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<const Json*> cells;
    for (const auto& cell : *list) {
        if (cell.is_object()) cells.push_back(&cell);
    }
    if (cells.empty()) return std::nullopt;

    // The largest value of `key` over the cells, or 0 when no cell has it. End offsets are
    // exclusive, so the largest one equals the number of rows or columns.
    auto largest = [&](const char* key) {
        std::int64_t most = 0;
        bool any = false;
        for (auto* cell : cells) {
            if (auto v = wholeNumberMember(*cell, key)) {
                most = any ? std::max(most, *v) : *v;
                any = true;
            }
        }
        return any ? most : 0;
    };
    // A declared count wins over the cells' own offsets, even when it is smaller; cells beyond it
    // are then clipped.
    const std::int64_t rowCount = integerMember(data, "num_rows").value_or(largest("end_row_offset_idx"));
    const std::int64_t columnCount = integerMember(data, "num_cols").value_or(largest("end_col_offset_idx"));
    if (rowCount <= 0 || columnCount <= 0) return std::nullopt;

    const auto gridRows = std::min<std::int64_t>(rowCount, kTableGridRows);
    const auto gridColumns = std::min<std::int64_t>(columnCount, kTableGridColumns);
    std::vector<std::vector<std::string>> grid(gridRows, std::vector<std::string>(gridColumns));
    // Cells are written in list order, so where two cover the same slot the later one's text
    // stays. Slots no cell covers remain empty strings.
    for (auto* cell : cells) {
        auto startRow = wholeNumberMember(*cell, "start_row_offset_idx");
        auto startColumn = wholeNumberMember(*cell, "start_col_offset_idx");
        if (!startRow || !startColumn) continue;
        // A cell without an end offset covers a single row or column.
        auto endRow = wholeNumberMember(*cell, "end_row_offset_idx").value_or(*startRow + 1);
        auto endColumn = wholeNumberMember(*cell, "end_col_offset_idx").value_or(*startColumn + 1);
        const auto* textValue = stringMember(*cell, "text");
        const auto cellText = cut(text::trimmed(textValue ? *textValue : std::string()), kTableCellTextLength);
        // An end at or before the start still covers one slot, and nothing reaches past the grid.
        // In a table of 12 rows, a cell with rows 6 to 10 fills rows 6 and 7 of the 8 kept; one
        // starting at row 9 fills none, as its loop starts beyond the limit.
        const auto rowEnd = std::min(std::max(endRow, *startRow + 1), gridRows);
        const auto columnEnd = std::min(std::max(endColumn, *startColumn + 1), gridColumns);
        // A negative start is cut to 0 so that it can't index before the grid.
        for (auto r = std::max<std::int64_t>(*startRow, 0); r < rowEnd; ++r) {
            for (auto c = std::max<std::int64_t>(*startColumn, 0); c < columnEnd; ++c) grid[r][c] = cellText;
        }
    }
    return grid;
}

// Document order: a depth-first walk of the body tree from "#/body", then
// every item the walk did not reach, in collection order. Groups only
// structure the walk and are not listed.
std::vector<std::string> readingOrder(const Json& root, const std::unordered_map<std::string, const Json*>& index,
                                      const std::vector<std::string>& fallbackOrder) {
    std::vector<std::string> ordered;
    std::unordered_set<std::string> visited;
    // An explicit stack, so a long chain of nested groups can't exhaust the
    // call stack; popping checks `visited`, which keeps the order of a
    // recursive walk and makes repeated and cyclic references harmless.
    std::vector<std::string> pending{"#/body"};
    while (!pending.empty()) {
        auto ref = std::move(pending.back());
        pending.pop_back();
        if (!visited.insert(ref).second) continue;
        const bool isBody = ref == "#/body";
        // A reference is listed even when the index has no item for it; the constructor skips such
        // entries.
        if (!isBody && !ref.starts_with("#/groups/")) ordered.push_back(ref);
        const Json* node = nullptr;
        if (isBody) {
            node = member(root, "body");
        } else if (auto it = index.find(ref); it != index.end()) {
            node = it->second;
        }
        // Children are followed for any node, not just groups, so items nested under a listed item
        // come right after it.
        auto* children = node ? member(*node, "children") : nullptr;
        if (!children || !children->is_array()) continue;
        // The stack returns the last entry first, so children go on in reverse. A body of A, group
        // G (holding B) and C is listed as A, B, C.
        for (auto child = children->rbegin(); child != children->rend(); ++child) {
            if (const auto* childRef = stringMember(*child, "$ref")) pending.push_back(*childRef);
        }
    }
    for (const auto& ref : fallbackOrder) {
        if (visited.insert(ref).second) ordered.push_back(ref);
    }
    return ordered;
}

std::string roleName(OCRRegionRole role) { return std::string(json::rawValue(role)); }

// Whether the two boxes overlap by some area; both must be fractions with the same origin. The
// comparisons are strict, so a line from 0.25 to 0.5 does not meet an area that begins at 0.5.
bool meets(const OCRLine& line, const NormalizedRect& area) {
    return area.x < line.x + line.width && line.x < area.x + area.width && area.y < line.y + line.height &&
           line.y < area.y + area.height;
}

bool isNonBlank(const OCRLine& line) { return !text::isBlank(line.text); }

} // namespace

double roundedTo4Places(double value) { return std::round(value * 10000) / 10000; }

// Each value is rounded by itself, so the rounded x plus width can differ slightly from the
// rounded right edge.
NormalizedRect roundedTo4Places(const NormalizedRect& rect) {
    return {roundedTo4Places(rect.x), roundedTo4Places(rect.y), roundedTo4Places(rect.width),
            roundedTo4Places(rect.height)};
}

DoclingPageLayoutInputBuilder::DoclingPageLayoutInputBuilder(std::string_view document,
                                                             const std::vector<AppleOCRPage>& ocrPages,
                                                             const PageCharacterBoxes* characterBoxes)
    : characterBoxes_(characterBoxes) {
    const Json root = json::parse(document);
    if (!root.is_object()) throw TomeletError::invalidDoclingDocument();
    for (const auto& page : ocrPages) appleOCRByPage_.emplace(page.pageNumber, page);

    const auto sizes = pageSizes(root);
    // The index points into `root`, which lives only as long as this constructor; what the members
    // keep must be copies.
    std::unordered_map<std::string, const Json*> index;
    std::vector<std::string> fallbackOrder;
    for (const char* collection : {"texts", "tables", "pictures", "groups"}) {
        auto* items = member(root, collection);
        if (!items || !items->is_array()) continue;
        // Groups are indexed so the walk can pass through them, but stay out of the fallback
        // order, which holds only items that can become elements.
        const bool listed = std::string_view(collection) != "groups";
        for (std::size_t position = 0; position < items->size(); ++position) {
            const Json& item = (*items)[position];
            if (!item.is_object()) continue;
            const auto* selfRef = stringMember(item, "self_ref");
            // An item without its own reference gets one from its place in the array, counting
            // skipped entries too: the third text becomes "#/texts/2".
            auto ref = selfRef ? *selfRef : "#/" + std::string(collection) + "/" + std::to_string(position);
            // If two items carry one reference, the later item replaces the earlier; the walk's
            // visited set still lists the reference once.
            index[ref] = &item;
            if (listed) fallbackOrder.push_back(ref);
        }
    }

    for (const auto& ref : readingOrder(root, index, fallbackOrder)) {
        auto found = index.find(ref);
        if (found == index.end()) continue;
        const Json& item = *found->second;
        DoclingPageLayoutElement element;
        element.ref = ref;
        const auto* label = stringMember(item, "label");
        element.label = label ? text::lowercased(*label) : std::string();
        const auto* layer = stringMember(item, "content_layer");
        // An item without a layer counts as body, which makes it eligible as a heading and as the
        // page's last body label.
        element.contentLayer = layer ? text::lowercased(*layer) : std::string("body");
        if (ref.starts_with("#/texts/")) {
            if (const auto* itemText = stringMember(item, "text")) element.text = cut(text::trimmed(*itemText), kElementTextLength);
        }
        if (ref.starts_with("#/tables/")) {
            if (auto* data = member(item, "data"); data && data->is_object()) {
                element.numRows = integerMember(*data, "num_rows");
                element.numCols = integerMember(*data, "num_cols");
                // The count covers every array entry and the row and column numbers are the
                // declared ones, so they can exceed what the shortened grid shows.
                if (auto* cells = member(*data, "table_cells"); cells && cells->is_array()) {
                    element.cellCount = static_cast<std::int64_t>(cells->size());
                }
                element.tableRows = parseTableRows(*data);
            }
        }
        // Without a provenance list an item belongs to no page and is dropped.
        auto* provenance = member(item, "prov");
        if (!provenance || !provenance->is_array()) continue;
        std::set<std::int64_t> pagesSeen;
        for (const auto& entry : *provenance) {
            auto page = integerMember(entry, "page_no");
            // An item spanning pages 3 and 4 is added to both, but once per page: only the first
            // entry for a page counts, even when its box is unusable.
            if (!page || !pagesSeen.insert(*page).second) continue;
            auto onPage = element;
            if (auto size = sizes.find(*page); size != sizes.end()) {
                if (auto rect = normalizedRect(entry, size->second)) onPage.rect = roundedTo4Places(*rect);
            }
            // Elements arrive in reading order, so overwriting leaves the last body label. This
            // has to precede the move below, which empties `onPage`.
            if (onPage.contentLayer == "body") lastBodyLabelByPage_[*page] = onPage.label;
            elementsByPage_[*page].push_back(std::move(onPage));
        }
    }
}

bool DoclingPageLayoutInputBuilder::hasText(const AppleOCRPage& page) {
    return std::any_of(page.lines.begin(), page.lines.end(), isNonBlank);
}

std::vector<std::int64_t> DoclingPageLayoutInputBuilder::pagesWithText() const {
    std::vector<std::int64_t> pages;
    for (const auto& [number, page] : appleOCRByPage_) {
        if (hasText(page)) pages.push_back(number);
    }
    return pages;
}

std::vector<std::int64_t> DoclingPageLayoutInputBuilder::pagesWithoutText() const {
    std::vector<std::int64_t> pages;
    for (const auto& [number, page] : appleOCRByPage_) {
        if (!hasText(page)) pages.push_back(number);
    }
    return pages;
}

// Only elements whose reference begins with "#/texts/" were given a text, so no others can
// qualify. The returned text is the shortened one.
std::vector<DoclingPageLayoutElement> DoclingPageLayoutInputBuilder::doclingHeadingElements(std::int64_t page) const {
    std::vector<DoclingPageLayoutElement> headings;
    auto found = elementsByPage_.find(page);
    if (found == elementsByPage_.end()) return headings;
    for (const auto& element : found->second) {
        if ((element.label == "title" || element.label == "section_header") && element.contentLayer == "body" &&
            element.text && !text::isBlank(*element.text)) {
            headings.push_back(element);
        }
    }
    return headings;
}

std::optional<DoclingPageLayoutInput> DoclingPageLayoutInputBuilder::input(std::int64_t page) const {
    auto ocr = appleOCRByPage_.find(page);
    if (ocr == appleOCRByPage_.end() || !hasText(ocr->second)) return std::nullopt;

    DoclingPageLayoutInput input;
    input.page = page;
    // From page 2 on a previous page is always recorded, even when neither its label nor its lines
    // are known.
    if (page >= 2) {
        DoclingPageLayoutPreviousPage previous;
        previous.page = page - 1;
        if (auto label = lastBodyLabelByPage_.find(page - 1); label != lastBodyLabelByPage_.end()) {
            previous.lastDoclingLabel = label->second;
        }
        if (auto before = appleOCRByPage_.find(page - 1); before != appleOCRByPage_.end()) {
            std::vector<std::string> texts;
            for (const auto& line : before->second.lines) {
                // Lines of other roles, such as headers and footers, are left out so that the tail
                // shows where the running text stopped.
                auto role = line.effectiveRole();
                if (role == OCRRegionRole::body || role == OCRRegionRole::unknown) texts.push_back(line.text);
            }
            // Keeps the last two: with 5 texts it starts at index 3, with 1 or none at 0, where a
            // plain subtraction would wrap around.
            const auto first = texts.size() > 2 ? texts.size() - 2 : 0;
            for (auto i = first; i < texts.size(); ++i) previous.lastLines.push_back(cut(texts[i], kPreviousLineLength));
        }
        input.previousPage = std::move(previous);
    }

    std::vector<NormalizedRect> areas;
    if (auto elements = elementsByPage_.find(page); elements != elementsByPage_.end()) {
        input.doclingElements = elements->second;
        for (const auto& element : elements->second) {
            // An element without a box can't mark an area, so lines over such a table are treated
            // as ordinary lines.
            if (element.rect && (element.ref.starts_with("#/tables/") || element.ref.starts_with("#/pictures/"))) {
                areas.push_back(*element.rect);
            }
        }
    }
    // Only the splits at gaps read the character boxes.
    input.lines = characterBoxes_ ? layoutLines(characterBoxes_->restored(ocr->second), areas)
                                  : layoutLines(ocr->second, areas);
    return input;
}

std::vector<DoclingPageLayoutLine> DoclingPageLayoutInputBuilder::layoutLines(const AppleOCRPage& page,
                                                                              const std::vector<NormalizedRect>& areas) const {
    std::vector<DoclingPageLayoutLine> lines;
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
        const OCRLine& ocr = page.lines[i];
        if (!isNonBlank(ocr)) continue;
        const auto effective = ocr.effectiveRole();
        DoclingPageLayoutLine line;
        // The number is the position in the page's full line list. Blank lines are skipped but
        // still counted, so ids may have holes, such as L0 and L2.
        line.id = "L" + std::to_string(i);
        line.text = ocr.text;
        // Only the output is rounded; the area test and the splitter work on the line's exact
        // values.
        line.rect = roundedTo4Places(NormalizedRect{ocr.x, ocr.y, ocr.width, ocr.height});
        line.role = roleName(effective);
        line.writingMode = ocr.isVertical() ? "vertical" : "horizontal";
        // Only lines the recogniser placed in the page's text must be used;
        // margin notes and unplaced lines may be left out.
        line.isRequired = ocr.role == OCRRegionRole::body || ocr.role == OCRRegionRole::header ||
                          ocr.role == OCRRegionRole::footer;

        std::vector<DoclingPageLayoutLineSplitter::Span> spans;
        const bool inArea = std::any_of(areas.begin(), areas.end(), [&](const auto& area) { return meets(ocr, area); });
        if (inArea) {
            // Inside a table or picture one line often runs across columns.
            spans = DoclingPageLayoutLineSplitter::spansAtGaps(ocr);
            // Spaces serve as a fallback only inside an area. A body line elsewhere that has no
            // wide gap stays whole, since splitting it at each space would break up plain prose.
            if (spans.size() < 2) spans = DoclingPageLayoutLineSplitter::spansAtSpaces(ocr);
        } else if (effective == OCRRegionRole::body) {
            spans = DoclingPageLayoutLineSplitter::spansAtGaps(ocr);
        }
        // Without spans `segments` stays unset, and the line can be referred to only by its own
        // id.
        if (!spans.empty()) {
            std::vector<DoclingPageLayoutLineSegment> segments;
            for (std::size_t k = 0; k < spans.size(); ++k) {
                // Piece ids extend the line's id: the second piece of L4 is L4.1.
                segments.push_back({line.id + "." + std::to_string(k), spans[k].text, roundedTo4Places(spans[k].rect),
                                    spans[k].start, spans[k].end});
            }
            line.segments = std::move(segments);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace tomelet::pagelayout
