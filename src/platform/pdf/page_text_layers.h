// A page can carry its text twice: drawn in its own fonts, and again in an
// invisible layer of recognised text laid over it for search (by this system
// or by another OCR tool, both in a glyphless font). Where both cover one
// spot the drawn text is the page's text: its characters are where the
// glyphs are, and the two would otherwise interleave into lines that run over
// each other.
#pragma once

#include "platform/pdf/pdf_document.h"

#include <string_view>
#include <vector>

namespace tomelet::pdf {

// The name of the glyphless font invisible text layers are set in.
inline constexpr std::string_view kRecognizedLayerFontName = "GlyphLessFont";

// Whether a font of the text layer (its name as the PDF gives it, with or
// without a subset prefix "ABCDEF+") is that glyphless font.
bool isRecognizedLayerFont(std::string_view fontName);

// The words of a page with the recognised layer's words left out where they
// cover drawn text; recognised words elsewhere (a scanned page, a picture
// of text on a drawn page) stay. The order of the rest is kept.
std::vector<TextWord> preferDrawnText(std::vector<TextWord> words);

} // namespace tomelet::pdf
