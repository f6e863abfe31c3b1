// A colour of the reader's drawing: sRGB components from 0 to 1, and the
// small palette of fixed colours the reader and library views share.
#pragma once

namespace tomelet {

struct ReaderRGB {
    double red = 0;
    double green = 0;
    double blue = 0;

    friend bool operator==(const ReaderRGB&, const ReaderRGB&) = default;

    // The fixed palette, each component n/255.
    static constexpr ReaderRGB ember() { return fromBytes(208, 103, 42); }
    static constexpr ReaderRGB copper() { return fromBytes(168, 67, 15); }
    static constexpr ReaderRGB umber() { return fromBytes(127, 46, 10); }
    static constexpr ReaderRGB paper() { return fromBytes(251, 245, 236); }
    static constexpr ReaderRGB espresso() { return fromBytes(33, 25, 21); }
    static constexpr ReaderRGB ink() { return fromBytes(23, 18, 16); }

    static constexpr ReaderRGB fromBytes(int red, int green, int blue) {
        return {red / 255.0, green / 255.0, blue / 255.0};
    }
};

// A colour with its opacity, as annotations and adaptive colours carry it.
struct ReaderRGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const ReaderRGBA&, const ReaderRGBA&) = default;
};

} // namespace tomelet
