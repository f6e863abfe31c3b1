/*
 * Checks how text areas reported by a Live Text provider become OCR lines, using a fake provider
 * and hand-made frames, so no real engine is needed. A page's pixel size is first reduced to an
 * overlay size in points, and the provider reports its elements with frames in that space. Text
 * areas are then split into trimmed lines, and each line's UTF-16 range is used to ask for its
 * frame. Frames are clipped and divided by the overlay size, giving fractions with y measured from
 * the bottom. Provider failures end as an empty result, not as an error.
 */
#include "local/live_text_ocr_processor.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace tomelet {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

// A text area whose frames are known only for the listed UTF-16 ranges.
LiveTextElement textArea(std::string value, std::map<Range, LiveTextOverlayRect> frames) {
    // The lookup is by exact location and length. A range inside a listed one is still unknown,
    // which is how the tests force character positions to be estimated from the line's frame.
    LiveTextElement element;
    element.isTextArea = true;
    element.value = std::move(value);
    // The map is captured by value, because the function is called after this helper and its
    // parameter are gone.
    element.frameForRange = [frames](std::size_t location, std::size_t length) -> std::optional<LiveTextOverlayRect> {
        auto it = frames.find({location, length});
        if (it == frames.end()) return std::nullopt;
        return it->second;
    };
    return element;
}

// Has one switch for each way an engine can let the processor down: unavailable, no result, or an
// exception. If both fails and throws are set, the exception wins because it is tested first.
class FakeProvider : public LiveTextProvider {
public:
    bool available = true;
    bool fails = false;
    bool throws = false;
    std::vector<LiveTextElement> elements;
    std::optional<LiveTextOverlaySize> askedSize;

    bool isAvailable() override { return available; }
    std::optional<std::vector<LiveTextElement>> analyze(const pdf::Bitmap&, LiveTextOverlaySize size) override {
        // Recorded before the failure switches, so the requested size can be read even when the
        // call then fails.
        askedSize = size;
        if (throws) throw std::runtime_error("engine crashed");
        if (fails) return std::nullopt;
        return elements;
    }
};

// An all-white page with one byte per pixel and no row padding. The fake provider ignores the
// pixels; just the dimensions matter.
pdf::Bitmap image(int width, int height) {
    pdf::Bitmap b;
    b.width = width;
    b.height = height;
    b.bytesPerRow = static_cast<std::size_t>(width);
    b.pixels.assign(b.bytesPerRow * static_cast<std::size_t>(height), 255);
    return b;
}

TEST(LiveTextOCR, OverlayIsAtMost1200PointsLong) {
    // The longer side sets the scale: 1200 / 3000 = 0.4, and 2400 * 0.4 = 960. A page already
    // within the limit keeps its size instead of being enlarged, and an empty page has no overlay
    // size.
    auto size = LiveTextOCRProcessor::overlaySize(2400, 3000);
    ASSERT_TRUE(size);
    EXPECT_DOUBLE_EQ(size->width, 960);
    EXPECT_DOUBLE_EQ(size->height, 1200);
    size = LiveTextOCRProcessor::overlaySize(800, 1000);
    EXPECT_DOUBLE_EQ(size->width, 800);
    EXPECT_DOUBLE_EQ(size->height, 1000);
    EXPECT_FALSE(LiveTextOCRProcessor::overlaySize(0, 0));
}

TEST(LiveTextOCR, BlocksSplitIntoTrimmedLinesWithExactGeometry) {
    // Overlay 100 × 200 points. "  本棚 \n 整理\n": lines at UTF-16 2..4 and 7..9.
    const LiveTextOverlaySize bounds{100, 200};
    // The first element is all whitespace and the last is not a text area, so neither may add a
    // line. Only the first line's characters have frames of their own; those of the second have to
    // be estimated.
    std::vector<LiveTextElement> elements = {
        textArea(" \n\t ", {}),
        textArea("  本棚 \n 整理\n", {{{2, 2}, {10, 180, 20, 10}},
                                      {{2, 1}, {10, 180, 10, 10}},
                                      {{3, 1}, {20, 180, 10, 10}},
                                      {{7, 2}, {10, 100, 20, 10}}}),
        LiveTextElement{false, std::string("not a text area"), nullptr},
    };
    const auto lines = LiveTextOCRProcessor::readOverlayLines(elements, bounds);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "本棚");
    EXPECT_EQ(lines[1].text, "整理");
    EXPECT_DOUBLE_EQ(lines[0].x, 0.1);
    // 180 / 200 = 0.9. With y counted from the bottom this is near the top of the page, hence the
    // header role, while the second line at 100 / 200 = 0.5 is body text.
    EXPECT_DOUBLE_EQ(lines[0].y, 0.9);
    EXPECT_DOUBLE_EQ(lines[0].width, 0.2);
    EXPECT_DOUBLE_EQ(lines[0].height, 0.05);
    EXPECT_EQ(lines[0].role, OCRRegionRole::header);
    EXPECT_EQ(lines[1].role, OCRRegionRole::body);
    for (const OCRLine& line : lines) {
        EXPECT_DOUBLE_EQ(line.confidence, 0.99);
        EXPECT_EQ(line.geometrySource, OCRGeometrySource::visionKitLiveText);
        EXPECT_EQ(line.writingMode, OCRWritingMode::horizontal);
        ASSERT_EQ(line.characters.size(), 2u);
    }
    EXPECT_DOUBLE_EQ(lines[0].characters[1].x, 0.2); // its own frame
    EXPECT_DOUBLE_EQ(lines[1].characters[1].x, 0.2); // estimated: half the line's width on
    EXPECT_DOUBLE_EQ(lines[1].characters[1].width, 0.1);
}

