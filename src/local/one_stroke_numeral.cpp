#include "local/one_stroke_numeral.h"

#include "local/column_ink.h"
#include "local/leader_dots.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tomelet {
namespace {

// The thresholds of the one-stroke numeral, measured on the browser's
// vertical page whose heading is 一 吾輩は猫である (tests/data/printed/
// chromium-tate-type3) scanned in the corpus's grey300, colour200 and
// colour300 styles (tests/data/scans/corpus.json): at 300 dpi the stroke's
// ink stands 9 rows tall and 54 pixels wide (a sixth of its breadth), the
// column's type 54–60 pixels wide, and 89 blank rows (1.5–1.6 type widths:
// the full space after the numeral) under it before 吾. The colour300 scan's
// block reading read the stroke as "]" (and the top of 吾 as 和), the
// grey300 scan's as 一. In a body column a 一 stands half a type width from its neighbours
// (the blank of its own em above and below the stroke), and a dash or a
// long vowel mark never opens a heading.
//
// A heading holds a few characters.
constexpr std::size_t kMostNumberedHeadCharacters = 16;
// The stroke is at most this share of its breadth tall...
constexpr double kFlatStroke = 0.3;
// ...and at least this share of the column's type wide (a speck, a
// comma, a kana's dot are narrower).
constexpr double kStrokeBreadth = 0.7;
// The blank under it is at least this many type widths long.
constexpr double kSpaceUnderStroke = 1.0;
// The stroke may stand this many type widths above the engine's box.
constexpr double kAboveTheBox = 0.3;
// A row holds ink when it holds this many dark pixels in the column's
// breadth (one or two are a scanner's noise).
constexpr int kInkedRow = 2;
// The runs of ink of one character stand at most this many type widths tall
// together (吾 is 五 over 口, a blank row or two between them).
constexpr double kCharacterHeight = 1.1;
// Under the stroke and its space the colour300 scan's engine read the top
// half of 吾 as a character of its own, 和 (its box 36 of the 70 rows of 吾's
// ink, at confidence 21 on the page and 91 on a crop), and the rest of the
// column a character further on (吾 read from 輩's ink, 輩 from は's), so the
// heading came out 一 和吾輩は猫である: one character too many. A character
// whose box stands within the first character's ink, at most this share of
// its rows tall, while no other character's box reaches into the rest of
// that ink, was read from part of a character.
constexpr double kPartOfACharacter = 0.6;
// Boxes and ink may disagree by this share of the character's ink.
constexpr double kBoxSlack = 0.1;

// Whether `first` (the first character read under the stroke's space, pixel
// rows [top, bottom)) was read from part of the character whose ink stands
// in rows [inkTop, inkBottom), the next character's box starting at `nextTop`
// (none: the column's foot): see kPartOfACharacter.
bool readFromHalfTheCharacter(double top, double bottom, int inkTop, int inkBottom, double nextTop) {
    const double ink = inkBottom - inkTop;
    if (ink <= 0) return false;
    const double slack = kBoxSlack * ink;
    return top >= inkTop - slack && bottom <= inkBottom + slack && bottom - top <= kPartOfACharacter * ink &&
           nextTop >= inkBottom - slack;
}

} // namespace

