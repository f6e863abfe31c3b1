#include "local/local_text_recognition.h"

#include "local/leader_dots.h"
#include "local/ocr_line_geometry.h"
#include "local/recognizer_pool.h"
#include "platform/core/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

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

// The gray pixels of `box` of the image (clipped to it) shrunk by `scale`
// (below 1), each pixel the mean of those it covers.
struct Shrunk {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

Shrunk shrunk(const pdf::Bitmap& gray, const ocr::PixelBox& box, double scale) {
    Shrunk out;
    out.width = std::max(1, static_cast<int>(box.width * scale));
    out.height = std::max(1, static_cast<int>(box.height * scale));
    out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 255);
    for (int y = 0; y < out.height; ++y) {
        const int top = box.top + static_cast<int>(y / scale);
        const int bottom = std::max(top + 1, std::min(box.top + static_cast<int>((y + 1) / scale), box.top + box.height));
        for (int x = 0; x < out.width; ++x) {
            const int left = box.left + static_cast<int>(x / scale);
            const int right =
                std::max(left + 1, std::min(box.left + static_cast<int>((x + 1) / scale), box.left + box.width));
            unsigned sum = 0, count = 0;
            for (int sy = top; sy < bottom; ++sy) {
                const std::uint8_t* row = gray.row(sy);
                for (int sx = left; sx < right; ++sx, ++count) sum += row[sx];
            }
            if (count > 0) out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + x] =
                static_cast<std::uint8_t>(sum / count);
        }
    }
    return out;
}

bool onlyDigits(const std::string& text) {
    bool any = false;
    for (char32_t c : text::toUTF32(text)) {
        if (text::isBlank(text::fromUTF32(std::u32string(1, c)))) continue;
        if (!u_isdigit(static_cast<UChar32>(c))) return false;
        any = true;
    }
    return any;
}

std::size_t visibleCount(const std::string& text) {
    std::size_t count = 0;
    for (const std::string& character : text::graphemes(text)) count += !text::isBlank(character);
    return count;
}

bool anyDigit(const std::string& text) {
    const std::u32string code = text::toUTF32(text);
    return std::any_of(code.begin(), code.end(), [](char32_t c) { return u_isdigit(static_cast<UChar32>(c)); });
}

ocr::PixelBox within(const ocr::PixelBox& box, const ocr::PixelBox& bounds) {
    const int left = std::clamp(box.left, bounds.left, bounds.left + bounds.width);
    const int top = std::clamp(box.top, bounds.top, bounds.top + bounds.height);
    const int right = std::clamp(box.left + box.width, left, bounds.left + bounds.width);
    const int bottom = std::clamp(box.top + box.height, top, bounds.top + bounds.height);
    return {left, top, right - left, bottom - top};
}

// A line's box with a margin of a third of its height (at least two pixels),
// so that no stroke is cut, held to the page; nothing when too small to read.
std::optional<ocr::PixelBox> withMargin(const ocr::PixelBox& box, const pdf::Bitmap& gray) {
    const int margin = std::max(box.height / 3, 2);
    const int left = std::max(box.left - margin, 0);
    const int top = std::max(box.top - margin, 0);
    const int right = std::min(box.left + box.width + margin, gray.width);
    const int bottom = std::min(box.top + box.height + margin, gray.height);
    if (right - left < 2 || bottom - top < 2) return std::nullopt;
    return ocr::PixelBox{left, top, right - left, bottom - top};
}

// A piece of the page read alone is told the resolution it stands at on the
// paper: the page's own (a scan coarser than 300 dpi is read at its own
// pixels) times the scale the piece was drawn at. The engine sizes its layout
// analysis by the resolution; told 300 dpi, a line of a 200 dpi scan read
// again looked two thirds its size. 0 (the recognizer's own) where the page's
// resolution is unknown.
ocr::GrayImageView pieceView(const Shrunk& piece, const pdf::Bitmap& page, double scale) {
    const int resolution = page.pixelsPerInch > 0 ? static_cast<int>(std::lround(page.pixelsPerInch * scale)) : 0;
    return ocr::GrayImageView{piece.pixels.data(), piece.width, piece.height, piece.width, resolution};
}

