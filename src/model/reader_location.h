// Where a reader stands in a book: a logical page and, when known, the zoom
// and the point of the page at the view's destination. Stored in this JSON
// form in the reading-positions file and sent to the user's other devices.
#pragma once

#include "model/json_codec.h"

#include <cstdint>
#include <optional>

namespace tomelet {

struct ReaderViewport {
    // The custom zoom; absent while the chosen fit applies.
    std::optional<double> scale;
    // Fractions of the page: 0 the left edge, 1 the right edge.
    double originX = 0;
    // Fractions of the page measured from its top edge: 0 top, 1 bottom.
    double originY = 0;

    friend bool operator==(const ReaderViewport&, const ReaderViewport&) = default;
    static ReaderViewport fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct ReaderLocation {
    // 1-based logical page; the spread layout's blank page never counts.
    std::int64_t pageNumber = 1;
    std::optional<ReaderViewport> viewport;

    friend bool operator==(const ReaderLocation&, const ReaderLocation&) = default;
    static ReaderLocation fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
