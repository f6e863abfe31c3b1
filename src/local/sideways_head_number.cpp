#include "local/sideways_head_number.h"

#include "local/column_ink.h"
#include "local/leader_dots.h"
#include "local/local_text_recognition.h"
#include "platform/core/text.h"
#include "platform/ocr/text_recognizer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>

namespace tomelet {
namespace {

// The thresholds of the sideways heading number, measured on the office
// suite's vertical page with its heading 2. 草枕 (16 pt bold gothic over a
// 10.5 pt body; tests/data/printed/writer-tate) scanned in the corpus's
// grey300, colour200 and colour300 styles (tests/data/scans/corpus.json):
// the engine's column box ran from the head of the turned "2." to the foot
// of 枕, its text 草枕; the two kanji's ink stands 2.1–2.3 of the column's
// ink width long, the turned "2." and its full stop 1.0–1.2 above them, with
// a blank of a tenth of a width between.
//
// A heading holds a few characters; a body column whose head the engine
// left unread is no heading and its head no number.
constexpr std::size_t kMostHeadCharacters = 16;
// Each character read stands at most this many ink widths of the column
// down it (a kanji about one, with the space a gothic face sets between
// characters; kana less): the ink above what the characters need is unread.
constexpr double kUprightCharacterPitch = 1.15;
// The unread piece is at least this many column widths long (a turned
// digit and its stop about one; the space a column's first character leaves
// above its ink, noise and a stroke's tail far less).
constexpr double kUnreadHeadLeast = 0.45;
// Ink above the box the engine gave the column, within this many widths of
// its head, is the column's too (the engine's box may stop short of a turned
// piece's head).
constexpr double kAboveTheBox = 0.6;
// A row holds ink when it holds this many dark pixels in the column's
// breadth (one or two are a scanner's noise).
constexpr int kInkedRow = 2;
// The reading of the piece is kept at this confidence or more: a kanji's
// strokes read against digits alone come out as digits read unsurely.
constexpr double kSureHeadNumber = 0.7;

struct Ink {
    int threshold = 0;
    int paper = 255;
};

// The piece turned a quarter counter-clockwise (a sideways digit, its head
// to the right, on its feet), every pixel lighter than halfway from the ink
// threshold to the paper white, with a margin of paper around it.
pdf::Bitmap uprightPiece(const pdf::Bitmap& gray, const Ink& ink, const UnreadHead& head, int margin) {
    const int w = head.right - head.left, h = head.bottom - head.top;
    pdf::Bitmap out;
    out.width = h + 2 * margin;
    out.height = w + 2 * margin;
    out.format = pdf::BitmapFormat::gray8;
    out.bytesPerRow = static_cast<std::size_t>(out.width);
    out.pixelsPerInch = gray.pixelsPerInch;
    out.pixels.assign(out.bytesPerRow * static_cast<std::size_t>(out.height), 255);
    const int soft = (ink.threshold + ink.paper) / 2;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = gray.row(head.top + y);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v = row[head.left + x];
            out.pixels[static_cast<std::size_t>(margin + w - 1 - x) * out.bytesPerRow + margin + y] =
                v > soft ? 255 : v;
        }
    }
    return out;
}

} // namespace

UprightReader headingNumberReader() {
    struct Engine {
        std::mutex mutex;
        std::unique_ptr<ocr::TextRecognizer> line;
    };
    return [engine = std::make_shared<Engine>()](const pdf::Bitmap& image) {
        std::lock_guard lock(engine->mutex);
        if (!engine->line) {
            ocr::TextRecognizerOptions options;
            options.languages = "eng";
            options.pageSegmentationMode = 7;
            options.allowedCharacters = "0123456789.";
            engine->line = std::make_unique<ocr::TextRecognizer>(options);
        }
        const pdf::Bitmap gray = image.toGray();
        const ocr::GrayImageView view{gray.pixels.data(), gray.width, gray.height, static_cast<int>(gray.bytesPerRow)};
        return LocalTextRecognition::linesFromRecognition(engine->line->recognize(view), gray.width, gray.height);
    };
}

bool isSidewaysHeadNumber(const std::string& text) {
    static const std::regex number(R"(^[0-9]{1,3}(\.[0-9]{1,3}){0,2}\.?$)");
    return std::regex_match(text, number);
}