ocr::PixelBox enlarged(const ocr::PixelBox& box, double scale, int left, int top) {
    return {left + static_cast<int>(box.left / scale), top + static_cast<int>(box.top / scale),
            static_cast<int>(box.width / scale), static_cast<int>(box.height / scale)};
}

} // namespace

LocalTextRecognition::Engine LocalTextRecognition::pooledTesseract() { return pooledEngine(0); }

void LocalTextRecognition::readApartWordsAgain(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines) {
    for (auto& line : lines) {
        auto& characters = line.characters;
        // The characters after the line's last wide gap, blanks aside.
        std::size_t first = characters.size();
        int end = -1; // the right edge of the last character before `first`
        for (std::size_t i = 0, last = characters.size(); i < characters.size(); ++i) {
            if (text::isBlank(characters[i].text)) continue;
            if (last < characters.size()) {
                const auto& before = characters[last].box;
                const int gap = characters[i].box.left - (before.left + before.width);
                if (gap >= kApartGap * line.box.height) {
                    first = i;
                    end = before.left + before.width;
                }
            }
            last = i;
        }
        if (first == characters.size() || end < 0) continue;
        std::size_t count = 0;
        double confidence = 100;
        struct {
            ocr::PixelBox box;
            std::string text;
        } word{characters[first].box, {}};
        for (std::size_t i = first; i < characters.size(); ++i) {
            if (text::isBlank(characters[i].text)) continue;
            ++count;
            confidence = std::min(confidence, characters[i].confidence);
            word.text += characters[i].text;
            const auto& b = characters[i].box;
            auto& w = word.box;
            const int right = std::max(w.left + w.width, b.left + b.width);
            const int bottom = std::max(w.top + w.height, b.top + b.height);
            w.left = std::min(w.left, b.left);
            w.top = std::min(w.top, b.top);
            w.width = right - w.left;
            w.height = bottom - w.top;
        }
        if (count > kApartWordCharacters || confidence >= kApartWordConfidence) continue;
        // The word with a margin of a third of the line's height, alone.
        const int margin = std::max(line.box.height / 3, 2);
        const auto& w = word.box;
        const int left = std::max(w.left - margin, 0);
        const int top = std::max(std::min(w.top, line.box.top) - margin, 0);
        const int right = std::min(w.left + w.width + margin, gray.width);
        const int bottom = std::min(std::max(w.top + w.height, line.box.top + line.box.height) + margin, gray.height);
        if (right - left < 2 || bottom - top < 2) continue;
        const Shrunk alone = shrunk(gray, {left, top, right - left, bottom - top}, 1.0);
        std::vector<ocr::RecognizedLine> again =
            engine_(pieceView(alone, gray, 1.0));
        if (again.size() != 1) continue;
        // Digits read alone where the line had none are the page number the
        // word is, however surely read.
        if (!(again.front().confidence > confidence) && !(onlyDigits(again.front().text) && !anyDigit(word.text)))
            continue;
        characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(first), characters.end());
        for (auto c : again.front().characters) {
            c.box = within(enlarged(c.box, 1.0, left, top), line.box);
            characters.push_back(std::move(c));
        }
        line.text.clear();
        for (const auto& c : characters) line.text += c.text;
    }
}

void LocalTextRecognition::readLargeTypeAgain(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines) {
    if (lines.empty()) return;
    std::vector<int> heights;
    for (const auto& line : lines) heights.push_back(line.box.height);
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    const double body = heights[heights.size() / 2];
    for (auto& line : lines) {
        if (line.box.height < kLargeTypeHeight || line.box.height < kLargeTypeShareOfBody * body) continue;
        // The line with a margin of a third of its height, so that no stroke is cut.
        const int margin = line.box.height / 3;
        const int left = std::max(line.box.left - margin, 0);
        const int top = std::max(line.box.top - margin, 0);
        const int right = std::min(line.box.left + line.box.width + margin, gray.width);
        const int bottom = std::min(line.box.top + line.box.height + margin, gray.height);
        if (right - left < 2 || bottom - top < 2) continue;
        const double scale = kLargeTypeReadingHeight / static_cast<double>(line.box.height);
        const Shrunk small = shrunk(gray, {left, top, right - left, bottom - top}, scale);
        std::vector<ocr::RecognizedLine> again =
            engine_(pieceView(small, gray, scale));
        // One line read back, more surely and with at most a character more:
        // it replaces the first reading. A line made tall by a mark beside
        // it (a screenshot's icon before a note) reads the mark shrunk as
        // strokes of letters of its own (「夫」 as 「(| 】」).
        if (again.size() != 1 || !(again.front().confidence > line.confidence) ||
            visibleCount(again.front().text) > visibleCount(line.text) + 1)
            continue;
        line = std::move(again.front());
        line.box = enlarged(line.box, scale, left, top);
        for (auto& character : line.characters) character.box = within(enlarged(character.box, scale, left, top), line.box);
    }
}

