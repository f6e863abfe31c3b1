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

std::vector<OCRLine> heldToPlainReading(std::vector<OCRLine> merged, bool plainlyVertical) {
    std::erase_if(merged, readDownAColumn);
    if (!plainlyVertical && !columnsReadThePage(merged)) return merged;
    const PlainReading plain = plainReadingOf(merged);
    std::erase_if(merged, [&](const OCRLine& line) { return !supportedByPlainReading(line, plain); });
    return merged;
}

} // namespace tomelet
