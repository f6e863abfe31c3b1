#include "figures/detect/book_figure_detector.h"

#include "platform/core/text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

namespace tomelet::BookFigureDetector {
namespace {

// A label word at the very start, after at most one opening bracket, and its
// number: digit runs (ASCII, full-width or kanji numerals) joined by
// separators.
// separators (a browser sets 「2‑1」 with the non-breaking hyphen U+2011).
constexpr const char* kCaptionPattern =
    "^\\s*[【\\[［(（〔]?\\s*(図表|図|表)\\s*([0-9０-９一二三四五六七八九十百]+(?:\\s*[・･.．:：\\-‐‑‒–－]\\s*"
    "[0-9０-９一二三四五六七八九十百]+)*)";
// The same with the English labels, for captions the document already holds
// as captions (a line of OCR text that opens "Figure 3 shows" is a sentence).
constexpr const char* kHeldCaptionPattern =
    "^\\s*[【\\[［(（〔]?\\s*(図表|図|表|Figure|Fig\\.?|Table)\\s*([0-9０-９一二三四五六七八九十百]+(?:\\s*[・･.．:：\\-‐‑‒–－]\\s*"
    "[0-9０-９一二三四五六七八九十百]+)*)";

const icu::RegexPattern& compiledPattern(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    auto* compiled = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status);
    if (U_FAILURE(status)) std::abort(); // a fixed pattern: only a build fault gets here
    return *compiled;
}

const icu::RegexPattern& captionPattern() {
    static const icu::RegexPattern& pattern = compiledPattern(kCaptionPattern);
    return pattern;
}

const icu::RegexPattern& heldCaptionPattern() {
    static const icu::RegexPattern& pattern = compiledPattern(kHeldCaptionPattern);
    return pattern;
}

// A number as its caption writes it, without spaces, its dashes of every
// width as "-" (「2‑1」, 「2－1」 and "2-1" are one number).
std::string captionNumber(std::string_view written);

struct CaptionMatch {
    std::size_t lineIndex = 0;
    const OCRLine* line = nullptr;
    std::string kind;
    std::string number;
    std::string title;
};

bool isHorizontal(const OCRLine& line) { return line.writingMode != OCRWritingMode::vertical; }

// Trims whitespace and the characters of `extra` from both ends.
std::string trimmedOf(std::string_view text, std::u32string_view extra) {
    std::u32string cps = text::toUTF32(text);
    auto strip = [&](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) || extra.find(c) != std::u32string_view::npos; };
    std::size_t b = 0;
    std::size_t e = cps.size();
    while (b < e && strip(cps[b])) ++b;
    while (e > b && strip(cps[e - 1])) --e;
    return text::fromUTF32(std::u32string_view(cps).substr(b, e - b));
}

// Whether the text after a label and number goes on as a sentence about the
// figure ("図1は、", "図3に示すように", "表2の", "図 3 は…"): a particle or a
// comma or full stop after the number, with or without a space (also a
// full-width one) before it, means a body sentence, not a caption.
bool continuesAsSentence(std::u32string_view rest) {
    while (!rest.empty() && u_isUWhiteSpace(static_cast<UChar32>(rest.front()))) rest.remove_prefix(1);
    if (rest.empty()) return false;
    static constexpr std::u32string_view kParticles = U"はがにのをでともへや、。，．,";
    if (kParticles.find(rest.front()) != std::u32string_view::npos) return true;
    for (std::u32string_view particle : {U"から", U"まで", U"より"})
        if (rest.starts_with(particle)) return true;
    return false;
}

