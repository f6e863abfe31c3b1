/*
 * Turns the picture and table items of a parsed DoclingDocument into page regions and works out
 * crops around them. Boxes become shares of the page, so the size limits and margins hold for any
 * paper size. Reading comes first: region and runningTexts take what they need from the JSON.
 * Their lists then feed refine, where a caption candidate claims one region, and isContainer and
 * seedCrop, which serve regions that become figures unaided. New crops pass through keptApart,
 * which trims margins against the page's other items. The caller's consumed set holds positions in
 * regions, so that list must not change between calls.
 */
#include "figures/detect/docling_figure_crop_refiner.h"

#include "figures/detect/book_figure_detector.h"

#include "platform/core/text.h"

#include <algorithm>
#include <cmath>

namespace tomelet::DoclingFigureCropRefiner {
namespace {

using json::Json;

double right(const NormalizedRect& r) { return r.x + r.width; }
double top(const NormalizedRect& r) { return r.y + r.height; }
double centreX(const NormalizedRect& r) { return r.x + r.width / 2; }
double area(const NormalizedRect& r) { return r.width * r.height; }

double intersectionArea(const NormalizedRect& a, const NormalizedRect& b) {
    const double w = std::min(right(a), right(b)) - std::max(a.x, b.x);
    const double h = std::min(top(a), top(b)) - std::max(a.y, b.y);
    // The sign test matters for boxes apart in both directions: -0.1 and -0.2 would multiply to a
    // positive 0.02. Boxes that merely touch give 0.
    return w > 0 && h > 0 ? w * h : 0;
}

NormalizedRect bounding(const NormalizedRect& a, const NormalizedRect& b) {
    const double x = std::min(a.x, b.x);
    const double y = std::min(a.y, b.y);
    return {x, y, std::max(right(a), right(b)) - x, std::max(top(a), top(b)) - y};
}

// Null for a non-object as well as for an absent key, so callers can look into JSON of any shape.
// The pointer leads into the document and is good only while that lives.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> string(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    // A page number written as 3.0 is a float to the parser and counts as absent.
    if (!value || !value->is_number_integer()) return std::nullopt;
    // A value above INT64_MAX would turn negative in the signed type, so it is refused before the
    // cast.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return value->get<std::int64_t>();
}

// The first provenance entry of an item, when it is an object.
const Json* firstProvenance(const Json& item) {
    const Json* prov = member(item, "prov");
    // Later entries are ignored: an item with several boxes is placed by its first one alone.
    if (!prov || !prov->is_array() || prov->empty() || !prov->front().is_object()) return nullptr;
    return &prov->front();
}

// A provenance box in page units, not clamped to the page.
std::optional<NormalizedRect> box(const Json& provenance, const PageSize& size) {
    const Json* bbox = member(provenance, "bbox");
    if (!bbox) return std::nullopt;
    const auto l = number(*bbox, "l"), t = number(*bbox, "t"), r = number(*bbox, "r"), b = number(*bbox, "b");
    // All four sides are required, and a positive page size keeps the divisions below valid.
    if (!l || !t || !r || !b || !(size.width > 0) || !(size.height > 0)) return std::nullopt;
    NormalizedRect rect;
    // Taking the smaller side and the absolute difference accepts sides in either order, so width
    // and height never come out negative.
    rect.x = std::min(*l, *r) / size.width;
    rect.width = std::abs(*r - *l) / size.width;
    rect.height = std::abs(*t - *b) / size.height;
    const auto origin = string(*bbox, "coord_origin");
    // Boxes measured from the top are flipped to the bottom-left origin. On a page 800 high, t =
    // 100 and b = 300 give y = 1 - 300/800 = 0.625 and height 0.25, so the top edge is at 0.875.
    if (origin && text::uppercased(*origin) == "TOPLEFT") {
        rect.y = 1 - std::max(*t, *b) / size.height;
    } else {
        rect.y = std::min(*t, *b) / size.height;
    }
    return rect;
}

// The bounding box of the text items' boxes on `page`.
std::optional<NormalizedRect> textBox(const std::vector<const Json*>& items, std::int64_t page, const PageSize& size) {
    std::optional<NormalizedRect> result;
    for (const Json* item : items) {
        const Json* provenance = firstProvenance(*item);
        // A missing page number also compares unequal to `page` and is skipped. Boxes of other
        // pages must stay out, since their units refer to a different sheet.
        if (!provenance || integer(*provenance, "page_no") != page) continue;
        const auto rect = box(*provenance, size);
        if (!rect) continue;
        result = result ? bounding(*result, *rect) : *rect;
    }
    return result;
}

// The text items named by the "$ref" strings of the objects in `key`.
void collectReferences(const Json& item, std::string_view key, const TextItems& texts, std::vector<const Json*>& out) {
    const Json* list = member(item, key);
    if (!list || !list->is_array()) return;
    // Entries keep their document order, which later sets the order of the joined caption. One
    // without a string "$ref", or naming something that is not in `texts`, is passed over.
    for (const Json& entry : *list) {
        const auto ref = string(entry, "$ref");
        if (!ref) continue;
        if (auto it = texts.find(*ref); it != texts.end()) out.push_back(it->second);
    }
}

// False for a box lying wholly in the outer 4% at the left or right, or the outer 6% at the top or
// bottom. A box that starts there but extends further in passes.
bool reachesIntoPage(const NormalizedRect& r) { return right(r) > 0.04 && r.x < 0.96 && top(r) > 0.06 && r.y < 0.94; }

} // namespace

