#include "local/vertical_contents.h"

#include "local/local_text_recognition.h"
#include "platform/core/text.h"
#include "platform/ocr/text_recognizer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace tomelet {
namespace {

// The thresholds of the contents reading, measured on the vertical novel's
// contents page scanned at 300 dpi gray with σ 6 noise, JPEG 80, turned
// 0.25–0.6° (tests/data/scans/vertical-novel: seven entries, link frames
// 50 px wide and 260–800 px tall, rules 2–3 px thick, page numbers 100 px
// past the last dot) and on a browser-printed contents page scanned the same
// way with σ 6.5 (tests/data/scans/vertical-contents: eight entries, no
// frames, page numbers one dot gap past the leader).
//
// A contents page sets a leader in three entries and more; a page of
// vertical text shows no row of dots down a column otherwise.
constexpr std::size_t kContentsLeaders = 3;
// A frame's side is at least this share of the page height long (the
// shortest, 260 px around a title of three characters, is a tenth); no
// stroke of body or heading type down the page is (目次 in large type
// strokes 80 px).
constexpr double kFrameRuleLength = 0.05;
// A rule is at most this share of the page width thick (2–3 px rules, turned,
// span 4–5 px in a row); a stroke of large type is thicker.
constexpr double kFrameRuleThickness = 0.004;
// A frame's edge across joins two sides this far apart at most (a column
// of type is 50 px wide, a frame a few px more).
constexpr double kFrameWidth = 0.08;
// The page number stands past the leader's foot within this many column
// widths (the novel's: two), and is no longer than this many.
constexpr double kNumberGap = 3.5;
constexpr double kNumberLength = 4;
// Ink of the number lies within this many column widths either side of the
// leader's centre (its sideways digits are two thirds of a column wide; the
// next column's number is one and a half column widths away).
constexpr double kNumberBreadth = 0.7;
// The digits of a page number: a few.
constexpr std::size_t kNumberDigits = 4;
// A horizontal line over this share of its height level with this many
// entries lies across them.
constexpr double kCrossedHeight = 0.5;
constexpr std::size_t kCrossedEntries = 2;

struct Ink {
    int threshold = 0;
    std::uint8_t paper = 255;
};

Ink inkOf(const pdf::Bitmap& gray) {
    const int threshold = leaderInkThreshold(gray);
    return {threshold, static_cast<std::uint8_t>(leaderPaperTone(gray, threshold))};
}

// The thin long rules down the page: per pixel column, runs of ink at least
// kFrameRuleLength of the height long, held only where the row's run of such
// pixels is no thicker than kFrameRuleThickness of the width.
std::vector<std::uint8_t> rulesDown(const pdf::Bitmap& gray, const Ink& ink) {
    const int W = gray.width, H = gray.height;
    const int length = std::max(8, static_cast<int>(kFrameRuleLength * H));
    const int thickness = std::max(3, static_cast<int>(std::ceil(kFrameRuleThickness * W)));
    std::vector<std::uint8_t> rule(static_cast<std::size_t>(W) * H, 0);
    auto at = [W](int x, int y) { return static_cast<std::size_t>(y) * W + x; };
    for (int x = 0; x < W; ++x) {
        int start = -1;
        for (int y = 0; y <= H; ++y) {
            const bool dark = y < H && gray.row(y)[x] <= ink.threshold;
            if (dark && start < 0) start = y;
            if (dark || start < 0) continue;
            if (y - start >= length)
                for (int k = start; k < y; ++k) rule[at(x, k)] = 1;
            start = -1;
        }
    }
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W;) {
            if (!rule[at(x, y)]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < W && rule[at(end, y)]) ++end;
            if (end - x > thickness)
                for (int k = x; k < end; ++k) rule[at(k, y)] = 0;
            x = end;
        }
    }
    return rule;
}

bool anyRule(const std::vector<std::uint8_t>& rule, int W, int H, int left, int right, int top, int bottom) {
    for (int y = std::max(top, 0); y <= std::min(bottom, H - 1); ++y)
        for (int x = std::max(left, 0); x <= std::min(right, W - 1); ++x)
            if (rule[static_cast<std::size_t>(y) * W + x]) return true;
    return false;
}

