#include "local/page_line_merge.h"

#include <algorithm>

namespace tomelet {
namespace {

constexpr double kCoveredFraction = 0.45;
constexpr double kColumnBandWidth = 1.5;
constexpr double kColumnBandOverlap = 0.5;
// A line crosses another of the other direction over half of the other's
// breadth, and along half of its own.
constexpr double kCrossedBreadth = 0.5;
constexpr double kCrossingBreadth = 0.5;
constexpr double kCrossedLength = 3;

// A horizontal line across columns is their characters read again when at
// least this share of its characters stands in the column under it, at its
// height within a character's height. On the writer-tate scan
// (tests/data/scans/corpus, grey 300 dpi) the horizontal engine read 「彼か」
// at 0.94 from the third characters of two neighbouring columns.
constexpr double kReadAgainShare = 0.6;

bool hasArea(const OCRLine& line) { return line.width > 0 && line.height > 0; }

bool covers(const OCRLine& exact, const OCRLine& candidate) {
    const double left = std::max(exact.x, candidate.x);
    const double right = std::min(exact.x + exact.width, candidate.x + candidate.width);
    const double bottom = std::max(exact.y, candidate.y);
    const double top = std::min(exact.y + exact.height, candidate.y + candidate.height);
    if (!(right > left) || !(top > bottom)) return false;
    const double smaller = std::min(std::max(exact.width, 0.0) * std::max(exact.height, 0.0),
                                    candidate.width * candidate.height);
    if (!(smaller > 0)) return false;
    return (right - left) * (top - bottom) >= kCoveredFraction * smaller;
}

// A horizontal body line no wider than a column and standing in its band: the
// horizontal engine's reading of a character the vertical one left out of the
// column (a title page's large type), not a line of its own.
bool inColumnBand(const OCRLine& column, const OCRLine& candidate) {
    if (candidate.effectiveRole() != OCRRegionRole::body || !column.isVertical()) return false;
    if (!(candidate.width <= kColumnBandWidth * column.width)) return false;
    const double left = std::max(column.x, candidate.x);
    const double right = std::min(column.x + column.width, candidate.x + candidate.width);
    return right - left >= kColumnBandOverlap * candidate.width;
}

double overlapLength(double a, double aLength, double b, double bLength) {
    return std::max(0.0, std::min(a + aLength, b + bLength) - std::max(a, b));
}

// Whether the horizontal `line` is characters of the `columns` it crosses
// read again across them: each of kReadAgainShare of its characters stands
// in a column under it, that column holding the same character level with
// it (their boxes overlapping from top to foot, a character's height of
// slack).
bool readAgainFromColumns(const OCRLine& line, const std::vector<const OCRLine*>& columns) {
    std::size_t characters = 0, found = 0;
    for (const OCRCharacter& c : line.characters) {
        if (c.text.empty() || c.text == " ") continue;
        ++characters;
        const double centre = c.x + c.width / 2;
        found += std::any_of(columns.begin(), columns.end(), [&](const OCRLine* column) {
            if (centre < column->x || centre > column->x + column->width) return false;
            return std::any_of(column->characters.begin(), column->characters.end(), [&](const OCRCharacter& held) {
                return held.text == c.text &&
                       overlapLength(held.y - c.height, held.height + 2 * c.height, c.y, c.height) > 0;
            });
        });
    }
    return characters > 0 && static_cast<double>(found) >= kReadAgainShare * static_cast<double>(characters);
}

// The horizontal engine reads the heads of a page of columns (or a row of
// characters through them) as one line across them, and the vertical engine
// reads a column down through horizontal lines: overlapping each line of the
// other direction by a sliver, such a line escapes `covers`. It lies across
// two or more of them, within their band; a line above or below them (a
// running head, a caption) crosses none. Of lines crossing each other, the
// one read less surely than those it crosses goes: there it is the misreading;
// so does a horizontal line that is the columns' own characters read again
// across them (readAgainFromColumns), however surely read.
bool liesAcross(const std::vector<OCRLine>& others, const OCRLine& candidate) {
    if (!hasArea(candidate)) return false;
    const bool vertical = candidate.isVertical();
    std::size_t crossed = 0;
    std::vector<const OCRLine*> crossedLines;
    double confidence = 0;
    for (const OCRLine& other : others) {
        if (other.isVertical() == vertical || !hasArea(other)) continue;
        // Along the other line's breadth (its width when it is a column),
        // and along the candidate's own breadth.
        const double across = vertical ? overlapLength(other.y, other.height, candidate.y, candidate.height)
                                       : overlapLength(other.x, other.width, candidate.x, candidate.width);
        const double along = vertical ? overlapLength(other.x, other.width, candidate.x, candidate.width)
                                      : overlapLength(other.y, other.height, candidate.y, candidate.height);
        if (across < kCrossedBreadth * (vertical ? other.height : other.width)) continue;
        if (along < kCrossingBreadth * (vertical ? candidate.width : candidate.height)) continue;
        // A line it crosses runs well beyond it: not a large character read
        // on its own within a column's band.
        if ((vertical ? other.width : other.height) < kCrossedLength * (vertical ? candidate.width : candidate.height))
            continue;
        ++crossed;
        confidence += other.confidence;
        crossedLines.push_back(&other);
    }
    if (crossed < 2) return false;
    return candidate.confidence < confidence / static_cast<double>(crossed) ||
           (!vertical && readAgainFromColumns(candidate, crossedLines));
}

} // namespace

PageLineMerge mergePageLines(const std::vector<OCRLine>& exactLines, const std::vector<OCRLine>& verticalLines,
                             const std::vector<OCRLine>& horizontalLines) {
    PageLineMerge merge;
    merge.lines = exactLines;
    auto consider = [&](const OCRLine& candidate, const std::vector<OCRLine>& covering) {
        const bool keep = !hasArea(candidate) || std::none_of(covering.begin(), covering.end(), [&](const OCRLine& line) {
                              return covers(line, candidate) || (exactLines.empty() && inColumnBand(line, candidate));
                          });
        if (keep && exactLines.empty() && liesAcross(candidate.isVertical() ? horizontalLines : verticalLines, candidate))
            return;
        if (!keep) return;
        merge.lines.push_back(candidate);
        ++merge.remainingCandidates;
    };
    for (const OCRLine& line : verticalLines) consider(line, exactLines);
    const std::vector<OCRLine>& coveringHorizontal = exactLines.empty() ? verticalLines : exactLines;
    for (const OCRLine& line : horizontalLines) consider(line, coveringHorizontal);
    return merge;
}

void putHeadsBeforeColumns(std::vector<OCRLine>& lines) {
    double head = -1; // the highest column head, origin bottom-left
    for (const OCRLine& line : lines)
        if (line.isVertical() && hasArea(line)) head = std::max(head, line.y + line.height);
    if (head < 0) return;
    std::stable_partition(lines.begin(), lines.end(),
                          [head](const OCRLine& line) { return !line.isVertical() && hasArea(line) && line.y >= head; });
}

std::string pageOCREngineName(std::size_t exactLineCount, std::size_t remainingCandidates,
                              std::size_t verticalLineCount) {
    if (exactLineCount > 0)
        return remainingCandidates > 0 ? "VisionKit Live Text exact geometry + Apple Vision/Tesseract fallback"
                                       : "VisionKit Live Text exact geometry";
    return verticalLineCount > 0 ? "Apple Vision + Tesseract jpn_vert" : "Apple Vision VNRecognizeTextRequest accurate";
}

} // namespace tomelet
