/*
 * Turns the units of a match on one page into rectangles to highlight. Consecutive units of one
 * item form a run. A single unit keeps its own box, and a run with exact geometry becomes one
 * spanning rectangle. Other runs go to the vertical or horizontal rules, which compare the boxes
 * with the character just before the match and with the item's text. Both sets of rules fall back
 * to the boxes as given when their conditions don't hold. Coordinates are fractions of the page
 * with y growing upwards, so the first character of a vertical run normally has the largest y.
 */
#include "embeddings/docling_search_highlight.h"

#include "platform/core/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tomelet {

namespace {

constexpr double kTolerance = 0.0005;

enum class CharacterClass { ideograph, kana, latin, digit, other };

// The order of the tests decides characters that fit two classes: 一 (U+4E00) has the numeric value
// 1 but counts as an ideograph because that range is tried first. One matching scalar is enough to
// class a character made of several, and an empty one is `other`.
CharacterClass classOf(std::string_view character) {
    const std::u32string scalars = text::toUTF32(character);
    auto any = [&](auto&& predicate) { return std::any_of(scalars.begin(), scalars.end(), predicate); };
    if (any([](char32_t c) {
            return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
        })) {
        return CharacterClass::ideograph;
    }
    if (any([](char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9D); })) {
        return CharacterClass::kana;
    }
    if (any([](char32_t c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xFF21 && c <= 0xFF3A) ||
                   (c >= 0xFF41 && c <= 0xFF5A);
        })) {
        return CharacterClass::latin;
    }
    // Fractions have a numeric value too; the comparison with floor keeps ½ (0.5) out of the
    // digits.
    if (any([](char32_t c) {
            const double value = u_getNumericValue(static_cast<UChar32>(c));
            return value != U_NO_NUMERIC_VALUE && value == std::floor(value);
        })) {
        return CharacterClass::digit;
    }
    return CharacterClass::other;
}

double top(const NormalizedRect& r) { return r.y + r.height; }
double centreY(const NormalizedRect& r) { return r.y + r.height / 2; }
double centreX(const NormalizedRect& r) { return r.x + r.width / 2; }
bool near(double a, double b) { return std::abs(a - b) <= kTolerance; }

// Takes its values by copy, so sorting leaves the caller's order alone. An even count gives the
// mean of the middle two.
std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The right edge is worked out from the unclamped position, so a box pushed over the page's left
// edge loses width instead of sliding. With x 0.02, width 0.05 and m 0.04 the result runs from 0
// to 0.03.
NormalizedRect shiftedLeft(const NormalizedRect& r, double m) {
    const double x = std::max(r.x - m, 0.0);
    const double right = std::max(x, std::min(r.x + r.width - m, 1.0));
    return {x, r.y, right - x, r.height};
}

// One run: consecutive units of one item, and what the rules read of it.
struct Run {
    // Borrowed pointers into the caller's units and item; a run must not outlive either.
    const DoclingSearchUnit* units = nullptr;
    std::size_t n = 0;
    const DoclingSearchItem* item = nullptr;

    const DoclingSearchUnit& u(std::size_t k) const { return units[k]; }
    std::int64_t first() const { return units[0].sourceCharacterIndex; }
    double minX() const { return fold([](const auto& r) { return r.x; }, true); }
    double maxX() const { return fold([](const auto& r) { return r.x + r.width; }, false); }
    double minY() const { return fold([](const auto& r) { return r.y; }, true); }
    double maxY() const { return fold([](const auto& r) { return top(r); }, false); }

    template <class F>
    double fold(F&& f, bool smallest) const {
        // Starts from the first unit, so a run must have at least one.
        double value = f(units[0].rect);
        for (std::size_t k = 1; k < n; ++k) value = smallest ? std::min(value, f(units[k].rect)) : std::max(value, f(units[k].rect));
        return value;
    }
};

