// Builds recognised lines for tests: text and box in page fractions (origin
// bottom-left), horizontal unless told otherwise, no role.
#pragma once

#include "model/ocr_page.h"

#include <string>

namespace tomelet::testing {

inline OCRLine ocrLine(std::string text, double x, double y, double width, double height,
                       OCRWritingMode mode = OCRWritingMode::horizontal) {
    OCRLine line;
    line.text = std::move(text);
    line.x = x;
    line.y = y;
    line.width = width;
    line.height = height;
    line.writingMode = mode;
    return line;
}

} // namespace tomelet::testing
