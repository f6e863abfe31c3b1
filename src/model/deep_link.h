// Links that name a page of a book: the custom-scheme form
// "<scheme>://book/<book id>/page/<page>[?select=…&scope=…]" and the web form
// "https://<web host>/open?b=<book id>&p=<page>[&q=…&scope=…]". Everything
// that prints a page link builds it here, and every incoming link is read
// here.
#pragma once

#include "model/reader_page.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// Where a link leads.
struct DeepLinkTarget {
    std::string bookId;  // exactly as written in the link
    std::int64_t pageNumber = 1;  // 1 or more
    std::optional<std::string> query;  // trimmed, never empty
    SearchScope searchScope = SearchScope::all;

    friend bool operator==(const DeepLinkTarget&, const DeepLinkTarget&) = default;
};

// The URL scheme of the custom form: Info.json "TomeletDeepLinkScheme",
// trimmed, case kept; "tomelet" when it is missing or blank.
std::string deepLinkScheme();

// The host of the web form: Info.json "TomeletWebHost", trimmed and
// lower-cased; a reserved name that resolves nowhere until a deployment sets it.
std::string deepLinkWebHost();

// "<scheme>://book/<book id>/page/<page>", the book id unencoded. Callers that
// want a query append it themselves.
std::string bookPageDeepLink(std::string_view bookId, std::int64_t pageNumber);

// The target of a link in either form, or none for anything else (no error
// is reported). "tomelet" is read whatever scheme is configured; scheme,
// host and the words "book" and "page" are read in any case; the book id
// must be a UUID; the path "/open", query names and scope values are exact.
std::optional<DeepLinkTarget> parseDeepLink(std::string_view url);

} // namespace tomelet
