/*
 * Checks URL handling in three steps: splitting a string into parts and writing it back,
 * percent-encoding text for a path segment or a query value, and resolving a reference against a
 * base. The tests share no state and compare plain strings, so a change in letter case, escaping
 * or an empty part shows up as a failure.
 */
#include "platform/http/url.h"

#include <gtest/gtest.h>

namespace tomelet::http {
namespace {

TEST(URL, ParsesParts) {
    auto url = URL::parse("HTTPS://user:pw@Example.COM:8443/a%20b/c?x=1&y=2#frag");
    ASSERT_TRUE(url);
    // Scheme and host come back in lower case, while the path keeps its escape as written: %20 is
    // not decoded, so toString can give it back unchanged.
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->userInfo, "user:pw");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a%20b/c");
    EXPECT_EQ(url->query, "x=1&y=2");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_EQ(url->toString(), "https://user:pw@example.com:8443/a%20b/c?x=1&y=2#frag");

    auto v6 = URL::parse("http://[::1]:3000");
    ASSERT_TRUE(v6);
    // The host is held without its brackets; authority and toString put them back, or the colons
    // of the address would run into the one before the port.
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->authority(), "[::1]:3000");
    EXPECT_EQ(v6->path, "");
    EXPECT_EQ(URL::parse("http://[::FFFF:192.0.2.1]/")->toString(), "http://[::ffff:192.0.2.1]/");
    EXPECT_EQ(URL::parse("http://127.0.0.1/")->effectivePort(), 80);
    EXPECT_EQ(URL::parse("https://h")->effectivePort(), 443);

    // An empty authority before a path that starts with "//" is written back,
    // so the path doesn't turn into a host.
    auto emptyAuthority = URL::parse("http:////[:x/p");
    ASSERT_TRUE(emptyAuthority);
    EXPECT_EQ(emptyAuthority->host, "");
    EXPECT_EQ(emptyAuthority->toString(), "http:////[:x/p");
    ASSERT_TRUE(URL::parse(emptyAuthority->toString()));
    EXPECT_EQ(URL::parse(emptyAuthority->toString())->path, "//[:x/p");

    // Refused here are a missing or empty scheme, a port that is above 65535 or not all digits,
    // unbalanced or stray brackets, and a second colon in a host without brackets.
    for (const char* bad : {"no-scheme/path", "http://h:99999/", "http://h:12x/", "http://[::1/", "://h",
                            "https://example.]com:x:/a", "http://a:b:80/", "http://a]b/",
                            // Brackets hold an IPv6 address and nothing else.
                            "p://[[]?", "http://[example.com]/", "http://[]/", "http://[::1%eth0]/"}) {
        EXPECT_FALSE(URL::parse(bad)) << bad;
    }
}

TEST(URL, PercentEncoding) {
    // A segment of one or two dots means "here" or "up" to a resolver and would vanish from the
    // path, so its dots are escaped. Three dots have no such meaning and stay.
    EXPECT_EQ(percentEncodePathSegment("."), "%2E");
    EXPECT_EQ(percentEncodePathSegment(".."), "%2E%2E");
    EXPECT_EQ(percentEncodePathSegment("..."), "...");
    EXPECT_EQ(percentEncodePathSegment("a/b c?#%"), "a%2Fb%20c%3F%23%25");
    EXPECT_EQ(percentEncodePathSegment("本.pdf"), "%E6%9C%AC.pdf");
    EXPECT_EQ(percentEncodePathSegment("!$&'()*+,=:@;"), "!$&'()*+,=:@%3B");
    // A plus sign is escaped because many readers of query strings take a bare one for a space; =
    // and & would split the value.
    EXPECT_EQ(percentEncodeQueryValue("a+b=c&d"), "a%2Bb%3Dc%26d");
    EXPECT_EQ(percentEncodeQueryValue("!$'()*,:@/"), "!$'()*,:@%2F");
    // Decoding leaves a plus sign alone and copies broken escapes through: %zz has no hex digits
    // and %2 is cut short.
    EXPECT_EQ(percentDecode("%E6%9C%AC+%zz%2"), "本+%zz%2");
    EXPECT_EQ(percentDecode(percentEncodePathSegment("..")), "..");
}

TEST(URL, ResolvesReferences) {
    // The examples of RFC 3986 section 5.4.
    const std::string base = "http://a/b/c/d;p?q";
    // Take "../../../g": the base path /b/c/d;p loses its last segment and becomes /b/c/, two
    // steps up reach /, and the third has nothing left to remove, so the result is /g. Dots after
    // a question mark are query text and stay. "http:g" counts as absolute although its scheme
    // equals that of the base.
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(resolveReference(base, reference), expected) << reference;
    }
    EXPECT_EQ(resolveReference("http://h", "x"), "http://h/x");
    // A base without a scheme can't be resolved against and gives nothing.
    EXPECT_EQ(resolveReference("relative/only", "x"), std::nullopt);
}

} // namespace
} // namespace tomelet::http
