// The searchable PDF of a scanned book: the source PDF with every page kept as
// it is and the book's recognised lines laid over it as invisible text, each
// placed and stretched into the box where recognition found it, so a PDF
// viewer can find and select words on page images. The version fingerprints
// the page list, so a stored copy is used only while that text is unchanged.
//
// Free functions without state; callable from any thread.
#pragma once

#include "model/ocr_page.h"
#include "model/reader_page.h"
#include "platform/pdf/invisible_text_layer.h"

#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// Page n of the result is page n of the source with the recognised lines of
// the page numbered n (a number listed twice: the first such page counts); a
// born-digital page, whose lines are its own text layer's, is left as it is. Throws
// TomeletError::searchablePDFGenerationFailed for bytes that aren't a
// readable PDF or have no page.
std::string makeSearchablePDF(std::string_view sourcePDF, const std::vector<ReaderPage>& pages);

// 64 lower-case hexadecimal digits: the SHA-256 of the compact page list with
// sorted keys.
std::string searchablePDFVersion(const std::vector<ReaderPage>& pages);

// Places the lines of one page, given in fractions of `pageBox` (origin at
// its bottom-left), each as one run in its box: horizontal lines upright,
// vertical lines set down their column. Lines with empty text or an empty
// box are skipped, and so are lines read from the page's own text layer
// (geometrySource pdfTextLayer): the page holds them already.
void drawInvisibleOCRText(const std::vector<OCRLine>& lines, pdf::InvisibleTextContext& context,
                          const pdf::TextLayerBox& pageBox);

} // namespace tomelet