std::vector<PageText> runningTexts(const json::Json& root, const PageSizes& pageSizes) {
    std::vector<PageText> out;
    const Json* list = member(root, "texts");
    if (!list || !list->is_array()) return out;
    // A picture's labels and a table's or picture's caption and notes are its own.
    std::set<std::string> owned;
    for (const char* array : {"pictures", "tables"}) {
        const Json* items = member(root, array);
        if (!items || !items->is_array()) continue;
        for (const Json& owner : *items)
            for (const char* key : {"captions", "footnotes", "references"}) {
                const Json* refs = member(owner, key);
                if (!refs || !refs->is_array()) continue;
                for (const Json& entry : *refs)
                    if (const auto ref = string(entry, "$ref")) owned.insert(*ref);
            }
    }
    for (const Json& item : *list) {
        // Ownership is tested in two ways, because an item may be named in an owner's lists
        // without being its child, or be its child without being listed. An item without
        // "self_ref" can only be caught by the parent test.
        if (const auto self = string(item, "self_ref"); self && owned.contains(*self)) continue;
        if (const Json* parent = member(item, "parent")) {
            const auto ref = string(*parent, "$ref");
            if (ref && (ref->starts_with("#/pictures/") || ref->starts_with("#/tables/"))) continue;
        }
        const Json* provenance = firstProvenance(item);
        if (!provenance) continue;
        const auto page = integer(*provenance, "page_no");
        if (!page) continue;
        const auto size = pageSizes.find(*page);
        // Without a page size the box cannot be put into page units, so the item is left out.
        if (size == pageSizes.end()) continue;
        const auto rect = box(*provenance, size->second);
        if (rect && rect->width > 0 && rect->height > 0) out.push_back({*page, *rect});
    }
    return out;
}

std::optional<Region> region(std::size_t index, const json::Json& item, const PageSizes& pageSizes,
                             const TextItems& texts, std::string_view arrayName) {
    const Json* provenance = firstProvenance(item);
    if (!provenance) return std::nullopt;
    const auto page = integer(*provenance, "page_no");
    if (!page) return std::nullopt;
    const auto size = pageSizes.find(*page);
    if (size == pageSizes.end()) return std::nullopt;
    const auto rect = box(*provenance, size->second);
    // The box must be wider than 4% and taller than 2.5% of the page. A region that passes but may
    // not seed a figure is still returned: a caption can claim it, and it still holds back its
    // neighbours' margins.
    if (!rect || !(rect->width > 0.04) || !(rect->height > 0.025)) return std::nullopt;

    std::vector<const Json*> captionItems;
    collectReferences(item, "captions", texts, captionItems);
    std::vector<const Json*> supplementaryItems;
    collectReferences(item, "footnotes", texts, supplementaryItems);
    // References are pooled with the footnotes, so one rectangle covers both.
    collectReferences(item, "references", texts, supplementaryItems);

    const bool isTable = arrayName == "tables";
    Region r;
    r.id = std::string("docling-") + (isTable ? "table" : "picture") + "-" + std::to_string(index);
    r.pageNumber = *page;
    r.kind = isTable ? "表" : "図";
    for (const Json* captionItem : captionItems) {
        const auto textValue = string(*captionItem, "text");
        if (!textValue) continue;
        auto part = text::trimmed(*textValue);
        if (part.empty()) continue;
        if (!r.caption.empty()) r.caption += ' ';
        r.caption += part;
    }
    // The number is the caption's: an uncaptioned picture has none (its place
    // among the document's pictures is no number a reader would look for).
    if (const auto label = BookFigureDetector::captionLabel(r.caption)) {
        // The caption's own label wins over the array the item came from: a table item captioned 図
        // becomes a 図, though its id still says table and the table limits below still apply.
        r.kind = label->kind;
        r.number = label->number;
    }
    r.title = r.caption.empty() ? r.kind : r.caption;
    r.rect = *rect;
    // Only caption items on the region's own page count here, so a caption printed on another page
    // gives text but no rectangle.
    r.captionRect = textBox(captionItems, *page, size->second);
    r.supplementaryTextRect = textBox(supplementaryItems, *page, size->second);

    const auto layer = string(item, "content_layer");
    // An item that names no layer counts as body.
    const bool body = !layer || text::lowercased(*layer) == "body";
    if (body && reachesIntoPage(*rect)) {
        if (isTable) {
            const auto label = string(item, "label");
            // An item labelled as a document index is a table in form only and never seeds a
            // figure.
            r.canSeedFigure = !(label && text::lowercased(*label) == "document_index") && rect->height >= 0.04 &&
                              rect->width >= 0.1;
        } else if (r.caption.empty()) {
            // Without a caption to vouch for it, a picture must be larger. The area limit bites
            // beyond the two side limits: 0.18 by 0.12 is only 0.0216 and fails, while 0.3 by 0.12
            // is 0.036 and passes.
            r.canSeedFigure = area(*rect) >= 0.035 && rect->height >= 0.12 && rect->width >= 0.18;
        } else {
            // A caption lowers the limits: 0.15 by 0.05 has an area of 0.0075 and passes here, but
            // would fail the test above.
            r.canSeedFigure = area(*rect) >= 0.006 && rect->height >= 0.05 && rect->width >= 0.08;
        }
    }
    return r;
}

