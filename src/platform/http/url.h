// URLs: parsing into parts, percent-encoding of path segments and query
// values, and resolving a reference against a base URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet::http {

struct URL {
    std::string scheme;    // lowercase ("https")
    std::string userInfo;  // before "@", as written
    std::string host;      // lowercase; an IPv6 address without its brackets
    std::optional<std::uint16_t> port;
    std::string path;  // as written ("/a%20b"), may be empty
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // An absolute URL (scheme required); nullopt when malformed.
    static std::optional<URL> parse(std::string_view text);
    // The port in use: the explicit one, else 80 for http and 443 for https.
    std::optional<std::uint16_t> effectivePort() const;
    // "host" or "host:port" (IPv6 in brackets).
    std::string authority() const;
    std::string toString() const;
};

// One path segment: ASCII letters, digits and - . _ ~ ! $ & ' ( ) * + , = : @
// stay, every other byte becomes %XX (uppercase hex), "/", "?", "#", ";" and
// "%" among them. "." and ".." become "%2E" and "%2E%2E" so that they are not
// taken as dot segments.
std::string percentEncodePathSegment(std::string_view segment);
// A query name or value (or a form value): as a path segment, with "&", "="
// and "+" encoded too.
std::string percentEncodeQueryValue(std::string_view value);
// Decodes %XX escapes ("+" stays "+"); invalid escapes stay as written.
std::string percentDecode(std::string_view text);

// Resolves `reference` against the absolute `base` (RFC 3986 section 5.2);
// nullopt when `base` is not absolute.
std::optional<std::string> resolveReference(std::string_view base, std::string_view reference);

} // namespace tomelet::http
