// Text recognition of one gray page image with the Tesseract library: lines
// with their boxes, characters (grapheme clusters) with theirs, and
// confidences. One recognizer per thread; it is not safe to share.
#pragma once

#include "platform/core/error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tomelet::ocr {

// A gray (8 bits per pixel) image the caller owns, rows top to bottom.
struct GrayImageView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    // The resolution told to the engine, which sizes its layout analysis
    // by it (a letter's height, a gap between columns, a rule); 0 for the
    // recognizer's sourceResolution.
    int resolution = 0;
};

// Pixels of the image, origin at the top-left corner.
struct PixelBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct RecognizedCharacter {
    std::string text; // one user-perceived character
    PixelBox box;
    double confidence = 0; // 0 to 100
};

// One word as the engine segmented it: its symbols in reading order, and
// whether the engine saw blank space before it.
struct RecognizedWord {
    std::vector<RecognizedCharacter> symbols;
    bool blankBefore = false;
};

struct RecognizedLine {
    // The characters' texts joined: Latin words keep the space between them.
    std::string text;
    PixelBox box;
    double confidence = 0; // 0 to 100
    // One per user-perceived character of `text`; a space between words is a
    // character whose box is the gap between its neighbours (zero wide when
    // they touch).
    std::vector<RecognizedCharacter> characters;
};

class TextRecognitionError : public Error {
public:
    enum class Reason { unavailable = 1, timedOut, failed };
    static constexpr const char* kDomain = "Tomelet.TextRecognition";
    TextRecognitionError(Reason reason, std::string detail);
    Reason reason() const noexcept { return reason_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    Reason reason_;
};

struct TextRecognizerOptions {
    // Tesseract language data; "jpn" reads Latin letters and digits as well,
    // and held up better on Japanese pages than "jpn+eng".
    std::string languages = "jpn";
    // A line read mostly as Latin letters is read again alone with these
    // (nothing to keep the first reading): the Japanese model misreads
    // English words letter by letter ("jighthouse"). The reading with the
    // higher confidence is kept.
    std::string latinLanguages = "eng";
    // Fully automatic page segmentation.
    int pageSegmentationMode = 3;
    // A page taking longer is abandoned with TextRecognitionError::timedOut.
    std::chrono::milliseconds timeLimit{120'000};
    // Resolution reported to the engine (the renders are about this dense).
    int sourceResolution = 300;
    // When set, the only characters the engine may read (a page number's
    // digits): it then reads the nearest of them rather than a letter.
    std::string allowedCharacters{};
};

class TextRecognizer {
public:
    // Loads the language data; throws TextRecognitionError (unavailable).
    explicit TextRecognizer(TextRecognizerOptions options = {});
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // The lines of the image in the engine's reading order (a sparse page
    // read again as one block, see kSparseLayoutCoverage), mostly Latin lines
    // read again with `latinLanguages`. Throws TextRecognitionError
    // (timedOut, failed; unavailable when the Latin data can't be loaded).
    std::vector<RecognizedLine> recognize(const GrayImageView& image);

    // Groups symbol texts and boxes into grapheme clusters of their joined
    // text: symbols of one cluster merge their boxes; a symbol holding several
    // clusters has its box split evenly along its longer side.
    static std::vector<RecognizedCharacter> graphemeCharacters(const std::vector<RecognizedCharacter>& symbols);

    // The characters of a line of words: each word's grapheme clusters, and a
    // space between two words where the engine saw a blank, unless both
    // neighbouring characters are East Asian wide (Japanese text is written
    // without spaces; the engine splits it into many short words).
    static std::vector<RecognizedCharacter> lineCharacters(const std::vector<RecognizedWord>& words);

    // Whether a reading is mostly Latin: at least three Latin letters, and at
    // most a fifth of its characters that are not blanks, digits or
    // punctuation of another script (a Japanese heading with an English word
    // stays with the Japanese reading).
    static bool isMostlyLatin(const std::string& text);

    // A page read in automatic layout whose lines cover less than this share
    // of the rows holding ink is read again as one block of lines: the
    // automatic layout loses most lines of a sparse page, a contents page
    // above all (entries far from their page numbers). The block reading is
    // kept when it covers at least kSparseLayoutGain more of the rows and its
    // confidence is at most kSparseLayoutConfidenceLoss lower. The rows alone
    // miss a line read only in part (a contents entry whose chapter number
    // and page number the layout left out, beside a title it read), so a
    // page whose lines hold less than kSparseInkCoverage of its ink is read
    // again too, and the block reading is also kept when it holds at least
    // kSparseLayoutGain more of the ink. Short of those gains it is kept
    // when it leaves at most kSparseUnreadInkKept of the ink the layout left
    // unread and holds kSparseReadingKept of the layout's characters in
    // their order: a contents page without leader dots, whose page numbers
    // stand alone at the margin and are mostly left out, not a two-column
    // page read across both columns. The blocks the automatic layout took
    // for pictures (a screenshot, a dark panel) count for neither reading,
    // and the block reading's lines within them are left out: their text is
    // not the page's.
    static constexpr double kSparseLayoutCoverage = 0.6;
    static constexpr double kSparseInkCoverage = 0.95;
    static constexpr double kSparseUnreadInkKept = 0.5;
    static constexpr double kSparseReadingKept = 0.8;
    static constexpr double kSparseLayoutGain = 0.2;
    static constexpr double kSparseLayoutConfidenceLoss = 10;

private:
    void readSparsePageAgain(const GrayImageView& image, std::vector<RecognizedLine>& lines,
                             const std::vector<PixelBox>& pictures);
    void readLatinLineAgain(const GrayImageView& image, RecognizedLine& line);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tomelet::ocr
