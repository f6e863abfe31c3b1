// Leader dots: the rows of small, evenly spaced dots that lead a contents
// entry to its page number. The horizontal engine reads such a row as a run of
// letters and, worse, reads the entry's own words into the same garbage; with
// the dots painted out it reads the title and the number.
#pragma once

#include "platform/pdf/bitmap.h"

#include <cstddef>

namespace tomelet {

// A row counts as leader dots from this many dots on: an ellipsis ("……") has
// six and stays.
inline constexpr std::size_t kMinimumLeaderDots = 8;

// Paints every row of leader dots of the gray page `page` with its paper
// tone: at least kMinimumLeaderDots specks of ink, each at most about a
// twelfth of a body line high and roughly round, on one baseline, at nearly
// equal gaps of no more than eight dot widths. Returns the dots painted.
std::size_t eraseLeaderDots(pdf::Bitmap& page);

} // namespace tomelet
