// A vertical heading's number in Latin digits ("2. 草枕") is set sideways at
// the column's head, turned a quarter clockwise like the body's Latin. The
// vertical engine reads the kanji under it and nothing of the turned digits:
// its box takes in their ink, its text leaves them out. So the ink at a short
// column's head that its characters don't account for is turned upright and
// read as a line of Latin digits on its own, as a vertical contents page's
// sideways page numbers are.
#pragma once

#include "local/vertical_contents.h"
#include "model/ocr_page.h"
#include "platform/pdf/bitmap.h"

#include <string>
#include <vector>

namespace tomelet {

// A reader of one line of a heading's number: the English model told the
// image is one line of digits and full stops; loaded on first use, one
// reading at a time.
UprightReader headingNumberReader();

// Whether `text` is a heading's number as a sideways piece gives it: one to
// three parts of one to three digits joined by full stops ("2.", "1.2",
// "3"), a full stop after it or not.
bool isSidewaysHeadNumber(const std::string& text);

// The pixel rows [top, bottom) of the ink at the head of `column` (a
// vertical line of `gray`, page fractions from the foot) that its read
// characters leave over: the column's ink from its head down to the blank
// rows above the last kUprightCharacterPitch × (characters) column widths of
// ink, when that piece is at least kUnreadHeadLeast of a column width long.
// Only a column of at most kMostHeadCharacters characters is looked at (a
// heading is short). Empty (top == bottom) when there is no such piece.
// Ink is what is at most `inkThreshold` dark (the page's, leaderInkThreshold).
struct UnreadHead {
    int left = 0, top = 0, right = 0, bottom = 0;
};
UnreadHead unreadHeadOf(const OCRLine& column, const pdf::Bitmap& gray, int inkThreshold);

// `columns` with each short column's unread head (unreadHeadOf) turned
// upright and read by `read`; a reading that is a heading's number
// (isSidewaysHeadNumber) at a confidence of kSureHeadNumber or more goes in
// front of the column's text, a space after it, and the column's box reaches
// up over it. Other lines stay as they are.
std::vector<OCRLine> withSidewaysHeadNumbers(std::vector<OCRLine> columns, const pdf::Bitmap& gray,
                                             const UprightReader& read);

} // namespace tomelet
