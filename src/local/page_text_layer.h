// The lines of a page's own text layer, for a page that carries its exact
// text (a born-digital PDF): read instead of recognised, because recognition
// can only come close to what the layer holds already.
#pragma once

#include "model/ocr_page.h"
#include "platform/pdf/pdf_document.h"

#include <optional>
#include <vector>

namespace tomelet {

// The page's `ocrEngine` when its lines come from its text layer.
inline constexpr const char* kTextLayerEngineName = "PDF text layer";

// Unreadable characters allowed in a usable layer: U+FFFD, private-use code
// points and control characters are what unmapped glyphs come out as.
inline constexpr double kMaximumUnreadableShare = 0.05;
// A layer this invisible was laid under a scan by a recognition program: our
// own recognition is read instead.
inline constexpr double kMaximumInvisibleShare = 0.5;

// Whether the words hold readable text: at least one visible character, of
// which at most kMaximumUnreadableShare are unreadable.
bool isReadableTextLayer(const std::vector<pdf::TextWord>& words);

// The words as page lines in page fractions of the shown page `info` (origin
// at its bottom-left): consecutive words of one writing mode whose middles
// fall within the running line's extent make a line, with a space after a word
// the layer marks so or one set apart by more than its own height, a box per
// character, the role from its position,
// confidence 1 and geometry source pdfTextLayer. Vertical lines are ordered
// right to left among themselves; the rest keeps the layer's reading order.
// Lines without visible text are left out.
std::vector<OCRLine> textLayerLines(const std::vector<pdf::TextWord>& words, const pdf::PageInfo& info);

// The lines of page `index` when its text layer is usable: readable, drawn
// visibly (`invisibleShare` under kMaximumInvisibleShare; unknown counts as
// visible) and on an upright page. Nothing otherwise, and the page is
// recognised instead.
std::optional<std::vector<OCRLine>> usableTextLayerLines(const pdf::Document& document, int index,
                                                         std::optional<double> invisibleShare);

} // namespace tomelet
