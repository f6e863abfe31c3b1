/*
 * Turns a quoted passage into the texts that carry it elsewhere. sourceLine feeds both longer
 * texts, quotationText and askAIQuestion, and each of those also adds the page link built from the
 * same book, page and quote. surroundingText needs no citation: it looks the quote up in a page's
 * text, and its two strings have the form that askAIQuestion reads from prefix and suffix. The
 * member functions only read the citation.
 */
#include "annotations/reader_citation.h"

#include "annotations/reader_page_description.h"
#include "annotations/reader_page_web_link.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <algorithm>

namespace tomelet {

namespace {

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continuing after the inserted text keeps a match inside `to` from being replaced again;
        // "\n" to "\n> " would otherwise never end. `from` must not be empty.
        pos += to.size();
    }
    return text;
}

// Where `needle` (a list of canonical-form graphemes) first occurs in
// `haystack` at or after `from`; npos when it doesn't.
std::size_t findGraphemes(const std::vector<std::string>& haystack, const std::vector<std::string>& needle,
                          std::size_t from) {
    // An empty needle counts as not found, so surroundingText gives no context for an empty quote.
    if (needle.empty() || haystack.size() < needle.size()) return std::string::npos;
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<std::ptrdiff_t>(i))) return i;
    }
    return std::string::npos;
}

// Returns exactly one entry per input grapheme, so an index found in the result also fits the
// original list.
std::vector<std::string> canonicalGraphemes(const std::vector<std::string>& graphemes) {
    std::vector<std::string> out;
    out.reserve(graphemes.size());
    for (const auto& g : graphemes) out.push_back(text::nfc(g));
    return out;
}

} // namespace

std::string ReaderCitation::id() const { return bookId + "#" + std::to_string(pageNumber) + "#" + quote; }

std::string ReaderCitation::sourceLine() const {
    auto page = readerPageDescription(pageNumber, printedPageLabel);
    if (authors.empty()) return localizedFormat("『%@』%@", {bookTitle, page});
    return localizedFormat("『%@』（%@）%@", {bookTitle, joined(authors, localized("、")), page});
}

std::string ReaderCitation::quotationText() const {
    return "「" + quote + "」\n――" + sourceLine() + "\n" + readerPageWebLink(bookId, pageNumber, quote);
}

std::string ReaderCitation::askAIQuestion(std::string_view question) const {
    std::vector<std::string> lines;
    auto asked = text::trimmed(question);
    lines.push_back(asked.empty() ? localized("次の箇所を、前後の文脈を踏まえて説明してください。") : asked);
    lines.push_back("");
    lines.push_back(localizedFormat("出典: %@", {sourceLine()}));
    lines.push_back(localized("引用:"));
    lines.push_back("> " + replaceAll(quote, "\n", "\n> "));
    // Both sides must be set, but one may be empty, as for a passage at the very start or end of
    // its page.
    if (prefix && suffix && !text::trimmed(*prefix + *suffix).empty()) {
        lines.push_back("");
        lines.push_back(localized("前後の文:"));
        lines.push_back("…" + *prefix + "【" + quote + "】" + *suffix + "…");
    }
    lines.push_back("");
    // Page 12 asks for pages 11 to 13, and page 1 for 1 to 2. A citation doesn't hold the book's
    // length, so only the lower end is limited.
    lines.push_back(readPagesHint(bookId, std::max<std::int64_t>(pageNumber - 1, 1), pageNumber + 1));
    lines.push_back(localizedFormat("紙面: %@", {readerPageWebLink(bookId, pageNumber, quote)}));
    return joined(lines, "\n");
}

std::optional<ReaderCitation::Surroundings> ReaderCitation::surroundingText(std::string_view quote,
                                                                            std::string_view pageText,
                                                                            std::size_t length) {
    // Compare grapheme by grapheme in composed form, so "é" matches "e" with a
    // combining accent, while the prefix and suffix keep the page's own spelling.
    auto page = text::graphemes(text::sanitizeUTF8(pageText));
    auto pageCanonical = canonicalGraphemes(page);
    auto needle = canonicalGraphemes(text::graphemes(text::sanitizeUTF8(quote)));
    auto start = findGraphemes(pageCanonical, needle, 0);
    if (start == std::string::npos) return std::nullopt;
    auto end = start + needle.size();
    if (findGraphemes(pageCanonical, needle, end) != std::string::npos) return std::nullopt;
    Surroundings out;
    // Subtracting the smaller of start and length keeps the unsigned index from wrapping near the
    // page's beginning. For page "abcdef", quote "cd" and length 1, start is 2 and end is 4, which
    // gives "b" and "e".
    for (auto i = start - std::min(start, length); i < start; ++i) out.prefix += page[i];
    for (auto i = end; i < std::min(page.size(), end + length); ++i) out.suffix += page[i];
    return out;
}

std::string readPagesHint(std::string_view bookId, std::int64_t firstPage, std::int64_t lastPage) {
    return localizedFormat(
        "TomeletのMCPにつながっている場合は、read_pages で bookId %@ の %lld〜%lldページを読んでから答え、根拠にしたページを示してください。",
        {std::string(bookId), firstPage, lastPage});
}

} // namespace tomelet