HeadStroke headStrokeOf(const OCRLine& column, const pdf::Bitmap& gray, int inkThreshold) {
    const HeadStroke none;
    if (!column.isVertical() || gray.format != pdf::BitmapFormat::gray8 || gray.width < 16 || gray.height < 16)
        return none;
    const std::size_t count = text::graphemeCount(text::trimmed(column.text));
    if (count < 2 || count > kMostNumberedHeadCharacters) return none;
    const ColumnInk ink = columnInkOf(column, gray, inkThreshold, kAboveTheBox, kInkedRow);
    const auto& rows = ink.rows;
    const int from = ink.from, left = ink.left, right = ink.right;
    const int inkLeft = ink.inkLeft, inkRight = ink.inkRight;
    if (inkRight < inkLeft) return none;
    const double type = inkRight - inkLeft + 1;
    // The first run of inked rows, its breadth, and the blank under it.
    std::size_t at = 0;
    while (at < rows.size() && rows[at].dark < kInkedRow) ++at;
    if (at == rows.size()) return none;
    const std::size_t start = at;
    int strokeLeft = right, strokeRight = left - 1;
    while (at < rows.size() && rows[at].dark >= kInkedRow) {
        strokeLeft = std::min(strokeLeft, rows[at].left);
        strokeRight = std::max(strokeRight, rows[at].right);
        ++at;
    }
    const std::size_t end = at;
    while (at < rows.size() && rows[at].dark < kInkedRow) ++at;
    if (at == rows.size()) return none;
    const double breadth = strokeRight - strokeLeft + 1;
    const double tall = static_cast<double>(end - start);
    if (tall > kFlatStroke * breadth || breadth < kStrokeBreadth * type) return none;
    if (static_cast<double>(at - end) < kSpaceUnderStroke * type) return none;
    // The next character's ink: its runs, joined while they stand within
    // one character's height.
    const std::size_t next = at;
    std::size_t characterEnd = at;
    while (at < rows.size()) {
        while (at < rows.size() && rows[at].dark >= kInkedRow) ++at;
        if (static_cast<double>(at - next) > kCharacterHeight * type) break;
        characterEnd = at;
        while (at < rows.size() && rows[at].dark < kInkedRow) ++at;
    }
    return HeadStroke{from + static_cast<int>(start), from + static_cast<int>(end), from + static_cast<int>(next),
                      from + static_cast<int>(characterEnd)};
}

std::vector<OCRLine> withOneStrokeNumerals(std::vector<OCRLine> columns, const pdf::Bitmap& gray) {
    if (gray.format != pdf::BitmapFormat::gray8) return columns;
    const double H = gray.height;
    // The page's ink threshold, measured once, when a column is short
    // enough to be looked at.
    std::optional<int> threshold;
    for (OCRLine& column : columns) {
        if (!column.isVertical() || text::graphemeCount(text::trimmed(column.text)) > kMostNumberedHeadCharacters)
            continue;
        if (!threshold) threshold = leaderInkThreshold(gray);
        const HeadStroke stroke = headStrokeOf(column, gray, *threshold);
        if (stroke.bottom <= stroke.top) continue;
        // The characters read above the column's next ink are the
        // engine's reading of the stroke and the space under it.
        std::vector<OCRCharacter> rest;
        const OCRCharacter* first = nullptr;
        for (const OCRCharacter& c : column.characters) {
            const double centre = (1 - c.y - c.height / 2) * H;
            if (centre < stroke.nextInk && !text::isBlank(c.text)) {
                if (!first) first = &c;
                continue;
            }
            rest.push_back(c);
        }
        if (!first || rest.empty()) continue;
        // The first character read under the space, and the one after it.
        std::vector<std::size_t> visible;
        for (std::size_t i = 0; i < rest.size(); ++i)
            if (!text::isBlank(rest[i].text)) visible.push_back(i);
        if (visible.size() >= 2) {
            const OCRCharacter& under = rest[visible[0]];
            const OCRCharacter& after = rest[visible[1]];
            if (readFromHalfTheCharacter((1 - under.y - under.height) * H, (1 - under.y) * H, stroke.nextInk,
                                         stroke.nextCharacterEnd, (1 - after.y - after.height) * H))
                rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(visible[0]));
        }
        const double x = first->x, width = first->width;
        std::vector<OCRCharacter> characters{
            OCRCharacter{"一", x, 1 - stroke.bottom / H, width, (stroke.bottom - stroke.top) / H},
            OCRCharacter{" ", x, 1 - stroke.nextInk / H, width, (stroke.nextInk - stroke.bottom) / H}};
        characters.insert(characters.end(), rest.begin(), rest.end());
        column.characters = std::move(characters);
        column.text.clear();
        for (const OCRCharacter& c : column.characters) column.text += c.text;
    }
    return columns;
}

} // namespace tomelet
