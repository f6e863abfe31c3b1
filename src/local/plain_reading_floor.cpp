#include "local/plain_reading_floor.h"

#include "platform/core/text.h"

#include <algorithm>

namespace tomelet {
namespace {

// The thresholds of the floor, measured with tesseract 5.3 on the vertical
// novel scanned at 300 dpi gray with σ 6 noise and JPEG 80
// (tests/data/scans/vertical-novel) and on the project's vertical scans with
// σ 1.0–1.5 (the local OCR tests' fixtures): the lines the horizontal engine
// read from the noise of the head margin and across the column heads came at
// mean word confidences 0.00–0.22, those it read down a contents page's
// columns of leader dots at 0.00–0.16; running heads and page numbers at
// 0.91–0.97.
constexpr double kSureHorizontalReading = 0.5;
// A line of horizontal type of three characters is three times as wide as
// it is tall; the vertical contents page's columns read by the horizontal
// engine came 20 times taller than wide at confidences 0.00–0.16.
constexpr std::size_t kColumnShapedCharacters = 3;
// A line re-read from characters the columns hold: most of them agree.
constexpr double kPlainReadingAgreement = 0.6;
// The vertical engine's columns hold at least this share of the characters:
// a page it reads, not a horizontal page with a vertical heading.
constexpr double kColumnCharacterShare = 0.6;

// A second reading of large type: an unsure horizontal line (below
// kSureHorizontalReading) lying for this share of its box inside the box of
// a horizontal line kLargerLine times taller. On the grey 300 dpi scan of an
// office-suite handbook (tests/data/scans/scanned-headings) the engine also
// read the top half of the 24 pt title as a 9 pt line ("Ne くくく", 0.00)
// wholly inside the title's 34 pt box; the byline under the title, which the
// title's box takes in as well, came at 0.82.
constexpr double kInsideLargerLine = 0.8;
constexpr double kLargerLine = 1.5;

// An unsure column of the plain reading stands within the body's rows by
// this share of its length. On the writer-tate and chromium-tate-type3 scans
// (tests/data/scans/corpus) the unsure columns within the body were a bold
// heading (read at 0.18–0.27) and a column's last two characters (at 0.00),
// wholly within; what the block reading makes of the head margin's noise
// and a page number reaches out of the rows.
constexpr double kUnsureColumnInBody = 0.9;
// ... and between the page's columns, or beyond its outermost ones by at
// most this many of their widths (the gap between two columns): what the
// block reading makes of a gutter's shadow stands further out.
constexpr double kUnsureColumnReach = 2.0;

std::vector<std::string> visible(const std::string& text) {
    std::vector<std::string> characters;
    for (std::string& c : text::graphemes(text))
        if (!text::isBlank(c)) characters.push_back(std::move(c));
    return characters;
}

} // namespace

PlainReading plainReadingOf(const std::vector<OCRLine>& columns) {
    PlainReading reading;
    for (const OCRLine& column : columns)
        if (column.isVertical())
            for (const std::string& c : visible(column.text)) ++reading[c];
    return reading;
}

bool columnsReadThePage(const std::vector<OCRLine>& lines) {
    std::size_t vertical = 0, all = 0;
    for (const OCRLine& line : lines) {
        const std::size_t n = visible(line.text).size();
        all += n;
        if (line.isVertical()) vertical += n;
    }
    return vertical > 0 && static_cast<double>(vertical) >= kColumnCharacterShare * static_cast<double>(all);
}

bool supportedByPlainReading(const OCRLine& line, const PlainReading& plain) {
    if (line.isVertical()) return true;
    const std::vector<std::string> characters = visible(line.text);
    if (characters.empty() || line.confidence >= kSureHorizontalReading) return true;
    PlainReading left = plain;
    std::size_t found = 0;
    for (const std::string& c : characters) {
        auto it = left.find(c);
        if (it == left.end() || it->second == 0) continue;
        --it->second;
        ++found;
    }
    return static_cast<double>(found) >= kPlainReadingAgreement * static_cast<double>(characters.size());
}

bool winsAgainstBlockReading(const OCRLine& automatic, const OCRLine& block) {
    const std::vector<std::string> longer = visible(automatic.text);
    const std::vector<std::string> plain = visible(block.text);
    auto score = [](const OCRLine& line, std::size_t characters) {
        return std::max(line.confidence, 0.1) * static_cast<double>(characters);
    };
    if (!(score(automatic, longer.size()) > score(block, plain.size()))) return false;
    if (automatic.confidence >= block.confidence) return true;
    return std::search(longer.begin(), longer.end(), plain.begin(), plain.end()) != longer.end();
}

bool readDownAColumn(const OCRLine& line) {
    return !line.isVertical() && line.height > line.width && line.confidence < kSureHorizontalReading &&
           visible(line.text).size() >= kColumnShapedCharacters;
}

std::vector<OCRLine> withUnsureColumnsOfTheBody(std::vector<OCRLine> columns, const std::vector<OCRLine>& unsure,
                                                double bodyBottom, double bodyTop) {
    const std::size_t sure = columns.size();
    double left = 1, right = 0;
    std::vector<double> widths;
    for (const OCRLine& column : columns) {
        if (!column.isVertical()) continue;
        left = std::min(left, column.x);
        right = std::max(right, column.x + column.width);
        widths.push_back(column.width);
    }
    if (widths.empty()) return columns;
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    const double reach = kUnsureColumnReach * widths[widths.size() / 2];
    for (const OCRLine& column : unsure) {
        if (!column.isVertical() || !(column.height > 0)) continue;
        if (column.x < left - reach || column.x + column.width > right + reach) continue;
        const double within = std::min(column.y + column.height, bodyTop) - std::max(column.y, bodyBottom);
        if (within < kUnsureColumnInBody * column.height) continue;
        const bool free = std::none_of(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(sure),
                                       [&](const OCRLine& other) {
                                           return std::min(other.x + other.width, column.x + column.width) >
                                                      std::max(other.x, column.x) &&
                                                  std::min(other.y + other.height, column.y + column.height) >
                                                      std::max(other.y, column.y);
                                       });
        if (free) columns.push_back(column);
    }
    return columns;
}

bool readInsideLargerType(const OCRLine& line, const std::vector<OCRLine>& lines) {
    if (line.isVertical() || line.confidence >= kSureHorizontalReading) return false;
    const double area = line.width * line.height;
    if (!(area > 0)) return false;
    return std::any_of(lines.begin(), lines.end(), [&](const OCRLine& other) {
        if (&other == &line || other.isVertical() || other.height < kLargerLine * line.height) return false;
        const double across = std::min(line.x + line.width, other.x + other.width) - std::max(line.x, other.x);
        const double down = std::min(line.y + line.height, other.y + other.height) - std::max(line.y, other.y);
        return across > 0 && down > 0 && across * down >= kInsideLargerLine * area;
    });
}

std::vector<OCRLine> heldToPlainReading(std::vector<OCRLine> merged, bool plainlyVertical) {
    std::erase_if(merged, readDownAColumn);
    {
        // Judged against every line as read, then dropped.
        std::vector<OCRLine> kept;
        kept.reserve(merged.size());
        for (const OCRLine& line : merged)
            if (!readInsideLargerType(line, merged)) kept.push_back(line);
        merged = std::move(kept);
    }
    if (!plainlyVertical && !columnsReadThePage(merged)) return merged;
    const PlainReading plain = plainReadingOf(merged);
    std::erase_if(merged, [&](const OCRLine& line) { return !supportedByPlainReading(line, plain); });
    return merged;
}

} // namespace tomelet
