#include "embeddings/docling_local_search_index.h"

#include "embeddings/docling_document_cache.h"
#include "embeddings/docling_search_highlight.h"
#include "local/local_embedder.h"
#include "model/json_codec.h"
#include "model/ocr_text_search.h"
#include "model/record_hash.h"
#include "model/tomelet_error.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tomelet {

namespace {

using Json = json::Json;

// Members of the wrong JSON kind count as missing.
const Json* member(const Json* value, const char* key) {
    // Null is accepted and gives null, so lookups can be nested, as in
    // objectMember(objectMember(&root, "body"), "meta"), without a test at each level. A value
    // that isn't an object ends the chain the same way.
    if (!value || !value->is_object()) return nullptr;
    auto found = value->find(key);
    return found == value->end() ? nullptr : &*found;
}
const Json* objectMember(const Json* value, const char* key) {
    const Json* m = member(value, key);
    return m && m->is_object() ? m : nullptr;
}
const Json* arrayMember(const Json* value, const char* key) {
    const Json* m = member(value, key);
    return m && m->is_array() ? m : nullptr;
}
// The pointer leads into the tree itself, so it holds only while that value stays where it is and
// isn't changed.
const std::string* stringMember(const Json* value, const char* key) {
    const Json* m = member(value, key);
    return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}
std::optional<double> numberMember(const Json* value, const char* key) {
    const Json* m = member(value, key);
    if (!m || !m->is_number()) return std::nullopt;
    return m->get<double>();
}
// The integer part of a number; a value that isn't finite or doesn't fit
// gives nothing, and the element that carries it is skipped.
std::optional<std::int64_t> integerOf(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    if (value.is_number_integer()) {
        // The tree holds non-negative integers as unsigned. Without this test 9223372036854775808,
        // one past INT64_MAX, would come out of the conversion as a negative number.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    const double d = std::trunc(value.get<double>());
    // Converting a double outside the 64-bit range is undefined, so the limits sit just inside it,
    // at 9.2e18 against about 9.22e18. The truncation before goes towards zero: 3.9 becomes 3 and
    // -3.9 becomes -3.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}
// Lets the ocrItems template use one name for tree pointers and DOM nodes. The pointer must not be
// null; ocrItems tests that with isNumber() first.
std::optional<std::int64_t> integerOf(const Json* value) { return integerOf(*value); }
std::optional<std::int64_t> integerMember(const Json* value, const char* key) {
    const Json* m = member(value, key);
    return m ? integerOf(*m) : std::nullopt;
}

bool isBlank(const std::string& text) { return text::trimmed(text).empty(); }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Takes two corners, not a corner and a size, and clips both to the unit square before the size is
// worked out. A box from x -0.1 to 0.3 therefore becomes x 0 with width 0.3, not 0.4. Corners in
// the wrong order give a size of 0 and never a negative one.
NormalizedRect clipped(double x0, double y0, double x1, double y1) {
    const double x = clamp01(x0);
    const double y = clamp01(y0);
    return {x, y, std::max(0.0, clamp01(x1) - x), std::max(0.0, clamp01(y1) - y)};
}


// Turns a box in page units into fractions of the page, with y measured from the bottom. A TOPLEFT
// box is flipped: on a page 800 high, t 80 and b 160 give y0 = 1 - 160/800 = 0.8 and y1 = 1 -
// 80/800 = 0.9. Any other origin, or none, is read as bottom-left. Taking the smaller and larger
// of each pair makes the order of the edges irrelevant. W and H must be above 0, which textItems
// tests before the call.
std::optional<NormalizedRect> bboxRect(const Json& bbox, double W, double H) {
    auto l = numberMember(&bbox, "l"), r = numberMember(&bbox, "r");
    auto t = numberMember(&bbox, "t"), b = numberMember(&bbox, "b");
    if (!l || !r || !t || !b) return std::nullopt;
    const std::string* origin = stringMember(&bbox, "coord_origin");
    const std::string upperOrigin = origin ? text::uppercased(*origin) : "BOTTOMLEFT";
    const double x0 = std::min(*l, *r) / W, x1 = std::max(*l, *r) / W;
    double y0, y1;
    if (upperOrigin == "TOPLEFT") {
        y0 = 1 - std::max(*t, *b) / H;
        y1 = 1 - std::min(*t, *b) / H;
    } else {
        y0 = std::min(*t, *b) / H;
        y1 = std::max(*t, *b) / H;
    }
    return clipped(x0, y0, x1, y1);
}

// Judges a line by the centre of its box, for lines that name no usable role. As y grows upwards,
// a small cy is the foot of the page: y 0.05 with height 0.04 has its centre at 0.07 and is a
// footer. Height is tested before the sides, so a box in a corner is a header or footer and not a
// margin.
OCRRegionRole geometricRole(const NormalizedRect& r) {
    const double cy = r.y + r.height / 2, cx = r.x + r.width / 2;
    if (cy <= 0.105) return OCRRegionRole::footer;
    if (cy >= 0.895) return OCRRegionRole::header;
    if (cx <= 0.055 || cx >= 0.945) return OCRRegionRole::margin;
    return OCRRegionRole::body;
}

// Vertical OCR spreads a column's height evenly over its characters; boxes
// much taller than wide are re-stacked as squares from the run's top.
void squareUpVerticalBoxes(std::vector<NormalizedRect>& boxes, double aspect) {
    // The tolerance, in fractions of the page, absorbs rounding in boxes that were cut from one
    // column.
    auto near = [](double a, double b) { return std::abs(a - b) <= 0.0005; };
    for (std::size_t s = 0; s < boxes.size();) {
        std::size_t end = s + 1;
        // A run goes on while the next box has the x, width and height of the run's first box and
        // its top edge touches the bottom edge of the box before it. Comparing sizes with the
        // first box, not the previous one, keeps small differences from adding up along the run.
        while (end < boxes.size() && near(boxes[end].x, boxes[s].x) && near(boxes[end].width, boxes[s].width) &&
               near(boxes[end].height, boxes[s].height) &&
               near(boxes[end - 1].y, boxes[end].y + boxes[end].height)) {
            ++end;
        }
        // Width and height are fractions of different lengths, so the width is scaled by the
        // page's width over height to become a height. On a page of 600 by 800 (aspect 0.75) a
        // width of 0.04 is 24 units, and 0.04 * 0.75 = 0.03 of the height is 24 units too. If the
        // run starts at top 0.9 and its boxes are 0.05 high, they are re-stacked with y 0.87, 0.84
        // and so on. Boxes no taller than the square are left alone.
        const double side = aspect * boxes[s].width;
        if (side < boxes[s].height) {
            const double top = std::min(boxes[s].y + boxes[s].height, 1.0);
            for (std::size_t m = 0; s + m < end; ++m) {
                auto& box = boxes[s + m];
                const double md = static_cast<double>(m);
                box.y = std::max(top - side * (md + 1), 0.0);
                box.height = std::min(top - side * md, side);
            }
        }
        s = end;
    }
}

// The pages object is keyed by the page number written in decimal. Null pages, an unlisted page or
// a size lacking either dimension gives nothing. A size of 0 or less is passed on as it is, so
// callers must test for that before dividing.
std::optional<std::pair<double, double>> pageSize(const Json* pages, std::int64_t pageNumber) {
    const Json* size = objectMember(objectMember(pages, std::to_string(pageNumber).c_str()), "size");
    auto w = numberMember(size, "width"), h = numberMember(size, "height");
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

// Makes items of the document's own text elements. An element needs text that isn't blank and a
// first provenance entry with a page number, a box and a page of positive size; further provenance
// entries aren't read. Skipped elements still count in the ordinal, so ordinals are places in the
// array and may have gaps.
std::vector<DoclingSearchItem> textItems(const Json* texts, const Json* pages,
                                         const std::unordered_map<std::string, std::string>& headingByReference) {
    std::vector<DoclingSearchItem> items;
    if (!texts) return items;
    for (std::size_t i = 0; i < texts->size(); ++i) {
        const Json& element = (*texts)[i];
        if (!element.is_object()) continue;
        if (const auto* layer = stringMember(&element, "content_layer"); layer && *layer == "invisible") continue;
        const std::string* text = stringMember(&element, "text");
        if (!text || isBlank(*text)) continue;
        const Json* prov = arrayMember(&element, "prov");
        if (!prov || prov->empty() || !(*prov)[0].is_object() || (*prov)[0].empty()) continue;
        const Json& first = (*prov)[0];
        const auto pageNumber = integerMember(&first, "page_no");
        const Json* bbox = objectMember(&first, "bbox");
        if (!pageNumber || !bbox) continue;
        const auto size = pageSize(pages, *pageNumber);
        if (!size || !(size->first > 0) || !(size->second > 0)) continue;
        const auto rect = bboxRect(*bbox, size->first, size->second);
        if (!rect) continue;

        DoclingSearchItem item;
        item.ordinal = static_cast<std::int64_t>(i);
        const std::string* selfRef = stringMember(&element, "self_ref");
        // An element without a self_ref is named by its place, so element 12 becomes "#/texts/12".
        // Headings below and the chunks' item_refs in build() are matched against this exact
        // string.
        item.reference = selfRef ? *selfRef : "#/texts/" + std::to_string(i);
        item.text = *text;
        item.pageNumber = *pageNumber;
        item.rect = *rect;
        const std::string* label = stringMember(&element, "label");
        const std::string lowered = text::lowercased(label ? *label : "text");
        // Labels are compared in lower case. A footnote is filed as margin, and a label that isn't
        // one of these three, or is missing, makes the item body text.
        item.role = lowered == "page_header"   ? OCRRegionRole::header
                    : lowered == "page_footer" ? OCRRegionRole::footer
                    : lowered == "footnote"    ? OCRRegionRole::margin
                                               : OCRRegionRole::body;
        if (auto found = headingByReference.find(item.reference); found != headingByReference.end()) {
            item.heading = found->second;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// A value of the document as simdjson's DOM holds it, or none: read by the
// same rules as the tree's values above (a member of the wrong kind counts
// as missing, the last of two equal keys is the one read), so the OCR
// items come out the same whichever holds the document.
struct DomNode {
    simdjson::dom::element value;
    bool present = false;
    explicit operator bool() const { return present; }
};
DomNode member(DomNode node, const char* key) {
    if (!node || node.value.type() != simdjson::dom::element_type::OBJECT) return {};
    DomNode found;
    // The loop doesn't stop at the first match: simdjson's DOM keeps both of two equal keys, and
    // the tree keeps the last, so the last has to win here as well.
    for (auto [name, value] : simdjson::dom::object(node.value))
        if (name == key) found = {value, true};
    return found;
}
DomNode arrayMember(DomNode node, const char* key) {
    const DomNode m = member(node, key);
    return m && m.value.type() == simdjson::dom::element_type::ARRAY ? m : DomNode{};
}
std::optional<std::string_view> textMember(DomNode node, const char* key) {
    const DomNode m = member(node, key);
    if (!m || m.value.type() != simdjson::dom::element_type::STRING) return std::nullopt;
    // The view points into the parser's own string storage, so it is good only while that parser
    // lives and parses nothing else. ocrItems copies it into the item's text for that reason.
    return std::string_view(m.value);
}
std::optional<std::string_view> textMember(const Json* value, const char* key) {
    const std::string* m = stringMember(value, key);
    return m ? std::optional<std::string_view>(*m) : std::nullopt;
}
// The node must be present: unlike isObject(), this function, numberOf() and integerOf() look at
// the value's type without testing that there is a value.
bool isNumber(DomNode node) {
    switch (node.value.type()) {
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: return true;
    default: return false;
    }
}
bool isNumber(const Json* value) { return value && value->is_number(); }
std::optional<double> numberOf(DomNode node) {
    switch (node.value.type()) {
    case simdjson::dom::element_type::INT64: return static_cast<double>(std::int64_t(node.value));
    case simdjson::dom::element_type::UINT64: return static_cast<double>(std::uint64_t(node.value));
    case simdjson::dom::element_type::DOUBLE: return double(node.value);
    default: return std::nullopt;
    }
}
std::optional<std::int64_t> integerOf(DomNode node) {
    switch (node.value.type()) {
    case simdjson::dom::element_type::INT64: return std::int64_t(node.value);
    // The DOM holds an integer as unsigned only past INT64_MAX.
    case simdjson::dom::element_type::UINT64: return std::nullopt;
    case simdjson::dom::element_type::DOUBLE: {
        const double d = std::trunc(double(node.value));
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
    }
}
bool isObject(DomNode node) { return node && node.value.type() == simdjson::dom::element_type::OBJECT; }
bool isObject(const Json* value) { return value && value->is_object(); }
// An object or array with nothing in it.
bool isEmpty(DomNode node) {
    if (node.value.type() == simdjson::dom::element_type::OBJECT) return simdjson::dom::object(node.value).size() == 0;
    if (node.value.type() == simdjson::dom::element_type::ARRAY) return simdjson::dom::array(node.value).size() == 0;
    return false;
}
bool isEmpty(const Json* value) { return value->empty(); }
// Calls f with each element and its place, counted from 0. The overloads for a DOM array, a parted
// array and a tree array let ocrItems walk all three with the same code. The array must be
// present, which callers test first.
template <class F>
void forEachElement(DomNode array, F&& f) {
    std::size_t i = 0;
    for (auto value : simdjson::dom::array(array.value)) f(DomNode{value, true}, i++);
}
// One array of the document held as the arrays of its consecutive parts,
// each in a DOM of its own: its elements numbered through the whole.
struct DomParts {
    std::vector<DomNode> arrays;
    bool present = false;
    explicit operator bool() const { return present; }
};
template <class F>
void forEachElement(const DomParts& parts, F&& f) {
    // The counter runs on from one part to the next. With two parts of 64 pages, the first page of
    // the second part is number 64, just as in the undivided array; ocrItems takes default page
    // numbers and references from it.
    std::size_t i = 0;
    for (const auto& array : parts.arrays)
        for (auto value : simdjson::dom::array(array.value)) f(DomNode{value, true}, i++);
}
template <class F>
void forEachElement(const Json* array, F&& f) {
    for (std::size_t i = 0; i < array->size(); ++i) f(&(*array)[i], i);
}

// The same as the template below, in one pass over the box's members: a
// large book has a million character boxes.
std::optional<NormalizedRect> boxRect(DomNode box) {
    if (!isObject(box)) return std::nullopt;
    // One slot each for x, y, width and height. A repeated key overwrites its slot, which keeps
    // the rule that the last of two equal keys is read.
    DomNode found[4];
    for (auto [key, value] : simdjson::dom::object(box.value)) {
        const int at = key == "x" ? 0 : key == "y" ? 1 : key == "width" ? 2 : key == "height" ? 3 : -1;
        if (at >= 0) found[at] = {value, true};
    }
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto number = found[i] ? numberOf(found[i]) : std::nullopt;
        if (!number) return std::nullopt;
        v[i] = *number;
    }
    return clipped(v[0], v[1], v[0] + v[2], v[1] + v[3]);
}

// Serves the tree. For a DomNode overload resolution prefers the plain function above to this
// template, so both can be called as boxRect(line). A box missing any of its four numbers gives
// nothing.
template <class Node>
std::optional<NormalizedRect> boxRect(Node box) {
    auto x = numberMember(box, "x"), y = numberMember(box, "y");
    auto w = numberMember(box, "width"), h = numberMember(box, "height");
    if (!x || !y || !w || !h) return std::nullopt;
    return clipped(*x, *y, *x + *w, *y + *h);
}

// A recognised line's character boxes: one per user-perceived character of
// its text or none, those of a vertical line squared up on a page of
// `squaredAt` (width / height) when given.
template <class Node>
std::optional<std::vector<NormalizedRect>> characterBoxes(Node line, std::string_view text,
                                                          std::optional<double> squaredAt) {
    const Node characters = arrayMember(line, "characters");
    if (!characters || isEmpty(characters)) return std::nullopt;
    std::vector<NormalizedRect> boxes;
    forEachElement(characters, [&](Node character, std::size_t) {
        if (!isObject(character) || isEmpty(character)) return;
        if (auto box = boxRect(character)) boxes.push_back(*box);
    });
    // The text is well-formed UTF-8, as the parser took it.
    if (boxes.size() != text::graphemeCount(text)) return std::nullopt;
    if (squaredAt) squareUpVerticalBoxes(boxes, *squaredAt);
    return boxes;
}

// Where a line's character boxes are in the document: the line's own bytes
// (where they start and how many), and how its boxes are read.
struct CharacterBoxPlace {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool boxed = false;
    std::optional<double> squaredAt;
};

// Where each item's line is in a document read in runs of pages, found as
// the pages are read: the document, where each recognised page is in it,
// and per item its place; incomplete when a page's lines couldn't be told.
struct CharacterBoxPlaces {
    std::string_view document;
    const std::vector<std::pair<std::size_t, std::size_t>>* pageBytes = nullptr;
    std::vector<CharacterBoxPlace> places;
    bool complete = true;
};

// Where each line of a recognised page is in the page's bytes, as the
// page's "lines" are read (the last of that name, when an array); nothing
// when the bytes can't be told so (a key with an escape among them).
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> lineBytesOf(std::string_view page);

// The enrichment's recognised lines as items, from the tree or the DOM;
// with `places`, where each item's line is.
template <class Pages, class Node = Pages>
std::vector<DoclingSearchItem> ocrItems(const Pages& ocrPages, const Json* pages, const DoclingChunkHeadings& headings,
                                        CharacterBoxPlaces* places = nullptr) {
    std::vector<DoclingSearchItem> items;
    if (!ocrPages) return items;
    struct Page {
        std::int64_t number;
        std::size_t position;
        Node value;
    };
    std::vector<Page> ordered;
    forEachElement(ocrPages, [&](Node page, std::size_t p) {
        if (!isObject(page)) return;
        const Node number = member(page, "pageNumber");
        std::optional<std::int64_t> pageNumber;
        if (number && isNumber(number)) {
            pageNumber = integerOf(number);
            if (!pageNumber) return;
        } else {
            pageNumber = static_cast<std::int64_t>(p) + 1;
        }
        ordered.push_back({*pageNumber, p, page});
    });
    std::stable_sort(ordered.begin(), ordered.end(), [](const Page& a, const Page& b) { return a.number < b.number; });

    // A large book's pages in parts at once: each page's items depend on
    // that page alone, and an item's ordinal is its place in the whole.
    auto readPages = [&](std::size_t begin, std::size_t end, std::vector<DoclingSearchItem>& items,
                         std::vector<CharacterBoxPlace>& partPlaces, char& complete) {
        std::vector<Node> kept;
        std::vector<std::size_t> keptAt;  // each kept line's place in the page's lines
        for (std::size_t at = begin; at < end; ++at) {
            const auto& page = ordered[at];
            const Node lines = isEmpty(page.value) ? Node{} : arrayMember(page.value, "lines");
            if (!lines) continue;
            kept.clear();
            keptAt.clear();
            forEachElement(lines, [&](Node line, std::size_t at) {
                if (!isObject(line) || isEmpty(line)) return;
                const auto text = textMember(line, "text");
                if (text && !text::isBlank(*text)) {
                    kept.push_back(line);
                    keptAt.push_back(at);
                }
            });
            auto hasCharacters = [](Node line) {
                const Node characters = arrayMember(line, "characters");
                return characters && !isEmpty(characters);
            };
            if (std::any_of(kept.begin(), kept.end(), hasCharacters)) {
                std::size_t to = 0;
                for (std::size_t from = 0; from < kept.size(); ++from) {
                    if (!hasCharacters(kept[from])) continue;
                    kept[to] = kept[from];
                    keptAt[to++] = keptAt[from];
                }
                kept.resize(to);
                keptAt.resize(to);
            }
            const auto size = pageSize(pages, page.number);
            std::optional<std::vector<std::pair<std::size_t, std::size_t>>> lineBytes;
            std::size_t pageStart = 0;
            if (places && !kept.empty()) {
                pageStart = places->pageBytes->at(page.position).first;
                lineBytes = lineBytesOf(places->document.substr(pageStart, places->pageBytes->at(page.position).second));
            }
            for (std::size_t k = 0; k < kept.size(); ++k) {
                const Node line = kept[k];
                const auto rect = boxRect(line);
                if (!rect) continue;
                const std::string_view text = *textMember(line, "text");

                const auto mode = textMember(line, "writingMode");
                const bool vertical = mode && *mode == "vertical";
                const auto source = textMember(line, "geometrySource");
                const bool exact = source && (*source == "visionkit_live_text" || *source == "pdf_text_layer");
                const bool knownPage = size && size->first > 0 && size->second > 0;
                const auto squaredAt =
                    vertical && !exact && knownPage ? std::optional(size->first / size->second) : std::nullopt;
                auto characterRects = characterBoxes(line, text, squaredAt);
                if (places) {
                    if (lineBytes && keptAt[k] < lineBytes->size()) {
                        const auto [from, count] = (*lineBytes)[keptAt[k]];
                        partPlaces.push_back({pageStart + from, count, characterRects.has_value(), squaredAt});
                    } else {
                        complete = 0;
                    }
                }

                DoclingSearchItem item;
                item.reference = "#/body/meta/tomelet__enrichment/apple_ocr_pages/" + std::to_string(page.position) +
                                 "/lines/" + std::to_string(k);
                item.text = std::string(text);
                item.pageNumber = page.number;
                item.rect = *rect;
                const auto role = textMember(line, "role");
                const auto parsed = role ? json::fromRawValue<OCRRegionRole>(std::string(*role)) : std::nullopt;
                item.role = parsed && *parsed != OCRRegionRole::unknown ? *parsed : geometricRole(*rect);
                if (const auto* heading = headings.of(page.number, static_cast<std::int64_t>(keptAt[k])))
                    item.heading = *heading;
                item.characterRects = std::move(characterRects);
                if (vertical && knownPage) item.verticalPageAspect = size->first / size->second;
                item.hasExactCharacterGeometry = exact;
                items.push_back(std::move(item));
            }
        }
    };
    constexpr std::size_t kPagesAPart = 64;
    const std::size_t parts = partsFor(ordered.size(), kPagesAPart);
    std::vector<std::vector<DoclingSearchItem>> partItems(parts);
    std::vector<std::vector<CharacterBoxPlace>> partPlaces(parts);
    std::vector<char> complete(parts, 1);
    inParts(ordered.size(), parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
        readPages(begin, end, partItems[part], partPlaces[part], complete[part]);
    });
    items = std::move(partItems[0]);
    for (std::size_t part = 1; part < parts; ++part)
        items.insert(items.end(), std::make_move_iterator(partItems[part].begin()),
                     std::make_move_iterator(partItems[part].end()));
    if (places) {
        for (auto& part : partPlaces) places->places.insert(places->places.end(), part.begin(), part.end());
        places->complete = std::find(complete.begin(), complete.end(), 0) == complete.end();
    }
    for (std::size_t i = 0; i < items.size(); ++i) items[i].ordinal = static_cast<std::int64_t>(i);
    return items;
}

// A DOM value as the tree the codec's parser builds of it: non-negative
// integers unsigned, negative ones signed, the last of two equal keys kept.
Json treeOf(simdjson::dom::element element) {
    // The recursion goes as deep as the value is nested, which the depth given to the parser,
    // kQuickReadDepth at most, keeps small.
    switch (element.type()) {
    case simdjson::dom::element_type::OBJECT: {
        Json object = Json::object();
        for (auto [key, value] : simdjson::dom::object(element)) object[std::string(key)] = treeOf(value);
        return object;
    }
    case simdjson::dom::element_type::ARRAY: {
        Json array = Json::array();
        auto& values = array.get_ref<Json::array_t&>();
        for (auto value : simdjson::dom::array(element)) values.push_back(treeOf(value));
        return array;
    }
    case simdjson::dom::element_type::STRING: return Json(std::string(std::string_view(element)));
    case simdjson::dom::element_type::INT64: {
        const auto value = std::int64_t(element);
        return value >= 0 ? Json(static_cast<std::uint64_t>(value)) : Json(value);
    }
    case simdjson::dom::element_type::UINT64: return Json(std::uint64_t(element));
    case simdjson::dom::element_type::DOUBLE: return Json(double(element));
    case simdjson::dom::element_type::BOOL: return Json(bool(element));
    case simdjson::dom::element_type::NULL_VALUE: break;
    }
    return Json(nullptr);
}

// The heading and the text, leaving out whichever is missing or empty.
std::string fragmentText(const std::optional<std::string>& heading, const std::string& body) {
    const bool hasHeading = heading && !heading->empty();
    if (!hasHeading) return body;
    if (body.empty()) return *heading;
    std::string out;
    // The 4 is the separator's length in bytes: a space, the two bytes of the middle dot and a
    // space. Counted in characters the separator is 3, which matters to makeHit() when it works
    // out where the body starts.
    out.reserve(heading->size() + 4 + body.size());
    out += *heading;
    out += " \xC2\xB7 ";
    out += body;
    return out;
}

// Folds the query with the same function that folds the items' text, so the two can be compared
// character for character. The result is empty when nothing of the query is left after folding,
// and both searches then find nothing.
std::vector<std::string> normalizedQuery(std::string_view query) {
    std::vector<std::string> out;
    for (auto& character : normalizedSearchCharacters(query)) out.push_back(std::move(character.character));
    return out;
}

// Appends the raw bytes of the index and the rectangle. Each part has the same length, so parts
// can't run into one another, and two keys are equal only when the rectangles are equal bit for
// bit.
void appendKeyPart(std::string& key, std::size_t itemIndex, const NormalizedRect& rect) {
    const double values[] = {rect.x, rect.y, rect.width, rect.height};
    key.append(reinterpret_cast<const char*>(&itemIndex), sizeof itemIndex);
    key.append(reinterpret_cast<const char*>(values), sizeof values);
}

} // namespace

namespace {

// Deeper than this the DOM takes nothing, and the codec's parser, with its
// own limit, reads the document.
constexpr std::size_t kQuickReadDepth = 64;

// The recognised pages' array, by the path member() reads it.
constexpr std::array<std::string_view, 4> kOCRPagesPath = {"body", "meta", "tomelet__enrichment", "apple_ocr_pages"};

// Where that array is in the bytes: its '[', just past its ']', and where
// each of its elements starts.
struct OCRPagesSpan {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::vector<const char*> elements;
};

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Of 64 bytes, which are a quote, a backslash, an opening and a closing
// bracket: one bit a byte, the first byte the lowest bit.
constexpr std::ptrdiff_t kBlock = 64;
struct BlockMasks {
    std::uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};
BlockMasks masksOf(const char* bytes) {
    BlockMasks m;
#if defined(__SSE2__)
    for (int k = 0; k < 4; ++k) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
        auto bits = [&](__m128i equal) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(equal)) & 0xFFFFu) << (16 * k);
        };
        auto is = [&](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
        m.quote |= bits(is('"'));
        m.backslash |= bits(is('\\'));
        m.open |= bits(_mm_or_si128(is('{'), is('[')));
        m.close |= bits(_mm_or_si128(is('}'), is(']')));
    }
#else
    for (int i = 0; i < kBlock; ++i) {
        const char c = bytes[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (c == '"') m.quote |= bit;
        else if (c == '\\') m.backslash |= bit;
        else if (c == '{' || c == '[') m.open |= bit;
        else if (c == '}' || c == ']') m.close |= bit;
    }
#endif
    return m;
}
// Each bit the parity of the bits up to it: with quote bits, the bytes
// from an opening quote up to its closing one.
std::uint64_t prefixXor(std::uint64_t bits) {
    for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
    return bits;
}

// A walk over the document's bytes that finds the recognised pages' array
// without reading the values: strings are told by their quotes and
// escapes as any JSON reader tells them, and nesting by the brackets
// outside them. It checks nothing else; the DOMs that read the parts do.
struct Skim {
    // The next byte to read. Each method that succeeds leaves it just past what it took; after a
    // false the position means nothing, and readInParts gives up.
    const char* at;
    const char* end;

    void space() {
        while (at < end && isJSONSpace(*at)) ++at;
    }
    // At a '"': past the string. False when it doesn't end.
    bool string() {
        for (++at; at < end; ++at) {
            if (*at == '\\') {
                ++at;
            } else if (*at == '"') {
                ++at;
                return true;
            }
        }
        return false;
    }
    // Past the value here, an object or array with what it holds.
    bool value() {
        if (at >= end) return false;
        if (*at == '"') return string();
        if (*at != '{' && *at != '[') {
            while (at < end && *at != ',' && *at != '}' && *at != ']' && !isJSONSpace(*at)) ++at;
            return true;
        }
        // A recognised page is a few hundred kilobytes, nearly all of it
        // skipped here: 64 bytes at a time where they hold no escape (the
        // strings told by their quotes alone), else byte by byte.
        ++at;
        std::size_t depth = 1;
        bool inString = false;
        const char* byteByByteUntil = at;
        while (at < end) {
            if (at >= byteByByteUntil && end - at >= kBlock) {
                const BlockMasks m = masksOf(at);
                if (m.backslash == 0) {
                    const std::uint64_t inside = prefixXor(m.quote) ^ (inString ? ~std::uint64_t{0} : 0);
                    const std::uint64_t opens = m.open & ~inside, closes = m.close & ~inside;
                    if (static_cast<std::size_t>(std::popcount(closes)) < depth) {
                        depth = depth + static_cast<std::size_t>(std::popcount(opens)) -
                                static_cast<std::size_t>(std::popcount(closes));
                    } else {
                        for (std::uint64_t events = opens | closes; events; events &= events - 1) {
                            const int i = std::countr_zero(events);
                            if ((opens >> i) & 1) {
                                ++depth;
                            } else if (--depth == 0) {
                                at += i + 1;
                                return true;
                            }
                        }
                    }
                    inString = (inside >> (kBlock - 1)) & 1;
                    at += kBlock;
                    continue;
                }
                byteByByteUntil = at + kBlock;
            }
            const char c = *at++;
            if (inString) {
                if (c == '\\') ++at;
                else if (c == '"') inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return true;
            }
        }
        return false;
    }
    // At the '[' of the pages: past it, with where each element starts.
    bool elements(OCRPagesSpan& span) {
        span.begin = at++;
        space();
        if (at < end && *at == ']') {
            span.end = ++at;
            return true;
        }
        while (at < end) {
            space();
            span.elements.push_back(at);
            if (!value()) return false;
            space();
            if (at >= end) return false;
            if (*at == ']') {
                span.end = ++at;
                return true;
            }
            if (*at++ != ',') return false;
        }
        return false;
    }
    // At the '{' of an object at `level` of the path: past it, with the
    // pages found as member() reads them (of equal keys the last, a value
    // of the wrong kind missing). False for anything it can't tell so, a
    // key with an escape among them.
    bool object(std::size_t level, std::optional<OCRPagesSpan>& found) {
        ++at;
        space();
        if (at < end && *at == '}') {
            ++at;
            return true;
        }
        while (at < end) {
            space();
            if (at >= end || *at != '"') return false;
            const char* key = at + 1;
            if (!string()) return false;
            const std::string_view name(key, static_cast<std::size_t>(at - 1 - key));
            if (name.find('\\') != std::string_view::npos) return false;
            space();
            if (at >= end || *at++ != ':') return false;
            space();
            if (at >= end) return false;
            if (name == kOCRPagesPath[level]) {
                found.reset();
                const bool last = level + 1 == kOCRPagesPath.size();
                if (!last && *at == '{') {
                    if (!object(level + 1, found)) return false;
                } else if (last && *at == '[') {
                    OCRPagesSpan span;
                    if (!elements(span)) return false;
                    found = std::move(span);
                } else if (!value()) {
                    return false;
                }
            } else if (!value()) {
                return false;
            }
            space();
            if (at >= end) return false;
            if (*at == '}') {
                ++at;
                return true;
            }
            if (*at++ != ',') return false;
        }
        return false;
    }
};

// Bytes with the padding simdjson reads past their end.
std::string padded(std::size_t size) {
    // The string comes back empty, with only its capacity made large enough. Callers must append
    // no more than the size they asked for, or the string may move to memory without the padding,
    // which the parse calls are told to take for granted.
    std::string bytes;
    bytes.reserve(size + simdjson::SIMDJSON_PADDING);
    return bytes;
}

// The document read by several DOMs at once: its recognised pages, nine
// tenths of an imported book's bytes, in runs of consecutive pages, each run
// and the rest of the document (the pages' array left empty in it) a DOM of
// its own. Together they hold what one DOM of the whole would: the parts
// are cut between the array's elements, each DOM checks its bytes, and the
// runs are read as deep in the document as they stand in it.
struct PartedDocument {
    simdjson::dom::parser restParser;
    std::vector<simdjson::dom::parser> partParsers;
    DomNode top;
    DomParts ocrPages;
    // Each recognised page's bytes in the document: where they start and
    // how many there are.
    std::vector<std::pair<std::size_t, std::size_t>> pageBytes;
};

// Nothing when the document has no recognised pages' array, or anything on
// the way isn't plain (bytes a reader refuses, a document too deep): the
// caller reads the whole as one.
std::unique_ptr<PartedDocument> readInParts(std::string_view json) {
    std::optional<OCRPagesSpan> span;
    Skim skim{json.data(), json.data() + json.size()};
    skim.space();
    if (skim.at >= skim.end || *skim.at != '{' || !skim.object(0, span) || !span) return nullptr;
    const std::size_t count = span->elements.size();
    constexpr std::size_t kPagesAPart = 64;
    const std::size_t parts = partsFor(count, kPagesAPart);
    // Each run as an array of its own: from its first element's start to
    // the next run's, less the comma between them.
    std::vector<std::pair<const char*, const char*>> runs(parts);
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t first = count * part / parts, next = count * (part + 1) / parts;
        const char* from = first < count ? span->elements[first] : span->end - 1;
        const char* to = next < count ? span->elements[next] : span->end - 1;
        while (to > from && isJSONSpace(to[-1])) --to;
        if (next < count) {
            if (to <= from || to[-1] != ',') return nullptr;
            --to;
        }
        runs[part] = {from, to};
    }

    auto parted = std::make_unique<PartedDocument>();
    parted->partParsers.resize(parts);
    std::vector<simdjson::dom::element> roots(parts);
    std::vector<char> plain(parts, 0);
    // A run's elements stand four levels deeper in the document than in it.
    const std::size_t runDepth = kQuickReadDepth - (kOCRPagesPath.size());
    auto read = [&](std::size_t part) {
        const auto [from, to] = runs[part];
        std::string run = padded(static_cast<std::size_t>(to - from) + 2);
        run.append("[").append(from, to).append("]");
        auto& parser = parted->partParsers[part];
        plain[part] = parser.allocate(run.size(), runDepth) == simdjson::SUCCESS &&
                      parser.parse(run.data(), run.size(), false).get(roots[part]) == simdjson::SUCCESS;
    };
    simdjson::dom::element restRoot;
    {
        std::vector<std::jthread> others;
        for (std::size_t part = 0; part < parts; ++part) others.push_back(spawnThread([&read, part] { read(part); }));
        std::string rest = padded(json.size() - static_cast<std::size_t>(span->end - span->begin) + 2);
        rest.append(json.data(), span->begin).append("[]").append(span->end, json.data() + json.size());
        if (parted->restParser.allocate(rest.size(), kQuickReadDepth) != simdjson::SUCCESS ||
            parted->restParser.parse(rest.data(), rest.size(), false).get(restRoot) != simdjson::SUCCESS)
            return nullptr;
    }
    if (std::find(plain.begin(), plain.end(), 0) != plain.end()) return nullptr;
    parted->top = {restRoot, true};
    // The array left empty is the one the whole's DOM would read.
    DomNode node = parted->top;
    for (std::size_t level = 0; level + 1 < kOCRPagesPath.size(); ++level) node = member(node, kOCRPagesPath[level].data());
    const DomNode left = arrayMember(node, kOCRPagesPath.back().data());
    if (!left || !isEmpty(left)) return nullptr;
    std::size_t elements = 0;
    for (const auto root : roots) {
        if (root.type() != simdjson::dom::element_type::ARRAY) return nullptr;
        elements += simdjson::dom::array(root).size();
        parted->ocrPages.arrays.push_back({root, true});
    }
    if (elements != count) return nullptr;
    parted->ocrPages.present = true;
    parted->pageBytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char* from = span->elements[i];
        const char* to = i + 1 < count ? span->elements[i + 1] : span->end - 1;
        while (to > from && isJSONSpace(to[-1])) --to;
        if (i + 1 < count) {
            --to;  // the comma, as the runs were cut
            while (to > from && isJSONSpace(to[-1])) --to;
        }
        parted->pageBytes.emplace_back(static_cast<std::size_t>(from - json.data()), static_cast<std::size_t>(to - from));
    }
    return parted;
}

std::optional<std::vector<std::pair<std::size_t, std::size_t>>> lineBytesOf(std::string_view page) {
    Skim skim{page.data(), page.data() + page.size()};
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    skim.space();
    if (skim.at >= skim.end || *skim.at != '{') return std::nullopt;
    ++skim.at;
    skim.space();
    if (skim.at < skim.end && *skim.at == '}') return lines;
    while (skim.at < skim.end) {
        skim.space();
        if (skim.at >= skim.end || *skim.at != '"') return std::nullopt;
        const char* key = skim.at + 1;
        if (!skim.string()) return std::nullopt;
        const std::string_view name(key, static_cast<std::size_t>(skim.at - 1 - key));
        if (name.find('\\') != std::string_view::npos) return std::nullopt;
        skim.space();
        if (skim.at >= skim.end || *skim.at++ != ':') return std::nullopt;
        skim.space();
        if (skim.at >= skim.end) return std::nullopt;
        if (name == "lines") {
            lines.clear();
            if (*skim.at == '[') {
                OCRPagesSpan span;
                if (!skim.elements(span)) return std::nullopt;
                const std::size_t count = span.elements.size();
                for (std::size_t i = 0; i < count; ++i) {
                    const char* from = span.elements[i];
                    const char* to = i + 1 < count ? span.elements[i + 1] : span.end - 1;
                    while (to > from && isJSONSpace(to[-1])) --to;
                    if (i + 1 < count) {
                        --to;  // the comma
                        while (to > from && isJSONSpace(to[-1])) --to;
                    }
                    lines.emplace_back(static_cast<std::size_t>(from - page.data()), static_cast<std::size_t>(to - from));
                }
            } else if (!skim.value()) {
                return std::nullopt;
            }
        } else if (!skim.value()) {
            return std::nullopt;
        }
        skim.space();
        if (skim.at >= skim.end) return std::nullopt;
        if (*skim.at == '}') return lines;
        if (*skim.at++ != ',') return std::nullopt;
    }
    return std::nullopt;
}

// The boxes of a document's recognised lines, each read from its line's own
// bytes in the document when asked for.
class DocumentCharacterBoxes final : public DoclingCharacterBoxes {
public:
    DocumentCharacterBoxes(DoclingDocumentBytes document, std::vector<CharacterBoxPlace> places)
        : document_(std::move(document)), places_(std::move(places)) {}

    std::optional<std::vector<NormalizedRect>> of(std::size_t item) const override {
        if (item >= places_.size() || !places_[item].boxed) return std::nullopt;
        const auto& place = places_[item];
        // A hit list of a frequent word reads a line's boxes for each hit:
        // each thread keeps its buffer and its parser's room.
        thread_local std::string bytes;
        thread_local simdjson::dom::parser parser;
        bytes.clear();
        bytes.reserve(place.size + simdjson::SIMDJSON_PADDING);
        bytes.append(document_.view().substr(place.offset, place.size));
        simdjson::dom::element line;
        if ((parser.capacity() < bytes.size() || parser.max_depth() != kQuickReadDepth) &&
            parser.allocate(bytes.size(), kQuickReadDepth) != simdjson::SUCCESS)
            return std::nullopt;
        if (parser.parse(bytes.data(), bytes.size(), false).get(line) != simdjson::SUCCESS) return std::nullopt;
        const DomNode node{line, true};
        const auto text = textMember(node, "text");
        if (!text) return std::nullopt;
        return characterBoxes(node, *text, place.squaredAt);
    }

private:
    DoclingDocumentBytes document_;
    std::vector<CharacterBoxPlace> places_;
};

} // namespace

DoclingLocalSearchIndex::DoclingLocalSearchIndex(std::string_view documentJSON) {
    buildFromBytes(documentJSON, nullptr);
}

DoclingLocalSearchIndex::DoclingLocalSearchIndex(SharedDocument document) {
    buildFromBytes(document.bytes.view(), &document.bytes);
}

void DoclingLocalSearchIndex::buildFromBytes(std::string_view documentJSON, const DoclingDocumentBytes* document) {
    // An imported book's document is nine tenths recognised pages with a box
    // per character: held as simdjson's DOM, they are read into items without
    // a tree of their own, and only the little else the index reads (the
    // page sizes, the chunks, the text items when there are no lines) is
    // made a tree. Bytes the DOM doesn't take (not JSON, too deep, integers
    // past 64 bits) or a root that isn't a DoclingDocument object go the
    // codec's way, which gives its own answer and error.
    // The recognised pages are read in parts at once where they can be.
    simdjson::dom::parser parser;
    simdjson::dom::element dom;
    bool quick = false;
    Json root;
    auto parted = readInParts(documentJSON);
    if (parted || (parser.allocate(documentJSON.size(), kQuickReadDepth) == simdjson::SUCCESS &&
                   parser.parse(documentJSON.data(), documentJSON.size()).get(dom) == simdjson::SUCCESS)) {
        const DomNode top = parted ? parted->top : DomNode{dom, true};
        if (textMember(top, "schema_name") == std::optional<std::string_view>("DoclingDocument")) {
            quick = true;
            root = Json::object();
            root["schema_name"] = "DoclingDocument";
            if (const DomNode pages = member(top, "pages")) root["pages"] = treeOf(pages.value);
            // Present only when the body and its meta are objects too.
            const DomNode enrichment = member(member(member(top, "body"), "meta"), "tomelet__enrichment");
            const bool enriched = isObject(enrichment);
            if (enriched) {
                auto& kept = root["body"]["meta"]["tomelet__enrichment"];
                kept = Json::object();
                if (const DomNode chunks = member(enrichment, "semantic_chunks"))
                    kept["semantic_chunks"] = treeOf(chunks.value);
            }
            DomParts ocrPages;
            if (parted) {
                ocrPages = std::move(parted->ocrPages);
            } else if (const DomNode whole = enriched ? arrayMember(enrichment, "apple_ocr_pages") : DomNode{}) {
                ocrPages = {{whole}, true};
            }
            // Where each line's boxes are, when they are read from the
            // document later: only from a document read in runs of pages,
            // whose pages' bytes are known.
            CharacterBoxPlaces places;
            const bool boxesLater = document && parted;
            if (boxesLater) {
                places.document = document->view();
                places.pageBytes = &parted->pageBytes;
            }
            build(root, [&](const Json* pages, const ChunkHeadings& headings) {
                auto items = ocrItems<DomParts, DomNode>(ocrPages, pages, headings, boxesLater ? &places : nullptr);
                // The text items, read only when there are no lines, join
                // the tree (whose members stay where they are) now.
                if (items.empty()) {
                    if (const DomNode texts = member(top, "texts")) root["texts"] = treeOf(texts.value);
                }
                return items;
            });
            // The boxes have given the text index what it takes of them
            // (which characters share one); the hits read them again.
            if (boxesLater && !items_.empty() && places.complete && places.places.size() == items_.size()) {
                boxes_ = std::make_shared<const DocumentCharacterBoxes>(*document, std::move(places.places));
                for (auto& item : items_) item.characterRects.reset();
            }
        }
    }
    if (!quick) build(json::parse(documentJSON), nullptr);
}

DoclingLocalSearchIndex::DoclingLocalSearchIndex(ParsedDocument document) { build(document.root, nullptr); }

const std::string* DoclingChunkHeadings::of(std::int64_t page, std::int64_t line) const {
    if (auto ranges = byLines.find(page); ranges != byLines.end()) {
        for (auto range = ranges->second.rbegin(); range != ranges->second.rend(); ++range)
            if (range->first <= line && line <= range->last) return &range->heading;
    }
    auto found = byPage.find(page);
    return found == byPage.end() ? nullptr : &found->second;
}

void DoclingLocalSearchIndex::build(const nlohmann::json& root, const OCRItemsReader& readOCRItems) {
    const std::string* schema = stringMember(&root, "schema_name");
    if (!root.is_object() || !schema || *schema != "DoclingDocument") throw TomeletError::invalidDoclingDocument();
    const Json* pages = objectMember(&root, "pages");
    const Json* enrichment = objectMember(objectMember(objectMember(&root, "body"), "meta"), "tomelet__enrichment");

    std::vector<const Json*> chunks;
    std::unordered_map<std::string, std::string> headingByReference;
    ChunkHeadings headings;
    if (const Json* list = arrayMember(enrichment, "semantic_chunks")) {
        for (const auto& chunk : *list) {
            if (!chunk.is_object()) continue;
            chunks.push_back(&chunk);
            const std::string* heading = stringMember(&chunk, "heading");
            if (!heading) continue;
            if (const Json* refs = arrayMember(&chunk, "item_refs")) {
                for (const auto& ref : *refs) {
                    if (ref.is_string()) headingByReference[ref.get<std::string>()] = *heading;
                }
            }
            if (const Json* chunkPages = arrayMember(&chunk, "pages")) {
                for (const auto& page : *chunkPages) {
                    if (auto number = integerOf(page)) headings.byPage[*number] = *heading;
                }
                // The lines of a chunk of one page.
                const Json* first = member(&chunk, "line_start");
                const Json* last = member(&chunk, "line_end");
                if (chunkPages->size() == 1 && first && last) {
                    const auto number = integerOf((*chunkPages)[0]);
                    const auto from = integerOf(*first).value_or(-1), to = integerOf(*last).value_or(-1);
                    if (number && from >= 0 && from <= to) headings.byLines[*number].push_back({from, to, *heading});
                }
            }
        }
    }

    items_ = readOCRItems ? readOCRItems(pages, headings)
                          : ocrItems(arrayMember(enrichment, "apple_ocr_pages"), pages, headings);
    if (items_.empty()) items_ = textItems(arrayMember(&root, "texts"), pages, headingByReference);

    buildTextIndex();

    // Two items with one reference: the first keeps it.
    std::unordered_map<std::string, std::size_t> indexByReference;
    for (std::size_t i = 0; i < items_.size(); ++i) indexByReference.emplace(items_[i].reference, i);
    // Each page's items in item order: a chunk whose references name none
    // of the items takes its pages' items, and an imported book's chunks
    // name the document's text items, not its lines.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> itemsByPage;
    for (std::size_t i = 0; i < items_.size(); ++i) itemsByPage[items_[i].pageNumber].push_back(i);

    // Each chunk's entry is its own work (its text folded into a vector):
    // a long book's chunks are made in parts at once, kept in their order.
    std::vector<std::optional<SemanticEntry>> entries(chunks.size());
    const auto entryOf = [&](const Json* chunk) -> std::optional<SemanticEntry> {
        std::vector<std::size_t> indices;
        if (const Json* refs = arrayMember(chunk, "item_refs")) {
            for (const auto& ref : *refs) {
                if (!ref.is_string()) continue;
                if (auto found = indexByReference.find(ref.get<std::string>()); found != indexByReference.end()) {
                    indices.push_back(found->second);
                }
            }
        }
        if (indices.empty()) {
            if (const Json* chunkPages = arrayMember(chunk, "pages")) {
                std::unordered_set<std::int64_t> wanted;
                for (const auto& page : *chunkPages) {
                    if (auto number = integerOf(page)) wanted.insert(*number);
                }
                // The items of every wanted page, in item order.
                for (const auto number : wanted) {
                    if (auto found = itemsByPage.find(number); found != itemsByPage.end())
                        indices.insert(indices.end(), found->second.begin(), found->second.end());
                }
                if (wanted.size() > 1) std::sort(indices.begin(), indices.end());
            }
        }
        if (indices.empty()) return std::nullopt;
        const std::string* chunkText = stringMember(chunk, "text");
        std::string text = chunkText ? text::trimmed(*chunkText) : std::string();
        if (text.empty()) {
            for (std::size_t k = 0; k < indices.size(); ++k) {
                if (k) text += '\n';
                text += items_[indices[k]].text;
            }
        }
        if (text.empty()) return std::nullopt;
        SemanticEntry entry;
        const std::string* heading = stringMember(chunk, "heading");
        if (heading) entry.heading = *heading;
        entry.vector = LocalEmbedder().vector(text);
        entry.text = std::move(text);
        entry.itemIndices = std::move(indices);
        return entry;
    };
    constexpr std::size_t kChunksAPart = 16;
    inParts(chunks.size(), partsFor(chunks.size(), kChunksAPart), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) entries[c] = entryOf(chunks[c]);
    });
    for (auto& entry : entries)
        if (entry) semanticEntries_.push_back(std::move(*entry));
}

