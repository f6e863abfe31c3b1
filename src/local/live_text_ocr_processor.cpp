/*
 * Turns the text blocks of a Live Text engine into page lines with a box for each character. The
 * provider analyses the image at a computed overlay size, each text area is split into trimmed
 * lines, and the element is asked for frames by UTF-16 range. Frames are divided by the overlay
 * size, so the analysis and the reading must use the same one. A line without a usable frame is
 * dropped, while a character without one gets an equal share of its line.
 */
#include "local/live_text_ocr_processor.h"

#include "local/ocr_line_geometry.h"
#include "platform/core/text.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace tomelet {
namespace {

constexpr double kLiveTextConfidence = 0.99;
constexpr double kOverlayLongSide = 1200;

// A carriage return followed by a line feed counts as two breaks; the empty line between them is
// dropped by blockLines.
bool isLineBreak(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The two ICU tests differ: u_isWhitespace leaves out no-break spaces, which u_isUWhiteSpace
// includes.
bool isBlankUnit(char16_t c) { return isLineBreak(c) || u_isUWhiteSpace(c) || u_isWhitespace(c); }

bool isVerticalBox(double width, double height) { return height > 1.35 * width; }

// The lines of one text block: each line's text trimmed at both ends, with
// its UTF-16 range within the block.
struct BlockLine {
    // Points past any trimmed leading blanks, so it can go straight to frameForRange.
    std::size_t location = 0;
    std::u16string text;
};

// Offsets stay relative to the whole block: a space, "ab", CR, LF and "cd" give "ab" at 1 and "cd"
// at 5.
std::vector<BlockLine> blockLines(const std::u16string& block) {
    std::vector<BlockLine> lines;
    std::size_t p = 0;
    while (true) {
        std::size_t breakAt = p;
        while (breakAt < block.size() && !isLineBreak(block[breakAt])) ++breakAt;
        std::size_t first = p;
        std::size_t last = breakAt;
        while (first < last && isBlankUnit(block[first])) ++first;
        while (last > first && isBlankUnit(block[last - 1])) --last;
        if (last > first) lines.push_back({first, block.substr(first, last - first)});
        // A block that ends in a break takes one more turn with an empty line, which adds nothing.
        if (breakAt >= block.size()) break;
        p = breakAt + 1;
    }
    return lines;
}

std::optional<OCRLine> lineOf(const LiveTextElement& element, const BlockLine& blockLine, LiveTextOverlaySize bounds) {
    const std::string lineText = text::fromUTF16(blockLine.text);
    const std::vector<std::string> characters = text::graphemes(lineText);
    // Calling an empty std::function would throw, and recognizeLines would then lose the lines of
    // all elements.
    if (characters.empty() || !element.frameForRange) return std::nullopt;
    const auto frame = element.frameForRange(blockLine.location, blockLine.text.size());
    const auto rect = frame ? LiveTextOCRProcessor::normalizedOverlayRect(*frame, bounds) : std::nullopt;
    if (!rect) return std::nullopt;

    OCRLine line;
    line.text = lineText;
    line.confidence = kLiveTextConfidence;
    line.x = rect->x;
    line.y = rect->y;
    line.width = rect->width;
    line.height = rect->height;
    const bool vertical = isVerticalBox(rect->width, rect->height);
    const double k = static_cast<double>(std::max<std::size_t>(characters.size(), 1));
    // Counted in UTF-16 units, as the frame ranges are, not in characters: one outside the basic
    // plane moves it by two or more.
    std::size_t offset = 0;
    for (std::size_t j = 0; j < characters.size(); ++j) {
        const std::size_t length = text::utf16Length(characters[j]);
        const auto charFrame = element.frameForRange(blockLine.location + offset, length);
        auto charRect = charFrame ? LiveTextOCRProcessor::normalizedOverlayRect(*charFrame, bounds) : std::nullopt;
        OCRCharacter character;
        character.text = characters[j];
        if (charRect) {
            character.x = charRect->x;
            character.y = charRect->y;
            character.width = charRect->width;
            character.height = charRect->height;
        } else if (vertical) {
            // Characters run down from the top of the column.
            character.height = line.height / k;
            character.width = line.width;
            character.x = line.x;
            // The origin is at the bottom, so the first character has the highest y. Three
            // characters in a line at y 0.2 with height 0.6 sit at about 0.6, 0.4 and 0.2. The
            // lower limit stops rounding from pushing the last one below the line.
            character.y = std::max(line.y + line.height - character.height * static_cast<double>(j + 1), line.y);
        } else {
            character.width = line.width / k;
            character.x = line.x + character.width * static_cast<double>(j);
            character.y = line.y;
            character.height = line.height;
        }
        line.characters.push_back(std::move(character));
        offset += length;
    }
    assignRegionRole(line);
    line.writingMode = vertical ? OCRWritingMode::vertical : OCRWritingMode::horizontal;
    line.geometrySource = OCRGeometrySource::visionKitLiveText;
    return line;
}

} // namespace

std::vector<OCRLine> LiveTextOCRProcessor::recognizeLines(const pdf::Bitmap& image) {
    try {
        if (!provider_ || !provider_->isAvailable()) return {};
        const auto size = overlaySize(image.width, image.height);
        if (!size) return {};
        const auto elements = provider_->analyze(image, *size);
        if (!elements) return {};
        return readOverlayLines(*elements, *size);
    } catch (...) {
        // A failing engine only leaves its lines out.
        return {};
    }
}

std::optional<LiveTextOverlaySize> LiveTextOCRProcessor::overlaySize(int pixelWidth, int pixelHeight) {
    const double longSide = std::max(pixelWidth, pixelHeight);
    if (longSide < 1) return std::nullopt;
    // An image of 2400 by 3600 pixels becomes 800 by 1200; one of 600 by 900 keeps its size.
    const double scale = std::min(kOverlayLongSide / longSide, 1.0);
    return LiveTextOverlaySize{pixelWidth * scale, pixelHeight * scale};
}

std::vector<OCRLine> LiveTextOCRProcessor::readOverlayLines(const std::vector<LiveTextElement>& elements,
                                                            LiveTextOverlaySize bounds) {
    std::vector<OCRLine> lines;
    for (const LiveTextElement& element : elements) {
        if (!element.isTextArea || !element.value || text::isBlank(*element.value)) continue;
        const std::u16string block = text::toUTF16(*element.value);
        for (const BlockLine& blockLine : blockLines(block))
            if (auto line = lineOf(element, blockLine, bounds)) lines.push_back(std::move(*line));
    }
    return lines;
}

std::optional<LiveTextOverlayRect> LiveTextOCRProcessor::normalizedOverlayRect(const LiveTextOverlayRect& rect,
                                                                               LiveTextOverlaySize bounds) {
    // Written as negated comparisons so that NaN is rejected too.
    if (!(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
    if (!(bounds.width > 0) || !(bounds.height > 0)) return std::nullopt;
    // The part outside the overlay is cut off before scaling. On an overlay 800 wide, a frame at x
    // -40 with width 120 keeps 0 to 80, giving x 0 and width 0.1.
    const double left = std::max(rect.x, 0.0);
    const double bottom = std::max(rect.y, 0.0);
    const double right = std::min(rect.x + rect.width, bounds.width);
    const double top = std::min(rect.y + rect.height, bounds.height);
    // Nothing is left after the cut when the frame lies wholly outside.
    if (!(right > left) || !(top > bottom)) return std::nullopt;
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return LiveTextOverlayRect{unit(left / bounds.width), unit(bottom / bounds.height), unit((right - left) / bounds.width),
                               unit((top - bottom) / bounds.height)};
}

} // namespace tomelet
