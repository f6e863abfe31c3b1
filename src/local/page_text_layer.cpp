#include "local/page_text_layer.h"

#include "local/ocr_line_geometry.h"
#include "model/normalized_rect.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

// Whether a character is set a full em wide: kana, ideographs and the
// full-width forms.
bool fullWidth(char32_t c) {
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF01 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

// The type size of a horizontal word, in points: its box's height, or, for a
// word of full-width characters only, their advance when that is smaller (a
// browser's Type 3 glyph box is the font's ascender and descender, 2.6 em
// tall: its header cells 「資料」「冊数」, a space apart, would otherwise run
// together).
double horizontalSize(const std::u32string& scalars, double heightInPoints,
                      double widthInPoints) {
    if (scalars.empty() || !std::all_of(scalars.begin(), scalars.end(), fullWidth)) return heightInPoints;
    return std::min(heightInPoints, widthInPoints / static_cast<double>(scalars.size()));
}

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

// Vertical text that a producer writes one upright glyph at a time (a
// browser's `writing-mode: vertical-rl`, an office suite's page set top to
// bottom): the layer declares no direction, and its words are single glyphs
// or glyphs of neighbouring columns run together across the page; the
// glyphs' places make the columns. A page reads so when at least
// kStackedGlyphs of its characters stand apart from their word's others (or
// are words of one character), they carry at least kStackedShare of its
// characters, and kColumnShare of them join columns of kColumnLength or more.
// The thresholds are the document script's (glyphcolumns.py), set on
// tests/data/printed (chromium-tate, writer-tate) and kept clear of horizontal
// pages, whose lone characters are page numbers, bullets and a table's
// one-letter cells.
constexpr std::size_t kStackedGlyphs = 8;
constexpr double kStackedShare = 0.5;
constexpr double kColumnShare = 0.6;
constexpr std::size_t kColumnLength = 3;
// Characters of a word this far apart (in their own widths) are no word.
constexpr double kApart = 0.3;
// A glyph continues a column when its centre is this near the column's across
// it (Writer sets a ruby's base half a glyph off), it is about the column's
// size (ruby is half of it), its top stands at least kLeastStep below the last
// glyph's top and at most kGap below the last glyph's end; a gap of more than
// kSpaceGap is a space. Sizes are the glyphs' widths: the boxes' heights come
// from the fonts' ascenders (2.6 em for a browser's Type 3 Noto CJK) and
// overlap down the column. Latin set sideways is in line with a column when
// it covers kSidewaysCover of the column's width.
constexpr double kInLine = 0.55;
constexpr double kSizeRatio = 0.15;
constexpr double kLeastStep = 0.3;
constexpr double kGap = 1.2;
// A word space set in a column is a third of an em or less (chromium-tate-
// digits' 「第4章 縦書きの案内」 0.27 em, Writer's 「第三章 冬の支度」 0.34 em),
// glyphs set solid stand up to 0.16 em apart (chromium-tate). Beside ruby,
// whose reading longer than its base spreads the base's glyphs up to half an
// em apart (writer-tate's 「吾輩」), only a gap of more than kRubySpaceGap is a
// space. Ruby is a glyph at most kRubySize of both the column's size and the
// page's body size (the median glyph's; Writer's ruby is 0.6, TeX's 0.5)
// within kRubyReach of the column across it: the body beside a heading is as
// small beside the heading (Writer's 11 pt body touching its 18 pt heading),
// but it is the body's own size. The document script's glyphcolumns.py holds
// the same rule.
constexpr double kSpaceGap = 0.2;
constexpr double kRubySpaceGap = 0.5;
constexpr double kRubySize = 0.7;
constexpr double kRubyReach = 0.5;
// Beside Latin set sideways a word space is narrower: a quarter em.
constexpr double kSidewaysSpaceGap = 0.2;
constexpr double kSidewaysCover = 0.5;
// A glyph box this much wider than tall is a Latin character set sideways.
constexpr double kSidewaysShape = 1.5;

// One glyph of a column, in points from the crop box's top-left corner;
// sideways Latin (a vertical word of several characters) stays one piece.
struct Glyph {
    std::string text;
    pdf::Rect box;
    std::vector<pdf::Rect> characterBoxes;
    double size = 0;
    bool sideways = false;
    bool spaceAfter = false;
};

// Where a glyph stands along its column, by its centre (a tall box's top is
// no guide: a browser's Type 3 glyph box reaches far above the glyph), and how
// far it runs: its em upright, its length sideways.
double middleDown(const Glyph& glyph) { return glyph.box.y + glyph.box.height / 2; }
double advance(const Glyph& glyph) { return glyph.sideways ? glyph.box.height : glyph.size; }

// The space between two glyphs of a column, from where one's advance ends to
// where the next one's begins.
double gapBetween(const Glyph& last, const Glyph& glyph) {
    return (middleDown(glyph) - advance(glyph) / 2) - (middleDown(last) + advance(last) / 2);
}

// Where a glyph's em starts and ends down its column.
double emTop(const Glyph& glyph) { return middleDown(glyph) - advance(glyph) / 2; }
double emBottom(const Glyph& glyph) { return middleDown(glyph) + advance(glyph) / 2; }

// Whether ruby stands beside the gap between two upright glyphs of a column,
// `last` above `glyph`, among the page's glyphs `page` whose body size is
// `bodySize` (see kRubySize).
bool besideRuby(const Glyph& last, const Glyph& glyph, const std::vector<const Glyph*>& page, double bodySize) {
    const double size = glyph.size;
    const double small = kRubySize * std::min(size, bodySize);
    const double left = std::min(last.box.x, glyph.box.x) - kRubyReach * size;
    const double right = std::max(last.box.x + last.box.width, glyph.box.x + glyph.box.width) + kRubyReach * size;
    const double top = emTop(last), bottom = emBottom(glyph);
    return std::any_of(page.begin(), page.end(), [&](const Glyph* other) {
        return !other->sideways && other->size <= small && other->box.x < right &&
               other->box.x + other->box.width > left && emTop(*other) < bottom && emBottom(*other) > top;
    });
}

// Whether two upright glyphs stand in one column: in line across it and in
// its size.
bool inLineUpright(const Glyph& a, const Glyph& b) {
    if (std::abs(a.size - b.size) > kSizeRatio * std::max(a.size, b.size)) return false;
    const double across = std::abs((a.box.x + a.box.width / 2) - (b.box.x + b.box.width / 2));
    return across <= kInLine * a.size;
}

// The column's last upright glyph, if it has one.
const Glyph* lastUpright(const std::vector<Glyph>& column) {
    for (auto it = column.rbegin(); it != column.rend(); ++it)
        if (!it->sideways) return &*it;
    return nullptr;
}

bool continuesColumn(const std::vector<Glyph>& column, const Glyph& glyph) {
    const Glyph& last = column.back();
    const Glyph& upright = last.sideways ? glyph : last;
    const double size = last.sideways && glyph.sideways ? std::min(last.size, glyph.size) : upright.size;
    if (!(size > 0)) return false;
    // After a sideways piece an upright glyph goes on with the column it
    // belongs to when it stands in line with that column's upright glyphs: a
    // sideways box is no guide across the column (a browser's Type 3 box of
    // digits set across a column, 「第4章」, is the glyph's ascender turned,
    // two and a half em wide, and reaches over the next column).
    const Glyph* body = glyph.sideways ? nullptr : lastUpright(column);
    if (!last.sideways && !glyph.sideways) {
        if (!inLineUpright(last, glyph)) return false;
    } else if (body) {
        if (!inLineUpright(*body, glyph)) return false;
    } else {
        const double cover = std::min(last.box.x + last.box.width, glyph.box.x + glyph.box.width) -
                             std::max(last.box.x, glyph.box.x);
        if (cover < kSidewaysCover * std::min(last.box.width, glyph.box.width)) return false;
    }
    if (middleDown(glyph) - middleDown(last) < kLeastStep * size) return false;
    return gapBetween(last, glyph) <= kGap * size;
}

// The glyphs of a word that is none: one character, or characters standing
// apart across the page or stacked down it. Empty for a word set as one.
std::vector<Glyph> looseGlyphs(const pdf::TextWord& layerWord, double glyphWidth) {
    const auto scalars = text::toUTF32(layerWord.text);
    if (scalars.empty()) return {};
    pdf::TextWord word = layerWord;
    if (scalars.size() != word.characterBoxes.size()) {
        if (scalars.size() < 2) return {};
        const double count = static_cast<double>(scalars.size());
        word.characterBoxes.clear();
        if (word.box.height > kSidewaysShape * word.box.width) {
            // Characters without boxes of their own stacked in a tall word
            // (ruby over two glyphs): each its share of the word's height.
            const double step = word.box.height / count;
            for (std::size_t k = 0; k < scalars.size(); ++k)
                word.characterBoxes.push_back({word.box.x, word.box.y + step * static_cast<double>(k), word.box.width, step});
        } else if (glyphWidth > 0 && word.box.width > 1.2 * count * glyphWidth) {
            // Glyphs of neighbouring columns run together across the page: the
            // page's glyph width each, spread evenly over the word.
            const double pitch = (word.box.width - glyphWidth) / (count - 1);
            for (std::size_t k = 0; k < scalars.size(); ++k)
                word.characterBoxes.push_back(
                    {word.box.x + pitch * static_cast<double>(k), word.box.y, glyphWidth, word.box.height});
        } else {
            return {};
        }
    }
    if (scalars.size() > 1) {
        // Glyphs stacked in one word, all at its top (a browser's Type 3 glyph
        // has no advance of its own: the layer gives the first a zero width):
        // one em apart down the word.
        const double em = std::max(word.box.width, glyphWidth);
        const bool stacked = std::all_of(word.characterBoxes.begin(), word.characterBoxes.end(), [&](const pdf::Rect& r) {
            return std::abs(r.x - word.characterBoxes.front().x) < 0.1 * em && std::abs(r.y - word.box.y) < 0.1 * em;
        });
        const double stackedHeight = word.box.height - em * static_cast<double>(scalars.size() - 1);
        if (stacked && em > 0 && stackedHeight > 0) {
            for (std::size_t k = 0; k < scalars.size(); ++k)
                word.characterBoxes[k] = {word.box.x, word.box.y + em * static_cast<double>(k), word.box.width, stackedHeight};
        }
        for (std::size_t k = 1; k < scalars.size(); ++k) {
            const auto& a = word.characterBoxes[k - 1];
            const auto& b = word.characterBoxes[k];
            // Set as one: each character right after the last on its line (a
            // word of characters stacked down the page is a column's).
            const bool after = b.x >= a.x + a.width / 2 && std::abs(b.y - a.y) < a.height / 2;
            if (after && b.x - (a.x + a.width) < kApart * std::max(a.width, b.width)) return {};
        }
    }
    std::vector<Glyph> glyphs;
    for (std::size_t k = 0; k < scalars.size(); ++k) {
        const auto& box = word.characterBoxes[k];
        const bool sideways = box.width > kSidewaysShape * box.height;
        glyphs.push_back({text::fromUTF32(std::u32string(1, scalars[k])), box, {box}, sideways ? box.height : box.width,
                          sideways});
    }
    return glyphs;
}

// Glyphs in columns, each top to bottom: a glyph joins the column whose last
// glyph it stands just below, in line with it and in its size.
std::vector<std::vector<Glyph>> glyphColumns(std::vector<Glyph> glyphs) {
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) {
        const double first = middleDown(a) - advance(a) / 2, second = middleDown(b) - advance(b) / 2;
        if (first != second) return first < second;
        return a.box.x + a.box.width > b.box.x + b.box.width;
    });
    std::vector<std::vector<Glyph>> columns;
    for (auto& glyph : glyphs) {
        std::vector<Glyph>* best = nullptr;
        for (auto& column : columns) {
            if (!continuesColumn(column, glyph)) continue;
            best = &column;
            break;
        }
        if (best) {
            best->push_back(std::move(glyph));
        } else {
            columns.push_back({std::move(glyph)});
        }
    }
    return columns;
}

