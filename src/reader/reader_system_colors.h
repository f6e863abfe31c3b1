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

// The named system colours of a light appearance the page overlays use: the
// structure boxes by role, the highlight colours and the search accent.
inline constexpr ReaderSystemColor kReaderSystemPurple{175.0 / 255.0, 82.0 / 255.0, 222.0 / 255.0, 1.0};
inline constexpr ReaderSystemColor kReaderSystemOrange{1.0, 149.0 / 255.0, 0.0, 1.0};
inline constexpr ReaderSystemColor kReaderSystemGreen{52.0 / 255.0, 199.0 / 255.0, 89.0 / 255.0, 1.0};
inline constexpr ReaderSystemColor kReaderSystemGray{142.0 / 255.0, 142.0 / 255.0, 147.0 / 255.0, 1.0};
inline constexpr ReaderSystemColor kReaderSystemYellow{1.0, 204.0 / 255.0, 0.0, 1.0};
inline constexpr ReaderSystemColor kReaderSystemPink{1.0, 45.0 / 255.0, 85.0 / 255.0, 1.0};
inline constexpr ReaderSystemColor kReaderSystemRed{1.0, 59.0 / 255.0, 48.0 / 255.0, 1.0};
// The control accent colour: the system blue of the default appearance.
inline constexpr ReaderSystemColor kReaderAccent = kReaderSystemBlue;

} // namespace tomelet
