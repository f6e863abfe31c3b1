// Whether a page image plainly holds horizontal text, judged from its ink
// alone. Lines of horizontal text leave empty pixel rows between them while
// their full width leaves few empty pixel columns; vertical columns do the
// opposite. One pass over the gray pixels, so the page worker can leave the
// vertical engine out where it would only read garbage.
#pragma once

#include "platform/pdf/bitmap.h"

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
bool isPlainlyHorizontalPage(const pdf::Bitmap& page);

} // namespace tomelet
