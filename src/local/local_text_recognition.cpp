#include "local/local_text_recognition.h"

#include "local/leader_dots.h"
#include "local/ocr_line_geometry.h"
#include "local/recognizer_pool.h"
#include "platform/core/text.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace tomelet {

LocalTextRecognition::Engine LocalTextRecognition::threadLocalTesseract() {
    return [](const ocr::GrayImageView& image) {
        thread_local std::unique_ptr<ocr::TextRecognizer> recognizer;
        if (!recognizer) recognizer = std::make_unique<ocr::TextRecognizer>();
        return recognizer->recognize(image);
    };
}

namespace {

using TesseractPool = RecognizerPool<ocr::TextRecognizer>;

std::shared_ptr<TesseractPool> livePool() {
    static std::mutex mutex;
    static std::weak_ptr<TesseractPool> current;
    std::lock_guard lock(mutex);
    auto pool = current.lock();
    if (!pool) {
        pool = std::make_shared<TesseractPool>([] { return std::make_unique<ocr::TextRecognizer>(); });
        current = pool;
    }
    return pool;
}

LocalTextRecognition::Engine pooledEngine(std::size_t loadedAtMost) {
    return [pool = livePool(), loadedAtMost](const ocr::GrayImageView& image) {
        // A recognizer whose page failed reads the next one as a thread's own
        // recognizer would: it is put back either way.
        struct Held {
            TesseractPool& pool;
            std::unique_ptr<ocr::TextRecognizer> recognizer;
            ~Held() { pool.putBack(std::move(recognizer)); }
        } held{*pool, pool->take(loadedAtMost)};
        return held.recognizer->recognize(image);
    };
}

} // namespace

LocalTextRecognition::Engine LocalTextRecognition::pooledTesseract() { return pooledEngine(0); }

LocalTextRecognition::Engine LocalTextRecognition::pooledTesseractForShortReadings() {
    return pooledEngine(kShortReadingRecognizers);
}

LocalTextRecognition::LocalTextRecognition(AppleVisionModelCacheRecovery& recovery, Engine engine,
                                           CacheErrorTest isCacheError)
    : recovery_(recovery), engine_(std::move(engine)), isCacheError_(std::move(isCacheError)) {}

std::vector<OCRLine> LocalTextRecognition::recognizeLines(const pdf::Bitmap& page) {
    pdf::Bitmap gray = page.toGray();
    eraseLeaderDots(gray);
    const ocr::GrayImageView view{gray.pixels.data(), gray.width, gray.height, static_cast<int>(gray.bytesPerRow)};
    while (true) {
        try {
            auto lines = linesFromRecognition(engine_(view), gray.width, gray.height);
            recovery_.recordSuccess();
            return lines;
        } catch (const Error& e) {
            if (!isCacheError_(e)) throw;
            auto wait = recovery_.waitAfterCacheRebuild(e);
            if (!wait) throw;
            wait->wait();
        }
    }
}

std::vector<OCRLine> LocalTextRecognition::linesFromRecognition(const std::vector<ocr::RecognizedLine>& recognized,
                                                                int width, int height) {
    std::vector<OCRLine> lines;
    if (width < 1 || height < 1) return lines;
    const double W = width;
    const double H = height;
    for (const auto& r : recognized) {
        // Specks and stray marks below the smallest text height are not lines.
        if (r.text.empty() || r.box.height < kMinimumTextHeight * H) continue;
        OCRLine line;
        line.text = r.text;
        line.confidence = std::clamp(r.confidence / 100.0, 0.0, 1.0);
        line.x = r.box.left / W;
        line.y = 1 - (r.box.top + r.box.height) / H;
        line.width = r.box.width / W;
        line.height = r.box.height / H;
        const auto characters = text::graphemes(line.text);
        const double estimatedWidth = line.width / static_cast<double>(std::max<std::size_t>(characters.size(), 1));
        std::size_t next = 0;
        for (std::size_t i = 0; i < characters.size(); ++i) {
            if (next < r.characters.size() && r.characters[next].text == characters[i]) {
                const auto& box = r.characters[next++].box;
                line.characters.push_back(OCRCharacter{characters[i], box.left / W,
                                                       1 - (box.top + box.height) / H, box.width / W, box.height / H});
            } else {
                line.characters.push_back(OCRCharacter{characters[i], line.x + estimatedWidth * static_cast<double>(i),
                                                       line.y, estimatedWidth, line.height});
            }
        }
        line.writingMode = OCRWritingMode::horizontal;
        line.geometrySource = OCRGeometrySource::visionRecognizedText;
        assignRegionRole(line);
        lines.push_back(std::move(line));
    }
    sortHorizontalReadingOrder(lines);
    return lines;
}

} // namespace tomelet