// The title without the punctuation around it. A closing bracket at the end
// goes only when the title holds no opening partner of it: "収穫量 (架空のデータ)"
// keeps its bracket, the rest of "【表 2-1】" loses it.
std::string titleOf(std::string_view rest) {
    static constexpr std::u32string_view kSeparators = U":：・.-";
    static constexpr std::u32string_view kClosing = U"】]］)）〕";
    static constexpr std::u32string_view kOpening = U"【[［(（〔";
    static constexpr std::u32string_view kLeading = U"】]］)）〕:：・.-";
    const std::u32string cps = text::toUTF32(rest);
    std::u32string_view title(cps);
    while (!title.empty() && (u_isUWhiteSpace(static_cast<UChar32>(title.front())) ||
                              kLeading.find(title.front()) != std::u32string_view::npos)) {
        title.remove_prefix(1);
    }
    while (!title.empty()) {
        const char32_t last = title.back();
        if (u_isUWhiteSpace(static_cast<UChar32>(last)) || kSeparators.find(last) != std::u32string_view::npos) {
            title.remove_suffix(1);
            continue;
        }
        const auto closing = kClosing.find(last);
        if (closing == std::u32string_view::npos) break;
        const auto body = title.substr(0, title.size() - 1);
        if (body.find(kOpening[closing]) != std::u32string_view::npos) break;
        title = body;
    }
    return text::fromUTF32(title);
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string captionNumber(std::string_view written) {
    std::u32string kept;
    for (char32_t c : text::toUTF32(written)) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) continue;
        kept.push_back(c == U'‐' || c == U'‑' || c == U'‒' || c == U'–' || c == U'－' ? U'-' : c);
    }
    return text::fromUTF32(kept);
}

