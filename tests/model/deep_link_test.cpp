/*
 * Checks how links that open a book at a page are read and built. parseDeepLink accepts a
 * custom-scheme form and an https form on a configured host, and gives an empty optional for a
 * link it refuses. Scheme and host come from the shared InfoDictionary, so the fixture installs
 * one before each test and resets it afterwards; a test may replace it midway, and calls made
 * after that see the new values.
 */
#include "model/deep_link.h"

#include "platform/core/info_dictionary.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// The same UUID in two letter cases. The parser hands an id back as it was written, so the
// lower-case link must yield the lower-case id.
constexpr const char* book = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
constexpr const char* lowerBook = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// Info.json values for one test; the shipped file again afterwards.
class DeepLinkTest : public ::testing::Test {
protected:
    // Replaces the whole dictionary and merges nothing: a test that calls this again loses the web
    // host from SetUp unless it passes one itself.
    void configure(nlohmann::json values) { InfoDictionary::setShared(std::make_shared<InfoDictionary>(std::move(values))); }
    // The host is in mixed case so that the web links, written in lower and upper case, prove that
    // letter case is ignored on the configured side too.
    void SetUp() override { configure({{"TomeletWebHost", "Read.Example.org"}}); }
    void TearDown() override { InfoDictionary::setShared(nullptr); }
};

TEST_F(DeepLinkTest, SchemeSetting) {
    struct Case {
        nlohmann::json setting;
        const char* scheme;
    };
    // A null setting means the key is left out, since the loop adds only non-null ones. Blank text
    // and the number 42 fall back to "tomelet"; other text is trimmed but keeps its case, so "
    // reader-x\n" gives "reader-x".
    const Case cases[] = {{nullptr, "tomelet"}, {"", "tomelet"}, {"  \n", "tomelet"}, {" reader-x\n", "reader-x"},
                          {"Reader-X", "Reader-X"}, {42, "tomelet"}};
    for (const auto& c : cases) {
        nlohmann::json values = {{"TomeletWebHost", "read.example.org"}};
        if (!c.setting.is_null()) values["TomeletDeepLinkScheme"] = c.setting;
        configure(values);
        EXPECT_EQ(deepLinkScheme(), c.scheme) << c.setting.dump();
        EXPECT_EQ(bookPageDeepLink(book, 7), std::string(c.scheme) + "://book/" + book + "/page/7");
    }

    // Both the configured scheme and "tomelet" are read; links are built in the configured one.
    configure({{"TomeletDeepLinkScheme", " reader-x\n"}});
    EXPECT_EQ(parseDeepLink(std::string("reader-x://book/") + book + "/page/2")->pageNumber, 2);
    EXPECT_EQ(parseDeepLink(std::string("READER-X://book/") + book + "/page/2")->pageNumber, 2);
    EXPECT_EQ(parseDeepLink(std::string("tomelet://book/") + book + "/page/3")->pageNumber, 3);
    EXPECT_FALSE(parseDeepLink(std::string("other://book/") + book + "/page/3"));
    EXPECT_EQ(parseDeepLink(bookPageDeepLink(book, 5)), (DeepLinkTarget{book, 5, std::nullopt, SearchScope::all}));

    // With no settings at all the host falls back to a name under .invalid, a domain reserved so
    // that it never resolves.
    configure(nlohmann::json::object());
    EXPECT_EQ(deepLinkWebHost(), "tomelet.invalid");
}

