#include "platform/ocr/text_recognizer.h"

#include "platform/core/localization.h"
#include "platform/ocr/engine_setup.h"
#include "platform/core/text.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include <unistd.h>

namespace tomelet::ocr {
namespace {

std::string describe(TextRecognitionError::Reason reason) {
    switch (reason) {
    case TextRecognitionError::Reason::unavailable:
        return localized("文字認識エンジンを準備できませんでした。tesseract-ocr-jpn パッケージを確認してください。");
    case TextRecognitionError::Reason::timedOut:
        return localized("文字認識が時間内に終わりませんでした。");
    case TextRecognitionError::Reason::failed:
        return localized("文字認識に失敗しました。");
    }
    return {};
}

PixelBox boxAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(level, &left, &top, &right, &bottom)) return {};
    return PixelBox{left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

std::string textAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    std::unique_ptr<char[]> text(it.GetUTF8Text(level));
    return text ? std::string(text.get()) : std::string();
}

PixelBox unite(const PixelBox& a, const PixelBox& b) {
    if (a.width == 0 && a.height == 0) return b;
    const int left = std::min(a.left, b.left);
    const int top = std::min(a.top, b.top);
    const int right = std::max(a.left + a.width, b.left + b.width);
    const int bottom = std::max(a.top + a.height, b.top + b.height);
    return PixelBox{left, top, right - left, bottom - top};
}

// The engine's symbol boxes are approximate and often reach past the line's
// tight box; a character is kept within its line.
PixelBox clipped(const PixelBox& box, const PixelBox& line) {
    const int left = std::clamp(box.left, line.left, line.left + line.width);
    const int top = std::clamp(box.top, line.top, line.top + line.height);
    const int right = std::clamp(box.left + box.width, left, line.left + line.width);
    const int bottom = std::clamp(box.top + box.height, top, line.top + line.height);
    return PixelBox{left, top, right - left, bottom - top};
}

// Kana, kanji and full-width punctuation: text of these is written without
// spaces between words.
bool isEastAsianWide(const std::string& character) {
    const std::u32string scalars = text::toUTF32(character);
    if (scalars.empty()) return false;
    const auto width = u_getIntPropertyValue(static_cast<UChar32>(scalars.front()), UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

} // namespace

TextRecognitionError::TextRecognitionError(Reason reason, std::string detail)
    : Error("TextRecognitionError", kDomain, static_cast<std::int64_t>(reason),
            detail.empty() ? describe(reason) : describe(reason) + " (" + detail + ")"),
      reason_(reason) {}

std::shared_ptr<const Error> TextRecognitionError::clone() const { return std::make_shared<TextRecognitionError>(*this); }
void TextRecognitionError::rethrow() const { throw *this; }

struct TextRecognizer::Impl {
    TextRecognizerOptions options;
    tesseract::TessBaseAPI api;
    // Set up on the first mostly Latin line.
    std::unique_ptr<tesseract::TessBaseAPI> latin;
};

TextRecognizer::TextRecognizer(TextRecognizerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    std::lock_guard setup(engineSetupMutex());
    if (impl_->api.Init(nullptr, impl_->options.languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        throw TextRecognitionError(TextRecognitionError::Reason::unavailable, impl_->options.languages);
    }
    impl_->api.SetPageSegMode(static_cast<tesseract::PageSegMode>(impl_->options.pageSegmentationMode));
    if (!impl_->options.allowedCharacters.empty())
        impl_->api.SetVariable("tessedit_char_whitelist", impl_->options.allowedCharacters.c_str());
    silenceEngineChatter(impl_->api);
}

TextRecognizer::~TextRecognizer() {
    std::lock_guard setup(engineSetupMutex());
    if (impl_->latin) impl_->latin->End();
    impl_->api.End();
}

namespace {

// The blocks the engine's layout took for pictures after Recognize: a
// screenshot, a photograph, a dark panel. It reads no text in them; ink
// there is not text it left unread.
std::vector<PixelBox> readPictures(tesseract::TessBaseAPI& api) {
    std::vector<PixelBox> pictures;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return pictures;
    do {
        if (tesseract::PTIsImageType(it->BlockType())) pictures.push_back(boxAt(*it, tesseract::RIL_BLOCK));
    } while (it->Next(tesseract::RIL_BLOCK));
    return pictures;
}

bool inside(const PixelBox& box, const PixelBox& picture) {
    const int x = box.left + box.width / 2, y = box.top + box.height / 2;
    return x >= picture.left && x < picture.left + picture.width && y >= picture.top && y < picture.top + picture.height;
}

// The lines the engine found after Recognize, in its reading order.
std::vector<RecognizedLine> readLines(tesseract::TessBaseAPI& api) {
    std::vector<RecognizedLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    do {
        RecognizedLine line;
        line.box = boxAt(*it, tesseract::RIL_TEXTLINE);
        line.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
        std::vector<RecognizedWord> words;
        do {
            if (words.empty() || it->IsAtBeginningOf(tesseract::RIL_WORD)) {
                words.push_back(RecognizedWord{{}, !words.empty() && it->BlanksBeforeWord() > 0});
            }
            auto text = textAt(*it, tesseract::RIL_SYMBOL);
            if (!text.empty()) {
                words.back().symbols.push_back({std::move(text), boxAt(*it, tesseract::RIL_SYMBOL),
                                                it->Confidence(tesseract::RIL_SYMBOL)});
            }
        } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_SYMBOL) &&
                 it->Next(tesseract::RIL_SYMBOL));
        line.characters = TextRecognizer::lineCharacters(words);
        for (auto& c : line.characters) c.box = clipped(c.box, line.box);
        for (const auto& c : line.characters) line.text += c.text;
        if (!line.text.empty()) lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

} // namespace

namespace {

// A pixel this dark is ink; a row holding fewer ink pixels than this share of
// the width is paper with specks.
constexpr std::uint8_t kInk = 128;
constexpr double kSpeckRowShare = 0.002;

struct InkCoverage {
    double rows = 1;   // share of the rows holding ink that fall within a line's box
    double pixels = 1; // share of the ink of those rows that falls within a line's box
};

// How much of the page's ink the lines hold: a layout that found the page's
// text covers nearly all of it.
// The ink of `pictures` is left out: it is not text.
InkCoverage coveredInk(const GrayImageView& image, const std::vector<RecognizedLine>& lines,
                       const std::vector<PixelBox>& pictures) {
    const auto width = static_cast<std::size_t>(image.width);
    std::vector<bool> coveredRow(static_cast<std::size_t>(image.height), false);
    std::vector<bool> mask(width * static_cast<std::size_t>(image.height), false);
    std::vector<bool> picture(width * static_cast<std::size_t>(image.height), false);
    for (const auto& box : pictures)
        for (int y = std::max(box.top, 0); y < std::min(box.top + box.height, image.height); ++y)
            for (int x = std::max(box.left, 0); x < std::min(box.left + box.width, image.width); ++x)
                picture[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = true;
    for (const auto& line : lines) {
        const int left = std::max(line.box.left, 0);
        const int right = std::min(line.box.left + line.box.width, image.width);
        for (int y = std::max(line.box.top, 0); y < std::min(line.box.top + line.box.height, image.height); ++y) {
            coveredRow[static_cast<std::size_t>(y)] = true;
            for (int x = left; x < right; ++x) mask[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = true;
        }
    }
    const int speck = std::max(3, static_cast<int>(kSpeckRowShare * image.width));
    std::size_t inkRows = 0, coveredRows = 0, inkPixels = 0, coveredPixels = 0;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.bytesPerRow);
        std::size_t count = 0, inside = 0;
        for (int x = 0; x < image.width; ++x) {
            if (row[x] >= kInk || picture[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]) continue;
            ++count;
            inside += mask[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
        }
        if (count < static_cast<std::size_t>(speck)) continue;
        ++inkRows;
        coveredRows += coveredRow[static_cast<std::size_t>(y)];
        inkPixels += count;
        coveredPixels += inside;
    }
    InkCoverage coverage;
    if (inkRows > 0) coverage.rows = static_cast<double>(coveredRows) / static_cast<double>(inkRows);
    if (inkPixels > 0) coverage.pixels = static_cast<double>(coveredPixels) / static_cast<double>(inkPixels);
    return coverage;
}

// The mean confidence of the lines, weighted by their characters.
double meanConfidence(const std::vector<RecognizedLine>& lines) {
    double sum = 0;
    double weight = 0;
    for (const auto& line : lines) {
        sum += line.confidence * static_cast<double>(line.characters.size());
        weight += static_cast<double>(line.characters.size());
    }
    return weight > 0 ? sum / weight : 0;
}

// The characters of the lines, blanks left out.
std::u32string visibleText(const std::vector<RecognizedLine>& lines) {
    std::u32string out;
    for (const auto& line : lines)
        for (char32_t c : text::toUTF32(line.text))
            if (!u_isUWhiteSpace(static_cast<UChar32>(c))) out += c;
    return out;
}

// The length of the longest common subsequence of the two texts.
std::size_t commonSubsequence(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (char32_t c : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = c == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

bool TextRecognizer::isMostlyLatin(const std::string& text) {
    std::size_t latin = 0;
    std::size_t letters = 0;
    for (char32_t c : text::toUTF32(text)) {
        const auto uc = static_cast<UChar32>(c);
        if (u_isUWhiteSpace(uc) || u_isdigit(uc) || u_ispunct(uc)) continue;
        ++letters;
        UErrorCode status = U_ZERO_ERROR;
        if (u_isalpha(uc) && uscript_getScript(uc, &status) == USCRIPT_LATIN) ++latin;
    }
    return latin >= 3 && 5 * (letters - latin) <= letters;
}

namespace {

struct Reading {
    int status = 0;
    bool timedOut = false;
    std::vector<RecognizedLine> lines; // when it neither failed nor ran out of time
    std::vector<PixelBox> pictures;    // likewise, see readPictures
};

// One recognition by `api` of the image, or of `region` of it, within the
// time limit; the engine is cleared after.
Reading readImage(tesseract::TessBaseAPI& api, const TextRecognizerOptions& options, const GrayImageView& image,
                  const std::optional<PixelBox>& region = std::nullopt) {
    api.SetImage(image.pixels, image.width, image.height, 1, image.bytesPerRow);
    api.SetSourceResolution(image.resolution > 0 ? image.resolution : options.sourceResolution);
    if (region) api.SetRectangle(region->left, region->top, region->width, region->height);
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(
        static_cast<std::int32_t>(std::clamp<std::int64_t>(options.timeLimit.count(), 1, INT32_MAX)));
    Reading reading;
    reading.status = api.Recognize(&monitor);
    reading.timedOut = monitor.deadline_exceeded();
    if (reading.status == 0 && !reading.timedOut) {
        reading.lines = readLines(api);
        reading.pictures = readPictures(api);
    }
    api.Clear();
    return reading;
}

} // namespace

std::vector<RecognizedLine> TextRecognizer::recognize(const GrayImageView& image) {
    if (!image.pixels || image.width < 1 || image.height < 1 || image.bytesPerRow < image.width) return {};
    Reading reading = readImage(impl_->api, impl_->options, image);
    if (reading.timedOut) throw TextRecognitionError(TextRecognitionError::Reason::timedOut, {});
    if (reading.status != 0)
        throw TextRecognitionError(TextRecognitionError::Reason::failed, "status " + std::to_string(reading.status));
    std::vector<RecognizedLine> lines = std::move(reading.lines);
    if (impl_->options.pageSegmentationMode == tesseract::PSM_AUTO) readSparsePageAgain(image, lines, reading.pictures);
    if (!impl_->options.latinLanguages.empty())
        for (auto& line : lines)
            if (isMostlyLatin(line.text)) readLatinLineAgain(image, line);
    return lines;
}

void TextRecognizer::readSparsePageAgain(const GrayImageView& image, std::vector<RecognizedLine>& lines,
                                         const std::vector<PixelBox>& pictures) {
    const InkCoverage covered = coveredInk(image, lines, pictures);
    if (covered.rows >= kSparseLayoutCoverage && covered.pixels >= kSparseInkCoverage) return;
    auto& api = impl_->api;
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    std::vector<RecognizedLine> block = readImage(api, impl_->options, image).lines;
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(impl_->options.pageSegmentationMode));
    // The block reading reads into the pictures too: a screenshot's or a
    // panel's text, which the page's own text does not hold.
    std::erase_if(block, [&](const RecognizedLine& line) {
        return std::any_of(pictures.begin(), pictures.end(), [&](const PixelBox& p) { return inside(line.box, p); });
    });
    // The block reading wins where it reads clearly more of the page about as
    // surely: not where it only turns a drawing into letters.
    const InkCoverage again = coveredInk(image, block, pictures);
    if (meanConfidence(block) < meanConfidence(lines) - kSparseLayoutConfidenceLoss) return;
    if (again.rows >= covered.rows + kSparseLayoutGain || again.pixels >= covered.pixels + kSparseLayoutGain) {
        lines = block;
        return;
    }
    // Short of that, it wins where it reads what the layout read, in its
    // order, and most of the ink the layout left: a contents page whose
    // page numbers stand alone at the margin, far from their titles.
    const std::u32string read = visibleText(lines);
    if (1 - again.pixels <= kSparseUnreadInkKept * (1 - covered.pixels) &&
        static_cast<double>(commonSubsequence(read, visibleText(block))) >=
            kSparseReadingKept * static_cast<double>(read.size()))
        lines = block;
}

void TextRecognizer::readLatinLineAgain(const GrayImageView& image, RecognizedLine& line) {
    if (!impl_->latin) {
        auto latin = std::make_unique<tesseract::TessBaseAPI>();
        std::lock_guard setup(engineSetupMutex());
        if (latin->Init(nullptr, impl_->options.latinLanguages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
            throw TextRecognitionError(TextRecognitionError::Reason::unavailable, impl_->options.latinLanguages);
        latin->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        impl_->latin = std::move(latin);
    }
    auto& api = *impl_->latin;
    // The line with a margin of a third of its height, so that no letter is cut.
    const int margin = std::max(line.box.height / 3, 2);
    const int left = std::max(line.box.left - margin, 0);
    const int top = std::max(line.box.top - margin, 0);
    const int right = std::min(line.box.left + line.box.width + margin, image.width);
    const int bottom = std::min(line.box.top + line.box.height + margin, image.height);
    if (right - left < 2 || bottom - top < 2) return;
    std::vector<RecognizedLine> again =
        readImage(api, impl_->options, image, PixelBox{left, top, right - left, bottom - top}).lines;
    // One line read back, and read more surely: it replaces the first reading.
    if (again.size() != 1 || !(again.front().confidence > line.confidence)) return;
    line = std::move(again.front());
}

std::vector<RecognizedCharacter> TextRecognizer::graphemeCharacters(const std::vector<RecognizedCharacter>& symbols) {
    std::string joined;
    std::vector<std::size_t> symbolStart;
    for (const auto& s : symbols) {
        symbolStart.push_back(joined.size());
        joined += s.text;
    }
    symbolStart.push_back(joined.size());
    const auto bounds = text::graphemeBoundaries(joined);
    std::vector<RecognizedCharacter> out;
    std::size_t symbol = 0;
    for (std::size_t g = 0; g + 1 < bounds.size(); ++g) {
        const std::size_t begin = bounds[g];
        const std::size_t end = bounds[g + 1];
        RecognizedCharacter c;
        c.text = joined.substr(begin, end - begin);
        if (text::isBlank(c.text)) continue;
        while (symbol + 1 < symbolStart.size() && symbolStart[symbol + 1] <= begin) ++symbol;
        // Symbols overlapping [begin, end).
        std::size_t first = symbol;
        std::size_t last = symbol;
        while (last + 1 < symbols.size() && symbolStart[last + 1] < end) ++last;
        if (first >= symbols.size()) break;
        double confidence = 100;
        for (std::size_t s = first; s <= last; ++s) {
            c.box = unite(c.box, symbols[s].box);
            confidence = std::min(confidence, symbols[s].confidence);
        }
        c.confidence = confidence;
        if (first == last) {
            // Several clusters inside one symbol: share its box.
            const auto& owner = symbols[first];
            std::size_t count = 0, index = 0, offset = 0;
            for (const auto& piece : text::graphemes(owner.text)) {
                if (symbolStart[first] + offset < begin && !text::isBlank(piece)) ++index;
                if (!text::isBlank(piece)) ++count;
                offset += piece.size();
            }
            if (count > 1) {
                PixelBox b = owner.box;
                if (b.width >= b.height) {
                    const int w = b.width / static_cast<int>(count);
                    c.box = PixelBox{b.left + w * static_cast<int>(index), b.top, w, b.height};
                } else {
                    const int h = b.height / static_cast<int>(count);
                    c.box = PixelBox{b.left, b.top + h * static_cast<int>(index), b.width, h};
                }
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<RecognizedCharacter> TextRecognizer::lineCharacters(const std::vector<RecognizedWord>& words) {
    std::vector<RecognizedCharacter> out;
    for (const auto& word : words) {
        auto characters = graphemeCharacters(word.symbols);
        if (characters.empty()) continue;
        if (word.blankBefore && !out.empty() &&
            !(isEastAsianWide(out.back().text) && isEastAsianWide(characters.front().text))) {
            const PixelBox& before = out.back().box;
            const PixelBox& after = characters.front().box;
            const int left = before.left + before.width;
            const int top = std::min(before.top, after.top);
            const int bottom = std::max(before.top + before.height, after.top + after.height);
            out.push_back(RecognizedCharacter{" ", PixelBox{left, top, std::max(after.left - left, 0), bottom - top},
                                              std::min(out.back().confidence, characters.front().confidence)});
        }
        for (auto& c : characters) out.push_back(std::move(c));
    }
    return out;
}

} // namespace tomelet::ocr
