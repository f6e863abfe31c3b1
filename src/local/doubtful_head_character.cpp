#include "local/doubtful_head_character.h"

#include "local/column_ink.h"
#include "local/leader_dots.h"
#include "local/otsu_threshold.h"
#include "platform/core/decimal_number.h"
#include "platform/core/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string_view>

namespace tomelet {
namespace {

// The thresholds of the doubtful heading character, measured on the vertical
// pages of the scan corpus (tests/data/scans/corpus.json: chromium-tate-type3,
// writer-tate and novel-tate in the grey300, colour200 and colour300 styles),
// the vertical novel's three scanned pages and the browser-printed story of
// tests/data/scans/vertical-story on its grey300 and colour200 scans. The
// story's chapter head 二 渡し舟 (15 pt IPAex Gothic over an 11 pt mincho
// body) had its 舟 read 先 at confidence 0 on the grey scan; its cell alone,
// cleaned, read 舟 at 89 at each margin (92 on the colour scan, where the
// vertical model read 舟 at 25). Of the 22 characters read below 50 in the
// short columns whose cells are as many as their characters, that one was
// changed, rightly, five more were read again as they stood, and none was
// changed wrongly. Let loose on every column of those pages (61 such
// characters), it changed one more, wrongly: a body's small っ read alone
// came out as the full-size つ, whose shapes differ only in their size
// beside the column's, so a small kana and its full-size form never change
// into each other. The office suite's bold 草 (read 草 at 19 and 41) read 三
// at 81–82 at the two narrower margins and otherwise at the widest, which is
// why every margin must agree. A heading's doubtful character was also
// weighed against the words the same page reads surely (two sure characters
// beside it and the character after them elsewhere): on the same pages that
// changed the story's right 舟 of the colour scan to 場 (渡し場 in its body)
// and ten body characters, all wrongly, so it is not done.
//
// A heading holds a few characters.
constexpr std::size_t kMostHeadCharacters = 16;
// Below this confidence the vertical engine's character is doubtful (the
// story's misread 舟 at 0 and 17, its right one at 25; a body's sure
// characters read at 85 and more).
constexpr double kDoubtfulCharacter = 50;
// Inked runs joined into one cell stand at most this many type breadths tall
// (二 and 三 are strokes parted by blank rows; the blank between two
// characters of a heading comes after about one breadth).
constexpr double kCellHeight = 1.1;
// The margins of paper around the cell, in cell sizes, it is read with.
constexpr double kCellMargins[] = {0.4, 0.6, 1.0};
// Each reading is at least this sure.
constexpr double kSureCell = 70;
// The ink of the column's head may stand this share of its breadth above
// the engine's box; a row holds ink when it holds this many dark pixels in
// the column's breadth (one or two are a scanner's noise).
constexpr double kAboveTheBox = 0.3;
constexpr int kInkedRow = 2;

bool isJapaneseCharacter(std::string_view character) {
    const auto code = text::toUTF32(character);
    if (code.size() != 1) return false;
    const char32_t c = code.front();
    return (c >= 0x3041 && c <= 0x30FA) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Whether `a` and `b` are a small kana and its full-size form, either way
// round: a character read alone loses its size beside the column's.
bool sameKanaBySize(std::string_view a, std::string_view b) {
    static constexpr std::string_view kSmall[] = {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ", "っ", "ゃ", "ゅ", "ょ", "ゎ",
                                                  "ァ", "ィ", "ゥ", "ェ", "ォ", "ッ", "ャ", "ュ", "ョ", "ヮ", "ヵ", "ヶ"};
    static constexpr std::string_view kFull[] = {"あ", "い", "う", "え", "お", "つ", "や", "ゆ", "よ", "わ",
                                                 "ア", "イ", "ウ", "エ", "オ", "ツ", "ヤ", "ユ", "ヨ", "ワ", "カ", "ケ"};
    for (std::size_t i = 0; i < std::size(kSmall); ++i)
        if ((a == kSmall[i] && b == kFull[i]) || (a == kFull[i] && b == kSmall[i])) return true;
    return false;
}

// The cell with `margin` pixels of the page around it, smoothed by a 3 × 3
// median and set black on white at its Otsu threshold; the rows above and
// below the cell are paper (they hold its neighbours' ink).
pdf::Bitmap cleanedCell(const pdf::Bitmap& gray, const CharacterCell& cell, int margin) {
    const int left = std::max(0, cell.left - margin), right = std::min(gray.width, cell.right + margin);
    const int top = std::max(0, cell.top - margin), bottom = std::min(gray.height, cell.bottom + margin);
    const int w = right - left, h = bottom - top;
    std::vector<std::uint8_t> smooth(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::array<std::uint8_t, 9> around{};
            std::size_t n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int py = std::clamp(top + y + dy, 0, gray.height - 1);
                    const int px = std::clamp(left + x + dx, 0, gray.width - 1);
                    around[n++] = gray.row(py)[px];
                }
            std::nth_element(around.begin(), around.begin() + 4, around.end());
            smooth[static_cast<std::size_t>(y) * w + x] = around[4];
        }
    std::array<std::uint64_t, 256> histogram{};
    for (const std::uint8_t v : smooth) ++histogram[v];
    const int threshold = otsuThreshold(histogram);
    pdf::Bitmap out;
    out.width = w;
    out.height = h;
    out.format = pdf::BitmapFormat::gray8;
    out.bytesPerRow = static_cast<std::size_t>(w);
    out.pixelsPerInch = gray.pixelsPerInch;
    out.pixels.assign(static_cast<std::size_t>(w) * h, 255);
    for (int y = std::max(0, cell.top - top); y < std::min(h, cell.bottom - top); ++y)
        for (int x = 0; x < w; ++x)
            if (smooth[static_cast<std::size_t>(y) * w + x] < threshold)
                out.pixels[static_cast<std::size_t>(y) * w + x] = 0;
    return out;
}

// The one character of a reading of mode 10 and its least confidence; none
// when it read nothing, more than one character, or a table it can't tell.
struct CellReading {
    std::string character;
    double confidence = 0;
};
std::optional<CellReading> cellReadingOf(const std::string& tsv) {
    std::string read;
    double least = 100;
    std::size_t start = 0;
    bool header = true;
    while (start < tsv.size()) {
        auto end = tsv.find('\n', start);
        if (end == std::string::npos) end = tsv.size();
        std::string_view row(tsv.data() + start, end - start);
        start = end + 1;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string_view> fields;
        for (std::size_t from = 0;;) {
            const auto tab = row.find('\t', from);
            fields.push_back(row.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        if (fields.size() < 12 || fields[0] != "5") continue;
        const std::string word = text::trimmed(fields[11]);
        if (word.empty()) continue;
        const auto confidence = parseDecimalNumber(fields[10]);
        if (!confidence) return std::nullopt;
        read += word;
        least = std::min(least, *confidence);
    }
    if (text::graphemeCount(read) != 1) return std::nullopt;
    return CellReading{read, least};
}

} // namespace

double doubtfulCharacterConfidence() { return kDoubtfulCharacter; }

std::vector<CharacterCell> characterCellsOf(const OCRLine& column, const pdf::Bitmap& gray, int inkThreshold) {
    if (!column.isVertical() || text::graphemeCount(text::trimmed(column.text)) > kMostHeadCharacters) return {};
    const ColumnInk ink = columnInkOf(column, gray, inkThreshold, kAboveTheBox, kInkedRow);
    if (ink.rows.empty() || ink.inkRight < ink.inkLeft) return {};
    const double breadth = ink.inkRight - ink.inkLeft + 1;
    std::vector<CharacterCell> cells;
    int y = ink.from;
    while (y < ink.bottom) {
        if (!ink.inked(y, kInkedRow)) {
            ++y;
            continue;
        }
        const int runTop = y;
        while (y < ink.bottom && ink.inked(y, kInkedRow)) ++y;
        if (!cells.empty() && y - cells.back().top <= kCellHeight * breadth)
            cells.back().bottom = y;
        else
            cells.push_back(CharacterCell{runTop, y, ink.inkLeft, ink.inkRight + 1});
    }
    return cells;
}

std::vector<OCRLine> withDoubtfulHeadCharactersReadAlone(std::vector<OCRLine> columns,
                                                         const std::vector<OCRCharacter>& doubtful,
                                                         const pdf::Bitmap& gray, const CellReader& read) {
    if (doubtful.empty() || !read || gray.format != pdf::BitmapFormat::gray8) return columns;
    std::optional<int> threshold;
    for (OCRLine& column : columns) {
        if (!column.isVertical() || column.characters.empty() ||
            text::graphemeCount(text::trimmed(column.text)) > kMostHeadCharacters)
            continue;
        const auto isDoubtful = [&](const OCRCharacter& c) {
            return std::find(doubtful.begin(), doubtful.end(), c) != doubtful.end();
        };
        if (std::none_of(column.characters.begin(), column.characters.end(), isDoubtful)) continue;
        // The characters must be the text, one for one, to be changed in it.
        std::string joined;
        for (const OCRCharacter& c : column.characters) joined += c.text;
        if (joined != column.text) continue;
        if (!threshold) threshold = leaderInkThreshold(gray);
        const auto cells = characterCellsOf(column, gray, *threshold);
        std::vector<std::size_t> visible;
        for (std::size_t i = 0; i < column.characters.size(); ++i)
            if (!text::isBlank(column.characters[i].text)) visible.push_back(i);
        if (cells.empty() || cells.size() != visible.size()) continue;
        bool changed = false;
        for (std::size_t k = 0; k < visible.size(); ++k) {
            OCRCharacter& character = column.characters[visible[k]];
            if (!isDoubtful(character)) continue;
            const CharacterCell& cell = cells[k];
            const double size = std::max(cell.bottom - cell.top, cell.right - cell.left);
            std::optional<std::string> agreed;
            bool agree = true;
            for (const double margin : kCellMargins) {
                const auto tsv = read(cleanedCell(gray, cell, static_cast<int>(std::lround(margin * size))));
                const auto reading = tsv ? cellReadingOf(*tsv) : std::nullopt;
                if (!reading || !(reading->confidence >= kSureCell) || !isJapaneseCharacter(reading->character) ||
                    (agreed && *agreed != reading->character)) {
                    agree = false;
                    break;
                }
                agreed = reading->character;
            }
            if (!agree || !agreed || *agreed == character.text || sameKanaBySize(*agreed, character.text)) continue;
            character.text = *agreed;
            changed = true;
        }
        if (!changed) continue;
        column.text.clear();
        for (const OCRCharacter& c : column.characters) column.text += c.text;
    }
    return columns;
}

} // namespace tomelet