TEST_F(DeepLinkTest, CustomForm) {
    const std::string base = std::string("tomelet://book/") + book;
    struct Case {
        std::string link;
        std::optional<DeepLinkTarget> target;
    };
    // The defaults are what the parser yields for a link without a query, so a row spells out only
    // what differs.
    auto at = [](std::int64_t page, std::optional<std::string> query = std::nullopt, SearchScope scope = SearchScope::all,
                 std::string id = book) { return DeepLinkTarget{std::move(id), page, std::move(query), scope}; };
    // Scheme, "book" and "page" match in any letter case. The page must be a whole number from 1
    // up: "+5" is 5, while "3x" and a twenty-digit number beyond 64 bits refuse the link. Extra
    // path parts after the page are ignored.
    const Case cases[] = {
        {base + "/page/7", at(7)},
        {std::string("TOMELET://Book/") + book + "/PAGE/3?select=%20term%20&scope=header",
         at(3, "term", SearchScope::header)},
        {std::string("tomelet://book/") + lowerBook + "/page/1", at(1, std::nullopt, SearchScope::all, lowerBook)},
        {base, std::nullopt},
        {base + "/page", std::nullopt},
        {base + "/page/0", std::nullopt},
        {base + "/page/-2", std::nullopt},
        {base + "/page/abc", std::nullopt},
        {base + "/page/3x", std::nullopt},
        {base + "/page/99999999999999999999", std::nullopt},
        {base + "/page/+5", at(5)},
        {base + "/page/4/extra", at(4)},
        {base + "/pages/4", std::nullopt},
        {"tomelet://book/not-a-uuid/page/4", std::nullopt},
        {std::string("tomelet://shelf/") + book + "/page/4", std::nullopt},
        {std::string("tomelet:book/") + book + "/page/4", std::nullopt},
        {base + "/page/4?scope=Header", at(4)},
        {base + "/page/4?scope=", at(4)},
        {base + "/page/4?scope=excludingHeadersFooters", at(4, std::nullopt, SearchScope::excludingHeadersFooters)},
        {base + "/page/4?select=", at(4)},
        {base + "/page/4?select=%20", at(4)},
        {base + "/page/4?select", at(4)},
        {base + "/page/4?select=a&select=b", at(4, "a")},
        {base + "/page/4?Select=a", at(4)},
        {base + "/page/4?select=%E6%9C%AC+%26x", at(4, "本+&x")},
        {base + "/page/4?select=%FF", at(4)},
        {std::string("http://book/") + book + "/page/4", std::nullopt},
        {"", std::nullopt},
        {"not a link", std::nullopt},
    };
    // A bad query never refuses the link, it only falls back to the defaults: "Header" is not a
    // scope because values are case-sensitive, and %FF is not valid UTF-8, so the term is dropped.
    // The first "select" wins, and a plus sign stays a plus.
    for (const auto& c : cases) EXPECT_EQ(parseDeepLink(c.link), c.target) << c.link;
}

TEST_F(DeepLinkTest, WebForm) {
    auto web = [](std::string rest) { return "https://read.example.org" + rest; };
    const std::string b = std::string("b=") + book;
    struct Case {
        std::string link;
        std::optional<DeepLinkTarget> target;
    };
    // Scheme and host ignore letter case, but the path must be exactly "/open". Both b and p are
    // required and the first p counts, so "p=3" followed by "p=9" gives 3. The term is trimmed,
    // the id is not. The host is compared whole, so a longer name that begins with it is refused.
    const Case cases[] = {
        {web("/open?" + b + "&p=3&q=%20term%20&scope=header"), DeepLinkTarget{book, 3, "term", SearchScope::header}},
        {"HTTPS://READ.example.ORG/open?" + b + "&p=3", DeepLinkTarget{book, 3, std::nullopt, SearchScope::all}},
        {web("/open?p=3&" + b + "&p=9"), DeepLinkTarget{book, 3, std::nullopt, SearchScope::all}},
        {web("/open?" + b), std::nullopt},
        {web("/open?p=3"), std::nullopt},
        {web("/open?" + b + "&p=0"), std::nullopt},
        {web("/open?" + b + "&p="), std::nullopt},
        {web("/open?b=%20" + std::string(book) + "&p=1"), std::nullopt},
        {web("/open?b=x&p=1"), std::nullopt},
        {web("/Open?" + b + "&p=3"), std::nullopt},
        {web("/open/?" + b + "&p=3"), std::nullopt},
        {"http://read.example.org/open?" + b + "&p=3", std::nullopt},
        {"https://other.example.org/open?" + b + "&p=3", std::nullopt},
        {"https://read.example.org.evil.test/open?" + b + "&p=3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDeepLink(c.link), c.target) << c.link;
}

} // namespace
} // namespace tomelet