namespace {

// The share of dark pixels in a box of the page.
double darkShare(const pdf::Bitmap& gray, const ocr::PixelBox& box) {
    const int left = std::clamp(box.left, 0, gray.width), right = std::clamp(box.left + box.width, left, gray.width);
    const int top = std::clamp(box.top, 0, gray.height), bottom = std::clamp(box.top + box.height, top, gray.height);
    std::size_t dark = 0, all = 0;
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = gray.row(y);
        for (int x = left; x < right; ++x, ++all) dark += row[x] < 128;
    }
    return all ? static_cast<double>(dark) / static_cast<double>(all) : 0.0;
}

} // namespace

void LocalTextRecognition::readHeavyLinesAgain(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines) {
    // The page's body: lines of kHeavyBodyCharacters or more.
    std::vector<double> heights, shares;
    for (const auto& line : lines) {
        if (visibleCount(line.text) < kHeavyBodyCharacters) continue;
        heights.push_back(line.box.height);
        shares.push_back(darkShare(gray, line.box));
    }
    if (heights.size() < 3) return;
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    const double bodyHeight = median(heights);
    const double bodyShare = median(shares);
    if (!(bodyShare > 0)) return;
    for (auto& line : lines) {
        if (line.confidence >= kSureReading) continue;
        const auto count = visibleCount(line.text);
        if (count < 2 || count > kHeavyLineCharacters || line.box.height < 0.8 * bodyHeight) continue;
        if (!(darkShare(gray, line.box) >= kHeavyInk * bodyShare || line.box.height >= kHeavyTaller * bodyHeight)) continue;
        const auto around = withMargin(line.box, gray);
        if (!around) continue;
        const int left = around->left, top = around->top;
        std::optional<ocr::RecognizedLine> best;
        double bestScale = 1;
        for (double scale : kHeavyReadingScales) {
            const Shrunk scaled = shrunk(gray, *around, scale);
            auto again = engine_(pieceView(scaled, gray, scale));
            if (again.size() == 1 && (!best || again.front().confidence > best->confidence)) {
                best = std::move(again.front());
                bestScale = scale;
            }
            if (best && best->confidence >= kSureReading) break;
        }
        // Kept only when sure, and surer than the first reading by a margin.
        if (!best || best->confidence < kSureReading || best->confidence < line.confidence + 10) continue;
        // A reading that keeps less than half the line's characters read a
        // part of it: a box over a chart's labels ("300ト 268 256 5") reads
        // alone as its last label.
        if (2 * visibleCount(best->text) < count) continue;
        line = std::move(*best);
        line.box = enlarged(line.box, bestScale, left, top);
        for (auto& character : line.characters) character.box = within(enlarged(character.box, bestScale, left, top), line.box);
    }
}

void LocalTextRecognition::readUnsureLinesAgain(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines) {
    for (auto& line : lines) {
        if (!(line.confidence < kUnsureLineConfidence)) continue;
        const auto around = withMargin(line.box, gray);
        if (!around) continue;
        const int left = around->left, top = around->top;
        const Shrunk alone = shrunk(gray, *around, 1.0);
        std::vector<ocr::RecognizedLine> again =
            engine_(pieceView(alone, gray, 1.0));
        // Read surely, and at most a character longer (the lost digit of a
        // page number): strokes around the line read as letters of their own
        // are no better a reading.
        if (again.size() != 1 || !(again.front().confidence >= kSureRereadingConfidence) ||
            visibleCount(again.front().text) > visibleCount(line.text) + 1)
            continue;
        line = std::move(again.front());
        line.box = enlarged(line.box, 1.0, left, top);
        for (auto& character : line.characters) character.box = within(enlarged(character.box, 1.0, left, top), line.box);
    }
}