// Takes ready items and entries and builds only the text index. The entries' itemIndices must be
// places in this same vector of items, as semanticSearch() looks the items up by them.
DoclingLocalSearchIndex::DoclingLocalSearchIndex(std::vector<DoclingSearchItem> items,
                                                 std::vector<SemanticEntry> semanticEntries)
    : items_(std::move(items)), semanticEntries_(std::move(semanticEntries)) {
    buildTextIndex();
}

namespace {

// The key under which a match counts once: its units' items and rectangles.
std::string matchKey(const std::vector<DoclingSearchUnit>& units) {
    // Used by searchByScanning(). search() compares rectangle classes instead, and both come to
    // the same test: the same items and the same rectangles, bit for bit.
    std::string key;
    for (const auto& unit : units) appendKeyPart(key, unit.itemIndex, unit.rect);
    return key;
}

NormalizedRect unitRect(const DoclingSearchItem& item, std::int64_t source) {
    // A character has a box of its own only when the item has character boxes and its index lies
    // within them. In all other cases the whole item's rectangle stands for it.
    const bool boxed = item.characterRects && source >= 0 && source < static_cast<std::int64_t>(item.characterRects->size());
    return boxed ? (*item.characterRects)[static_cast<std::size_t>(source)] : item.rect;
}

// Items of one role in reading order: the order their characters are laid out.
std::map<OCRRegionRole, std::vector<std::size_t>> itemsByRole(const std::vector<DoclingSearchItem>& items,
                                                             std::optional<SearchScope> scope) {
    // The map visits the roles in the order of the enum's values, the order adoptTextIndex()
    // demands of stored role ranges. Roles without items don't appear. Without a scope the items
    // of all roles are grouped.
    std::map<OCRRegionRole, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!scope || admits(*scope, items[i].role)) groups[items[i].role].push_back(i);
    }
    for (auto& [role, indices] : groups) {
        std::stable_sort(indices.begin(), indices.end(),
                         [&](std::size_t a, std::size_t b) { return items[a].ordinal < items[b].ordinal; });
    }
    return groups;
}

} // namespace

