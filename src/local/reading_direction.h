// Whether the horizontal engine's reading of a page is what it makes of
// vertical columns, and whether the vertical engine's reading of such a page
// holds. The page worker leaves the vertical engine out where the ink looks
// plainly horizontal, and its block reading out where its automatic layout
// finds no column. Both miss pages of vertical text:
// - columns set on a character grid look horizontal to the ink alone: the
//   gaps between their characters line up across the columns into empty
//   pixel rows, while a scan's turn of under a degree fills the narrow gaps
//   between the columns (an office suite's vertical page);
// - on a page left mostly empty (a few columns at the head of a browser's
//   printed page) the automatic layout finds no column at all, where the
//   block reading reads them whole.
// Read across, such a page comes out as lines of two or three characters
// taken from neighbouring columns, or as lines the engine is not sure of.
#pragma once

#include "model/ocr_page.h"

#include <vector>

namespace tomelet {

// The mean confidence of the lines, each weighted by its characters (white
// space at their ends left out); 0 for
// lines without characters.
double characterWeightedConfidence(const std::vector<OCRLine>& lines);

// The horizontal lines hold characters, and either their character-weighted
// confidence is below kSureHorizontalReading or they hold fewer than
// kCharactersOfALineReadAcross characters a line on average. A reading
// without characters says nothing (a blank page, a picture).
bool readAcrossColumns(const std::vector<OCRLine>& horizontalLines);

// The vertical engine's reading of a page whose horizontal reading ran
// across columns is kept when its character-weighted confidence reaches
// kSureVerticalReading: over horizontal text the vertical engine reads
// columns it is far less sure of, which must not replace the lines.
bool verticalReadingHolds(const std::vector<OCRLine>& verticalLines);

// Measured with `tesseract` on the scan corpus (gray 300 dpi, σ 6.5) and on
// scans of a browser's and an office suite's vertical pages:
// - `-l jpn --psm 3`: horizontal manuals, tables and screenshots 0.87–0.93;
//   the vertical novel and the vertical pages 0.13–0.19;
// - `-l jpn_vert --psm 5`: the browser's vertical page 0.89; the horizontal
//   manuals, tables and screenshots 0.33–0.46;
// - read across, the browser's vertical page gave lines of 2–4 characters,
//   some of them read at 0.9 or more; a horizontal body line holds 20–40.
inline constexpr double kSureHorizontalReading = 0.5;
inline constexpr double kCharactersOfALineReadAcross = 4;
inline constexpr double kSureVerticalReading = 0.7;

} // namespace tomelet
