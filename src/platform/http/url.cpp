/*
 * Takes URLs apart, writes them back and resolves references, with split() behind both parsing and
 * resolution. split() returns views into the caller's text, so that text must outlive the parts.
 * URL::parse copies them into strings, lowercases scheme and host and checks host and port;
 * resolveReference hands the views to recompose() without those checks. Both leave percent escapes
 * as written: encoding and decoding are separate calls for the caller to make.
 */
#include "platform/http/url.h"

#include <charconv>
#include <vector>

namespace tomelet::http {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 character pass through
// unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// What may stand between the brackets of a host: hexadecimal groups split by
// colons, with a dotted IPv4 tail allowed.
bool isIPv6Literal(std::string_view host) {
    if (host.find(':') == std::string_view::npos) return false;
    for (char c : host) {
        if (!isHexDigit(c) && c != ':' && c != '.') return false;
    }
    return true;
}

// The five parts of RFC 3986 appendix B.
struct Components {
    // An unset part differs from an empty one: "/a?" has an empty query and "/a" has none, and
    // recompose() writes the "?" back only for the first.
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// Cuts from the outside in. The fragment goes first because it may hold a "?", then the query, so
// that a ":" or "/" inside either is not taken for the end of a scheme or an authority.
Components split(std::string_view s) {
    Components c;
    if (auto hash = s.find('#'); hash != std::string_view::npos) {
        c.fragment = s.substr(hash + 1);
        s = s.substr(0, hash);
    }
    if (auto question = s.find('?'); question != std::string_view::npos) {
        c.query = s.substr(question + 1);
        s = s.substr(0, question);
    }
    auto colon = s.find(':');
    // A colon ends a scheme only when a letter starts the text and no slash comes before the
    // colon: "a/b:c" is all path, while "localhost:81" has the scheme "localhost" and the path
    // "81".
    if (colon != std::string_view::npos && colon > 0 && isAlpha(s[0]) &&
        s.substr(0, colon).find_first_of("/") == std::string_view::npos) {
        bool valid = true;
        for (char ch : s.substr(0, colon)) {
            valid = valid && (isAlpha(ch) || isDigit(ch) || ch == '+' || ch == '-' || ch == '.');
        }
        if (valid) {
            c.scheme = s.substr(0, colon);
            s = s.substr(colon + 1);
        }
    }
    if (s.starts_with("//")) {
        s = s.substr(2);
        auto slash = s.find('/');
        // Without a slash, substr takes the rest as the authority and the path is left empty.
        c.authority = s.substr(0, slash);
        s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
    }
    c.path = s;
    return c;
}

// Moves the path from `in` to `out` one segment at a time, and every pass shortens `in`, so the
// loop ends. For "/a/b/../c", `out` grows to "/a/b", the ".." cuts it back to "/a", and "/c" makes
// it "/a/c".
std::string removeDotSegments(std::string_view input) {
    std::string in(input);
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            // Drops the last segment together with its slash. With `out` already empty nothing
            // happens, so "/../a" becomes "/a" and a path can't climb above its root.
            auto last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // A segment moves with its leading slash, so the search starts behind it; from 0 it
            // would find that same slash, move nothing and never finish.
            auto next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

std::string recompose(const std::optional<std::string_view>& scheme, const std::optional<std::string_view>& authority,
                      std::string_view path, const std::optional<std::string_view>& query,
                      const std::optional<std::string_view>& fragment) {
    std::string out;
    if (scheme) out.append(*scheme).append(":");
    if (authority) out.append("//").append(*authority);
    out.append(path);
    if (query) out.append("?").append(*query);
    if (fragment) out.append("#").append(*fragment);
    return out;
}

// RFC 3986 "pchar": unreserved, sub-delims, ":" and "@" may stand as they are
// inside a path segment; a query value gives up the sub-delims a form or a
// query string splits at.
bool keptInSegment(char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case '=':
    case ':': case '@':
        return true;
    default:
        return false;
    }
}

bool keptInQueryValue(char c) { return keptInSegment(c) && c != '&' && c != '=' && c != '+'; }

std::string percentEncode(std::string_view text, bool (*kept)(char)) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Reading the bytes as unsigned keeps c >> 4 within 0 to 15 for bytes from 0x80 up. A space
    // (0x20) becomes "%20", and a two-byte UTF-8 character becomes two escapes.
    for (unsigned char c : text) {
        if (kept(static_cast<char>(c))) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    auto c = split(text);
    if (!c.scheme) return std::nullopt;
    URL url;
    url.scheme = lower(*c.scheme);
    if (c.authority) {
        std::string_view authority = *c.authority;
        // User info may hold a colon, so it comes off before the port is looked for: "u:p@h:81"
        // leaves "h:81". The last "@" counts, and earlier ones stay in the user info.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            url.userInfo = std::string(authority.substr(0, at));
            authority = authority.substr(at + 1);
        }
        std::string_view portText;
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            url.host = lower(authority.substr(1, close - 1));
            // Brackets hold an IPv6 address only (it has a colon, which is
            // what brings the brackets back when the URL is written).
            if (!isIPv6Literal(url.host)) return std::nullopt;
            auto rest = authority.substr(close + 1);
            if (!rest.empty()) {
                if (rest[0] != ':') return std::nullopt;
                portText = rest.substr(1);
            }
        } else {
            auto colon = authority.rfind(':');
            // The last colon splits off the port. "h:81" gives the host "h"; "a:b:81" leaves
            // "a:b", which the next check refuses.
            url.host = lower(authority.substr(0, colon));
            // Only a bracketed IPv6 address holds colons or brackets; anything
            // else could not be written back as the same host.
            if (url.host.find_first_of(":[]") != std::string::npos) return std::nullopt;
            if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
        }
        // A colon with nothing after it, as in "h:", leaves the port unset, the same as no colon.
        if (!portText.empty()) {
            unsigned value = 0;
            auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
            // from_chars stops at the first character that is no digit, so the `end` test is what
            // refuses "80a". A number too large for `unsigned` comes back in `ec`, one above 65535
            // is caught by the range test.
            if (ec != std::errc() || end != portText.data() + portText.size() || value > 65535) return std::nullopt;
            url.port = static_cast<std::uint16_t>(value);
        }
        for (char ch : url.host) {
            // The cast matters where char is signed: bytes from 0x80 up would be negative there,
            // and a host with UTF-8 letters would be refused as if it held control characters.
            if (ch == ' ' || ch == '/' || ch == '\\' || static_cast<unsigned char>(ch) < 0x21) return std::nullopt;
        }
    }
    url.path = std::string(c.path);
    if (c.query) url.query = std::string(*c.query);
    if (c.fragment) url.fragment = std::string(*c.fragment);
    return url;
}