namespace {

// Comparing bits gives a proper order for whatever doubles come, and it tells 0.0 from -0.0, just
// as the bytes in appendKeyPart() do.
std::array<std::uint64_t, 4> rectBits(const NormalizedRect& r) {
    return {std::bit_cast<std::uint64_t>(r.x), std::bit_cast<std::uint64_t>(r.y), std::bit_cast<std::uint64_t>(r.width),
            std::bit_cast<std::uint64_t>(r.height)};
}

// For each character box of the item and then the item's own box (what a
// character without a box is highlighted with), the offset of the first box
// equal to it bit for bit.
void rectClassOffsets(const DoclingSearchItem& item, std::vector<std::uint32_t>& offsets,
                      std::vector<std::uint32_t>& order) {
    const std::size_t boxes = item.characterRects ? item.characterRects->size() : 0;
    auto bitsAt = [&](std::uint32_t i) { return rectBits(i < boxes ? (*item.characterRects)[i] : item.rect); };
    order.resize(boxes + 1);
    for (std::uint32_t i = 0; i <= boxes; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return bitsAt(a) < bitsAt(b); });
    // The last entry stands for the item's own box. Three character boxes A, B, A and an item box
    // C give the offsets 0, 1, 0, 3: the third box points back to the first, the others to
    // themselves.
    offsets.resize(boxes + 1);
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Equal boxes sort together, the lowest offset first.
        offsets[order[k]] = k > 0 && bitsAt(order[k]) == bitsAt(order[k - 1]) ? offsets[order[k - 1]] : order[k];
    }
}

} // namespace

