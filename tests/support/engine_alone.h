// The peer a reader would try on a scanned page: the Tesseract program alone
// on the very image the page analysis read, told the image's resolution as a
// scan's image file carries it, and the measure both readings are compared
// by. Shared by the OCR tests that hold a page to the engine alone.
#pragma once

#include "model/ocr_page.h"
#include "platform/core/configuration.h"
#include "platform/core/files.h"
#include "platform/pdf/bitmap.h"
#include "platform/process/subprocess.h"

#include "character_errors.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace tomelet::testing {

// What `tesseract IMAGE - -l LANGUAGE --psm MODE --dpi DPI` prints for the
// gray image (`-l jpn --psm 3` for horizontal pages, `-l jpn_vert --psm 5`
// for vertical ones), its OpenMP runtime held to one thread as the
// application holds its own. A failed run fails the test.
inline std::string engineAlone(const pdf::Bitmap& gray, const std::string& language, int mode, int dpi) {
    TemporaryDirectory dir;
    const auto image = dir.path() / "page.pgm";
    std::string pgm = "P5\n" + std::to_string(gray.width) + " " + std::to_string(gray.height) + "\n255\n";
    for (int y = 0; y < gray.height; ++y) pgm.append(reinterpret_cast<const char*>(gray.row(y)), gray.width);
    files::writeFileAtomically(image, pgm);
    process::Options options;
    options.arguments = {"tesseract", image.string(), "-", "-l", language, "--psm", std::to_string(mode),
                         "--dpi", std::to_string(dpi)};
    options.standardInput = process::Redirect::discard;
    auto environment = Environment::process().all();
    environment["OMP_THREAD_LIMIT"] = "1";
    options.environment = std::move(environment);
    const auto result = process::run(options);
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