// Whether `text` is a page number: up to kNumberDigits digits, full-width
// digits read as ASCII; the number in ASCII, or empty.
std::string pageNumberOf(const std::string& text) {
    std::string digits;
    for (const char32_t c : text::toUTF32(text)) {
        if (c == U' ' || c == U'\u3000') continue;
        if (c >= U'0' && c <= U'9') {
            digits += static_cast<char>(c);
        } else if (c >= U'０' && c <= U'９') {
            digits += static_cast<char>('0' + (c - U'０'));
        } else {
            return {};
        }
    }
    return digits.size() <= kNumberDigits ? digits : std::string{};
}

pdf::Bitmap grayOf(int width, int height, std::uint8_t tone) {
    pdf::Bitmap image;
    image.width = width;
    image.height = height;
    image.format = pdf::BitmapFormat::gray8;
    image.bytesPerRow = static_cast<std::size_t>(width);
    image.pixels.assign(static_cast<std::size_t>(width) * height, tone);
    return image;
}

// The box of `gray` (clipped to it); turned a quarter counter-clockwise when
// `upright`, which sets a sideways digit (its head to the right) on its feet.
// Every pixel lighter than halfway from the ink threshold to the paper is
// white: on a scanner's noise (σ 6) the engine read no digit in a crop that
// it read clean ("11").
pdf::Bitmap cut(const pdf::Bitmap& gray, const Ink& ink, int left, int top, int right, int bottom, bool upright) {
    const int soft = (ink.threshold + ink.paper) / 2;
    left = std::clamp(left, 0, gray.width - 1);
    right = std::clamp(right, left, gray.width - 1);
    top = std::clamp(top, 0, gray.height - 1);
    bottom = std::clamp(bottom, top, gray.height - 1);
    const int w = right - left + 1, h = bottom - top + 1;
    pdf::Bitmap out = upright ? grayOf(h, w, 255) : grayOf(w, h, 255);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = gray.row(top + y);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v = row[left + x] > soft ? 255 : row[left + x];
            if (upright)
                out.pixels[static_cast<std::size_t>(w - 1 - x) * out.bytesPerRow + y] = v;
            else
                out.pixels[static_cast<std::size_t>(y) * out.bytesPerRow + x] = v;
        }
    }
    return out;
}

std::string readNumber(const std::vector<OCRLine>& lines) {
    std::string joined;
    for (const OCRLine& line : lines) joined += line.text;
    return joined.empty() ? std::string{} : pageNumberOf(joined);
}

} // namespace

UprightReader pageNumberReader() {
    struct Engine {
        std::mutex mutex;
        // As one line, and as one word: each read a lone digit or a "11" in
        // the other that it read as nothing.
        std::unique_ptr<ocr::TextRecognizer> line, word;
    };
    return [engine = std::make_shared<Engine>()](const pdf::Bitmap& image) {
        std::lock_guard lock(engine->mutex);
        auto load = [](std::unique_ptr<ocr::TextRecognizer>& recognizer, int mode) -> ocr::TextRecognizer& {
            if (!recognizer) {
                ocr::TextRecognizerOptions options;
                options.languages = "eng";
                options.pageSegmentationMode = mode;
                options.allowedCharacters = "0123456789";
                recognizer = std::make_unique<ocr::TextRecognizer>(options);
            }
            return *recognizer;
        };
        const pdf::Bitmap gray = image.toGray();
        const ocr::GrayImageView view{gray.pixels.data(), gray.width, gray.height, static_cast<int>(gray.bytesPerRow)};
        auto lines = load(engine->line, 7).recognize(view);
        if (std::none_of(lines.begin(), lines.end(), [](const ocr::RecognizedLine& l) { return !l.text.empty(); }))
            lines = load(engine->word, 8).recognize(view);
        return LocalTextRecognition::linesFromRecognition(lines, gray.width, gray.height);
    };
}

std::vector<LeaderRow> verticalContentsLeaders(const pdf::Bitmap& gray) {
    auto rows = findLeaderDots(gray, LeaderDirection::down);
    if (rows.size() < kContentsLeaders) return {};
    return rows;
}

