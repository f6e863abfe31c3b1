// Mends a misreading the recognizers make in chapter headings: the large "章"
// of "第三章" comes out as "草", whose strokes it shares. "第" + a numeral +
// "草" opening a line is a chapter mark in Japanese, almost never the word
// for grass, so there the "草" is read as "章"; a "草" anywhere else stays.
#pragma once

#include "model/ocr_page.h"

#include <string>
#include <vector>

namespace tomelet {

// The line's text with the mark mended; unchanged when it holds none.
std::string mendedChapterMark(const std::string& text);

// Mends the text and the characters of every line that opens with the mark.
void mendChapterMarks(std::vector<OCRLine>& lines);

} // namespace tomelet