// Lays the folded characters out role by role in ordinal order. Position p of textIndex_ came from
// the character named by unitSources_[p] and is highlighted with the box class rectClasses_[p], so
// the three must grow together. The method appends to the member arrays and therefore must run
// once, on an index where they are still empty.
void DoclingLocalSearchIndex::buildTextIndex() {
    // What each item gives on its own (its characters' ends, its folded
    // characters, its boxes' classes) is worked out for a large book's items
    // in parts at once; the index is then laid out from it in order.
    struct Folded {
        std::vector<std::uint32_t> ends;
        std::vector<NormalizedSearchCharacter> characters;
        std::vector<std::uint32_t> offsets;
    };
    // Sized before the threads start, so that each part writes only to the entries of its own
    // items.
    std::vector<Folded> folded(items_.size());
    {
        auto fold = [&](std::size_t begin, std::size_t end) {
            std::vector<std::uint32_t> order;
            for (std::size_t i = begin; i < end; ++i) {
                auto& f = folded[i];
                f.ends = characterEnds(items_[i].text);
                f.characters = normalizedSearchCharacters(items_[i].text);
                if (!f.characters.empty()) rectClassOffsets(items_[i], f.offsets, order);
            }
        };
        constexpr std::size_t kItemsAPart = 2048;
        inParts(items_.size(), partsFor(items_.size(), kItemsAPart),
                [&](std::size_t, std::size_t begin, std::size_t end) { fold(begin, end); });
    }
    characterEndsStart_.reserve(items_.size() + 1);
    itemPages_.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        characterEndsStart_.push_back(static_cast<std::uint32_t>(characterEnds_.size()));
        characterEnds_.insert(characterEnds_.end(), folded[i].ends.begin(), folded[i].ends.end());
        itemPages_.push_back(items_[i].pageNumber);
    }
    // The extra entry closes the last item. Two items of 3 and 2 characters give the starts 0, 3
    // and 5, and the ends of item i lie from start i up to start i + 1.
    characterEndsStart_.push_back(static_cast<std::uint32_t>(characterEnds_.size()));

    FoldedTextIndex::Builder builder;
    std::uint32_t nextClass = 0;
    std::vector<std::uint8_t> classUsed;
    itemClassesRepeat_.assign(items_.size(), 0);
    for (const auto& [role, indices] : itemsByRole(items_, std::nullopt)) {
        RoleRange range{role, unitSources_.size(), 0};
        // Closes the text of the role before, so that no match runs from a header, say, into the
        // body text.
        builder.endSegment();
        std::optional<std::int64_t> previousPage;
        for (std::size_t index : indices) {
            const auto& item = items_[index];
            const auto& characters = folded[index].characters;
            // An item without folded characters leaves previousPage alone, so a page holding only
            // such items counts as missing. Text on pages 4 and 6 is then not joined, while text
            // running from page 4 to page 5 stays in one segment and can match across the page
            // turn.
            if (characters.empty()) continue;
            // A page missing from the run ends the segment: no match spans it.
            if (previousPage && item.pageNumber > *previousPage + 1) builder.endSegment();
            previousPage = item.pageNumber;
            const auto& offsets = folded[index].offsets;
            // Class numbers have 32 bits. Going past them would wrap round and give boxes of
            // different items the same class, which search() would take for duplicates.
            if (nextClass > std::numeric_limits<std::uint32_t>::max() - offsets.size()) {
                throw std::length_error("search index: too many highlight boxes");
            }
            // The last offset belongs to the item's own box, so the number of character boxes is
            // one less, and `boxes` is also the place to look for a character without a box.
            const std::size_t boxes = offsets.size() - 1;
            classUsed.assign(offsets.size(), 0);
            for (const auto& character : characters) {
                builder.append(character.character);
                unitSources_.push_back({static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(character.sourceIndex)});
                const bool boxed = character.sourceIndex >= 0 && static_cast<std::size_t>(character.sourceIndex) < boxes;
                const std::uint32_t offset = offsets[boxed ? static_cast<std::size_t>(character.sourceIndex) : boxes];
                // Notes that a class occurs twice in the item, be it through equal boxes, the
                // shared item box or one source character folded into several. Where this never
                // happens, two matches starting in the item differ in their first box already, and
                // search() needs no comparison.
                if (classUsed[offset]) itemClassesRepeat_[index] = 1;
                classUsed[offset] = 1;
                rectClasses_.push_back(nextClass + offset);
            }
            // Moves on by all the item's offsets, used or not, so that no two items share a class.
            // An item with 4 offsets starting at class 0 leaves class 4 to the next.
            nextClass += static_cast<std::uint32_t>(offsets.size());
        }
        range.end = unitSources_.size();
        roleRanges_.push_back(range);
    }
    textIndex_ = std::move(builder).build();
}