std::optional<CaptionMatch> captionMatch(const OCRLine& line, std::size_t index) {
    if (!isHorizontal(line) || line.width < 0.055 || !(line.height > 0) || line.height > 0.08) return std::nullopt;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(text::trimmed(line.text));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(captionPattern().matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    CaptionMatch match;
    match.lineIndex = index;
    match.line = &line;
    match.kind = toUTF8(matcher->group(1, status));
    match.number = captionNumber(toUTF8(matcher->group(2, status)));
    const std::int32_t end = matcher->end(status);
    if (U_FAILURE(status)) return std::nullopt;
    const std::string rest = toUTF8(text.tempSubString(end));
    if (continuesAsSentence(text::toUTF32(rest))) return std::nullopt;
    match.title = titleOf(rest);
    return match;
}

bool isSupplementaryText(std::string_view lineText) {
    const std::string text = trimmedOf(text::trimmed(lineText), U"（([［【");
    static constexpr std::string_view kPrefixes[] = {"出典", "出所", "協力", "資料", "単位", "注：",
                                                     "注:",  "注）", "注)",  "※",  "＊",  "*"};
    for (std::string_view prefix : kPrefixes)
        if (std::string_view(text).starts_with(prefix)) return true;
    return text.find("著者作成") != std::string::npos;
}

std::size_t letterOrNumberCount(std::string_view text) {
    std::size_t count = 0;
    for (char32_t c : text::toUTF32(text))
        if (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) ++count;
    return count;
}

std::optional<NormalizedRect> unionOfLines(const std::vector<const OCRLine*>& lines) {
    if (lines.empty()) return std::nullopt;
    double left = lines.front()->x;
    double bottom = lines.front()->y;
    double right = lines.front()->x + lines.front()->width;
    double top = lines.front()->y + lines.front()->height;
    for (const OCRLine* line : lines) {
        left = std::min(left, line->x);
        bottom = std::min(bottom, line->y);
        right = std::max(right, line->x + line->width);
        top = std::max(top, line->y + line->height);
    }
    left = std::max(left, 0.0);
    bottom = std::max(bottom, 0.0);
    right = std::min(right, 1.0);
    top = std::min(top, 1.0);
    if (!(left < right) || !(bottom < top)) return std::nullopt;
    return NormalizedRect{left, bottom, right - left, top - bottom};
}

// The region above a caption where a drawing over it would stand: from just
// over the caption up to the first line of running text above it (a line a
// third of the page wide or more; a drawing's own labels are narrower), or to
// the caption above. Nothing when there is no room.
std::optional<NormalizedRect> regionAbove(const CaptionMatch& match, const CaptionMatch* previous,
                                          const std::vector<OCRLine>& lines, const std::vector<const OCRLine*>& row) {
    const OCRLine& caption = *match.line;
    const double bottom = caption.y + caption.height + 0.006;
    double ceiling = previous ? previous->line->y - 0.01 : 0.97;
    for (const OCRLine& line : lines) {
        if (!isHorizontal(line) || !(line.height > 0) || line.width < 0.33) continue;
        if (std::find(row.begin(), row.end(), &line) != row.end()) continue;
        if (line.y >= bottom - 0.004) ceiling = std::min(ceiling, line.y - 0.008);
    }
    if (ceiling - bottom < 0.05) return std::nullopt;
    // As wide as the running text of the page (a drawing may be wider than
    // its caption); the ink it holds tightens it later.
    double left = caption.x;
    double right = caption.x + caption.width;
    for (const OCRLine& line : lines) {
        if (!isHorizontal(line) || !(line.height > 0)) continue;
        const bool inside = line.y >= bottom && line.y + line.height <= ceiling;
        if (!inside && line.width < 0.33) continue;
        left = std::min(left, line.x);
        right = std::max(right, line.x + line.width);
    }
    left = std::max(left - 0.045, 0.02);
    right = std::min(std::max(left + 0.72, right + 0.045), 0.98);
    return NormalizedRect{left, bottom, right - left, ceiling - bottom};
}

// The space between the caption and the running text below it.
double gapBelow(const OCRLine& caption, const std::vector<OCRLine>& lines, const std::vector<const OCRLine*>& row) {
    double highest = 0.0;
    for (const OCRLine& line : lines) {
        if (!isHorizontal(line) || !(line.height > 0) || line.width < 0.33) continue;
        if (std::find(row.begin(), row.end(), &line) != row.end()) continue;
        if (line.y + line.height <= caption.y + 0.004) highest = std::max(highest, line.y + line.height);
    }
    return caption.y - highest;
}

BookFigure figureOf(std::int64_t pageNumber, const CaptionMatch& match, const CaptionMatch* previous,
                    const CaptionMatch* next, const std::vector<OCRLine>& lines, const NonTextInk& ink) {
    const OCRLine& caption = *match.line;
    const double cx = caption.x;
    const double cy = caption.y;
    const double cw = caption.width;
    const double ch = caption.height;
    const std::optional<double> ny = next ? std::optional(next->line->y) : std::nullopt;

    const double top = std::min(cy + ch + 0.018, 0.97);
    const double supplementaryLimit = ny ? std::min(*ny + 0.025, top - 0.12) : 0.035;

    std::vector<const OCRLine*> supplementary;
    std::vector<const OCRLine*> captionRow;
    for (const OCRLine& line : lines) {
        if (!isHorizontal(line) || !(line.width > 0) || !(line.height > 0)) continue;
        if (line.y < cy && line.y > supplementaryLimit && isSupplementaryText(line.text)) supplementary.push_back(&line);
        const double gap = std::max(cx - (line.x + line.width), line.x - cx - cw);
        if (line.height <= 0.08 && letterOrNumberCount(line.text) >= 2 && std::abs(line.y - cy) <= 0.03 && gap <= 0.08)
            captionRow.push_back(&line);
    }

    double lower = 0;
    if (!supplementary.empty()) {
        double lowest = supplementary.front()->y;
        for (const OCRLine* line : supplementary) lowest = std::min(lowest, line->y);
        lower = std::max(supplementaryLimit, lowest - 0.022);
    } else {
        lower = ny ? std::max(*ny + 0.025, 0.035) : std::max(top - 0.45, 0.035);
    }

    std::optional<double> bandLeft;
    std::optional<double> bandRight;
    for (const OCRLine& line : lines) {
        if (!isHorizontal(line) || !(line.width > 0) || !(line.height > 0)) continue;
        if (line.y + line.height < lower || line.y > top) continue;
        bandLeft = bandLeft ? std::min(*bandLeft, line.x) : line.x;
        bandRight = bandRight ? std::max(*bandRight, line.x + line.width) : line.x + line.width;
    }
    const double left = std::max(bandLeft.value_or(cx) - 0.045, 0.02);
    const double right = bandRight.value_or(cx + cw) + 0.045;

    BookFigure figure;
    figure.id = std::to_string(pageNumber) + "-" + std::to_string(match.lineIndex) + "-" + match.kind + "-" + match.number;
    figure.pageNumber = pageNumber;
    figure.kind = match.kind;
    figure.number = match.number;
    figure.title = match.title.empty() ? match.kind + match.number : match.title;
    figure.caption = caption.text;
    figure.crop = NormalizedRect{left, lower, std::max(std::min(std::max(left + 0.72, right), 0.98) - left, 0.1),
                                 std::max(top - lower, 0.1)};
    figure.captionRect = unionOfLines(captionRow);
    if (!figure.captionRect) figure.captionRect = NormalizedRect{cx, cy, cw, ch};
    figure.supplementaryTextRect = unionOfLines(supplementary);
    figure.source = "detected";

    // A drawing over its caption (the usual Japanese layout) stands above it:
    // the crop is then that region, the caption outside it. A table's caption
    // heads its table, which stays below.
    const auto above = match.kind == "表" ? std::nullopt : regionAbove(match, previous, lines, captionRow);
    if (above && supplementary.empty()) {
        bool drawingAbove = false;
        if (ink) {
            const NormalizedRect below{figure.crop.x, lower, figure.crop.width, std::max(cy - 0.006 - lower, 0.0)};
            const double inkAbove = ink(*above) * above->width * above->height;
            const double inkBelow = below.height > 0 ? ink(below) * below.width * below.height : 0.0;
            drawingAbove = ink(*above) >= 0.01 && inkAbove > inkBelow;
        } else {
            drawingAbove = above->height >= 0.1 && gapBelow(caption, lines, captionRow) < 0.05;
        }
        if (drawingAbove) figure.crop = *above;
    }
    return figure;
}

} // namespace