// A table's column that the layer gives apart from its rows (a browser's
// print of a ruled table: poppler reads the last column's lower cells as a
// flow of their own, after the rows they belong to). A run of lines in the
// layer's order is such a column when every line of it is short (at most
// kCellWidth of its own height wide), stands to the right of a line before the
// run, within kCellGap of its height past that line's end and in its band
// (its middle within the line's height), and neither the line before the run
// nor the one after it stands so: a column of text beside another (the right
// column of a page set in two) runs on through lines of any length, while a
// table's displaced cells are all the flow holds. Set on weasyprint's print
// of a ruled 4 × 3 table (its third column's last two cells read last, 2.3
// heights past their rows) and kept clear of two-column pages.
constexpr double kCellWidth = 12;
constexpr double kCellGap = 6;

struct Span {
    double left = 0, right = 0, bottom = 0, top = 0;
};

Span spanOf(const LineBuilder& line) {
    Span span{1, 0, 1, 0};
    for (const Piece& piece : line.pieces) {
        if (piece.text == " ") continue;
        span.left = std::min(span.left, piece.box.x);
        span.right = std::max(span.right, piece.box.x + piece.box.width);
        span.bottom = std::min(span.bottom, piece.box.y);
        span.top = std::max(span.top, piece.box.y + piece.box.height);
    }
    return span;
}

