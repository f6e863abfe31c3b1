// A character of a vertical heading that the vertical engine read unsurely.
// A heading is set in a face and size the body isn't (a gothic over a mincho
// body), and the vertical model misreads some of its characters at a low
// confidence (舟 in 15 pt gothic read 先 or 系) that the Japanese model reads
// surely when it is shown the character alone, cleaned of the scanner's
// noise. The column's ink tells where each character stands: its rows of ink
// part into cells a character tall.
#pragma once

#include "model/ocr_page.h"
#include "platform/pdf/bitmap.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// The pixel rows [top, bottom) of each character of `column` (a vertical
// line of `gray`, page fractions from the foot), head to foot: its runs of
// inked rows, each joined to the run above it while together they stand at
// most kCellHeight of the type's breadth tall. Empty when the column is
// horizontal, longer than kMostHeadCharacters characters, or holds no ink.
// Ink is what is at most `inkThreshold` dark (the page's, leaderInkThreshold).
struct CharacterCell {
    int top = 0, bottom = 0;
    // The type's breadth in pixels: columns [left, right).
    int left = 0, right = 0;
};
std::vector<CharacterCell> characterCellsOf(const OCRLine& column, const pdf::Bitmap& gray, int inkThreshold);

// One reading of the image of one character by the Japanese model (the
// engine's TSV of page segmentation mode 10); none when it fails.
using CellReader = std::function<std::optional<std::string>(const pdf::Bitmap&)>;

// `columns` with each character in `doubtful` (as the vertical engine's
// reading placed it, read below kDoubtfulCharacter) that stands in a short
// column whose cells (characterCellsOf) are as many as its characters read
// again alone by `read`: its cell cleaned (a 3 × 3 median, then black and
// white at the cell's own Otsu threshold) on paper of kCellMargins of its
// size on every side, once for each margin. The character takes the reading
// when every reading is the same one Japanese character (kana or kanji), each
// at a confidence of kSureCell or more. Other lines and characters stay as
// they are.
std::vector<OCRLine> withDoubtfulHeadCharactersReadAlone(std::vector<OCRLine> columns,
                                                         const std::vector<OCRCharacter>& doubtful,
                                                         const pdf::Bitmap& gray, const CellReader& read);

// The confidence (0–100) under which the vertical engine's reading of a
// character is doubtful.
double doubtfulCharacterConfidence();

} // namespace tomelet
