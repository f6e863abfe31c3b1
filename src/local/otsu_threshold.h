// Otsu's threshold: the gray level that best splits a page's or a piece's
// pixels into ink and paper.
#pragma once

#include <array>
#include <cstdint>

namespace tomelet {

// The level at or below which a pixel counts as ink, from the gray histogram
// of the pixels (Otsu's method: the split with the largest variance between
// the two classes); 127 when every pixel has one tone.
int otsuThreshold(const std::array<std::uint64_t, 256>& histogram);

} // namespace tomelet