// The row line before `before` that `line` stands beside as a table's cell
// (see kCellWidth), if any; measured in points, the page not being square.
std::optional<std::size_t> cellRowOf(const std::vector<LineBuilder>& built, std::size_t line, std::size_t before,
                                     double W, double H) {
    const auto& cell = built[line];
    if (cell.vertical || cell.turned || cell.pieces.empty()) return std::nullopt;
    const Span span = spanOf(cell);
    const double height = (span.top - span.bottom) * H;
    if (!(height > 0) || (span.right - span.left) * W > kCellWidth * height) return std::nullopt;
    const double middle = (span.bottom + span.top) / 2;
    for (std::size_t k = before; k-- > 0;) {
        const auto& row = built[k];
        if (row.vertical || row.turned || row.pieces.empty()) continue;
        const Span rowSpan = spanOf(row);
        if (middle < rowSpan.bottom || middle > rowSpan.top) continue;
        const double gap = (span.left - rowSpan.right) * W;
        if (gap >= 0 && gap <= kCellGap * height) return k;
    }
    return std::nullopt;
}

// Joins the cells of each table column the layer gives apart (see
// kCellWidth) to the rows they stand in, left to right.
void joinDisplacedCells(std::vector<LineBuilder>& built, double W, double H) {
    std::vector<bool> joined(built.size(), false);
    std::size_t start = 0;
    while (start < built.size()) {
        if (!cellRowOf(built, start, start, W, H)) {
            ++start;
            continue;
        }
        std::size_t end = start;
        std::vector<std::size_t> rows;
        while (end < built.size()) {
            const auto row = cellRowOf(built, end, start, W, H);
            if (!row) break;
            rows.push_back(*row);
            ++end;
        }
        // Neither the line before the run nor the one after it stands beside a
        // line before the run: the run is a flow of its own.
        const bool alone = (start == 0 || !cellRowOf(built, start - 1, start - 1, W, H)) &&
                           (end == built.size() || !cellRowOf(built, end, start, W, H));
        if (alone) {
            for (std::size_t k = start; k < end; ++k) {
                auto& row = built[rows[k - start]];
                const Span rowSpan = spanOf(row);
                const Span cellSpan = spanOf(built[k]);
                row.pieces.push_back({" ", NormalizedRect{rowSpan.right, cellSpan.bottom, cellSpan.left - rowSpan.right,
                                                          cellSpan.top - cellSpan.bottom}});
                for (auto& piece : built[k].pieces) row.pieces.push_back(std::move(piece));
                built[k].pieces.clear();
                joined[k] = true;
            }
        }
        start = end;
    }
    std::vector<LineBuilder> kept;
    for (std::size_t k = 0; k < built.size(); ++k)
        if (!joined[k]) kept.push_back(std::move(built[k]));
    built = std::move(kept);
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
    std::vector<LineBuilder> columns;
    // A page of vertical text written a glyph at a time: its loose glyphs and
    // sideways words make columns by where they stand, the rest as below.
    std::vector<bool> inColumns(words.size(), false);
    {
        std::vector<Glyph> loose;
        std::vector<std::size_t> owners;
        std::size_t characters = 0;
        // The width of the page's upright one-glyph words (their em).
        std::vector<double> widths;
        for (const auto& word : words)
            if (text::toUTF32(word.text).size() == 1 && !(word.box.width > kSidewaysShape * word.box.height))
                widths.push_back(word.box.width);
        double glyphWidth = 0;
        if (!widths.empty()) {
            std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
            glyphWidth = widths[widths.size() / 2];
        }
        for (std::size_t k = 0; k < words.size(); ++k) {
            characters += text::toUTF32(words[k].text).size();
            if (words[k].vertical || isVertical(words[k])) continue;
            for (auto& glyph : looseGlyphs(words[k], glyphWidth)) {
                loose.push_back(std::move(glyph));
                owners.push_back(k);
            }
        }
        if (loose.size() >= kStackedGlyphs &&
            static_cast<double>(loose.size()) >= kStackedShare * static_cast<double>(characters)) {
            const auto trial = glyphColumns(loose);
            std::size_t columned = 0;
            for (const auto& column : trial)
                if (column.size() >= kColumnLength) columned += column.size();
            if (static_cast<double>(columned) >= kColumnShare * static_cast<double>(loose.size())) {
                for (std::size_t owner : owners) inColumns[owner] = true;
                // Sideways Latin of such a page is a piece of its column.
                for (std::size_t k = 0; k < words.size(); ++k) {
                    if (inColumns[k] || !(words[k].vertical || isVertical(words[k]))) continue;
                    loose.push_back({words[k].text, words[k].box, words[k].characterBoxes, words[k].box.width, true,
                                     words[k].spaceAfter});
                    inColumns[k] = true;
                }
                const auto pageColumns = glyphColumns(std::move(loose));
                std::vector<const Glyph*> pageGlyphs;
                std::vector<double> sizes;
                for (const auto& column : pageColumns) {
                    for (const Glyph& glyph : column) {
                        pageGlyphs.push_back(&glyph);
                        if (!glyph.sideways) sizes.push_back(glyph.size);
                    }
                }
                double bodySize = 0;
                if (!sizes.empty()) {
                    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
                    bodySize = sizes[sizes.size() / 2];
                }
                for (const auto& column : pageColumns) {
                    LineBuilder line;
                    line.vertical = true;
                    // A sideways piece's box may reach over the next column (see
                    // continuesColumn): it counts only within the column's upright
                    // glyphs, so the column stands where its glyphs do.
                    double uprightLeft = 0, uprightRight = 0;
                    bool hasUpright = false;
                    for (const Glyph& glyph : column) {
                        if (glyph.sideways) continue;
                        uprightLeft = hasUpright ? std::min(uprightLeft, glyph.box.x) : glyph.box.x;
                        uprightRight = hasUpright ? std::max(uprightRight, glyph.box.x + glyph.box.width)
                                                  : glyph.box.x + glyph.box.width;
                        hasUpright = true;
                    }
                    auto withinColumn = [&](const Glyph& glyph, pdf::Rect box) {
                        if (!glyph.sideways || !hasUpright) return box;
                        const double left = std::max(box.x, uprightLeft);
                        const double right = std::min(box.x + box.width, uprightRight);
                        if (right > left) {
                            box.x = left;
                            box.width = right - left;
                        }
                        return box;
                    };
                    for (std::size_t g = 0; g < column.size(); ++g) {
                        const Glyph& glyph = column[g];
                        if (g > 0 && line.pieces.back().text != " ") {
                            // Measured from where the last glyph's advance ends: an
                            // upright glyph's box may be taller than its em.
                            const Glyph& previous = column[g - 1];
                            const double end = middleDown(previous) + advance(previous) / 2;
                            const double gap = gapBetween(previous, glyph);
                            // Beside a sideways piece the space is measured in the
                            // column's own em, the upright neighbour's.
                            const double em = previous.sideways == glyph.sideways ? glyph.size
                                              : previous.sideways                 ? glyph.size
                                                                                  : previous.size;
                            const bool upright = !previous.sideways && !glyph.sideways;
                            const bool space =
                                upright ? gap > kSpaceGap * em &&
                                              (gap > kRubySpaceGap * em || !besideRuby(previous, glyph, pageGlyphs, bodySize))
                                        : gap > kSidewaysSpaceGap * em;
                            if (space) line.pieces.push_back({" ", fraction({glyph.box.x, end, glyph.box.width, gap})});
                        }
                        const auto scalars = text::toUTF32(glyph.text);
                        for (std::size_t c = 0; c < scalars.size(); ++c) {
                            const auto& box = c < glyph.characterBoxes.size() ? glyph.characterBoxes[c] : glyph.box;
                            line.pieces.push_back(
                                {text::fromUTF32(std::u32string(1, scalars[c])), fraction(withinColumn(glyph, box))});
                        }
                        // The space the layer sets after a sideways word ("1. 免責事項").
                        if (glyph.spaceAfter && g + 1 < column.size())
                            line.pieces.push_back(
                                {" ", fraction({glyph.box.x, glyph.box.y + glyph.box.height, glyph.box.width, 0})});
                    }
                    columns.push_back(std::move(line));
                }
            }
        }
    }
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (inColumns[index]) continue;
        const auto& layerWord = words[index];
        pdf::TextWord word = layerWord;
        word.vertical = isVertical(layerWord);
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
            const double size = alongHeight ? box.width * W
                                            : horizontalSize(text::toUTF32(word.text), box.height * H, box.width * W);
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
    joinDisplacedCells(built, W, H);
    for (auto& column : columns) built.push_back(std::move(column));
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
