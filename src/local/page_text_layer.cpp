#include "local/page_text_layer.h"

#include "local/ocr_line_geometry.h"
#include "model/normalized_rect.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cmath>

namespace tomelet {
namespace {

bool unreadable(char32_t c) {
    return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 || c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// One scalar of the layer with its box in page fractions.
struct Piece {
    std::string text;
    NormalizedRect box;
};

struct Extent {
    double low = 0;
    double high = 0;
};

NormalizedRect unite(const NormalizedRect& a, const NormalizedRect& b) {
    if (!(a.width > 0 || a.height > 0)) return b;
    if (!(b.width > 0 || b.height > 0)) return a;
    const double left = std::min(a.x, b.x);
    const double bottom = std::min(a.y, b.y);
    const double right = std::max(a.x + a.width, b.x + b.width);
    const double top = std::max(a.y + a.height, b.y + b.height);
    return {left, bottom, right - left, top - bottom};
}

struct LineBuilder {
    bool vertical = false;
    // Horizontal text turned a quarter on the page, running up it (a chart's
    // axis label, a table's rotated column head): built along the page's
    // height as a column is, but no vertical writing.
    bool turned = false;
    Extent across;
    std::vector<Piece> pieces;

    OCRLine line() const {
        OCRLine out;
        NormalizedRect box{};
        std::string text;
        for (const Piece& p : pieces) {
            text += p.text;
            if (p.text != " ") box = unite(box, p.box);
        }
        out.text = text;
        out.confidence = 1;
        out.x = box.x;
        out.y = box.y;
        out.width = box.width;
        out.height = box.height;
        // One box per user-perceived character: the scalars of a cluster
        // share the box they make together.
        std::size_t next = 0;
        for (const std::string& grapheme : text::graphemes(text)) {
            std::string taken;
            NormalizedRect characterBox{};
            while (next < pieces.size() && taken.size() < grapheme.size()) {
                taken += pieces[next].text;
                characterBox = unite(characterBox, pieces[next].box);
                ++next;
            }
            out.characters.push_back(OCRCharacter{grapheme, characterBox.x, characterBox.y, characterBox.width,
                                                  characterBox.height});
        }
        out.writingMode = vertical ? OCRWritingMode::vertical : OCRWritingMode::horizontal;
        out.geometrySource = OCRGeometrySource::pdfTextLayer;
        assignRegionRole(out);
        return out;
    }
};

// Whether a word is set in vertical writing: the layer says so, or (poppler
// names the writing mode only with font details) its characters are stacked:
// their centres move down the page more than across it.
bool isVertical(const pdf::TextWord& word) {
    if (word.vertical) return true;
    if (word.characterBoxes.size() < 2) return false;
    const auto& first = word.characterBoxes.front();
    const auto& last = word.characterBoxes.back();
    const double across = std::abs((last.x + last.width / 2) - (first.x + first.width / 2));
    const double down = (last.y + last.height / 2) - (first.y + first.height / 2);
    return down > across;
}

// Whether a horizontal word runs up the page: its characters' centres climb
// more than they move across (poppler keeps the turn only with its own boxes).
bool runsUp(const pdf::TextWord& word) {
    if (word.characterBoxes.size() < 2) return false;
    const auto& first = word.characterBoxes.front();
    const auto& last = word.characterBoxes.back();
    const double across = std::abs((last.x + last.width / 2) - (first.x + first.width / 2));
    const double up = (first.y + first.height / 2) - (last.y + last.height / 2);
    return up > across;
}

// Vertical text that a producer writes one upright glyph a word (a browser's
// `writing-mode: vertical-rl`, an office suite's page set top to bottom): the
// layer declares no direction, the glyphs' places give it. A page reads in
// columns when at least kStackedGlyphs of its words are one character each,
// they carry at least kStackedShare of its characters, and kColumnShare of
// them stand in runs of kColumnLength or more, each below the last and in
// line with it. The thresholds are the document script's (glyphcolumns.py),
// set on tests/data/printed (chromium-tate, writer-tate) and kept clear of
// horizontal pages, whose one-character words are page numbers, bullets and
// a table's one-letter cells.
constexpr std::size_t kStackedGlyphs = 20;
constexpr double kStackedShare = 0.5;
constexpr double kColumnShare = 0.6;
constexpr std::size_t kColumnLength = 3;
// In line: centres this near across the column, in glyph widths (Writer sets
// a ruby's base half a glyph off); below: the next centre this far down.
constexpr double kInLine = 0.55;
constexpr double kLeastStep = 0.3;
constexpr double kMostStep = 2.2;

bool isOneCharacter(const pdf::TextWord& word) { return text::toUTF32(word.text).size() == 1; }

bool standsBelow(const pdf::TextWord& upper, const pdf::TextWord& lower) {
    const double size = std::max(upper.box.width, lower.box.width);
    if (!(size > 0)) return false;
    const double across = std::abs((upper.box.x + upper.box.width / 2) - (lower.box.x + lower.box.width / 2));
    const double step = (lower.box.y + lower.box.height / 2) - (upper.box.y + upper.box.height / 2);
    return across <= kInLine * size && step > kLeastStep * size && step <= kMostStep * size;
}

// Whether the page's one-character words are the glyphs of vertical columns.
bool readsInStackedColumns(const std::vector<pdf::TextWord>& words) {
    std::size_t single = 0;
    std::size_t characters = 0;
    for (const auto& word : words) {
        const auto count = text::toUTF32(word.text).size();
        characters += count;
        if (count == 1 && !word.vertical) ++single;
    }
    if (single < kStackedGlyphs || static_cast<double>(single) < kStackedShare * static_cast<double>(characters))
        return false;
    std::size_t inColumns = 0;
    for (std::size_t k = 0; k < words.size();) {
        std::size_t end = k + 1;
        if (isOneCharacter(words[k])) {
            while (end < words.size() && isOneCharacter(words[end]) && standsBelow(words[end - 1], words[end])) ++end;
            if (end - k >= kColumnLength) inColumns += end - k;
        }
        k = end;
    }
    return static_cast<double>(inColumns) >= kColumnShare * static_cast<double>(single);
}

} // namespace

bool isReadableTextLayer(const std::vector<pdf::TextWord>& words) {
    std::size_t visible = 0;
    std::size_t bad = 0;
    for (const auto& word : words) {
        for (char32_t c : text::toUTF32(word.text)) {
            if (unreadable(c)) {
                ++visible;
                ++bad;
            } else if (!text::isBlank(text::fromUTF32(std::u32string(1, c)))) {
                ++visible;
            }
        }
    }
    return visible > 0 && static_cast<double>(bad) <= kMaximumUnreadableShare * static_cast<double>(visible);
}

std::vector<OCRLine> textLayerLines(const std::vector<pdf::TextWord>& words, const pdf::PageInfo& info) {
    const double W = info.cropBox.width;
    const double H = info.cropBox.height;
    std::vector<OCRLine> lines;
    if (!(W > 0) || !(H > 0)) return lines;
    // Boxes are measured from the crop box's top-left corner, in points.
    auto fraction = [&](const pdf::Rect& r) {
        return NormalizedRect{r.x / W, 1 - (r.y + r.height) / H, r.width / W, r.height / H};
    };
    std::vector<LineBuilder> built;
    const bool stackedColumns = readsInStackedColumns(words);
    for (const auto& layerWord : words) {
        pdf::TextWord word = layerWord;
        word.vertical = isVertical(layerWord) || (stackedColumns && isOneCharacter(layerWord));
        const NormalizedRect box = fraction(word.box);
        bool turned = !word.vertical && runsUp(word);
        // A single character (a closing bracket) carries no direction of its
        // own: it continues a turned line it stands on top of.
        if (!word.vertical && !turned && word.characterBoxes.size() < 2 && !built.empty() && built.back().turned &&
            !built.back().pieces.empty()) {
            const NormalizedRect last = built.back().pieces.back().box;
            const double middle = box.x + box.width / 2;
            const double rise = box.y - (last.y + last.height);
            turned = middle >= built.back().across.low && middle <= built.back().across.high &&
                     rise * H > -0.5 * box.width * W && rise * H < box.width * W;
        }
        const bool alongHeight = word.vertical || turned;
        const double middle = alongHeight ? box.x + box.width / 2 : box.y + box.height / 2;
        const bool fresh = built.empty() || built.back().vertical != word.vertical || built.back().turned != turned ||
                           middle < built.back().across.low || middle > built.back().across.high;
        if (fresh) {
            LineBuilder next;
            next.vertical = word.vertical;
            next.turned = turned;
            next.across = alongHeight ? Extent{box.x, box.x + box.width} : Extent{box.y, box.y + box.height};
            built.push_back(std::move(next));
        }
        auto& line = built.back();
        // Words set apart without a space (a contents entry and its page
        // number) are still separate words.
        if (!fresh && !line.pieces.empty() && line.pieces.back().text != " ") {
            const NormalizedRect last = line.pieces.back().box;
            const NormalizedRect between =
                word.vertical ? NormalizedRect{box.x, box.y + box.height, box.width, last.y - (box.y + box.height)}
                : turned      ? NormalizedRect{box.x, last.y + last.height, box.width, box.y - (last.y + last.height)}
                              : NormalizedRect{last.x + last.width, box.y, box.x - (last.x + last.width), box.height};
            // Compared in points: the page is not square.
            const double gap = alongHeight ? between.height * H : between.width * W;
            const double size = alongHeight ? box.width * W : box.height * H;
            if (gap > size) line.pieces.push_back({" ", between});
        }
        const std::u32string scalars = text::toUTF32(word.text);
        for (std::size_t k = 0; k < scalars.size(); ++k) {
            const NormalizedRect characterBox = k < word.characterBoxes.size() ? fraction(word.characterBoxes[k]) : box;
            line.pieces.push_back({text::fromUTF32(std::u32string(1, scalars[k])), characterBox});
        }
        if (word.spaceAfter) {
            const NormalizedRect gap = word.vertical ? NormalizedRect{box.x, box.y, box.width, 0}
                                       : turned      ? NormalizedRect{box.x, box.y + box.height, box.width, 0}
                                                     : NormalizedRect{box.x + box.width, box.y, 0, box.height};
            line.pieces.push_back({" ", gap});
        }
    }
    for (auto& line : built) {
        while (!line.pieces.empty() && line.pieces.back().text == " ") line.pieces.pop_back();
        OCRLine made = line.line();
        if (!text::isBlank(made.text)) lines.push_back(std::move(made));
    }
    // Vertical columns right to left, in the places vertical lines hold.
    std::vector<OCRLine> vertical;
    for (const auto& line : lines)
        if (line.isVertical()) vertical.push_back(line);
    sortVerticalReadingOrder(vertical);
    std::size_t next = 0;
    for (auto& line : lines)
        if (line.isVertical()) line = vertical[next++];
    return lines;
}

std::optional<std::vector<OCRLine>> usableTextLayerLines(const pdf::Document& document, int index,
                                                         std::optional<double> invisibleShare) {
    if (invisibleShare && *invisibleShare >= kMaximumInvisibleShare) return std::nullopt;
    const auto info = document.pageInfo(index);
    if (!info || info->rotation != 0) return std::nullopt;
    const auto words = document.pageText(index);
    if (!isReadableTextLayer(words)) return std::nullopt;
    auto lines = textLayerLines(words, *info);
    if (lines.empty()) return std::nullopt;
    return lines;
}

} // namespace tomelet
