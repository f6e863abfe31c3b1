// Leptonica's own warnings, which Tesseract's page analysis sets off on odd
// boxes, reach the sink they are routed to and never standard error.
#include "platform/ocr/library_messages.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <mutex>
#include <string>
#include <vector>

namespace tomelet::ocr {
namespace {

TEST(LeptonicaMessages, GoToTheirSinkAndNotToStandardError) {
    std::mutex mutex;
    std::vector<std::string> lines;
    routeLeptonicaMessages([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    ::testing::internal::CaptureStderr();
    // A box wholly outside a 10 × 10 picture: the warning seen during imports.
    BOX* box = boxCreate(100, 100, 5, 5);
    BOX* clipped = boxClipToRectangle(box, 10, 10);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(clipped, nullptr);
    boxDestroy(&box);
    EXPECT_EQ(written, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("boxClipToRectangle"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
    routeLeptonicaMessages(nullptr);
}

} // namespace
} // namespace tomelet::ocr