pdf::Bitmap withoutLeadersAndFrames(const pdf::Bitmap& gray, const std::vector<LeaderRow>& leaders) {
    pdf::Bitmap page = gray;
    if (page.format != pdf::BitmapFormat::gray8 || page.width < 16 || page.height < 16) return page;
    const Ink ink = inkOf(gray);
    const int W = page.width, H = page.height;
    const std::vector<std::uint8_t> rule = rulesDown(gray, ink);
    auto at = [W](int x, int y) { return static_cast<std::size_t>(y) * W + x; };
    // A rule's ends: where the rule pixels of a column start and stop.
    std::vector<std::uint8_t> end(rule.size(), 0);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y)
            if (rule[at(x, y)] && (y == 0 || !rule[at(x, y - 1)] || y == H - 1 || !rule[at(x, y + 1)])) end[at(x, y)] = 1;
    const int widest = static_cast<int>(kFrameWidth * W);
    const int reach = std::max(3, static_cast<int>(std::ceil(kFrameRuleThickness * W)));
    std::vector<std::uint8_t> erase(rule.size(), 0);
    // Across: a run of ink that joins two rules near an end of one.
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* row = gray.row(y);
        for (int x = 0; x < W;) {
            if (row[x] > ink.threshold) {
                ++x;
                continue;
            }
            int stop = x;
            while (stop < W && row[stop] <= ink.threshold) ++stop;
            const int a = x, b = stop - 1;
            x = stop;
            if (b - a < 2 * reach || b - a > widest) continue;
            if (!anyRule(rule, W, H, a - 1, a + reach, y - reach, y + reach) ||
                !anyRule(rule, W, H, b - reach, b + 1, y - reach, y + reach))
                continue;
            if (!anyRule(end, W, H, a - 1, a + reach, y - 2 * reach, y + 2 * reach) &&
                !anyRule(end, W, H, b - reach, b + 1, y - 2 * reach, y + 2 * reach))
                continue;
            for (int k = a; k <= b; ++k) erase[at(k, y)] = 1;
        }
    }
    // Down: the rules, with the soft edge a scan gives them on either side.
    const int soft = (ink.threshold + ink.paper) / 2;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!rule[at(x, y)]) continue;
            for (int k = std::max(x - 2, 0); k <= std::min(x + 2, W - 1); ++k)
                if (gray.row(y)[k] <= soft) erase[at(k, y)] = 1;
        }
    for (int y = 0; y < H; ++y) {
        std::uint8_t* row = page.pixels.data() + static_cast<std::size_t>(y) * page.bytesPerRow;
        for (int x = 0; x < W; ++x) {
            if (!erase[at(x, y)]) continue;
            // The soft edge above and below an edge across goes with it.
            row[x] = ink.paper;
            if (y > 0 && gray.row(y - 1)[x] <= soft) page.pixels[at(x, y - 1)] = ink.paper;
            if (y + 1 < H && gray.row(y + 1)[x] <= soft) page.pixels[at(x, y + 1)] = ink.paper;
        }
    }
    eraseLeaderDots(page, leaders);
    return page;
}

PageNumberReading readPageNumberPast(const pdf::Bitmap& gray, const LeaderRow& leader, double columnWidth,
                                     const UprightReader& read) {
    if (gray.format != pdf::BitmapFormat::gray8 || !(columnWidth >= 4)) return {};
    const Ink ink = inkOf(gray);
    const int W = gray.width, H = gray.height;
    const double centre = (leader.left + leader.right) / 2.0;
    const int left = std::max(0, static_cast<int>(centre - kNumberBreadth * columnWidth));
    const int right = std::min(W - 1, static_cast<int>(centre + kNumberBreadth * columnWidth));
    const int from = leader.bottom + 1;
    const int gapEnd = std::min(H, from + static_cast<int>(kNumberGap * columnWidth));
    const int blank = std::max(2, static_cast<int>(0.5 * columnWidth));
    int first = -1, last = -1, minX = W, maxX = -1;
    for (int y = from; y < H; ++y) {
        if (first < 0 && y >= gapEnd) break;
        if (first >= 0 && (y - last > blank || y - first > kNumberLength * columnWidth)) break;
        const std::uint8_t* row = gray.row(y);
        int dark = 0, l = W, r = -1;
        for (int x = left; x <= right; ++x)
            if (row[x] <= ink.threshold) {
                ++dark;
                l = std::min(l, x);
                r = std::max(r, x);
            }
        // A speck of noise is a pixel or two in a row.
        if (dark < 2) continue;
        if (first < 0) first = y;
        last = y;
        minX = std::min(minX, l);
        maxX = std::max(maxX, r);
    }
    if (first < 0) return {};
    const int margin = std::max(4, static_cast<int>(0.5 * columnWidth));
    PageNumberReading reading{{}, minX, first, maxX - minX + 1, last - first + 1};
    for (const bool upright : {true, false}) {
        reading.text = readNumber(read(cut(gray, ink, minX - margin, first - margin, maxX + margin, last + margin, upright)));
        if (!reading.text.empty()) return reading;
    }
    return {};
}