std::optional<std::uint16_t> URL::effectivePort() const {
    if (port) return port;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

std::string URL::authority() const {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::string URL::toString() const {
    std::string out = scheme + ":";
    // A path starting with "//" keeps its (empty) authority in front, or it
    // would read back as an authority.
    if (!host.empty() || !userInfo.empty() || port || path.starts_with("//")) {
        out += "//";
        if (!userInfo.empty()) out += userInfo + "@";
        out += authority();
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string percentEncodePathSegment(std::string_view segment) {
    // A dot is unreserved, so percentEncode() would let both of these through unchanged.
    if (segment == ".") return "%2E";
    if (segment == "..") return "%2E%2E";
    return percentEncode(segment, keptInSegment);
}

std::string percentEncodeQueryValue(std::string_view value) { return percentEncode(value, keptInQueryValue); }

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text, so "100%" and "%4" stay as written. Decoded bytes
        // are not looked at again: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The more the reference brings, the less comes from the base. With the base path "/a/b" and query
// "q", an empty reference keeps both, "?z" keeps the path only, "c" gives "/a/c", and "../c" gives
// "/c".
std::optional<std::string> resolveReference(std::string_view baseText, std::string_view referenceText) {
    auto base = split(baseText);
    if (!base.scheme) return std::nullopt;
    auto r = split(referenceText);
    if (r.scheme) {
        return recompose(r.scheme, r.authority, removeDotSegments(r.path), r.query, r.fragment);
    }
    if (r.authority) {
        return recompose(base.scheme, r.authority, removeDotSegments(r.path), r.query, r.fragment);
    }
    if (r.path.empty()) {
        // The base's fragment is not carried over, here or in the other cases.
        return recompose(base.scheme, base.authority, base.path, r.query ? r.query : base.query, r.fragment);
    }
    std::string path;
    if (r.path.starts_with("/")) {
        path = removeDotSegments(r.path);
    } else {
        std::string merged;
        // A base with a host but no path needs the slash put in, or "h" and "c" would run together
        // as "hc".
        if (base.authority && base.path.empty()) {
            merged = "/" + std::string(r.path);
        } else {
            auto slash = base.path.rfind('/');
            // Keeps the base path up to and including its last slash: "/a/b" gives "/a/", to which
            // the reference is added.
            merged = std::string(slash == std::string_view::npos ? std::string_view{} : base.path.substr(0, slash + 1));
            merged += r.path;
        }
        // Dot segments go only after the merge, since a ".." in the reference has to remove
        // segments of the base.
        path = removeDotSegments(merged);
    }
    return recompose(base.scheme, base.authority, path, r.query, r.fragment);
}

} // namespace tomelet::http
