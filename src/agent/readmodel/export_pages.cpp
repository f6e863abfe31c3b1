#include "agent/readmodel/export_pages.h"

#include "agent/readmodel/text_lines.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace tomelet::TomeletDoclingProjection {

namespace {

constexpr std::string_view kMarkerOpening = "<!-- tomelet-page=";
constexpr std::string_view kMarkerClosing = " -->";

// The page a line opens, when it is a page marker.
std::optional<std::int64_t> markerPage(std::string_view line) {
    const auto trimmed = textlines::trimBlanks(line);
    if (trimmed.size() < kMarkerOpening.size() + kMarkerClosing.size()) return std::nullopt;
    if (!trimmed.starts_with(kMarkerOpening) || !trimmed.ends_with(kMarkerClosing)) return std::nullopt;
    return textlines::decimalInteger(
        trimmed.substr(kMarkerOpening.size(), trimmed.size() - kMarkerOpening.size() - kMarkerClosing.size()));
}

// The length of the line break that ends just before `at`, as
// textlines::splitLines breaks lines; 0 when none does.
std::size_t lineBreakBefore(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto c = byte(at - 1);
    if (c == '\n') return at >= 2 && byte(at - 2) == '\r' ? 2 : 1;
    if (c == '\v' || c == '\f' || c == '\r') return 1;
    if (c == 0x85 && at >= 2 && byte(at - 2) == 0xC2) return 2;  // NEL
    if ((c == 0xA8 || c == 0xA9) && at >= 3 && byte(at - 2) == 0x80 && byte(at - 3) == 0xE2) return 3;
    return 0;
}

// Where the line holding `at` ends: at the next line break as
// textlines::splitLines breaks lines, or at the end.
std::size_t lineEnd(std::string_view text, std::size_t at) {
    for (std::size_t i = at; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return i;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return i;
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return i;
    }
    return text.size();
}

// A page marker line of an export: where it begins, the page it opens, and
// the length of the line break before it (0 at the very start).
struct MarkerLine {
    std::size_t begin = 0;
    std::int64_t page = 0;
    std::size_t breakBefore = 0;
};

// Every line that markerPage takes for a page marker, in order, found by
// looking for the marker's opening rather than splitting every line.
std::vector<MarkerLine> markerLines(std::string_view text) {
    std::vector<MarkerLine> markers;
    for (std::size_t at = text.find(kMarkerOpening); at != std::string_view::npos;
         at = text.find(kMarkerOpening, at + 1)) {
        // Back over the blanks markerPage trims to where the line begins.
        std::size_t begin = at;
        while (begin > 0 && lineBreakBefore(text, begin) == 0) {
            const auto* data = reinterpret_cast<const uint8_t*>(text.data());
            auto previous = static_cast<int32_t>(begin);
            UChar32 c;
            U8_PREV(data, 0, previous, c);
            if (c < 0 || !(c == '\t' || u_charType(c) == U_SPACE_SEPARATOR)) break;
            begin = static_cast<std::size_t>(previous);
        }
        const std::size_t breakBefore = lineBreakBefore(text, begin);
        if (begin > 0 && breakBefore == 0) continue;
        const std::size_t end = lineEnd(text, at);
        if (const auto page = markerPage(text.substr(begin, end - begin))) markers.push_back({begin, *page, breakBefore});
        at = end > at ? end - 1 : at;
    }
    return markers;
}

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the match
    std::optional<std::int64_t> page;  // none when the number doesn't fit
};

