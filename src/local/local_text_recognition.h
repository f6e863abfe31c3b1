// Horizontal text of one page image: recognised lines with a box per
// character, in reading order from top to bottom, retried through the
// model-cache recovery when the engine reports a cache rebuild. The default
// engine takes a Tesseract recognizer from a pool shared by the workers, made
// when none is free.
#pragma once

#include "local/apple_vision_model_cache_recovery.h"
#include "model/ocr_page.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/pdf/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tomelet {

class LocalTextRecognition {
public:
    // Lines lower than this fraction of the image height are dropped.
    static constexpr double kMinimumTextHeight = 0.005;

    using Engine = std::function<std::vector<ocr::RecognizedLine>(const ocr::GrayImageView&)>;
    using CacheErrorTest = std::function<bool(const Error&)>;

    // The calling thread's own Tesseract recognizer ("jpn").
    static Engine threadLocalTesseract();
    // A Tesseract recognizer ("jpn") taken from a pool for one page and put
    // back: every engine made by this call while another is alive shares the
    // pool, so page workers whose horizontal pass is short (on vertical pages
    // it reads only the running head and page number) keep a few recognizers
    // loaded between them, not one each. The pool and its recognizers end
    // with the last engine.
    static Engine pooledTesseract();
    // The same pool for readings of a few rows of a page (the furniture of a
    // vertical page): when none is free and kShortReadingRecognizers are
    // loaded, the reading waits for one to come back.
    static Engine pooledTesseractForShortReadings();
    static constexpr std::size_t kShortReadingRecognizers = 2;
    // Tesseract keeps no model cache: no error is ever a cache rebuild.
    static bool neverACacheError(const Error&) { return false; }

    explicit LocalTextRecognition(AppleVisionModelCacheRecovery& recovery = AppleVisionModelCacheRecovery::shared(),
                                  Engine engine = pooledTesseract(),
                                  CacheErrorTest isCacheError = neverACacheError);

    // The page's lines; throws the engine's error when recognition fails for
    // good. Blocks while recognising.
    std::vector<OCRLine> recognizeLines(const pdf::Bitmap& page);

    // Lines of a W × H image from the engine's pixel boxes: page fractions with
    // the origin at the bottom-left, one character per user-perceived
    // character (estimated where the engine gave none), roles, in the engine's reading order;
    // lines lower than kMinimumTextHeight are left out.
    static std::vector<OCRLine> linesFromRecognition(const std::vector<ocr::RecognizedLine>& recognized, int width,
                                                     int height);

    // A line this many pixels high or more, and kLargeTypeShareOfBody times
    // as high as the page's median line, is large type (a chapter heading at
    // 300 dpi), which the engine misreads at its size ("第六章" as "第導草"):
    // it is read again alone, shrunk to kLargeTypeReadingHeight, the height
    // of body lines it reads best, and that reading replaces the first when
    // it is one line read more surely, at most a character longer.
    static constexpr int kLargeTypeHeight = 56;
    static constexpr double kLargeTypeShareOfBody = 1.4;
    static constexpr double kLargeTypeReadingHeight = 36;

    // A word of at most kApartWordCharacters standing at a line's end past a
    // gap of kApartGap times the line's height (a contents entry's page
    // number at the margin) is read with its line, where the engine guesses
    // it from the title ("1" as "I", "5" as "還"); read below
    // kApartWordConfidence, it is read again alone, and that reading
    // replaces it when it is one line read more surely.
    static constexpr double kApartGap = 3;
    static constexpr std::size_t kApartWordCharacters = 4;
    static constexpr double kApartWordConfidence = 95;

    // A short line set heavier (kHeavyInk times the body's dark share) or
    // taller (kHeavyTaller times the body's height) than the page's body
    // lines of kHeavyBodyCharacters or more: a heading in a bold gothic face,
    // which the engine often misreads at the page's scale ("1 パッケージの設定"
    // as "坦還人ルウクーシンの彼定"). Read below kSureReading, it is read again
    // alone at kHeavyReadingScales, and the surest reading replaces the first
    // when it is sure and surer by ten points.
    static constexpr std::size_t kHeavyBodyCharacters = 15;
    static constexpr std::size_t kHeavyLineCharacters = 30;
    static constexpr double kHeavyInk = 1.3;
    static constexpr double kHeavyTaller = 1.2;
    static constexpr double kSureReading = 80;
    static constexpr double kHeavyReadingScales[] = {0.75, 1.5};

    // A line read below kUnsureLineConfidence is read again alone, with a
    // margin, and that reading replaces it when it is one line read at
    // kSureRereadingConfidence or above and holds at most one character more
    // (a page number's digit the layout lost, not strokes read as letters): the
    // page's layout reads a label inside a drawing's box with the box's
    // strokes ("キャッシュ" as "ヤヤッシュ"), a bold heading a little larger
    // than the body as garbage ("1 パッケージの設定" as
    // "坦還人ルウクーシンの彼定"), a page number under a drawing not at all,
    // which the line alone reads as printed. A reading only a little surer
    // is as often worse ("れた。" as "4大").
    static constexpr double kUnsureLineConfidence = 60;
    static constexpr double kSureRereadingConfidence = 80;

    // A line of at most kStrokeLetters characters, none a digit, read below
    // kUnsureLineConfidence in a box narrower than kStrokeWidth of its height
    // a character, with ink that is no line's (strokes darker than
    // kStrokeInk) on kStrokeShare or more of the paper within two of its
    // heights around it, is a drawing's strokes read as letters (an axis's
    // label turned on its side as "つつ)"): it is dropped, before unsure
    // lines are read again.
    static constexpr std::size_t kStrokeLetters = 3;
    static constexpr double kStrokeWidth = 0.6;
    static constexpr std::uint8_t kStrokeInk = 170;
    static constexpr double kStrokeShare = 0.02;

private:
    void readHeavyLinesAgain(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines);
    void readUnsureLinesAgain(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines);
    static void dropStrokesReadAsLetters(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines);
    static double strokeShareAround(const pdf::Bitmap& gray, const std::vector<ocr::RecognizedLine>& lines,
                                    const ocr::RecognizedLine& line);
    void readApartWordsAgain(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines);
    void readLargeTypeAgain(const pdf::Bitmap& gray, std::vector<ocr::RecognizedLine>& lines);

    AppleVisionModelCacheRecovery& recovery_;
    Engine engine_;
    CacheErrorTest isCacheError_;
};

} // namespace tomelet
