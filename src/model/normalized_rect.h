// NormalizedRect: a rectangle in fractions of a page's width and height, origin
// at the bottom-left corner, y growing upward (y is the bottom edge).
#pragma once

#include "model/json_codec.h"
#include "model/record_hash.h"

namespace tomelet {

struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
    std::size_t hash() const { return hashValues(x, y, width, height); }
    static NormalizedRect fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet

template <>
struct std::hash<tomelet::NormalizedRect> {
    std::size_t operator()(const tomelet::NormalizedRect& r) const noexcept { return r.hash(); }
};