std::vector<OCRLine> joinedToPageNumbers(std::vector<OCRLine> columns, const pdf::Bitmap& gray,
                                         const std::vector<LeaderRow>& leaders, const UprightReader& read) {
    const double W = gray.width, H = gray.height;
    if (W < 1 || H < 1) return columns;
    for (const LeaderRow& leader : leaders) {
        const double centre = (leader.left + leader.right) / 2.0 / W;
        const double head = leader.top / H; // from the top of the page
        // The title: the column in the leader's breadth that heads above
        // it, the nearest; it may have read the number's ink at its foot.
        OCRLine* title = nullptr;
        for (OCRLine& column : columns) {
            if (!column.isVertical() || column.characters.empty()) continue;
            const double margin = 0.25 * column.width;
            if (centre < column.x - margin || centre > column.x + column.width + margin) continue;
            const double columnHead = 1 - column.y - column.height; // from the top
            if (columnHead >= head) continue;
            if (!title || columnHead > 1 - title->y - title->height) title = &column;
        }
        if (!title) continue;
        const PageNumberReading number = readPageNumberPast(gray, leader, title->width * W, read);
        if (number.text.empty()) continue;
        // Characters a column read from the number's ink are the number.
        const double nTop = number.top / H, nBottom = (number.top + number.height) / H;
        const double nLeft = number.left / W, nRight = (number.left + number.width) / W;
        for (OCRLine& column : columns) {
            if (!column.isVertical()) continue;
            const auto before = column.characters.size();
            std::erase_if(column.characters, [&](const OCRCharacter& c) {
                const double cx = c.x + c.width / 2, cy = 1 - (c.y + c.height / 2);
                return cx >= nLeft - 0.25 * column.width && cx <= nRight + 0.25 * column.width && cy >= nTop &&
                       cy <= nBottom;
            });
            if (column.characters.size() == before) continue;
            column.text.clear();
            for (const OCRCharacter& c : column.characters) column.text += c.text;
        }
        // The leader becomes the space between title and number; the
        // digits run down the number's box.
        title->characters.push_back(OCRCharacter{" ", leader.left / W, 1 - (leader.bottom + 1) / H,
                                                 (leader.right - leader.left + 1) / W,
                                                 (leader.bottom - leader.top + 1) / H});
        const auto digits = text::graphemes(number.text);
        const double step = number.height / H / static_cast<double>(digits.size());
        for (std::size_t k = 0; k < digits.size(); ++k)
            title->characters.push_back(
                OCRCharacter{digits[k], nLeft, 1 - nTop - step * static_cast<double>(k + 1), number.width / W, step});
        title->text += " " + number.text;
        const double top = title->y + title->height;
        const double bottom = std::min(title->y, 1 - nBottom);
        const double leftEdge = std::min(title->x, nLeft), rightEdge = std::max(title->x + title->width, nRight);
        title->x = leftEdge;
        title->width = rightEdge - leftEdge;
        title->y = bottom;
        title->height = top - bottom;
    }
    // A column that held nothing but the number goes.
    std::erase_if(columns, [](const OCRLine& column) { return column.isVertical() && text::isBlank(column.text); });
    return columns;
}

std::vector<OCRLine> withoutLinesAcrossEntries(std::vector<OCRLine> lines) {
    std::vector<const OCRLine*> columns;
    for (const OCRLine& line : lines)
        if (line.isVertical() && line.width > 0 && line.height > 0) columns.push_back(&line);
    std::vector<bool> across(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const OCRLine& line = lines[i];
        if (line.isVertical() || !(line.height > 0)) continue;
        std::size_t crossed = 0;
        for (const OCRLine* column : columns) {
            const double wide = std::min(line.x + line.width, column->x + column->width) - std::max(line.x, column->x);
            const double high = std::min(line.y + line.height, column->y + column->height) - std::max(line.y, column->y);
            if (wide > 0 && high >= kCrossedHeight * line.height) ++crossed;
        }
        across[i] = crossed >= kCrossedEntries;
    }
    std::vector<OCRLine> kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!across[i]) kept.push_back(std::move(lines[i]));
    return kept;
}

} // namespace tomelet
