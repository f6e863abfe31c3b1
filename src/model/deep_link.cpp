/*
 * Prints links to a book page and reads them back. parseDeepLink picks the form by scheme and
 * passes the parsed URL to one of two parsers, which give up with none at the first part that does
 * not fit. Both share readQuery for the optional search text and scope, where a bad value never
 * rejects the link. The configured scheme and host are looked up on each call, with fixed
 * fallbacks.
 */
#include "model/deep_link.h"

#include "platform/core/info_dictionary.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/http/url.h"

#include <charconv>
#include <vector>

namespace tomelet {

namespace {

constexpr std::string_view defaultScheme = "tomelet";
// Reserved for names that must never resolve, so an unconfigured build
// prints links that lead nowhere rather than to someone else's site.
constexpr std::string_view unconfiguredWebHost = "tomelet.invalid";

// Changes only A to Z, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A blank setting counts as a missing one, so the callers' fallbacks cover both.
std::optional<std::string> infoString(const char* key) {
    auto value = InfoDictionary::shared()->string(key);
    if (!value) return std::nullopt;
    auto trimmed = text::trimmed(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // none for an item without "="
};

// The items of a query, names and values percent-decoded ("+" stays "+"). A
// value that does not decode to UTF-8 counts as no value.
std::vector<QueryItem> queryItems(const std::optional<std::string>& query) {
    std::vector<QueryItem> items;
    if (!query) return items;
    std::string_view rest(*query);
    while (true) {
        auto amp = rest.find('&');
        auto piece = rest.substr(0, amp);
        auto eq = piece.find('=');
        // The split comes before the decoding, so an encoded separator stays inside its value:
        // "q=a%26b" gives "q" the value "a&b". Only the first "=" splits, and without one the
        // whole piece is the name.
        QueryItem item{http::percentDecode(piece.substr(0, eq)), std::nullopt};
        if (eq != std::string_view::npos) {
            auto value = http::percentDecode(piece.substr(eq + 1));
            if (text::isValidUTF8(value)) item.value = std::move(value);
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return items;
}

// The value of the first item with the name (exact); none when absent or
// without a value.
std::optional<std::string> firstValue(const std::vector<QueryItem>& items, std::string_view name) {
    for (const auto& item : items) {
        // The first match decides even when it has no value: "q&q=x" gives none for "q".
        if (item.name == name) return item.value;
    }
    return std::nullopt;
}

// A whole decimal number of 1 or more, an optional "+" allowed.
std::optional<std::int64_t> pageNumber(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    auto digits = *text;
    // std::from_chars takes no leading "+", so it is removed here. It does take a "-", which the
    // digit check below refuses, so "+12" gives 12 while "-5" and "+-5" give none.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // "12a" stops short of the end and a number beyond 64 bits sets an error code, so both give
    // none, as does "0".
    if (ec != std::errc() || end != digits.data() + digits.size() || value < 1) return std::nullopt;
    return value;
}

// Query and scope, read alike from both forms.
void readQuery(DeepLinkTarget& target, const std::vector<QueryItem>& items, std::string_view queryName) {
    if (auto select = firstValue(items, queryName)) {
        auto trimmed = text::trimmed(*select);
        // Blank search text leaves the query unset, which keeps the rule that a present query is
        // never empty.
        if (!trimmed.empty()) target.query = std::move(trimmed);
    }
    if (auto scope = firstValue(items, "scope")) {
        // An unknown scope widens the search to everything instead of refusing the link.
        target.searchScope = json::fromRawValue<SearchScope>(*scope).value_or(SearchScope::all);
    }
}

std::optional<DeepLinkTarget> parseCustomSchemeDeepLink(const http::URL& url) {
    if (url.host != "book") return std::nullopt;
    std::vector<std::string> components;
    std::string_view path(url.path);
    while (!path.empty()) {
        auto slash = path.find('/');
        auto piece = path.substr(0, slash);
        // Dropping empty pieces makes doubled and trailing slashes harmless: "/<id>//page/12/"
        // still gives three components. Decoding after the split keeps an encoded slash inside its
        // component.
        if (!piece.empty()) components.push_back(http::percentDecode(piece));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    // Components after the third are ignored.
    if (components.size() < 3) return std::nullopt;
    if (!isUUID(components[0]) || asciiLower(components[1]) != "page") return std::nullopt;
    auto page = pageNumber(components[2]);
    if (!page) return std::nullopt;
    DeepLinkTarget target{components[0], *page, std::nullopt, SearchScope::all};
    readQuery(target, queryItems(url.query), "select");
    return target;
}

std::optional<DeepLinkTarget> parseWebDeepLink(const http::URL& url) {
    if (url.host != deepLinkWebHost()) return std::nullopt;
    // The path is decoded as a whole and must match exactly, so "/open/" is refused.
    if (http::percentDecode(url.path) != "/open") return std::nullopt;
    auto items = queryItems(url.query);
    auto book = firstValue(items, "b");
    if (!book || !isUUID(*book)) return std::nullopt;
    auto pageText = firstValue(items, "p");
    // The view borrows from pageText, which must therefore stay alive until the number is read.
    auto page = pageNumber(pageText ? std::optional<std::string_view>(*pageText) : std::nullopt);
    if (!page) return std::nullopt;
    DeepLinkTarget target{*book, *page, std::nullopt, SearchScope::all};
    readQuery(target, items, "q");
    return target;
}

} // namespace

std::string deepLinkScheme() { return infoString("TomeletDeepLinkScheme").value_or(std::string(defaultScheme)); }

std::string deepLinkWebHost() {
    return asciiLower(infoString("TomeletWebHost").value_or(std::string(unconfiguredWebHost)));
}

// Nothing is checked here: page 0 gives a link that parseDeepLink refuses.
std::string bookPageDeepLink(std::string_view bookId, std::int64_t pageNumber) {
    return deepLinkScheme() + "://book/" + std::string(bookId) + "/page/" + std::to_string(pageNumber);
}

std::optional<DeepLinkTarget> parseDeepLink(std::string_view text) {
    auto url = http::URL::parse(text);
    if (!url || url->scheme.empty()) return std::nullopt;
    // The parsed scheme and host are already lower-case.
    if (url->scheme == asciiLower(deepLinkScheme()) || url->scheme == defaultScheme) {
        return parseCustomSchemeDeepLink(*url);
    }
    if (url->scheme == "https") return parseWebDeepLink(*url);
    return std::nullopt;
}

} // namespace tomelet
