/*
 * Turns the pictures of a parsed document into rectangles per page, measured as fractions of the
 * page. Page sizes are read first, since a box can only be scaled by the size of the page its
 * "prov" entry names. Each box then goes through one conversion that settles corner order, origin
 * and limits. Malformed input is skipped piece by piece and not reported, so an empty map can mean
 * no pictures or no usable ones.
 */
#include "reader/docling_picture_regions.h"

#include "reader/docling_json_members.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace tomelet {

namespace {

using doclingjson::member;
using doclingjson::objectArray;

std::optional<double> number(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// The integer part of a numeric page number, within 64 bits.
std::optional<std::int64_t> pageNumber(const nlohmann::json& object) {
    const auto* value = member(object, "page_no");
    if (!value || !value->is_number()) return std::nullopt;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    const double d = std::trunc(value->get<double>());
    // Converting a double outside the 64-bit range is undefined, so the limit sits just below
    // 2^63; 3.9 has already become 3 here.
    if (!std::isfinite(d) || std::abs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

} // namespace

std::map<std::int64_t, DoclingPageSize> doclingPageSizes(const nlohmann::json& document) {
    std::map<std::int64_t, DoclingPageSize> sizes;
    const auto* pages = member(document, "pages");
    if (!pages || !pages->is_object()) return sizes;
    for (const auto& [key, entry] : pages->items()) {
        std::int64_t page = 0;
        auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), page);
        // The whole key must be consumed: "12a" parses as 12 but stops early and is skipped. "7"
        // and "007" are the same page, and the later one read wins.
        if (key.empty() || error != std::errc() || end != key.data() + key.size()) continue;
        const auto* size = member(entry, "size");
        if (!size) continue;
        auto width = number(*size, "width");
        auto height = number(*size, "height");
        if (!width || !height || !(*width > 0) || !(*height > 0)) continue;
        sizes[page] = {*width, *height};
    }
    return sizes;
}

std::optional<NormalizedRect> doclingRect(const nlohmann::json& bbox, DoclingPageSize size) {
    auto l = number(bbox, "l");
    auto r = number(bbox, "r");
    auto t = number(bbox, "t");
    auto b = number(bbox, "b");
    if (!l || !r || !t || !b || !(size.width > 0) || !(size.height > 0)) return std::nullopt;
    // Taking min and max accepts corners in either order.
    double x0 = std::min(*l, *r) / size.width;
    double x1 = std::max(*l, *r) / size.width;
    double y0 = std::min(*t, *b) / size.height;
    double y1 = std::max(*t, *b) / size.height;
    if (const auto* origin = member(bbox, "coord_origin"); origin && origin->is_string()) {
        std::string upper = origin->get<std::string>();
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        // Measured from the top, y has to be mirrored, which also swaps the edges: on a page 200
        // high, t=20 and b=60 give 0.1 and 0.3, then 0.7 and 0.9. A missing or different origin
        // counts as bottom-left.
        if (upper == "TOPLEFT") {
            const double flippedY0 = 1 - y1;
            y1 = 1 - y0;
            y0 = flippedY0;
        }
    }
    x0 = std::clamp(x0, 0.0, 1.0);
    y0 = std::clamp(y0, 0.0, 1.0);
    // The lower bound is the clamped start, so the size can't go negative; a box from 1.2 to 1.5
    // shrinks to zero width at the edge.
    x1 = std::clamp(x1, x0, 1.0);
    y1 = std::clamp(y1, y0, 1.0);
    return NormalizedRect{x0, y0, x1 - x0, y1 - y0};
}

std::map<std::int64_t, std::vector<NormalizedRect>> doclingPictureRegions(const nlohmann::json& document) {
    std::map<std::int64_t, std::vector<NormalizedRect>> regions;
    const auto sizes = doclingPageSizes(document);
    const auto* pictures = objectArray(document, "pictures");
    if (!pictures) return regions;
    for (const auto& picture : *pictures) {
        // A layer that isn't a string compares unequal, so the picture stays.
        if (const auto* layer = member(picture, "content_layer"); layer && *layer == "invisible") continue;
        const auto* prov = objectArray(picture, "prov");
        if (!prov) continue;
        // A picture with several entries adds a box for each, possibly on different pages.
        for (const auto& entry : *prov) {
            auto page = pageNumber(entry);
            if (!page) continue;
            auto size = sizes.find(*page);
            const auto* bbox = member(entry, "bbox");
            if (size == sizes.end() || !bbox) continue;
            auto rect = doclingRect(*bbox, size->second);
            if (rect && rect->width > 0 && rect->height > 0) regions[*page].push_back(*rect);
        }
    }
    return regions;
}

} // namespace tomelet
