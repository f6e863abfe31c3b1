// A vertical book's contents page: every entry a column of its own, its
// title at the head, leader dots down the column and its page number at the
// foot, Latin digits there set sideways (turned a quarter clockwise). Read as
// it stands, the vertical engine reads the dots and the frames a PDF viewer
// draws around an entry's link into the titles as garbage, and can't read the
// sideways digits at all. So the page is read without its leaders and frames,
// and the number past each leader's foot is turned upright and read on its
// own by the horizontal engine; each title column then carries its number,
// one entry a line, as a horizontal contents page's lines do.
#pragma once

#include "local/leader_dots.h"
#include "model/ocr_page.h"
#include "platform/pdf/bitmap.h"

#include <functional>
#include <string>
#include <vector>

namespace tomelet {

// The rows of leader dots running down the gray page `gray` when there are at
// least kContentsLeaders of them (a contents page); none otherwise.
std::vector<LeaderRow> verticalContentsLeaders(const pdf::Bitmap& gray);

// `gray` with the dots of `leaders` painted out, and the frames around the
// entries: thin straight rules down the page at least kFrameRuleLength of its
// height long, and the short rules across that join two of them at an end.
// Strokes of type, shorter or thicker, stay.
pdf::Bitmap withoutLeadersAndFrames(const pdf::Bitmap& gray, const std::vector<LeaderRow>& leaders);

// The horizontal engine's lines of a small image (page fractions of it).
using UprightReader = std::function<std::vector<OCRLine>(const pdf::Bitmap&)>;

// A reader of one line of Latin digits: the English model told the image is
// one line (the automatic layout finds no line in an image so small) of
// digits alone, and when that reads nothing, one word; loaded on first use,
// one reading at a time.
UprightReader pageNumberReader();

// The page number of `leader`: the ink past the leader's foot within its
// column's breadth, turned upright and read by `read`; when that isn't a
// number, the ink read as it stands (digits set upright). Empty when there
// is no such ink or no reading of it is a number of up to four digits.
struct PageNumberReading {
    std::string text;
    // Pixel box on the page, origin top-left.
    int left = 0, top = 0, width = 0, height = 0;
};
PageNumberReading readPageNumberPast(const pdf::Bitmap& gray, const LeaderRow& leader, double columnWidth,
                                     const UprightReader& read);

// `columns` (the vertical engine's, of the page without its leaders) with
// each leader's number joined to the column of the title it leads from: the
// column above the leader in its breadth. The entry's box reaches over the
// leader to the number. Characters a column took from the number's ink go.
std::vector<OCRLine> joinedToPageNumbers(std::vector<OCRLine> columns, const pdf::Bitmap& gray,
                                         const std::vector<LeaderRow>& leaders, const UprightReader& read);

// `lines` without the horizontal lines that cross two or more of the
// vertical entries (over at least half of their own height): on a vertical
// contents page nothing is set across the entries, and the horizontal engine
// reads the characters that stand level in neighbouring entries as one line
// ("にい" from the feet of two titles three entries apart), however surely.
std::vector<OCRLine> withoutLinesAcrossEntries(std::vector<OCRLine> lines);

} // namespace tomelet