// Builds a rectangle from its edges. The right edge is cut at the page's edge and crossed edges
// give a size of zero; keeping `bottom` and `topEdge` on the page is left to the caller.
NormalizedRect spanning(double v, double xMax, double bottom, double topEdge) {
    return {v, bottom, std::max(std::min(xMax, 1.0) - v, 0.0), std::max(topEdge - bottom, 0.0)};
}

void appendOwn(const Run& run, std::vector<NormalizedRect>& out) {
    for (std::size_t k = 0; k < run.n; ++k) out.push_back(run.u(k).rect);
}

// Vertical writing: one rectangle whose vertical extent is chosen from the
// pitch of the line's characters and what stands just above the match.
void appendVertical(const Run& run, const ItemCharacters& characters, std::vector<NormalizedRect>& out) {
    const DoclingSearchItem& item = *run.item;
    const double a = *item.verticalPageAspect;
    const std::size_t n = run.n;
    const auto& u0 = run.u(0).rect;
    const auto& u1 = run.u(1).rect;
    const std::int64_t first = run.first();
    const double v = run.minX(), X = run.maxX(), t = run.minY(), T = run.maxY();
    const double J = std::min(top(u0), 1.0);
    const double c0 = centreY(u0);
    double s = 0;
    // Widths are fractions of the page width and heights of its height, so the aspect turns a
    // width into the height of a square character: 0.03 wide at an aspect of 0.7 gives 0.021. The
    // widest unit sets `s`.
    for (std::size_t k = 0; k < n; ++k) s = std::max(s, a * run.u(k).rect.width);
    const auto* boxes = item.characterRects ? &*item.characterRects : nullptr;

    // Pitch from the line's own boxes around the match.
    double p = s;
    // The pitch stays at the character size `s` when the item has no boxes or none of their steps
    // is usable.
    if (boxes) {
        std::int64_t lo = first, hi = first;
        for (std::size_t k = 0; k < n; ++k) {
            lo = std::min(lo, run.u(k).sourceCharacterIndex);
            hi = std::max(hi, run.u(k).sourceCharacterIndex);
        }
        // The window reaches four characters either side of the match: indices 10 to 12 read boxes
        // 6 to 16, less where the line ends sooner. Clamping at 0 comes before the cast, which
        // would turn a negative index into a huge one.
        const auto from = static_cast<std::size_t>(std::max<std::int64_t>(lo - 4, 0));
        const auto to = static_cast<std::size_t>(
            std::max<std::int64_t>(std::min<std::int64_t>(hi + 5, static_cast<std::int64_t>(boxes->size())), 0));
        if (to > from + 1) {
            std::vector<double> drops;
            for (std::size_t i = from; i + 1 < to; ++i) {
                const double d = centreY((*boxes)[i]) - centreY((*boxes)[i + 1]);
                // Steps that don't go down, or that jump a tenth of the page or more, say nothing
                // about the pitch.
                if (d > 0 && d < 0.1) drops.push_back(d);
            }
            // A second median without outliers: 0.02, 0.02 and 0.05 have the median 0.02, so 0.05
            // lies above the limit of 0.035 and is dropped. Two far-apart steps can both be
            // dropped (0.01 and 0.09 around 0.05), and then the median of all of them stands.
            if (auto m = median(drops)) {
                std::vector<double> kept;
                for (double d : drops) {
                    if (d >= 0.5 * *m && d <= 1.75 * *m) kept.push_back(d);
                }
                p = *median(kept.empty() ? drops : kept);
            }
        }
    }
    // Observed pitch between touching, aligned neighbours of the run.
    std::vector<double> steps;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const auto& upper = run.u(k).rect;
        const auto& lower = run.u(k + 1).rect;
        const bool touching = std::abs(top(lower) - upper.y) <= std::max(0.2 * std::min(upper.height, lower.height), kTolerance);
        const bool aligned = std::abs(centreX(upper) - centreX(lower)) <= 0.35 * std::max(upper.width, lower.width);
        const double d = centreY(upper) - centreY(lower);
        if (touching && aligned && d > 0) steps.push_back(d);
    }
    const std::optional<double> q = median(steps);
    // Later steps divide by `p` and scale by `s`, so without positive values the units' own boxes
    // are used.
    if (p <= 0 || s <= 0) {
        appendOwn(run, out);
        return;
    }
    const double qq = q.value_or(p);
    const double nn = static_cast<double>(n);

    int chosen = 0;
    double M = 0;
    // Used where the neighbouring characters can't be consulted. A run much taller than its
    // characters is cut to `n` of them, measured down from the first unit's top: with two units
    // and `s` 0.02 that happens above 0.07 and leaves 0.04.
    auto fallback = [&] {
        if (J - t > 1.75 * s * nn) {
            chosen = 1;
            M = J;
        } else {
            chosen = 0;
        }
    };
    // Sets `chosen`, and `M` for the cases that hang the rectangle from a top edge. The tests run
    // in order of precedence and most return at once, so moving one changes which case wins.
    auto decide = [&] {
        if (run.u(1).sourceCharacterIndex != first + 1 || !boxes) return fallback();
        // An index outside the item's text keeps the run's plain bounds. Passing this loop also
        // makes the lookup of the character before the match valid once `first` is above 0.
        for (std::size_t k = 0; k < n; ++k) {
            const auto index = run.u(k).sourceCharacterIndex;
            if (index < 0 || index >= static_cast<std::int64_t>(characters.size())) {
                chosen = 0;
                return;
            }
        }
        bool allIdeographs = true;
        for (std::size_t k = 0; k < n; ++k) allIdeographs = allIdeographs && classOf(run.u(k).character) == CharacterClass::ideograph;
        double largestGap = 0;
        for (std::size_t k = 0; k + 1 < n; ++k) largestGap = std::max(largestGap, run.u(k).rect.y - top(run.u(k + 1).rect));
        // Three or more ideographs with a hole between two of them of at least 45% of the observed
        // pitch.
        const bool gapSplit = allIdeographs && n >= 3 && q && 0.45 * *q <= largestGap;
        // Nothing stands before the first character of an item, so the tests on the previous one
        // are skipped.
        if (first == 0) {
            if (gapSplit) {
                chosen = 3;
                M = J;
                return;
            }
            return fallback();
        }
        // An item can have fewer boxes than characters, so the box is checked apart from the text.
        if (static_cast<std::size_t>(first - 1) >= boxes->size()) return fallback();
        const NormalizedRect& prev = (*boxes)[static_cast<std::size_t>(first - 1)];
        const CharacterClass prevClass = classOf(characters[static_cast<std::size_t>(first - 1)]);
        if (q && *q > 0 && prevClass == CharacterClass::kana) {
            // Top and bottom of the kana before the match, in observed pitches above the first
            // unit's top. With `q` 0.02 and `J` 0.5 its top must lie between 0.519 and 0.522 and
            // its bottom between 0.508 and 0.511; the highlight's top then moves up one pitch.
            const double above = (top(prev) - J) / *q;
            const double below = (prev.y - J) / *q;
            if (above >= 0.95 && above <= 1.1 && below >= 0.4 && below <= 0.55) {
                chosen = gapSplit ? 4 : 5;
                M = std::min(J + *q, 1.0);
                return;
            }
        }
        if (gapSplit) {
            chosen = 3;
            M = J;
            return;
        }
        // `stacked` means the first two units have equal boxes with the second directly below the
        // first. `g` and `e` are how far the previous box's top and bottom stand above the first
        // unit, and `D` is the drop between the tops of the first two units.
        const bool stacked = near(u0.x, u1.x) && near(u0.width, u1.width) && near(u0.height, u1.height) && near(top(u1), u0.y);
        const bool prevDiffers = !near(prev.x, u0.x) || !near(prev.width, u0.width) || !near(prev.height, u0.height);
        const double g = std::min(top(prev), 1.0) - J;
        const double e = prev.y - J;
        const double D = top(u0) - top(u1);
        const bool nearGap = g >= 0.75 * s && g <= 1.35 * s;
        const bool farGap = g >= 1.8 * s && g <= 2.3 * s;
        const bool halfGap = g >= 0.45 * s && g <= 0.7 * s;
        const bool prevIdeograph = prevClass == CharacterClass::ideograph;
        const bool flagA = nearGap && (prevIdeograph || (e >= 0.38 * s && e <= 0.48 * s));
        const bool flagB = farGap && prevIdeograph;
        const bool flagC = !stacked && prevIdeograph && halfGap && e >= 0.08 * s && e <= 0.18 * s && D >= 0.95 * s &&
                           D <= 1.1 * s && u0.width <= 0.75 * u1.width;
        const CharacterClass class0 = classOf(run.u(0).character);
        const CharacterClass class1 = classOf(run.u(1).character);
        // The previous box must differ in shape or x and yet stand in the same column. For a pair
        // that isn't stacked, `flagC` alone can qualify.
        if (class0 == CharacterClass::ideograph && class1 == CharacterClass::ideograph && prevDiffers &&
            std::abs(centreX(prev) - centreX(u0)) <= 0.35 * std::max(prev.width, u0.width) &&
            (stacked ? (flagA || flagB || flagC) : flagC)) {
            chosen = 2;
            return;
        }
        // Character size in pitches: 1.5 means the characters are half as large again as the
        // distance between them. `cd` is the distance from the previous centre to the first one,
        // also in pitches.
        const double r = s / p;
        const bool prevOther = prevClass == CharacterClass::other;
        const double cd = (centreY(prev) - c0) / p;
        // Kana and Latin with large characters are settled here, before the branches that follow:
        // at `r` 1.5 after an `other` character with a like box they take case 7, at `r` 1.4 case
        // 6 if the first drop is at most 1.1 pitches.
        if ((class0 == CharacterClass::kana || class0 == CharacterClass::latin) && r >= 1.33) {
            if (!prevDiffers && prevOther && r >= 1.5) chosen = 7;
            else if (D / p <= 1.1) chosen = 6;
            else chosen = 0;
        } else if (prevDiffers) {
            if (class0 != CharacterClass::ideograph) chosen = 0;
            else if (r >= 1.8) chosen = cd <= 1.25 ? 8 : 0;
            else if (r >= 1.5) chosen = cd <= 0.85 ? 6 : 0;
            else chosen = (r <= 0.75 && g >= 1.2 * p) ? 9 : 0;
        } else if (class0 == CharacterClass::ideograph && r >= 1.8 && cd <= 1.25) {
            chosen = 8;
        } else if (prevOther && r >= 1.5) {
            chosen = 7;
        } else {
            chosen = 0;
        }
    };
    decide();

    // Starts from the run's own extent, so cases 6 to 9 change one edge and leave the other.
    double bottom = t, upperEdge = T;
    switch (chosen) {
    case 0: break;
    case 1:
        bottom = std::max(M - nn * s, 0.0);
        upperEdge = M;
        break;
    case 2: {
        // With eight boxes or more the pitch sets the size, otherwise the character size does. For
        // a first centre of 0.6, a pitch of 0.02 and two units the span is 0.59 to 0.63, one pitch
        // higher than the cells centred on the units' nominal places.
        const bool manyBoxes = boxes && boxes->size() >= 8;
        const double anchor = manyBoxes ? std::min(c0 + 1.5 * p, 1.0) : std::min(J + s, 1.0);
        const double k = manyBoxes ? p : s;
        bottom = std::max(anchor - nn * k, 0.0);
        upperEdge = anchor;
        break;
    }
    case 3: {
        // Hangs `n` pitches from `M`, then reaches down to any later unit that lies lower, so the
        // hole inside the run doesn't leave its last characters uncovered.
        double lowest = M - nn * qq;
        for (std::size_t k = 1; k < n; ++k) lowest = std::min(lowest, run.u(k).rect.y);
        bottom = std::max(lowest, 0.0);
        upperEdge = M;
        break;
    }
    case 4:
    case 5:
        bottom = std::max(M - nn * qq, 0.0);
        upperEdge = M;
        break;
    case 6: upperEdge = std::min(T + p, 1.0); break;
    case 7:
        // Adds the pitches missing from the run's height, rounded up and at least one: four units
        // 0.05 tall at a pitch of 0.02 lack 1.5, so the top rises by 0.04.
        upperEdge = std::min(T + p * std::max(std::ceil(nn - (T - t) / p), 1.0), 1.0);
        break;
    // Cases 8 and 9 trim from below; the maximum with `t` keeps them from growing past the run's
    // own bottom.
    case 8: bottom = std::max(t, T - nn * p); break;
    case 9: bottom = std::max(t, T - nn * s); break;
    default: break;
    }
    out.push_back(spanning(v, X, bottom, upperEdge));
}

