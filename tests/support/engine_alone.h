// The peer a reader would try on a scanned page: the Tesseract program alone
// on the very image the page analysis read, told the image's resolution as a
// scan's image file carries it, and the measure both readings are compared
// by. Shared by the OCR tests that hold a page to the engine alone.
#pragma once

#include "model/ocr_page.h"
#include "platform/pdf/bitmap.h"

#include "character_errors.h"
#include "engine_alone_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace tomelet::testing {

// What the engine alone prints for the gray image (see runEngineAlone). A
// failed run fails the test.
inline std::string engineAlone(const pdf::Bitmap& gray, const std::string& language, int mode, int dpi) {
    TemporaryDirectory dir;
    const auto result = runEngineAlone(gray, language, mode, dpi, dir.path());
    EXPECT_TRUE(result.status.success()) << result.standardError;
    return result.standardOutput;
}

// Character errors of `recognised` for each visible character of `printed`.
inline double cer(const std::string& recognised, const std::string& printed) {
    const auto want = visibleCharacters(printed);
    return static_cast<double>(editDistance(visibleCharacters(recognised), want)) /
           static_cast<double>(std::max<std::size_t>(want.size(), 1));
}

// The stored lines of a page, one a row (V/H, box, confidence, text), for a
// failure's message.
inline std::string describe(const PageAnalysis& analysis) {
    std::ostringstream out;
    for (const OCRLine& line : analysis.lines)
        out << (line.isVertical() ? "V " : "H ") << line.x << "," << line.y << " " << line.width << "x" << line.height
            << " c" << line.confidence << " " << line.text << "\n";
    return out.str();
}

} // namespace tomelet::testing