double LocalTextRecognition::strokeShareAround(const pdf::Bitmap& gray, const std::vector<ocr::RecognizedLine>& lines,
                                               const ocr::RecognizedLine& line) {
    const int reach = std::max(2 * line.box.height, 2);
    const int left = std::max(line.box.left - reach, 0);
    const int top = std::max(line.box.top - reach, 0);
    const int right = std::min(line.box.left + line.box.width + reach, gray.width);
    const int bottom = std::min(line.box.top + line.box.height + reach, gray.height);
    std::size_t pixels = 0, ink = 0;
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = gray.row(y);
        for (int x = left; x < right; ++x) {
            // A line's box with a margin: accents and strokes of its type
            // reach a little past the box.
            const bool typeset = std::any_of(lines.begin(), lines.end(), [&](const ocr::RecognizedLine& other) {
                const int margin = std::max(other.box.height / 4, 2);
                return x >= other.box.left - margin && x < other.box.left + other.box.width + margin &&
                       y >= other.box.top - margin && y < other.box.top + other.box.height + margin;
            });
            if (typeset) continue;
            ++pixels;
            ink += row[x] < kStrokeInk;
        }
    }
    return pixels > 0 ? static_cast<double>(ink) / static_cast<double>(pixels) : 0.0;
}

void LocalTextRecognition::dropStrokesReadAsLetters(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines) {
    // Digits alone are a scale's or the page's numbers, never strokes; type
    // is set at least kStrokeWidth of its height wide a character, and
    // letters squeezed into a narrower box are marks read as letters.
    auto unsureAndShort = [](const ocr::RecognizedLine& line) {
        const std::size_t letters = visibleCount(line.text);
        return line.confidence < kUnsureLineConfidence && letters <= kStrokeLetters && !anyDigit(line.text) &&
               line.box.width < kStrokeWidth * line.box.height * static_cast<double>(letters);
    };
    std::vector<bool> strokes(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (!unsureAndShort(line)) continue;
        // Ink is type where any other line holds it.
        std::vector<ocr::RecognizedLine> others;
        for (std::size_t j = 0; j < lines.size(); ++j)
            if (j != i) others.push_back(lines[j]);
        const double share = strokeShareAround(gray, others, line);
        strokes[i] = share >= kStrokeShare;
    }
    std::vector<ocr::RecognizedLine> kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!strokes[i]) kept.push_back(std::move(lines[i]));
    lines = std::move(kept);
}

LocalTextRecognition::Engine LocalTextRecognition::pooledTesseractForShortReadings() {
    return pooledEngine(kShortReadingRecognizers);
}

LocalTextRecognition::LocalTextRecognition(AppleVisionModelCacheRecovery& recovery, Engine engine,
                                           CacheErrorTest isCacheError)
    : recovery_(recovery), engine_(std::move(engine)), isCacheError_(std::move(isCacheError)) {}

std::vector<OCRLine> LocalTextRecognition::recognizeLines(const pdf::Bitmap& page) {
    pdf::Bitmap gray = page.toGray();
    eraseLeaderDots(gray);
    // The page is read at the resolution it was drawn at, and the lines read
    // again alone at theirs (pieceView).
    const ocr::GrayImageView view{gray.pixels.data(), gray.width, gray.height, static_cast<int>(gray.bytesPerRow),
                                  gray.pixelsPerInch};
    while (true) {
        try {
            auto recognized = engine_(view);
            readLargeTypeAgain(gray, recognized);
            dropStrokesReadAsLetters(gray, recognized);
            readUnsureLinesAgain(gray, recognized);
            readHeavyLinesAgain(gray, recognized);
            readApartWordsAgain(gray, recognized);
            auto lines = linesFromRecognition(recognized, gray.width, gray.height);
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
    // The engine's own order stands but for the lines of one row: its layout
    // reads a text column, a table and a chart's labels block by block, and a
    // paragraph, a heading or a code listing moved by the lines' boxes alone
    // reads worse than it (on the scan corpus, 9 % more characters wrong on a
    // page of a chart and two tables). The re-readings keep each line in its
    // place.
    putRowsLeftToRight(lines);
    return lines;
}

} // namespace tomelet
