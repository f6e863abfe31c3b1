/*
 * Converts a rectangle to and from a JSON object of four numbers; reading asks for all four and
 * keeps the fractions as given.
 */
#include "model/normalized_rect.h"

namespace tomelet {

NormalizedRect NormalizedRect::fromJSON(const json::Reader& r) {
    NormalizedRect v;
    v.x = r.required<double>("x");
    v.y = r.required<double>("y");
    v.width = r.required<double>("width");
    v.height = r.required<double>("height");
    return v;
}

json::Json NormalizedRect::toJSON() const {
    return json::ObjectWriter().set("x", x).set("y", y).set("width", width).set("height", height).result();
}

} // namespace tomelet
