/*
 * Checks that BookFigure::replacingCrop returns a copy with a new crop and leaves other fields
 * alone unless they are passed.
 */
#include "model/book_figure.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(BookFigure, ReplacingCropKeepsEverythingElseUnlessGiven) {
    BookFigure figure;
    figure.id = "3-1-図-2";
    figure.pageNumber = 3;
    figure.kind = "図";
    figure.crop = {0.1, 0.2, 0.3, 0.4};
    figure.captionRect = NormalizedRect{0.1, 0.6, 0.3, 0.02};
    figure.doclingContentRect = NormalizedRect{0, 0, 1, 1};
    figure.isCropReviewedByCodex = true;
    figure.source = "detected";

    const NormalizedRect crop{0.15, 0.25, 0.2, 0.3};
    BookFigure expected = figure;
    expected.crop = crop;
    // Whole figures are compared, so a field lost in copying fails the test.
    EXPECT_EQ(figure.replacingCrop(crop), expected);

    // The optional arguments replace the content rectangle and the review flag.
    expected.doclingContentRect = NormalizedRect{0.2, 0.2, 0.5, 0.5};
    expected.isCropReviewedByCodex = false;
    EXPECT_EQ(figure.replacingCrop(crop, NormalizedRect{0.2, 0.2, 0.5, 0.5}, false), expected);
}

} // namespace
} // namespace tomelet
