// The pure rules of the library text search: grouping, snippets, the scan of
// one stored document and the texts of a lexical answer.
#include "library/library_text_search_model.h"

#include "library/library_text_finder.h"
#include "library/shelf_presentation.h"
#include "platform/core/bounded_json.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace tomelet {

std::vector<LibraryTextResultGroup> LibraryTextSearchModel::groupHits(
    const std::vector<LibraryTextSearchResponse::Hit>& hits, const std::string& query, const std::vector<Book>& books) {
    // Folded once here and compared with each hit's folded text below.
    const auto needle = normalizedShelfSearchText(query);
    std::vector<LibraryTextMatch> matches;
    matches.reserve(hits.size());
    for (const auto& hit : hits) {
        LibraryTextMatch match;
        match.bookId = hit.bookId;
        match.pageNumber = hit.pageNumber;
        match.snippet = snippet(hit.text, query, kSnippetRadius);
        // A hit without the query's words keeps no highlight. The empty test is needed because an
        // empty needle is found in every string.
        if (!needle.empty() && normalizedShelfSearchText(hit.text).find(needle) != std::string::npos)
            match.highlightQuery = query;
        matches.push_back(std::move(match));
    }
    return groupMatches(matches, books);
}

// One pass that keeps the input order. Matches A page 3, B page 1, A page 3, A page 5 give group A
// with pages 3 and 5, then group B with page 1.
std::vector<LibraryTextResultGroup> LibraryTextSearchModel::groupMatches(const std::vector<LibraryTextMatch>& matches,
                                                                         const std::vector<Book>& books) {
    // Points into the caller's books, which is enough for this call; the groups get their own
    // copies.
    std::unordered_map<std::string, const Book*> index;
    for (const auto& book : books) index.try_emplace(book.id, &book);
    std::vector<LibraryTextResultGroup> groups;
    std::unordered_map<std::string, std::size_t> groupOf;
    std::vector<std::set<std::int64_t>> pages;
    for (const auto& match : matches) {
        auto book = index.find(match.bookId);
        if (book == index.end()) continue;
        // Offers the next free index. With two groups present, a new book gets 2 and the push
        // below creates that entry; a known book keeps the index it has.
        auto [at, inserted] = groupOf.try_emplace(match.bookId, groups.size());
        if (inserted) {
            groups.push_back({*book->second, {}});
            // pages runs parallel to groups, so both must grow together.
            pages.emplace_back();
        }
        // The earliest match of a page wins. A new group's first match can't be a repeat, so no
        // group stays empty.
        if (!pages[at->second].insert(match.pageNumber).second) continue;
        groups[at->second].matches.push_back(match);
    }
    return groups;
}

namespace {

// CR and LF are separate breaks here; the empty line this makes inside a CRLF pair is dropped by
// compactText.
bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text's lines, each trimmed, the empty ones dropped, joined with one space.
std::string compactText(std::string_view input) {
    // Working on code points lets one index step over the breaks that take several bytes in UTF-8,
    // such as U+2028.
    const auto scalars = text::toUTF32(input);
    std::string out;
    std::size_t start = 0;
    auto takeLine = [&](std::size_t end) {
        auto line = text::trimmed(text::fromUTF32(std::u32string_view(scalars).substr(start, end - start)));
        if (line.empty()) return;
        if (!out.empty()) out += ' ';
        out += line;
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        if (!isLineBreak(scalars[i])) continue;
        takeLine(i);
        start = i + 1;
    }
    // The last line has no break behind it and needs its own call. "  a \r\n\n b" becomes "a b".
    takeLine(scalars.size());
    return out;
}

constexpr const char* kEllipsis = "\u2026";

} // namespace

std::string LibraryTextSearchModel::snippet(std::string_view text, std::string_view query, std::size_t radius) {
    // The search runs on the joined text, so a query with a space can match words that stood on
    // two lines.
    const auto compact = compactText(text);
    const auto needle = text::trimmed(query);
    if (!needle.empty()) {
        if (auto hit = firstFoldedOccurrence(compact, needle)) {
            // The boundaries are byte offsets with one more entry than there are characters, so
            // bounds[count] is the end of the text and cutting there is valid.
            const auto bounds = text::graphemeBoundaries(compact);
            const std::size_t count = bounds.size() - 1;
            // The comparison keeps the unsigned subtraction from wrapping near the start. With
            // radius 40, a two-character hit at 50 in a text of 200 gives the window 10 to 92 with
            // "…" on both sides; a hit at 30 starts at 0 without one.
            const std::size_t first = hit->firstGrapheme > radius ? hit->firstGrapheme - radius : 0;
            const std::size_t last = std::min(count, hit->firstGrapheme + hit->graphemeCount + radius);
            std::string out;
            if (first > 0) out += kEllipsis;
            out += compact.substr(bounds[first], bounds[last] - bounds[first]);
            if (last < count) out += kEllipsis;
            return out;
        }
    }
    const auto limit = radius * 2;
    // A text of exactly the limit, 80 characters for radius 40, is returned whole and without "…".
    if (text::graphemeCount(compact) <= limit) return compact;
    return text::graphemePrefix(compact, limit) + kEllipsis;
}