// What a region's crop must hold: its box, caption and notes.
NormalizedRect extentOf(const Region& region) {
    NormalizedRect b = region.rect;
    if (region.captionRect) b = bounding(b, *region.captionRect);
    if (region.supplementaryTextRect) b = bounding(b, *region.supplementaryTextRect);
    return b;
}

// A crop's margins end halfway to another item of the page, or its caption,
// where they would reach into it: two tables set close together are
// cropped each with its own rows and caption only. `content` is what the
// crop must hold whatever the margins.
NormalizedRect keptApart(NormalizedRect crop, const NormalizedRect& content, const std::string& ownId,
                         std::int64_t page, const std::vector<Region>& regions, const std::vector<PageText>& texts) {
    double left = crop.x, lower = crop.y, rightEdge = right(crop), topEdge = top(crop);
    std::vector<NormalizedRect> others;
    // Neighbours count with their captions and notes, not just their boxes. The region's own id is
    // left out, or it would be its own neighbour.
    for (const Region& other : regions)
        if (other.pageNumber == page && other.id != ownId) others.push_back(extentOf(other));
    for (const PageText& text : texts)
        if (text.pageNumber == page) others.push_back(text.rect);
    for (const NormalizedRect& o : others) {
        // An item limits a margin only if it shares some height or width with the content. One
        // standing diagonally off a corner, or overlapping the content itself, moves no edge.
        const bool besideVertically = std::min(top(o), top(content)) > std::max(o.y, content.y);
        const bool besideHorizontally = std::min(right(o), right(content)) > std::max(o.x, content.x);
        if (besideHorizontally && top(o) <= content.y + 1e-9 && top(o) > lower) {
            lower = (top(o) + content.y) / 2;
        }
        // With content ending at 0.50, a crop top of 0.524 and an item starting at 0.51, the edge
        // moves to 0.505. The 1e-9 lets items that touch the content count as outside it despite
        // rounding.
        if (besideHorizontally && o.y >= top(content) - 1e-9 && o.y < topEdge) {
            topEdge = (o.y + top(content)) / 2;
        }
        if (besideVertically && right(o) <= content.x + 1e-9 && right(o) > left) {
            left = (right(o) + content.x) / 2;
        }
        if (besideVertically && o.x >= right(content) - 1e-9 && o.x < rightEdge) {
            rightEdge = (o.x + right(content)) / 2;
        }
    }
    return {left, lower, rightEdge - left, topEdge - lower};
}