// The white space of the pattern's \s: the Unicode White_Space characters.
// Returns the byte length of the character at `at` when it is one, else 0.
std::size_t whiteSpaceLength(std::string_view text, std::size_t at) {
    // At most four bytes make one character; decoding from a short view
    // keeps the offsets small whatever the length of the text.
    const auto rest = text.substr(at, 4);
    const auto* data = reinterpret_cast<const uint8_t*>(rest.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(data, i, static_cast<int32_t>(rest.size()), c);
    if (c < 0 || !u_isUWhiteSpace(c)) return 0;
    return static_cast<std::size_t>(i);
}

// Every page section, left to right and not overlapping. A scanner rather
// than a regular expression engine: each part of the pattern can match only
// one way at a given start, so the first "</section>" after the opening tag
// ends the match, and once no closing tag follows, no later start can match.
std::vector<Span> pageSections(std::string_view text) {
    constexpr std::string_view opening = "<section";
    constexpr std::string_view attribute = "data-tomelet-page=\"";
    constexpr std::string_view closing = "</section>";
    std::vector<Span> spans;
    std::size_t from = 0;
    while (true) {
        const auto start = text.find(opening, from);
        if (start == std::string_view::npos) break;
        from = start + 1;
        std::size_t at = start + opening.size();
        std::size_t blanks = 0;
        while (at < text.size()) {
            const auto length = whiteSpaceLength(text, at);
            if (length == 0) break;
            at += length;
            ++blanks;
        }
        if (blanks == 0 || text.compare(at, attribute.size(), attribute) != 0) continue;
        at += attribute.size();
        const std::size_t digitsStart = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == digitsStart || at >= text.size() || text[at] != '"') continue;
        const auto digits = text.substr(digitsStart, at - digitsStart);
        const auto tagEnd = text.find('>', at + 1);
        if (tagEnd == std::string_view::npos) break;
        const auto close = text.find(closing, tagEnd + 1);
        if (close == std::string_view::npos) break;
        spans.push_back({start, close + closing.size(), textlines::decimalInteger(digits)});
        from = close + closing.size();
    }
    return spans;
}

} // namespace

std::string_view wholeExport(std::string_view bytes, BookExportFormat format, bool checkedText) {
    if (bytes.empty() || (!checkedText && !text::isValidUTF8(bytes)))
        throw TomeletAgentError::localArtifactMissing(label(format));
    return bytes;
}

std::string generatedExportPages(std::string_view bytes, BookExportFormat format, const PageSelection& selection,
                                 bool checkedText) {
    if (!selection) return std::string(wholeExport(bytes, format, checkedText));
    wholeExport(bytes, format, checkedText);
    return format == BookExportFormat::html ? htmlExportPages(bytes, selection) : markdownExportPages(bytes, selection);
}

std::string markdownExportPages(std::string_view text, const PageSelection& selection) {
    std::string out;
    bool tookAny = false;
    bool first = true;
    const auto take = [&](std::string_view lines) {
        for (auto line : textlines::splitLines(lines)) {
            if (!first) out.push_back('\n');
            out.append(line);
            first = false;
        }
    };
    // Only the lines before the first page and those of the selected pages
    // are split: a few pages of a long book cost no more than of a short one.
    const auto markers = markerLines(text);
    if (markers.empty()) take(text);
    else if (markers.front().begin > 0) take(text.substr(0, markers.front().begin - markers.front().breakBefore));
    for (std::size_t m = 0; m < markers.size(); ++m) {
        if (!isSelected(selection, markers[m].page)) continue;
        const std::size_t end = m + 1 < markers.size() ? markers[m + 1].begin - markers[m + 1].breakBefore : text.size();
        take(text.substr(markers[m].begin, end - markers[m].begin));
        tookAny = true;
    }
    if (!tookAny) throw TomeletAgentError::invalidArguments("No generated Markdown exists in the requested page range");
    std::string result(textlines::trimWhiteSpace(out));
    result.push_back('\n');
    return result;
}

std::string htmlExportPages(std::string_view text, const PageSelection& selection) {
    const auto spans = pageSections(text);
    if (spans.empty()) throw TomeletAgentError::localArtifactMissing("HTML page structure");
    std::string sections;
    bool tookAny = false;
    for (const auto& span : spans) {
        if (!span.page || !isSelected(selection, *span.page)) continue;
        if (tookAny) sections.push_back('\n');
        sections.append(text.substr(span.begin, span.end - span.begin));
        tookAny = true;
    }
    if (!tookAny) throw TomeletAgentError::invalidArguments("No generated HTML exists in the requested page range");
    std::string out(text.substr(0, spans.front().begin));
    out += sections;
    out.append(text.substr(spans.back().end));
    return out;
}

} // namespace tomelet::TomeletDoclingProjection