// Horizontal writing: boxes spread over a line that starts with a wide
// character sit one advance too far right; they are moved back.
void appendHorizontal(const Run& run, const ItemCharacters& characters, std::vector<NormalizedRect>& out) {
    const DoclingSearchItem& item = *run.item;
    const std::size_t n = run.n;
    const std::int64_t first = run.first();
    const auto count = static_cast<std::int64_t>(characters.size());
    // The order matters: the bounds tests come first and guard the lookups after them. A character
    // is needed before the run and another after it, and the first two and the following one must
    // be ideographs.
    const bool applicable = item.characterRects && first >= 1 && run.u(1).sourceCharacterIndex == first + 1 &&
                            first + static_cast<std::int64_t>(n) < count &&
                            first <= static_cast<std::int64_t>(item.characterRects->size()) &&
                            classOf(characters[static_cast<std::size_t>(first)]) == CharacterClass::ideograph &&
                            classOf(characters[static_cast<std::size_t>(first + 1)]) == CharacterClass::ideograph &&
                            classOf(characters[static_cast<std::size_t>(first) + n]) == CharacterClass::ideograph;
    if (!applicable) return appendOwn(run, out);
    const NormalizedRect& prev = (*item.characterRects)[static_cast<std::size_t>(first - 1)];
    auto shiftAll = [&](double m) {
        for (std::size_t k = 0; k < n; ++k) out.push_back(shiftedLeft(run.u(k).rect, m));
    };

    if (n >= 3) {
        // Looks for boxes each overlapping the next by 5% to 20% of the advance, such as width
        // 0.023 at an advance of 0.02 (15%), all on one line. One pair that doesn't fit ends the
        // test.
        bool evenlyOverlapping = true;
        for (std::size_t k = 0; k + 1 < n && evenlyOverlapping; ++k) {
            const auto& A = run.u(k).rect;
            const auto& B = run.u(k + 1).rect;
            const double advance = B.x - A.x;
            const double overlap = A.x + A.width - B.x;
            evenlyOverlapping = B.x > A.x && overlap >= 0.05 * advance && overlap <= 0.2 * advance && near(A.y, B.y) &&
                                near(A.height, B.height);
        }
        if (evenlyOverlapping) {
            // The step from the previous character into the run counts as an advance too; steps of
            // zero or backwards are left out of the median.
            std::vector<double> xs{prev.x};
            for (std::size_t k = 0; k < n; ++k) xs.push_back(run.u(k).rect.x);
            std::vector<double> advances;
            for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
                if (xs[k + 1] - xs[k] > 0) advances.push_back(xs[k + 1] - xs[k]);
            }
            if (auto m = median(advances); m && *m > 0) return shiftAll(*m);
        }
    }
    const auto& u0 = run.u(0).rect;
    const auto& u1 = run.u(1).rect;
    const double d = u1.x - u0.x;
    // How far the previous box reaches into the first unit. If it starts at 0.265 and is 0.04
    // wide, and the units are 0.02 wide at 0.30 and 0.32, it reaches 0.005, a quarter of the
    // advance, and is twice as wide as they are, so the run moves left by 0.02.
    const double reach = prev.x + prev.width - u0.x;
    if (prev.x < u0.x && d > 0 && reach >= 0.05 * d && reach <= 0.5 * d && near(u0.y, u1.y) &&
        near(u0.height, u1.height) && prev.width >= 1.75 * std::max(u0.width, u1.width)) {
        return shiftAll(d);
    }
    appendOwn(run, out);
}

} // namespace

