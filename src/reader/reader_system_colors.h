// System colours the reader's drawing falls back on, as fixed sRGB values
// (0…1), each named after the system colour it stands for in a light
// appearance. Used where the desktop's palette gives nothing usable.
#pragma once

namespace tomelet {

struct ReaderSystemColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// The system blue: the selection colour when the palette's can't be read.
inline constexpr ReaderSystemColor kReaderSystemBlue{0.0, 122.0 / 255.0, 1.0, 1.0};
// The selected-text background of a light appearance.
inline constexpr ReaderSystemColor kReaderSelectedTextBackground{179.0 / 255.0, 215.0 / 255.0, 1.0, 1.0};
// The clear colour: no background of the reader's own behind the pages.
inline constexpr ReaderSystemColor kReaderClear{0.0, 0.0, 0.0, 0.0};
// Paper behind a page whose drawing is not ready yet.
inline constexpr ReaderSystemColor kReaderPagePaper{1.0, 1.0, 1.0, 1.0};

} // namespace tomelet