// Flattens the index into arrays of plain integers: two for each position's source, and three for
// each role range, namely the role, its begin and its end. The items' pages aren't written, since
// adoptTextIndex() takes them from the items again.
DoclingLocalSearchIndex::StoredTextIndex DoclingLocalSearchIndex::storedTextIndex() const {
    StoredTextIndex stored;
    stored.text = textIndex_.parts();
    stored.unitSources.reserve(unitSources_.size() * 2);
    for (const auto& source : unitSources_) stored.unitSources.insert(stored.unitSources.end(), {source.itemIndex, source.sourceCharacterIndex});
    stored.rectClasses = rectClasses_;
    stored.itemClassesRepeat = itemClassesRepeat_;
    for (const auto& range : roleRanges_) {
        stored.roleRanges.insert(stored.roleRanges.end(), {static_cast<std::uint32_t>(range.role),
                                                           static_cast<std::uint32_t>(range.begin),
                                                           static_cast<std::uint32_t>(range.end)});
    }
    stored.characterEnds = characterEnds_;
    stored.characterEndsStart = characterEndsStart_;
    return stored;
}

std::shared_ptr<const DoclingLocalSearchIndex> DoclingLocalSearchIndex::fromStored(
    std::vector<DoclingSearchItem> items, std::vector<SemanticEntry> semanticEntries, StoredTextIndex textIndex,
    std::shared_ptr<const DoclingCharacterBoxes> boxes) {
    std::shared_ptr<DoclingLocalSearchIndex> index(new DoclingLocalSearchIndex());
    index->items_ = std::move(items);
    index->boxes_ = std::move(boxes);
    index->semanticEntries_ = std::move(semanticEntries);
    if (!index->adoptTextIndex(std::move(textIndex))) return nullptr;
    return index;
}