std::vector<std::uint32_t> characterEnds(std::string_view text) {
    // Item texts come from parsed JSON and are valid UTF-8, so the
    // boundaries of the cleaned text are those of the text itself.
    const auto boundaries = text::graphemeBoundaries(text);
    std::vector<std::uint32_t> ends;
    if (text.empty()) return ends;
    // The first boundary is skipped because ItemCharacters takes 0 as the start of the first
    // character.
    for (std::size_t i = 1; i < boundaries.size(); ++i) ends.push_back(static_cast<std::uint32_t>(boundaries[i]));
    return ends;
}

std::vector<NormalizedRect> doclingHighlightRects(const std::vector<DoclingSearchUnit>& units,
                                                  const std::vector<DoclingSearchItem>& items,
                                                  const ItemCharacterEnds& ends) {
    // The lambda's return type has to be a reference: returning a copy would leave `ItemAt`
    // referring to a temporary. Indices aren't checked, so each unit's must lie within `items`.
    return doclingHighlightRects(units, [&items](std::size_t i) -> const DoclingSearchItem& { return items[i]; }, ends);
}

std::vector<NormalizedRect> doclingHighlightRects(const std::vector<DoclingSearchUnit>& units, const ItemAt& itemAt,
                                                  const ItemCharacterEnds& ends) {
    std::vector<NormalizedRect> rects;
    // Groups neighbours, not all units of an item: an item that comes back after another one
    // starts a new run.
    for (std::size_t start = 0; start < units.size();) {
        std::size_t end = start + 1;
        while (end < units.size() && units[end].itemIndex == units[start].itemIndex) ++end;
        const std::size_t itemIndex = units[start].itemIndex;
        // The run keeps the address of what `itemAt` returns, so that reference must stay valid
        // until the run is handled.
        const Run run{&units[start], end - start, &itemAt(itemIndex)};
        start = end;
        if (run.n == 1) {
            rects.push_back(run.u(0).rect);
        } else if (run.item->hasExactCharacterGeometry) {
            rects.push_back(spanning(run.minX(), run.maxX(), run.minY(), std::min(run.maxY(), 1.0)));
        } else {
            // Declared outside the branch because `itemEnds` may point into it until the run is
            // done.
            std::vector<std::uint32_t> computed;
            std::span<const std::uint32_t> itemEnds;
            if (ends) {
                itemEnds = ends(itemIndex);
            } else {
                computed = characterEnds(run.item->text);
                itemEnds = computed;
            }
            const ItemCharacters characters{run.item->text, itemEnds};
            if (run.item->verticalPageAspect && *run.item->verticalPageAspect > 0) {
                appendVertical(run, characters, rects);
            } else {
                appendHorizontal(run, characters, rects);
            }
        }
    }
    // Keeps the first of equal rectangles, in match order.
    std::vector<NormalizedRect> distinct;
    for (const auto& rect : rects) {
        if (std::find(distinct.begin(), distinct.end(), rect) == distinct.end()) distinct.push_back(rect);
    }
    return distinct;
}

} // namespace tomelet
