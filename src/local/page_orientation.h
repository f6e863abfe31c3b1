// Whether a page image plainly holds horizontal text, or a body plainly set
// in vertical columns, judged from its ink alone. Lines of horizontal text
// leave empty pixel rows between them while their full width leaves few empty
// pixel columns; vertical columns do the opposite. One pass over the gray
// pixels, so the page worker can leave out the engine that would only read
// garbage there.
#pragma once

#include "model/ocr_page.h"
#include "platform/pdf/bitmap.h"

#include <optional>
#include <vector>

namespace tomelet {

// Shares of the pixel rows and columns without ink, counted over the span of
// rows (columns) holding the ink, its outer 1 % on either side left out (specks
// in a scan's margins). Both are 0 on a page without ink or one
// that is mostly ink (a photograph, a dark scan).
struct PageInkProfile {
    double emptyRowShare = 0;
    double emptyColumnShare = 0;
};

PageInkProfile pageInkProfile(const pdf::Bitmap& page);

// At least 20 % of the rows empty, and the share of empty columns below half
// of that. Anything else (vertical, mixed, blank, unclear) keeps every engine.
bool isPlainlyHorizontal(const PageInkProfile& profile);
// The page's profile is plainly horizontal, and no band of its rows (see
// plainlyVerticalBody) that holds a quarter of the ink and a tenth of the
// height is plainly vertical: a block of columns above or below lines of
// horizontal text keeps every engine.
bool isPlainlyHorizontalPage(const pdf::Bitmap& page);

// The body of a page plainly set in vertical columns: the pixel rows
// [top, bottom) it spans, between the margins that hold the running head and
// the page number; the gray level at or below which a pixel is ink, and that
// of the paper (the page's median); and the other bands of rows with ink
// (running head, page number), each widened by the bridged gap on either side,
// toward the body by no more than half of the gap between them.
struct VerticalBody {
    struct Rows {
        int top = 0;
        int bottom = 0;
    };
    int top = 0;
    int bottom = 0;
    int inkThreshold = 0;
    int paper = 255;
    std::vector<Rows> furniture;
};

// The body when the page's rows with ink, gaps under 1.5 % of the page height
// bridged, make one band that holds at least 90 % of the ink and a third of
// the height, and the band is plainly vertical: at least 20 % of its pixel
// columns empty and the share of its empty rows below half of that. Nothing
// on any other page (horizontal, mixed, a picture, blank).
std::optional<VerticalBody> plainlyVerticalBody(const pdf::Bitmap& page);

// Whether the vertical `columns` (page fractions, origin bottom-left), each
// widened by a quarter of its width on either side for punctuation set beside
// it and lengthened by its width past either end for a head or foot character
// its box cuts, hold the body's ink: what lies outside them is no more than 0.3 % of it,
// specks of the scan. Ink they leave out is text the columns didn't read (a
// horizontal caption, a line of another kind) or a picture.
bool columnsHoldBody(const pdf::Bitmap& page, const VerticalBody& body, const std::vector<OCRLine>& columns);

} // namespace tomelet