// Checks the stored arrays against the items before setting a member, so a refusal leaves the text
// index as it was. Of the rectangle classes only the number is checked, because they are compared
// with one another and never used as places in an array.
bool DoclingLocalSearchIndex::adoptTextIndex(StoredTextIndex stored) {
    const std::size_t itemCount = items_.size();
    // Item places are held in 32 bits, and the highest value is kept free: search() uses it to
    // mean that no item has been met yet.
    if (itemCount >= std::numeric_limits<std::uint32_t>::max()) return false;
    for (const auto& entry : semanticEntries_) {
        for (std::size_t i : entry.itemIndices) {
            if (i >= itemCount) return false;
        }
    }

    // Each item's character ends: ascending, the last at the text's end.
    const auto& starts = stored.characterEndsStart;
    const auto& ends = stored.characterEnds;
    if (starts.size() != itemCount + 1 || starts.front() != 0 || starts.back() != ends.size()) return false;
    for (std::size_t i = 0; i < itemCount; ++i) {
        if (starts[i + 1] < starts[i]) return false;
        std::uint32_t previous = 0;
        for (std::size_t k = starts[i]; k < starts[i + 1]; ++k) {
            // Each end must lie past the one before, so no character is empty. In UTF-8 the text
            // "aéb" has the ends 1, 3 and 4, the last being its size in bytes. An empty text has
            // no ends, and 0 then equals its size.
            if (ends[k] <= previous) return false;
            previous = ends[k];
        }
        if (previous != items_[i].text.size()) return false;
    }

    auto text = FoldedTextIndex::fromParts(std::move(stored.text));
    if (!text) return false;
    const std::size_t positions = text->size();
    if (stored.unitSources.size() != 2 * positions || stored.rectClasses.size() != positions ||
        stored.itemClassesRepeat.size() != itemCount || stored.roleRanges.size() % 3 != 0) {
        return false;
    }
    std::vector<UnitSource> sources(positions);
    for (std::size_t p = 0; p < positions; ++p) {
        const std::uint32_t item = stored.unitSources[2 * p], character = stored.unitSources[2 * p + 1];
        // A source character is one of the item's user-perceived characters.
        if (item >= itemCount || character >= starts[item + 1] - starts[item]) return false;
        sources[p] = {item, character};
    }
    for (const auto repeat : stored.itemClassesRepeat) {
        if (repeat > 1) return false;
    }
    // The roles in order, their ranges one after another over every position.
    std::vector<RoleRange> ranges;
    std::size_t covered = 0;
    for (std::size_t r = 0; r < stored.roleRanges.size(); r += 3) {
        const std::uint32_t role = stored.roleRanges[r];
        // This takes `unknown` for the highest value of the enum. A role added after it would make
        // indexes that use it be refused here.
        if (role > static_cast<std::uint32_t>(OCRRegionRole::unknown)) return false;
        if (!ranges.empty() && role <= static_cast<std::uint32_t>(ranges.back().role)) return false;
        // Each range must begin where the one before ended. For 150 positions the ranges 0 to 120
        // and 120 to 150 pass, while a gap, an overlap or a last end other than 150 is refused.
        // The roles must also rise strictly, so none comes twice.
        if (stored.roleRanges[r + 1] != covered || stored.roleRanges[r + 2] < covered) return false;
        covered = stored.roleRanges[r + 2];
        ranges.push_back({static_cast<OCRRegionRole>(role), stored.roleRanges[r + 1], covered});
    }
    if (covered != positions) return false;

    textIndex_ = std::move(*text);
    unitSources_ = std::move(sources);
    rectClasses_ = std::move(stored.rectClasses);
    itemClassesRepeat_ = std::move(stored.itemClassesRepeat);
    roleRanges_ = std::move(ranges);
    characterEnds_ = std::move(stored.characterEnds);
    characterEndsStart_ = std::move(stored.characterEndsStart);
    itemPages_.reserve(itemCount);
    for (const auto& item : items_) itemPages_.push_back(item.pageNumber);
    return true;
}