UnreadHead unreadHeadOf(const OCRLine& column, const pdf::Bitmap& gray, int inkThreshold) {
    const UnreadHead none;
    if (!column.isVertical() || gray.format != pdf::BitmapFormat::gray8 || gray.width < 16 || gray.height < 16)
        return none;
    const std::size_t count = text::graphemeCount(text::trimmed(column.text));
    if (count == 0 || count > kMostHeadCharacters) return none;
    // The column's ink: its rows, and its breadth (the width of its type).
    const ColumnInk ink = columnInkOf(column, gray, inkThreshold, kAboveTheBox, kInkedRow);
    const int inkLeft = ink.inkLeft, inkRight = ink.inkRight;
    const auto inked = [&](int y) { return ink.inked(y, kInkedRow); };
    int first = -1, last = -1;
    for (int y = ink.from; y < ink.bottom; ++y) {
        if (!inked(y)) continue;
        if (first < 0) first = y;
        last = y;
    }
    if (first < 0 || inkRight < inkLeft) return none;
    const double across = inkRight - inkLeft + 1;
    const double needed = kUprightCharacterPitch * static_cast<double>(count) * across;
    const int uprightHead = static_cast<int>(std::lround(last + 1 - needed));
    if (uprightHead - first < kUnreadHeadLeast * across) return none;
    // The piece ends at the lowest blank row at or above where the
    // characters read start.
    int end = -1;
    for (int y = std::min(uprightHead, last); y > first; --y)
        if (!inked(y)) {
            end = y;
            break;
        }
    if (end < 0 || end - first < kUnreadHeadLeast * across) return none;
    // Ink above the box belongs to the column only when it runs on into
    // it: a blank longer than the type is wide inside the piece parts it
    // from the column (another thing stands above it).
    int blank = 0;
    for (int y = first; y < end; ++y) {
        blank = inked(y) ? 0 : blank + 1;
        if (blank > across) return none;
    }
    return UnreadHead{inkLeft, first, inkRight + 1, end};
}

std::vector<OCRLine> withSidewaysHeadNumbers(std::vector<OCRLine> columns, const pdf::Bitmap& gray,
                                             const UprightReader& read) {
    if (!read || gray.format != pdf::BitmapFormat::gray8) return columns;
    // The page's ink and paper, measured once, when a column is short
    // enough to be looked at.
    std::optional<Ink> ink;
    const double W = gray.width, H = gray.height;
    for (OCRLine& column : columns) {
        if (!column.isVertical() || text::graphemeCount(text::trimmed(column.text)) > kMostHeadCharacters) continue;
        if (!ink) {
            const int threshold = leaderInkThreshold(gray);
            ink = Ink{threshold, leaderPaperTone(gray, threshold)};
        }
        const UnreadHead head = unreadHeadOf(column, gray, ink->threshold);
        if (head.bottom <= head.top) continue;
        const int margin = std::max(4, (head.right - head.left) / 2);
        const auto lines = read(uprightPiece(gray, *ink, head, margin));
        if (lines.size() != 1) continue;
        const std::string number = text::trimmed(lines.front().text);
        if (!isSidewaysHeadNumber(number) || !(lines.front().confidence >= kSureHeadNumber)) continue;
        // The number's characters run down the piece, in front of the
        // column's.
        const auto digits = text::graphemes(number);
        const double step = (head.bottom - head.top) / H / static_cast<double>(digits.size());
        std::vector<OCRCharacter> characters;
        for (std::size_t k = 0; k < digits.size(); ++k)
            characters.push_back(OCRCharacter{digits[k], head.left / W,
                                              1 - head.top / H - step * static_cast<double>(k + 1),
                                              (head.right - head.left) / W, step});
        characters.push_back(OCRCharacter{" ", head.left / W, 1 - head.bottom / H, (head.right - head.left) / W, 0});
        characters.insert(characters.end(), column.characters.begin(), column.characters.end());
        column.characters = std::move(characters);
        column.text = number + " " + column.text;
        const double top = std::max(column.y + column.height, 1 - head.top / H);
        column.height = top - column.y;
    }
    return columns;
}

} // namespace tomelet
