// Lines with exact geometry from a Live Text engine: the engine analyses the
// page image laid out as an overlay of at most 1200 points on its longer side
// and hands back text blocks whose frames can be asked for any range of their
// text; this turns them into page lines and characters. There is no such
// engine on Linux: the production provider reports itself unavailable and the
// step gives no lines, which the page analysis treats like a failed engine.
#pragma once

#include "model/ocr_page.h"
#include "platform/pdf/bitmap.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct LiveTextOverlaySize {
    double width = 0;
    double height = 0;
};

// A rectangle in the overlay's coordinates: points, origin at the bottom-left.
struct LiveTextOverlayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One element of the analysed overlay.
struct LiveTextElement {
    bool isTextArea = false;           // only text areas are read
    std::optional<std::string> value;  // the block's text
    // The frame of the range (UTF-16 offset and length within `value`), or
    // nothing when the engine has none.
    std::function<std::optional<LiveTextOverlayRect>(std::size_t location, std::size_t length)> frameForRange;
};

class LiveTextProvider {
public:
    virtual ~LiveTextProvider() = default;
    // Whether image analysis is supported and reads Japanese ("ja-JP").
    virtual bool isAvailable() = 0;
    // The overlay elements of `image` analysed for text ("ja-JP", then
    // "en-US") and laid out at `viewSize`; nothing when the analysis fails.
    virtual std::optional<std::vector<LiveTextElement>> analyze(const pdf::Bitmap& image,
                                                                LiveTextOverlaySize viewSize) = 0;
};

// The provider of this platform: no Live Text engine exists here.
class UnavailableLiveTextProvider final : public LiveTextProvider {
public:
    bool isAvailable() override { return false; }
    std::optional<std::vector<LiveTextElement>> analyze(const pdf::Bitmap&, LiveTextOverlaySize) override {
        return std::nullopt;
    }
};

// One per page worker; calls run one at a time.
class LiveTextOCRProcessor {
public:
    explicit LiveTextOCRProcessor(std::shared_ptr<LiveTextProvider> provider = std::make_shared<UnavailableLiveTextProvider>())
        : provider_(std::move(provider)) {}

    // The page's lines; none when the engine is unavailable or fails. Never
    // throws for the engine's sake.
    std::vector<OCRLine> recognizeLines(const pdf::Bitmap& image);

    // The overlay size for an image of w × h pixels: at most 1200 points on
    // the longer side, never enlarged; nothing for an image under a pixel.
    static std::optional<LiveTextOverlaySize> overlaySize(int pixelWidth, int pixelHeight);
    // The lines of the text areas in element order, then text order, with
    // confidence 0.99, region roles, writing mode and a box per character
    // (estimated where the engine has no frame).
    static std::vector<OCRLine> readOverlayLines(const std::vector<LiveTextElement>& elements, LiveTextOverlaySize bounds);
    // `rect` within the overlay as page fractions (0...1); nothing when it
    // has no area or misses the overlay.
    static std::optional<LiveTextOverlayRect> normalizedOverlayRect(const LiveTextOverlayRect& rect,
                                                                     LiveTextOverlaySize bounds);

private:
    std::shared_ptr<LiveTextProvider> provider_;
};

} // namespace tomelet