// The items a hit reads, with their character boxes in them: the index's
// own when they hold their boxes, else copies of the few the hit reads,
// their boxes read once each.
class DoclingLocalSearchIndex::ItemsWithBoxes {
public:
    explicit ItemsWithBoxes(const DoclingLocalSearchIndex& index) : index_(index) {}
    const DoclingSearchItem& operator()(std::size_t i) {
        if (!index_.boxes_) return index_.items_[i];
        auto [found, added] = loaded_.try_emplace(i);
        if (added) {
            found->second = index_.items_[i];
            found->second.characterRects = index_.boxes_->of(i);
        }
        return found->second;
    }

private:
    const DoclingLocalSearchIndex& index_;
    std::unordered_map<std::size_t, DoclingSearchItem> loaded_;
};

std::optional<std::vector<NormalizedRect>> DoclingLocalSearchIndex::characterRects(std::size_t item) const {
    if (boxes_) return item < items_.size() ? boxes_->of(item) : std::nullopt;
    return items_.at(item).characterRects;
}

DoclingLocalSearchHit DoclingLocalSearchIndex::makeHit(const std::vector<DoclingSearchUnit>& units,
                                                       ItemsWithBoxes& withBoxes) const {
    const ItemCharacterEnds ends = [this](std::size_t itemIndex) {
        return std::span<const std::uint32_t>(characterEnds_.data() + characterEndsStart_[itemIndex],
                                              characterEndsStart_[itemIndex + 1] - characterEndsStart_[itemIndex]);
    };
    // Pages in ascending order, each with its units in match order.
    std::vector<std::int64_t> pages;
    for (const auto& unit : units) {
        const std::int64_t page = items_[unit.itemIndex].pageNumber;
        if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
    }
    std::sort(pages.begin(), pages.end());

    DoclingLocalSearchHit hit;
    hit.score = 1.0;
    hit.fragments.reserve(pages.size());
    std::vector<DoclingSearchUnit> pageUnits;
    std::vector<std::size_t> itemIndices;
    for (const std::int64_t pageNumber : pages) {
        pageUnits.clear();
        itemIndices.clear();
        for (const auto& unit : units) {
            if (items_[unit.itemIndex].pageNumber != pageNumber) continue;
            pageUnits.push_back(unit);
            if (std::find(itemIndices.begin(), itemIndices.end(), unit.itemIndex) == itemIndices.end()) {
                itemIndices.push_back(unit.itemIndex);
            }
        }
        std::optional<std::string> heading;
        std::string body;
        for (std::size_t k = 0; k < itemIndices.size(); ++k) {
            const auto& item = items_[itemIndices[k]];
            if (!heading && item.heading) heading = item.heading;
            if (k) body += '\n';
            body += item.text;
        }
        // The page's first matched character lies in its first item, which
        // follows the heading in the fragment's text.
        auto text = fragmentText(heading, body);
        const auto bodyStart = static_cast<std::int64_t>(text::graphemeCount(text)) -
                               static_cast<std::int64_t>(text::graphemeCount(body));
        const auto matchStart = std::max<std::int64_t>(bodyStart, 0) + pageUnits.front().sourceCharacterIndex;
        hit.fragments.push_back(
            {pageNumber, std::move(text),
             doclingHighlightRects(
                 pageUnits, [&withBoxes](std::size_t i) -> const DoclingSearchItem& { return withBoxes(i); }, ends),
             matchStart});
    }
    return hit;
}

// Needs hits with at least one fragment, which makeHit() gives. The first fragment is the one with
// the lowest page, and hits on the same page keep the order they came in.
std::vector<DoclingLocalSearchHit> DoclingLocalSearchIndex::sortedByFirstPage(std::vector<DoclingLocalSearchHit> hits) const {
    std::stable_sort(hits.begin(), hits.end(), [](const DoclingLocalSearchHit& a, const DoclingLocalSearchHit& b) {
        return a.fragments.front().pageNumber < b.fragments.front().pageNumber;
    });
    return hits;
}

DoclingLocalSearchHit DoclingLocalSearchIndex::hitAt(std::size_t start, const std::vector<std::string>& query) const {
    ItemsWithBoxes withBoxes(*this);
    std::vector<DoclingSearchUnit> units(query.size());
    for (std::size_t k = 0; k < query.size(); ++k) {
        const UnitSource& source = unitSources_[start + k];
        units[k] = {query[k], source.itemIndex, source.sourceCharacterIndex,
                    unitRect(withBoxes(source.itemIndex), source.sourceCharacterIndex)};
    }
    return makeHit(units, withBoxes);
}

DoclingLocalSearchHit DoclingLocalSearchResults::hit(std::size_t i) const {
    // An index past the last result throws std::out_of_range, whereas hits() shortens its range to
    // what there is. The hit is made anew on each call.
    return index_->hitAt(starts_.at(i), query_);
}

std::vector<DoclingLocalSearchHit> DoclingLocalSearchResults::hits(std::size_t begin, std::size_t end) const {
    end = std::min(end, size());
    std::vector<DoclingLocalSearchHit> out;
    if (begin >= end) return out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) out.push_back(index_->hitAt(starts_[i], query_));
    return out;
}