std::vector<BookFigure> captionMatches(std::int64_t pageNumber, const std::vector<OCRLine>& lines,
                                       const NonTextInk& ink) {
    std::vector<CaptionMatch> matches;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (auto match = captionMatch(lines[i], i)) matches.push_back(std::move(*match));
    std::stable_sort(matches.begin(), matches.end(),
                     [](const CaptionMatch& a, const CaptionMatch& b) { return a.line->y > b.line->y; });

    std::vector<CaptionMatch> kept;
    for (CaptionMatch& match : matches) {
        auto duplicate = std::find_if(kept.begin(), kept.end(), [&](const CaptionMatch& k) {
            return k.kind == match.kind && k.number == match.number && std::abs(k.line->y - match.line->y) <= 0.025;
        });
        if (duplicate == kept.end()) {
            kept.push_back(std::move(match));
        } else if (text::graphemeCount(match.title) > text::graphemeCount(duplicate->title)) {
            *duplicate = std::move(match);
        }
    }

    std::vector<BookFigure> figures;
    for (std::size_t i = 0; i < kept.size(); ++i)
        figures.push_back(figureOf(pageNumber, kept[i], i > 0 ? &kept[i - 1] : nullptr,
                                   i + 1 < kept.size() ? &kept[i + 1] : nullptr, lines, ink));
    return figures;
}

std::vector<BookFigure> captionMatchesInPages(const std::vector<ReaderPage>& pages) {
    std::vector<BookFigure> figures;
    for (const auto& page : pages) {
        auto found = captionMatches(page.pageNumber, page.ocr.lines);
        figures.insert(figures.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    sortIntoFigureOrder(figures);
    return figures;
}

std::optional<CaptionLabel> captionLabel(std::string_view caption) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(text::trimmed(caption));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(heldCaptionPattern().matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    CaptionLabel label;
    label.kind = toUTF8(matcher->group(1, status));
    if (label.kind.starts_with("Fig")) label.kind = "図";
    if (label.kind == "Table") label.kind = "表";
    label.number = captionNumber(toUTF8(matcher->group(2, status)));
    if (U_FAILURE(status) || label.number.empty()) return std::nullopt;
    return label;
}

} // namespace tomelet::BookFigureDetector