namespace {

// The page of a text element's first provenance, when it is a whole page
// number a page can have; a value that isn't finite or lies outside
// 1...2^31-1 has no page.
std::optional<std::int64_t> pageOf(const nlohmann::json& element) {
    auto prov = element.find("prov");
    if (prov == element.end() || !prov->is_array() || prov->empty() || !prov->front().is_object()) return std::nullopt;
    auto page = prov->front().find("page_no");
    if (page == prov->front().end() || !page->is_number()) return std::nullopt;
    constexpr std::int64_t kLargest = 2147483647;
    // nlohmann::json reports unsigned numbers as integers too, so this test comes first; a value
    // above 2^63-1 would otherwise be read as signed.
    if (page->is_number_unsigned()) {
        auto v = page->get<std::uint64_t>();
        if (v < 1 || v > static_cast<std::uint64_t>(kLargest)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (page->is_number_integer()) {
        auto v = page->get<std::int64_t>();
        if (v < 1 || v > kLargest) return std::nullopt;
        return v;
    }
    const auto v = page->get<double>();
    // The range is checked before the cast, because converting NaN or a value that doesn't fit the
    // integer type is undefined. A page written as 3.0 gives 3.
    if (!std::isfinite(v) || v < 1 || v >= static_cast<double>(kLargest) + 1) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

} // namespace

std::vector<LibraryTextMatch> LibraryTextSearchModel::searchDocument(const std::string& bookId,
                                                                     std::string_view documentJSON,
                                                                     const std::string& query) {
    const auto needle = normalizedShelfSearchText(query);
    // An empty needle would match the first text on each page.
    if (needle.empty()) return {};
    auto root = parseBoundedJSON(documentJSON);
    if (root.is_discarded() || !root.is_object()) return {};
    auto texts = root.find("texts");
    if (texts == root.end() || !texts->is_array()) return {};
    // A single entry that isn't an object rejects the whole document, while an object without a
    // usable text or page is only skipped in the loop.
    if (!std::all_of(texts->begin(), texts->end(), [](const nlohmann::json& e) { return e.is_object(); })) return {};
    std::set<std::int64_t> matched;
    std::vector<LibraryTextMatch> matches;
    for (const auto& element : *texts) {
        auto text = element.find("text");
        if (text == element.end() || !text->is_string()) continue;
        auto page = pageOf(element);
        // Tested before the text is folded, which spares that work for pages that already have
        // their match.
        if (!page || matched.contains(*page)) continue;
        const auto& value = text->get_ref<const std::string&>();
        if (normalizedShelfSearchText(value).find(needle) == std::string::npos) continue;
        // The page is marked only after a match, so an element without the query doesn't keep a
        // later one on the same page from being found.
        matched.insert(*page);
        matches.push_back({bookId, *page, snippet(value, query, kSnippetRadius), query});
    }
    // Elements can come in an order other than by page. Each page occurs at most once here, so the
    // page number alone settles the order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const LibraryTextMatch& a, const LibraryTextMatch& b) { return a.pageNumber < b.pageNumber; });
    return matches;
}

std::string LibraryTextSearchModel::lexicalReason(const std::string& status) {
    if (status == "not_registered")
        return localized("言い換えた表現でも見つけるには、意味検索の設定でAPI keyを登録してください。");
    if (status == "key_rejected")
        return localized("登録したAPI keyが使えなかったため、意味検索の設定で登録し直してください。");
    if (status == "provider_error")
        return localized("意味検索のサービスが応答しませんでした。時間をおいて、もう一度お試しください。");
    // Also the answer for an empty status or one not listed above.
    return localized("このサーバーでは意味検索を使えません。");
}

} // namespace tomelet