// Finds positions and page numbers only; the fragments and highlight rectangles, which cost more,
// are left to hit() and hits(). The results hold three arrays in step: the start of each match,
// its lowest page and its highest page. An empty folded query gives empty results.
DoclingLocalSearchResults DoclingLocalSearchIndex::search(std::string_view query, SearchScope scope) const {
    DoclingLocalSearchResults results;
    results.index_ = this;
    std::vector<std::string> wanted = normalizedQuery(query);
    if (wanted.empty()) return results;
    const auto ids = textIndex_.queryIDs(wanted);
    if (!ids) return results;
    const std::size_t n = wanted.size();
    // Moves the query into the results, where hitAt() needs it later. Its length and its ids have
    // to be taken before this line empties it.
    results.query_ = std::move(wanted);

    // Two matches over the same items and rectangles (bit for bit) count
    // once, the first kept. Such matches share their first item, and the
    // matches starting in one item come one after another, so only the kept
    // matches of the current first item are compared, by their rectangle
    // classes; past a few dozen, through a hash of them.
    auto sameClasses = [&](std::size_t a, std::size_t b) {
        return std::equal(rectClasses_.begin() + static_cast<std::ptrdiff_t>(a),
                          rectClasses_.begin() + static_cast<std::ptrdiff_t>(a + n),
                          rectClasses_.begin() + static_cast<std::ptrdiff_t>(b));
    };
    // Two different matches may share a hash, so it only narrows the search and sameClasses()
    // decides.
    auto classHash = [&](std::size_t start) {
        std::size_t hash = 0;
        for (std::size_t k = 0; k < n; ++k) hashCombine(hash, rectClasses_[start + k]);
        return hash;
    };
    constexpr std::size_t kComparedOneByOne = 32;
    std::vector<std::size_t> keptInItem;
    std::unordered_multimap<std::size_t, std::size_t> keptByHash; // for items with many kept matches
    auto isDuplicate = [&](std::size_t start) {
        if (keptInItem.size() < kComparedOneByOne) {
            return std::any_of(keptInItem.begin(), keptInItem.end(), [&](std::size_t kept) { return sameClasses(kept, start); });
        }
        // The hash is filled at the first check after 32 matches were kept. From then on keep()
        // adds each new match to both containers, so they hold the same matches until the next
        // first item clears them.
        if (keptByHash.empty()) {
            for (std::size_t kept : keptInItem) keptByHash.emplace(classHash(kept), kept);
        }
        for (auto [it, end] = keptByHash.equal_range(classHash(start)); it != end; ++it) {
            if (sameClasses(it->second, start)) return true;
        }
        return false;
    };
    auto keep = [&](std::size_t start) {
        keptInItem.push_back(start);
        if (!keptByHash.empty()) keptByHash.emplace(classHash(start), start);
    };
    struct Found {
        std::int64_t firstPage = 0;
        std::int64_t lastPage = 0;
        std::uint32_t start = 0;
    };
    std::vector<Found> found;
    for (const auto& range : roleRanges_) {
        if (!admits(scope, range.role)) continue;
        const std::size_t runBegin = found.size();
        std::uint32_t currentItem = std::numeric_limits<std::uint32_t>::max();
        bool pagesAscend = true;
        for (std::size_t start : textIndex_.occurrences(*ids, range.begin, range.end)) {
            const std::uint32_t firstItem = unitSources_[start].itemIndex;
            if (firstItem != currentItem) {
                keptInItem.clear();
                keptByHash.clear();
                currentItem = firstItem;
            }
            if (itemClassesRepeat_[firstItem]) {
                if (isDuplicate(start)) continue;
                keep(start);
            }
            std::int64_t firstPage = itemPages_[firstItem];
            std::int64_t lastPage = firstPage;
            // The whole match is looked at, because text elements follow the document's order and
            // their page numbers may go back. The first character alone wouldn't give the lowest
            // page.
            for (std::size_t k = 1; k < n; ++k) {
                const std::int64_t page = itemPages_[unitSources_[start + k].itemIndex];
                firstPage = std::min(firstPage, page);
                lastPage = std::max(lastPage, page);
            }
            if (found.size() > runBegin && found.back().firstPage > firstPage) pagesAscend = false;
            found.push_back({firstPage, lastPage, static_cast<std::uint32_t>(start)});
        }
        // Ordered by first page, ties in the order found: one stable sort
        // over everything found, done run by run.
        auto byPage = [](const Found& a, const Found& b) { return a.firstPage < b.firstPage; };
        const auto runStart = found.begin() + static_cast<std::ptrdiff_t>(runBegin);
        // What lies before runStart is in page order already, so it is enough to sort the new run
        // and merge it in. Pages 2 and 7 merged with a run of 2 and 5 give 2, 2, 5, 7, with the
        // earlier role's 2 first, since std::inplace_merge favours the first range on a tie.
        if (!pagesAscend) std::stable_sort(runStart, found.end(), byPage);
        std::inplace_merge(found.begin(), runStart, found.end(), byPage);
    }
    results.starts_.reserve(found.size());
    results.firstPages_.reserve(found.size());
    results.lastPages_.reserve(found.size());
    for (const Found& f : found) {
        results.starts_.push_back(f.start);
        results.firstPages_.push_back(f.firstPage);
        results.lastPages_.push_back(f.lastPage);
    }
    return results;
}

std::vector<DoclingLocalSearchHit> DoclingLocalSearchIndex::searchByScanning(std::string_view query,
                                                                             SearchScope scope) const {
    const std::vector<std::string> wanted = normalizedQuery(query);
    if (wanted.empty()) return {};
    const std::size_t n = wanted.size();

    std::vector<DoclingLocalSearchHit> hits;
    std::unordered_set<std::string> seen;
    ItemsWithBoxes withBoxes(*this);
    auto collect = [&](const std::vector<DoclingSearchUnit>& segment) {
        if (segment.size() < n) return;
        for (std::size_t start = 0; start + n <= segment.size(); ++start) {
            bool matches = true;
            for (std::size_t k = 0; k < n && matches; ++k) matches = segment[start + k].character == wanted[k];
            if (!matches) continue;
            const std::vector<DoclingSearchUnit> units(segment.begin() + static_cast<std::ptrdiff_t>(start),
                                                       segment.begin() + static_cast<std::ptrdiff_t>(start + n));
            if (!seen.insert(matchKey(units)).second) continue;
            hits.push_back(makeHit(units, withBoxes));
        }
    };

    for (const auto& [role, indices] : itemsByRole(items_, scope)) {
        std::vector<DoclingSearchUnit> segment;
        std::optional<std::int64_t> previousPage;
        for (std::size_t index : indices) {
            const auto& item = items_[index];
            const auto characters = normalizedSearchCharacters(item.text);
            if (characters.empty()) continue;
            if (previousPage && item.pageNumber > *previousPage + 1) {
                collect(segment);
                segment.clear();
            }
            previousPage = item.pageNumber;
            const auto& boxed = withBoxes(index);
            for (const auto& character : characters) {
                segment.push_back({character.character, index, character.sourceIndex, unitRect(boxed, character.sourceIndex)});
            }
        }
        collect(segment);
    }
    return sortedByFirstPage(std::move(hits));
}

// Counts the room the arrays have reserved, not just what they use. The items and the semantic
// entries aren't included.
std::size_t DoclingLocalSearchIndex::textIndexMemoryBytes() const {
    return textIndex_.memoryBytes() + unitSources_.capacity() * sizeof(UnitSource) +
           rectClasses_.capacity() * sizeof(std::uint32_t) + itemPages_.capacity() * sizeof(std::int64_t) +
           itemClassesRepeat_.capacity() +
           roleRanges_.capacity() * sizeof(RoleRange) +
           (characterEnds_.capacity() + characterEndsStart_.capacity()) * sizeof(std::uint32_t);
}

// Ranks the chunks by the dot product of their vectors with the query's. A chunk takes part if at
// least one of its items has a role in scope, and only those items give it pages and rectangles. A
// blank query or an index without entries finds nothing.
std::vector<DoclingLocalSearchHit> DoclingLocalSearchIndex::semanticSearch(std::string_view query, SearchScope scope,
                                                                           std::int64_t limit) const {
    const std::string trimmed = text::trimmed(query);
    if (trimmed.empty() || semanticEntries_.empty()) return {};
    const std::vector<double> queryVector = LocalEmbedder().vector(trimmed);
    if (queryVector.empty()) return {};

    struct Candidate {
        std::string key;
        DoclingLocalSearchHit hit;
    };
    std::vector<Candidate> candidates;
    for (const auto& entry : semanticEntries_) {
        std::vector<std::size_t> inScope;
        for (std::size_t index : entry.itemIndices) {
            if (admits(scope, items_[index].role)) inScope.push_back(index);
        }
        // A dot product needs vectors of equal length, so an entry of another length is passed
        // over.
        if (inScope.empty() || entry.vector.size() != queryVector.size()) continue;
        double score = 0;
        for (std::size_t i = 0; i < queryVector.size(); ++i) score += entry.vector[i] * queryVector[i];
        // A score that isn't a number would break the ordering the sort below depends on.
        if (!std::isfinite(score)) continue;

        Candidate candidate;
        for (std::size_t k = 0; k < inScope.size(); ++k) {
            if (k) candidate.key += ':';
            // The key lists the items in scope, such as "3:4:9". The colon keeps items 1 and 23
            // apart from items 12 and 3.
            candidate.key += std::to_string(inScope[k]);
        }
        std::map<std::int64_t, std::vector<std::size_t>> byPage;
        for (std::size_t index : inScope) byPage[items_[index].pageNumber].push_back(index);
        for (const auto& [pageNumber, indices] : byPage) {
            std::optional<std::string> heading = entry.heading;
            for (std::size_t k = 0; k < indices.size() && !heading; ++k) heading = items_[indices[k]].heading;
            // Each page gets the chunk's whole text but only the rectangles of its own items. The
            // heading is the chunk's, else the first one found among the page's items. No place of
            // a match is given, as there is no exact match to point to.
            DoclingLocalSearchHit::Fragment fragment{pageNumber, fragmentText(heading, entry.text), {}};
            for (std::size_t index : indices) fragment.rects.push_back(items_[index].rect);
            candidate.hit.fragments.push_back(std::move(fragment));
        }
        candidate.hit.score = score;
        candidates.push_back(std::move(candidate));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.hit.score > b.hit.score; });
    // A limit of 0 or less counts as 1.
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
    std::unordered_set<std::string> keys;
    std::vector<DoclingLocalSearchHit> hits;
    for (auto& candidate : candidates) {
        if (hits.size() >= wanted) break;
        // With the best scores first, the first chunk of several over the same items is the best
        // one, and the others are dropped without using up a place in the limit.
        if (keys.insert(candidate.key).second) hits.push_back(std::move(candidate.hit));
    }
    return hits;
}

} // namespace tomelet
