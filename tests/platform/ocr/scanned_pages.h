// Pages of the scanned fixtures as the recognizers read them: rendered gray
// at the scans' own 300 dpi.
#pragma once

#include "platform/ocr/text_recognizer.h"
#include "platform/pdf/pdf_document.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace tomelet::ocr::scans {

inline pdf::Bitmap renderFixturePage(const std::string& name, int index) {
    auto doc = pdf::Document::open(tomelet::testing::testDataPath("fixtures/" + name));
    auto bitmap = doc->renderPage(index, 300.0 / 72.0, pdf::BitmapFormat::gray8, 40'000'000);
    EXPECT_TRUE(bitmap);
    return bitmap ? *bitmap : pdf::Bitmap{};
}

inline GrayImageView view(const pdf::Bitmap& b) {
    return GrayImageView{b.pixels.data(), b.width, b.height, static_cast<int>(b.bytesPerRow)};
}

} // namespace tomelet::ocr::scans
