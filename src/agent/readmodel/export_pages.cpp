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
    bool inPages = false;
    bool pageSelected = false;
    bool tookAny = false;
    bool first = true;
    const auto take = [&](std::string_view line) {
        if (!first) out.push_back('\n');
        out.append(line);
        first = false;
    };
    for (auto line : textlines::splitLines(text)) {
        if (auto page = markerPage(line)) {
            inPages = true;
            pageSelected = isSelected(selection, *page);
        }
        if (!inPages) {
            take(line);
        } else if (pageSelected) {
            take(line);
            tookAny = true;
        }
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
