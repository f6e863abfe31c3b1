/*
 * Converts a reading position to and from JSON, with the viewport nested inside the location.
 * Numbers are taken as they come: neither the page number nor the origin fractions are
 * range-checked here.
 */
#include "model/reader_location.h"

namespace tomelet {

ReaderViewport ReaderViewport::fromJSON(const json::Reader& r) {
    ReaderViewport v;
    // A missing scale stays empty and isn't replaced by 1, since absence means that the fit
    // applies.
    v.scale = r.optional<double>("scale");
    v.originX = r.required<double>("originX");
    v.originY = r.required<double>("originY");
    return v;
}

json::Json ReaderViewport::toJSON() const {
    return json::ObjectWriter().set("scale", scale).set("originX", originX).set("originY", originY).result();
}

ReaderLocation ReaderLocation::fromJSON(const json::Reader& r) {
    ReaderLocation v;
    v.pageNumber = r.required<std::int64_t>("pageNumber");
    v.viewport = r.optional<ReaderViewport>("viewport");
    return v;
}

json::Json ReaderLocation::toJSON() const {
    return json::ObjectWriter().set("pageNumber", pageNumber).set("viewport", viewport).result();
}

} // namespace tomelet
