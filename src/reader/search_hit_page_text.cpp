/*
 * Finds the query's occurrences in a page's own text and picks the one that best matches a given
 * hit. The constructor turns the lines into media-box fractions, runs the matcher over them and
 * keeps each match as a list of rectangles, one per stretch of a line. place then compares
 * bounding boxes in those same fractions. Without lines or a usable media box the list stays empty
 * and place finds nothing.
 */
#include "reader/search_hit_page_text.h"

#include "model/ocr_text_search.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tomelet {

namespace {

// A growing bounding box. It starts inside out, with infinite edges, so the first add sets all
// four. A box of zero width or height is not empty, and the negated tests make NaN edges count as
// empty.
struct Box {
    double left = std::numeric_limits<double>::infinity();
    double bottom = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    double top = -std::numeric_limits<double>::infinity();
    bool empty() const { return !(right >= left) || !(top >= bottom); }
    void add(const NormalizedRect& r) {
        left = std::min(left, r.x);
        bottom = std::min(bottom, r.y);
        right = std::max(right, r.x + r.width);
        top = std::max(top, r.y + r.height);
    }
    NormalizedRect rect() const { return {left, bottom, right - left, top - bottom}; }
};

Box unionOf(const std::vector<NormalizedRect>& rects) {
    Box box;
    for (const auto& r : rects) box.add(r);
    return box;
}

// The page's lines as recognised lines: one box per user-perceived
// character (the box of its first scalar), fractions of the media box.
std::vector<OCRLine> asLines(const std::vector<ReaderPDFTextLine>& lines, const ReaderPageRect& mediaBox) {
    std::vector<OCRLine> out;
    for (const auto& line : lines) {
        OCRLine o;
        o.text = line.text;
        // Counts scalars along the whole line, because characterBoxes is indexed by scalar while
        // the loop goes by grapheme.
        std::size_t scalar = 0;
        for (auto& character : text::graphemes(line.text)) {
            const ReaderPageRect box =
                scalar < line.characterBoxes.size() ? line.characterBoxes[scalar] : ReaderPageRect{};
            o.characters.push_back({character, box.x / mediaBox.width, box.y / mediaBox.height,
                                    box.width / mediaBox.width, box.height / mediaBox.height});
            for (std::size_t i = 0; i < character.size(); ++i) {
                // In UTF-8, continuation bytes have the form 10xxxxxx, so the other bytes count
                // the scalars. An "e" with a combining acute accent is the bytes 65 CC 81, two
                // scalars, and the next character reads the box two places on.
                if ((static_cast<unsigned char>(character[i]) & 0xC0) != 0x80) ++scalar;
            }
        }
        out.push_back(std::move(o));
    }
    return out;
}

} // namespace

SearchHitPageText::SearchHitPageText(std::string_view query, const std::vector<ReaderPDFTextLine>& lines,
                                     const ReaderPageRect& mediaBox) {
    if (lines.empty() || !(mediaBox.width > 0) || !(mediaBox.height > 0)) return;
    const auto pageLines = asLines(lines, mediaBox);
    for (const auto& match : OCRPageTextMatch::find(query, pageLines)) {
        std::vector<NormalizedRect> runs;
        Box run;
        std::int64_t runLine = -1;
        for (const auto& c : match.characters) {
            const auto& line = pageLines[static_cast<std::size_t>(c.lineIndex)];
            if (c.characterIndex < 0 || c.characterIndex >= static_cast<std::int64_t>(line.characters.size())) continue;
            const auto& ch = line.characters[static_cast<std::size_t>(c.characterIndex)];
            if (c.lineIndex != runLine && !run.empty()) {
                runs.push_back(run.rect());
                run = {};
            }
            runLine = c.lineIndex;
            run.add({ch.x, ch.y, ch.width, ch.height});
        }
        // The last run has no line change after it to close it.
        if (!run.empty()) runs.push_back(run.rect());
        if (unionOf(runs).empty()) continue;
        occurrences_.push_back(std::move(runs));
    }
}

std::optional<std::vector<NormalizedRect>> SearchHitPageText::place(const std::vector<NormalizedRect>& found) const {
    const Box hit = unionOf(found);
    if (hit.empty()) return std::nullopt;
    // Near the hit: the occurrence's box within one hit height of it.
    const double reach = hit.top - hit.bottom;
    const std::vector<NormalizedRect>* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& runs : occurrences_) {
        const Box placed = unionOf(runs);
        // The horizontal gap, 0 when the boxes overlap. An occurrence at 0.30 to 0.40 and a hit at
        // 0.45 to 0.60 give max(-0.30, 0, 0.05) = 0.05; with a hit height of 0.02 that is too far.
        const double dx = std::max({placed.left - hit.right, 0.0, hit.left - placed.right});
        const double dy = std::max({placed.bottom - hit.top, 0.0, hit.bottom - placed.top});
        // The distance between the two centres ranks the occurrences in reach; on a tie the strict
        // comparison below keeps the earlier one.
        const double apart = std::hypot((placed.left + placed.right - hit.left - hit.right) / 2,
                                        (placed.bottom + placed.top - hit.bottom - hit.top) / 2);
        if (dx > reach || dy > reach) continue;
        if (apart < bestDistance) {
            bestDistance = apart;
            best = &runs;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace tomelet
