/*
 * Divides a line's text into graphemes, groups them into runs by box distance or by separators,
 * and turns each run into a span with offsets, text and a box. Both splits work with grapheme
 * indexes and convert them to scalar offsets at the end through scalarOffsets. A result with fewer
 * than two runs is returned as empty, which callers can read as "leave the line whole".
 */
#include "pagelayout/docling_page_layout_line_splitter.h"

#include "platform/core/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

namespace tomelet::pagelayout::DoclingPageLayoutLineSplitter {

namespace {

// A grapheme can hold several scalars; a carriage return with line feed is one, judged by the
// first. An empty string gives a null character, which counts as neither space nor separator.
char32_t firstScalar(const std::string& character) {
    auto scalars = text::toUTF32(character);
    return scalars.empty() ? U'\0' : scalars.front();
}

// A character is white space when its first scalar has the Unicode
// White_Space property (line breaks included).
bool isWhiteSpace(const std::string& character) {
    return u_isUWhiteSpace(static_cast<UChar32>(firstScalar(character)));
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// This is narrower than isWhiteSpace. A no-break space is white space but no separator, so a
// number grouped with one stays a single token in spansAtSpaces.
bool isSeparator(const std::string& character) {
    char32_t c = firstScalar(character);
    return c == U' ' || c == U'\t' || c == 0x3000 || isLineBreak(c);
}

bool isUsable(const OCRCharacter& box) { return box.width > 0 && box.height > 0; }

NormalizedRect rectOf(const OCRCharacter& box) { return {box.x, box.y, box.width, box.height}; }

// `last` is included and must be a valid index.
std::string joined(const std::vector<std::string>& characters, std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t i = first; i <= last; ++i) out += characters[i];
    return out;
}

// Takes a copy because it sorts. The list must not be empty; an even count averages the middle
// two, so 1, 2, 4, 9 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

NormalizedRect unionRect(const std::vector<NormalizedRect>& rects) {
    if (rects.empty()) return {};
    // Starting from the first box, not from zeros, keeps the page origin out of the union.
    double minX = rects.front().x, minY = rects.front().y;
    double maxX = rects.front().x + rects.front().width, maxY = rects.front().y + rects.front().height;
    for (const auto& r : rects) {
        minX = std::min(minX, r.x);
        minY = std::min(minY, r.y);
        maxX = std::max(maxX, r.x + r.width);
        maxY = std::max(maxY, r.y + r.height);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

// Entry i is where character i starts and entry i + 1 where it ends. A letter with a separate
// combining accent followed by a plain letter gives 0, 2, 3.
std::vector<std::int64_t> scalarOffsets(const std::vector<std::string>& characters) {
    std::vector<std::int64_t> offsets{0};
    offsets.reserve(characters.size() + 1);
    for (const auto& c : characters) offsets.push_back(offsets.back() + static_cast<std::int64_t>(text::toUTF32(c).size()));
    return offsets;
}

std::vector<Span> spansAtGaps(const OCRLine& line) {
    const auto characters = text::graphemes(line.text);
    // Boxes are matched to characters by index, so differing counts make the match meaningless.
    if (characters.size() < 2 || characters.size() != line.characters.size()) return {};

    // White space is left out, so a gap is measured between the visible characters on either side
    // of it.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (isWhiteSpace(characters[i])) continue;
        // A character the recogniser could not place makes every gap doubtful.
        if (!isUsable(line.characters[i])) return {};
        kept.push_back(i);
    }
    if (kept.size() < 2) return {};

    const bool vertical = line.isVertical();
    std::vector<double> sizes;
    sizes.reserve(kept.size());
    for (auto i : kept) sizes.push_back(vertical ? line.characters[i].height : line.characters[i].width);
    // A median of 0.02 gives a threshold of 0.03; a median of 0.004 would give 0.006 and is raised
    // to 0.01, so tiny print is not split at slight gaps.
    const double threshold = std::max(median(sizes) * 1.5, 0.01);

    std::vector<std::vector<std::size_t>> groups{{kept.front()}};
    for (std::size_t k = 1; k < kept.size(); ++k) {
        const auto& prev = line.characters[kept[k - 1]];
        const auto& cur = line.characters[kept[k]];
        // Boxes grow upwards from the bottom-left corner, so a vertical line
        // runs towards smaller y.
        const double gap = vertical ? prev.y - (cur.y + cur.height) : cur.x - (prev.x + prev.width);
        // Overlapping boxes give a negative gap and stay together.
        if (gap > threshold) groups.emplace_back();
        groups.back().push_back(kept[k]);
    }
    if (groups.size() < 2) return {};

    const auto offsets = scalarOffsets(characters);
    std::vector<Span> spans;
    for (const auto& group : groups) {
        std::vector<NormalizedRect> rects;
        for (auto i : group) rects.push_back(rectOf(line.characters[i]));
        // White space inside a group stays in its text, while that between groups belongs to no
        // span. If "ab  cd" splits at its two spaces, the spans are 0 to 2 and 4 to 6.
        spans.push_back({offsets[group.front()], offsets[group.back() + 1], joined(characters, group.front(), group.back()),
                         unionRect(rects)});
    }
    return spans;
}

std::vector<Span> spansAtSpaces(const OCRLine& line) {
    const auto characters = text::graphemes(line.text);
    std::vector<std::pair<std::size_t, std::size_t>> tokens;  // first and last character
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (isSeparator(characters[i])) continue;
        // A token grows while indexes are consecutive; a skipped separator breaks the run and
        // starts a new one.
        if (!tokens.empty() && tokens.back().second + 1 == i) tokens.back().second = i;
        else tokens.emplace_back(i, i);
    }
    if (tokens.size() < 2) return {};

    const bool boxesMatch = characters.size() == line.characters.size();
    const NormalizedRect lineRect{line.x, line.y, line.width, line.height};
    const auto offsets = scalarOffsets(characters);
    std::vector<Span> spans;
    for (const auto& [first, last] : tokens) {
        std::vector<NormalizedRect> rects;
        if (boxesMatch) {
            for (auto i = first; i <= last; ++i) {
                // Unusable boxes are skipped here instead of cancelling the split as in
                // spansAtGaps. A token left with no box takes the whole line's.
                if (!isWhiteSpace(characters[i]) && isUsable(line.characters[i])) rects.push_back(rectOf(line.characters[i]));
            }
        }
        spans.push_back({offsets[first], offsets[last + 1], joined(characters, first, last),
                         rects.empty() ? lineRect : unionRect(rects)});
    }
    return spans;
}

} // namespace tomelet::pagelayout::DoclingPageLayoutLineSplitter
