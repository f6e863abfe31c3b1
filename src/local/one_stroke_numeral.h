// A vertical heading numbered 一 ("一　吾輩は猫である"): the numeral is one
// flat stroke across the column with a full space under it, and the vertical
// engine, finding a character's height of ink nowhere there, reads the
// stroke as whatever mark it likes best ("]").
// The ink tells the numeral: the head of a short column is one flat stroke
// as wide as the column's type, standing apart from the rest of the column.
#pragma once

#include "model/ocr_page.h"
#include "platform/pdf/bitmap.h"

#include <vector>

namespace tomelet {

// The pixel rows [top, bottom) of a lone flat stroke at the head of
// `column` (a vertical line of `gray`, page fractions from the foot): the
// column's first run of inked rows is at most kFlatStroke of its breadth
// tall and at least kStrokeBreadth of the column's type wide, and at least
// kSpaceUnderStroke type widths of blank rows part it from the next ink of
// the column. Only a column of at most kMostNumberedHeadCharacters
// characters is looked at. Empty (top == bottom) when there is none.
// Ink is what is at most `inkThreshold` dark (the page's, leaderInkThreshold).
struct HeadStroke {
    int top = 0, bottom = 0;
    // Where the column's next ink starts, and where the ink of the character
    // there ends: its runs of inked rows from nextInk, joined while together
    // they stand at most kCharacterHeight of the type's breadth tall.
    int nextInk = 0;
    int nextCharacterEnd = 0;
};
HeadStroke headStrokeOf(const OCRLine& column, const pdf::Bitmap& gray, int inkThreshold);

// `columns` with each short column whose head is a lone flat stroke
// (headStrokeOf) read as the numeral 一 and a space: the characters the
// engine read above the column's next ink go. So does the first character
// under them when it was read from half of the next character's ink
// (readFromHalfTheCharacter). Other lines stay as they are.
std::vector<OCRLine> withOneStrokeNumerals(std::vector<OCRLine> columns, const pdf::Bitmap& gray);

} // namespace tomelet
