// Leader dots: the rows of small, evenly spaced dots that lead a contents
// entry to its page number. The horizontal engine reads such a row as a run of
// letters and, worse, reads the entry's own words into the same garbage; with
// the dots painted out it reads the title and the number. A vertical book's
// contents page sets its leaders down the columns, and the vertical engine
// reads them as garbage the same way.
#pragma once

#include "platform/pdf/bitmap.h"

#include <cstddef>
#include <vector>

namespace tomelet {

// A row counts as leader dots from this many dots on: an ellipsis ("……") has
// six and stays.
inline constexpr std::size_t kMinimumLeaderDots = 8;

enum class LeaderDirection { across, down };

// One row of leader dots: the pixel box of each dot (origin top-left), in
// order along the row, and the bounds of them all (inclusive).
struct LeaderRow {
    struct Dot {
        int left = 0, top = 0, width = 0, height = 0;
    };
    LeaderDirection direction = LeaderDirection::across;
    std::vector<Dot> dots;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The rows of leader dots of the gray page `page` running `direction`: at
// least kMinimumLeaderDots specks of ink, each at most about a twelfth of a
// body line high and roughly round, on one line, at nearly equal gaps of no
// more than eight dot widths.
std::vector<LeaderRow> findLeaderDots(const pdf::Bitmap& page, LeaderDirection direction);

// Paints the dots of `rows` with the page's paper tone; returns the dots
// painted.
std::size_t eraseLeaderDots(pdf::Bitmap& page, const std::vector<LeaderRow>& rows);

// The gray level at or below which a pixel of the page is ink (Otsu's
// threshold), and the page's paper: its commonest tone above that.
int leaderInkThreshold(const pdf::Bitmap& page);
int leaderPaperTone(const pdf::Bitmap& page, int threshold);

// Paints every row of leader dots running across the page; returns the dots
// painted.
std::size_t eraseLeaderDots(pdf::Bitmap& page);

} // namespace tomelet