std::optional<BookFigure> refine(const BookFigure& candidate, const std::vector<Region>& regions,
                                 std::set<std::size_t>& consumed, const std::vector<PageText>& texts) {
    const NormalizedRect& crop = candidate.crop;
    const double cy = crop.y;
    const double ct = top(crop);
    const double cc = centreX(crop);
    std::optional<std::size_t> best;
    double bestScore = 0;
    bool pageHasRegions = false;
    for (std::size_t position = 0; position < regions.size(); ++position) {
        const Region& r = regions[position];
        if (r.pageNumber != candidate.pageNumber) continue;
        // Set before the consumed test, so a page whose regions are all taken still counts as
        // having regions, and a further candidate there is dropped.
        pageHasRegions = true;
        if (consumed.contains(position)) continue;
        const double overlap = std::max(std::min(top(r.rect), ct) - std::max(r.rect.y, cy), 0.0);
        // At least 30% of the region's height must lie within the crop's vertical span, and its
        // top may rise at most 0.045 above the crop's.
        if (overlap < 0.3 * r.rect.height || top(r.rect) > ct + 0.045) continue;
        // Lower is better, and height on the page weighs five times as much as sideways offset.
        // Tops 0.02 apart with centres 0.05 apart score 0.02 + 0.01 = 0.03. On a tie the earlier
        // region stays.
        const double score = std::abs(ct - top(r.rect)) + 0.2 * std::abs(cc - centreX(r.rect));
        if (!best || score < bestScore) {
            best = position;
            bestScore = score;
        }
    }
    if (!best) {
        if (pageHasRegions) return std::nullopt;
        return candidate;
    }
    // Claimed before the early return below, so a region under a reviewed crop is not offered to
    // another candidate either.
    consumed.insert(*best);
    const Region& r = regions[*best];
    if (candidate.isCropReviewedByCodex) return candidate.replacingCrop(crop, r.rect);

    double left = std::min(crop.x, r.rect.x);
    double rightEdge = std::max(right(crop), right(r.rect));
    // With a caption the old crop top is dropped: a caption top of 0.80 and a region top of 0.76
    // give 0.825. The 0.025 margin is already included here, so the top is only clamped later.
    double topEdge = std::max(candidate.captionRect ? top(*candidate.captionRect) + 0.025 : ct, top(r.rect) + 0.025);
    // Starts from the region's bottom rather than the crop's, so a first crop that ran too far
    // down the page shrinks to the item.
    double lower = r.rect.y;
    for (const auto& extra : {candidate.captionRect, candidate.supplementaryTextRect}) {
        if (!extra) continue;
        left = std::min(left, extra->x);
        rightEdge = std::max(rightEdge, right(*extra));
    }
    if (const auto& supplementary = candidate.supplementaryTextRect) {
        topEdge = std::max(topEdge, top(*supplementary) + 0.025);
        lower = std::min(lower, supplementary->y);
    }
    // The item's own caption and notes stay inside the crop as well: the
    // line that claimed the item may be a sentence above it naming the
    // figure, while the printed caption sits beneath the item.
    for (const auto& own : {r.captionRect, r.supplementaryTextRect}) {
        if (!own) continue;
        left = std::min(left, own->x);
        rightEdge = std::max(rightEdge, right(*own));
        topEdge = std::max(topEdge, top(*own) + 0.025);
        lower = std::min(lower, own->y);
    }
    // Bare boxes without margins, so that keptApart can tell margin from content.
    NormalizedRect content = extentOf(r);
    for (const auto& extra : {candidate.captionRect, candidate.supplementaryTextRect}) {
        if (extra) content = bounding(content, *extra);
    }
    // Sides and bottom get their margins only now, once the outermost boxes are known. The limits
    // keep the crop at least 0.01 from the page edge.
    left = std::max(left - 0.02, 0.01);
    rightEdge = std::min(rightEdge + 0.02, 0.99);
    topEdge = std::min(topEdge, 0.99);
    lower = std::max(lower - 0.025, 0.01);
    return candidate.replacingCrop(
        keptApart({left, lower, rightEdge - left, topEdge - lower}, content, r.id, r.pageNumber, regions, texts),
        r.rect);
}

bool isContainer(const Region& region, const std::vector<Region>& regions) {
    // A caption marks a figure in its own right, however large it is.
    if (!region.caption.empty() || area(region.rect) < 0.58) return false;
    int inner = 0;
    for (const Region& other : regions) {
        // Only regions that could become figures count, so small icons inside a full-page picture
        // do not make it a container. Regions already claimed by captions do count.
        if (other.id == region.id || other.pageNumber != region.pageNumber || !other.canSeedFigure) continue;
        const double smaller = std::min(area(region.rect), area(other.rect));
        // Measured against the smaller box: a picture of area 0.06 counts as inside once 0.0528 of
        // it is covered.
        if (smaller > 0 && intersectionArea(region.rect, other.rect) >= 0.88 * smaller) ++inner;
    }
    return inner >= 2;
}

NormalizedRect seedCrop(const Region& region, const std::vector<Region>& regions, const std::vector<PageText>& texts) {
    // The margins are added to the whole extent, so a caption at the edge gets one as well. An
    // extent from 0.20 to 0.60 across gives a crop from 0.182 to 0.618 before neighbours are
    // considered.
    const NormalizedRect b = extentOf(region);
    const double left = std::max(b.x - 0.018, 0.01);
    const double lower = std::max(b.y - 0.02, 0.01);
    const double rightEdge = std::min(right(b) + 0.018, 0.99);
    const double topEdge = std::min(top(b) + 0.024, 0.99);
    return keptApart({left, lower, rightEdge - left, topEdge - lower}, b, region.id, region.pageNumber, regions, texts);
}

} // namespace tomelet::DoclingFigureCropRefiner
