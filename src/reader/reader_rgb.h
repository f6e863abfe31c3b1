// A colour of the reader's drawing: sRGB components from 0 to 1.
#pragma once

namespace tomelet {

struct ReaderRGB {
    double red = 0;
    double green = 0;
    double blue = 0;

    friend bool operator==(const ReaderRGB&, const ReaderRGB&) = default;
};

} // namespace tomelet
