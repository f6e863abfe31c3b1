// Where the floating selection menu goes over the reading area: above the
// selection when there is room, else below it, always inside the area.
#pragma once

#include "annotations/reader_annotations_model.h"

namespace tomelet {

struct ReaderPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ReaderPoint&, const ReaderPoint&) = default;
};

// The menu's centre for a selection whose bounding box (view coordinates,
// y growing downwards) is `anchor`, in an area `width` × `height`.
ReaderPoint selectionMenuCenter(const ReaderRect& anchor, double width, double height);

} // namespace tomelet