TEST(LiveTextOCR, WritingModeAndEstimatedColumnCharacters) {
    const LiveTextOverlaySize bounds{100, 100};
    // A column 0.02 wide and 0.30 high is vertical; 0.10 × 0.135 is not.
    auto lines = LiveTextOCRProcessor::readOverlayLines({textArea("縦書き", {{{0, 3}, {50, 20, 2, 30}}}),
                                                         textArea("横書き", {{{0, 3}, {20, 20, 10, 13.5}}})},
                                                        bounds);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].writingMode, OCRWritingMode::vertical);
    EXPECT_EQ(lines[1].writingMode, OCRWritingMode::horizontal);

    // Four characters without frames run down from the top of the column.
    lines = LiveTextOCRProcessor::readOverlayLines({textArea("一二三四", {{{0, 4}, {50, 50, 2, 20}}})}, bounds);
    ASSERT_EQ(lines.size(), 1u);
    // The column covers y from 0.50 to 0.70, so each of the four characters is 0.20 / 4 = 0.05
    // high. The first sits at the top, at 0.70 - 0.05 = 0.65, and the others step down from there.
    const double expectedY[] = {0.65, 0.60, 0.55, 0.50};
    ASSERT_EQ(lines[0].characters.size(), 4u);
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(lines[0].characters[j].y, expectedY[j], 1e-12);
        EXPECT_NEAR(lines[0].characters[j].height, 0.05, 1e-12);
        EXPECT_DOUBLE_EQ(lines[0].characters[j].x, 0.5);
    }
}

TEST(LiveTextOCR, RectanglesOutsideTheOverlayOrWithoutAreaGiveNothing) {
    const LiveTextOverlaySize bounds{100, 200};
    EXPECT_FALSE(LiveTextOCRProcessor::normalizedOverlayRect({200, 10, 10, 10}, bounds));
    EXPECT_FALSE(LiveTextOCRProcessor::normalizedOverlayRect({10, 10, 0, 10}, bounds));
    // Sticks out on the right and at the bottom. x from 90 to 110 is cut to 90 to 100, giving a
    // width of 10 / 100; y from -10 to 20 is cut to 0 to 20, giving a height of 20 / 200.
    const auto clipped = LiveTextOCRProcessor::normalizedOverlayRect({90, -10, 20, 30}, bounds);
    ASSERT_TRUE(clipped);
    EXPECT_DOUBLE_EQ(clipped->x, 0.9);
    EXPECT_DOUBLE_EQ(clipped->y, 0);
    EXPECT_DOUBLE_EQ(clipped->width, 0.1);
    EXPECT_DOUBLE_EQ(clipped->height, 0.1);
    // A line without a frame is left out.
    EXPECT_TRUE(LiveTextOCRProcessor::readOverlayLines({textArea("本棚", {})}, bounds).empty());
}

TEST(LiveTextOCR, UnavailableOrFailingEnginesGiveNoLines) {
    // Built without a provider, the processor returns no lines instead of failing.
    EXPECT_TRUE(LiveTextOCRProcessor().recognizeLines(image(100, 100)).empty());

    auto provider = std::make_shared<FakeProvider>();
    provider->elements = {textArea("本棚", {{{0, 2}, {10, 50, 50, 10}}})};
    LiveTextOCRProcessor processor(provider);
    EXPECT_EQ(processor.recognizeLines(image(2400, 3000)).size(), 1u);
    ASSERT_TRUE(provider->askedSize);
    // The provider is given the reduced overlay size, not the page's 2400 pixels.
    EXPECT_DOUBLE_EQ(provider->askedSize->width, 960);

    provider->fails = true;
    EXPECT_TRUE(processor.recognizeLines(image(100, 100)).empty());
    // Each switch is put back before the next is set, so each empty result has a single cause. The
    // successful call above shows that the element itself yields a line.
    provider->fails = false;
    provider->throws = true;
    EXPECT_TRUE(processor.recognizeLines(image(100, 100)).empty());
    provider->throws = false;
    provider->available = false;
    EXPECT_TRUE(processor.recognizeLines(image(100, 100)).empty());
}

} // namespace
} // namespace tomelet
