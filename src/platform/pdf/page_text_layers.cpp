#include "platform/pdf/page_text_layers.h"

#include <algorithm>

namespace tomelet::pdf {

namespace {

double area(const Rect& r) { return std::max(0.0, r.width) * std::max(0.0, r.height); }

double overlap(const Rect& a, const Rect& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0.0;
}

// A recognised word covers drawn text when it shares a good part of the
// smaller one's area with one drawn word: recognition boxes are tighter or
// looser than the glyphs, and a recognised line may run past a drawn word
// over leaders or a gap.
bool coversDrawnText(const TextWord& recognized, const std::vector<const TextWord*>& drawn) {
    const double own = area(recognized.box);
    return std::any_of(drawn.begin(), drawn.end(), [&](const TextWord* word) {
        const double smaller = std::min(own, area(word->box));
        return smaller > 0 && overlap(recognized.box, word->box) >= 0.3 * smaller;
    });
}

// Interleaved with recognised words, drawn words lose poppler's spaces
// between them: a drawn word followed on its line by the next one, across a
// gap of a tenth of the line's height or more, has a space after it again.
void markSpacesBetween(std::vector<TextWord>& words) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        auto& word = words[i];
        const auto& next = words[i + 1];
        if (word.spaceAfter || word.vertical != next.vertical) continue;
        const Rect& a = word.box;
        const Rect& b = next.box;
        if (!word.vertical) {
            const double across = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            const double gap = b.x - (a.x + a.width);
            const double size = std::min(a.height, b.height);
            word.spaceAfter = across > 0.5 * size && gap >= 0.1 * size && gap < 4 * size;
        } else {
            const double across = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
            const double gap = b.y - (a.y + a.height);
            const double size = std::min(a.width, b.width);
            word.spaceAfter = across > 0.5 * size && gap >= 0.1 * size && gap < 4 * size;
        }
    }
}

} // namespace

bool isRecognizedLayerFont(std::string_view fontName) {
    if (fontName.size() > 7 && fontName[6] == '+') fontName.remove_prefix(7);
    return fontName == kRecognizedLayerFontName;
}

std::vector<TextWord> preferDrawnText(std::vector<TextWord> words) {
    std::vector<const TextWord*> drawn;
    for (const auto& word : words) {
        if (!word.recognizedLayer) drawn.push_back(&word);
    }
    if (drawn.empty() || drawn.size() == words.size()) return words;
    std::vector<bool> dropped(words.size(), false);
    for (std::size_t i = 0; i < words.size(); ++i) {
        dropped[i] = words[i].recognizedLayer && coversDrawnText(words[i], drawn);
    }
    std::vector<TextWord> kept;
    kept.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!dropped[i]) kept.push_back(std::move(words[i]));
    }
    markSpacesBetween(kept);
    return kept;
}

} // namespace tomelet::pdf
