/*
 * Checks the texts a reader takes out of a page: a question for an AI assistant, a quotation with
 * its source, and a link back to the page. The citation tests share a fixture that sets the web
 * host for links and hands out a sample citation, which each test alters in its own copy. The link
 * tests also go the other way and parse a link back into book, page and search words. Page
 * descriptions and surrounding text need no fixture.
 */
#include "annotations/reader_citation.h"
#include "annotations/reader_page_description.h"
#include "annotations/reader_page_web_link.h"
#include "model/deep_link.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

constexpr const char* book = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

class CitationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dictionary is shared by the whole process and supplies the host of the links.
        // TearDown takes it away again so that it does not leak into other tests.
        InfoDictionary::setShared(std::make_shared<InfoDictionary>(nlohmann::json{{"TomeletWebHost", "read.example.org"}}));
    }
    void TearDown() override { InfoDictionary::setShared(nullptr); }

    // The quote holds a line break on purpose: the question marks each line with "> ", the
    // quotation keeps the break, and the link turns it into a space.
    static ReaderCitation citation() {
        return {book, "猫の本", {"山田太郎", "佐藤花子"}, 10, "8", "名前はまだ無い。\nどこで生れたか", "吾輩は猫である。",
                "とんと見当がつかぬ。"};
    }
};

const std::string quoteQuery =
    "%E5%90%8D%E5%89%8D%E3%81%AF%E3%81%BE%E3%81%A0%E7%84%A1%E3%81%84%E3%80%82%20"
    "%E3%81%A9%E3%81%93%E3%81%A7%E7%94%9F%E3%82%8C%E3%81%9F%E3%81%8B";

TEST_F(CitationTest, QuestionQuotationAndSourceLine) {
    auto c = citation();
    // The link carries the page number 10, not the printed label 8.
    const std::string link = std::string("https://read.example.org/open?b=") + book + "&p=10&q=" + quoteQuery;
    EXPECT_EQ(c.askAIQuestion("  この文の意味は？\n"),
              "この文の意味は？\n"
              "\n"
              "出典: 『猫の本』（山田太郎、佐藤花子）10ページ（印刷8ページ）\n"
              "引用:\n"
              "> 名前はまだ無い。\n"
              "> どこで生れたか\n"
              "\n"
              "前後の文:\n"
              "…吾輩は猫である。【名前はまだ無い。\nどこで生れたか】とんと見当がつかぬ。…\n"
              "\n"
              "TomeletのMCPにつながっている場合は、read_pages で bookId " +
                  std::string(book) +
                  " の 9〜11ページを読んでから答え、根拠にしたページを示してください。\n"
                  "紙面: " +
                  link);
    EXPECT_EQ(c.quotationText(),
              "「名前はまだ無い。\nどこで生れたか」\n――『猫の本』（山田太郎、佐藤花子）10ページ（印刷8ページ）\n" + link);
    EXPECT_EQ(c.id(), std::string(book) + "#10#名前はまだ無い。\nどこで生れたか");

    c.authors.clear();
    // A label equal to the page number adds nothing and is left out, as are the brackets for
    // authors when there are none.
    c.printedPageLabel = "10";
    EXPECT_EQ(c.sourceLine(), "『猫の本』10ページ");
}

TEST_F(CitationTest, QuestionVariants) {
    auto c = citation();
    // The range to read is one page to either side, but it does not go below 1: page 1 gives 1 to
    // 2, where page 10 gave 9 to 11.
    c.pageNumber = 1;
    c.quote = "語";
    c.prefix.reset();  // an ambiguous passage has no surroundings
    c.suffix.reset();
    // A blank question is replaced by a standing request to explain the passage.
    auto question = c.askAIQuestion(" \n\t ");
    EXPECT_TRUE(question.starts_with("次の箇所を、前後の文脈を踏まえて説明してください。\n\n出典: ")) << question;
    EXPECT_NE(question.find("\n引用:\n> 語\n\nTomeletのMCP"), std::string::npos) << question;
    EXPECT_NE(question.find(" の 1〜2ページを読んで"), std::string::npos);
    EXPECT_EQ(question.find("前後の文:"), std::string::npos);

    // Surroundings of only blanks give no context either.
    c.prefix = " ";
    c.suffix = "\n";
    EXPECT_EQ(c.askAIQuestion("q").find("前後の文:"), std::string::npos);
    c.suffix = "x";
    // One side with text is enough for the context line; the blank side is then printed as it is.
    EXPECT_NE(c.askAIQuestion("q").find("前後の文:\n… 【語】x…\n"), std::string::npos);
    EXPECT_EQ(readPagesHint("b", 4, 6),
              "TomeletのMCPにつながっている場合は、read_pages で bookId b の 4〜6ページを読んでから答え、根拠にしたページを示してください。");
}

TEST_F(CitationTest, PageWebLink) {
    const std::string base = std::string("https://read.example.org/open?b=") + book + "&p=3";
    EXPECT_EQ(readerPageWebLink(book, 3, std::nullopt), base);
    EXPECT_EQ(readerPageWebLink(book, 3, ""), base);
    EXPECT_EQ(readerPageWebLink(book, 3, " \n\u3000 "), base);
    // Each run of white space, ideographic spaces included, becomes one space, and the ends are
    // trimmed.
    EXPECT_EQ(readerPageWebLink(book, 3, " \n word\u3000 \r\nother \n"), base + "&q=word%20other");
    // An unescaped "&" or "#" would end the value early, and "+" is often read as a space.
    EXPECT_EQ(readerPageWebLink(book, 3, "a&b+c=d?e#f g/h"), base + "&q=a%26b%2Bc%3Dd%3Fe%23f%20g/h");
    // The book id is escaped too, so it cannot add a second p to the link.
    EXPECT_EQ(readerPageWebLink("x&p=9", 3, std::nullopt), "https://read.example.org/open?b=x%26p%3D9&p=3");
    EXPECT_EQ(percentEncodeLinkValue("AZaz09!$'()*,-./:;@_~ %\"<>[]\\^`{|}"),
              "AZaz09!$'()*,-./:;@_~%20%25%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D");

    // 60 characters, among them a family emoji (one character of several
    // scalars) and a letter with a combining accent: q keeps the first 48.
    std::string quote = "👨‍👩‍👧e\u0301";
    for (int i = 0; i < 58; ++i) quote += std::string(1, static_cast<char>('a' + i % 26));
    ASSERT_EQ(text::graphemeCount(quote), 60u);
    auto link = readerPageWebLink(book, 3, quote);
    auto q = link.substr(link.find("&q=") + 3);
    // This uses the same helpers as the code under test, so the literal checks below pin the
    // result.
    std::string expected = percentEncodeLinkValue(text::graphemePrefix(quote, 48));
    EXPECT_EQ(q, expected);
    EXPECT_TRUE(q.starts_with("%F0%9F%91%A8%E2%80%8D%F0%9F%91%A9%E2%80%8D%F0%9F%91%A7e%CC%81abc"));
    // The emoji and the accented letter take 2 of the 48 places. The other 46 hold a to z and then
    // 20 more letters, up to t.
    EXPECT_TRUE(q.ends_with("st"));

    // The link opens the page again, and so does the custom form.
    auto target = parseDeepLink(readerPageWebLink(book, 12, "ある  語句"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->bookId, book);
    EXPECT_EQ(target->pageNumber, 12);
    EXPECT_EQ(target->query, "ある 語句");
}

TEST(ReaderPageDescriptionTest, ShortAndPrintedForms) {
    EXPECT_EQ(readerPageDescription(12, std::nullopt), "12ページ");
    EXPECT_EQ(readerPageDescription(12, "12"), "12ページ");
    EXPECT_EQ(readerPageDescription(12, "10"), "12ページ（印刷10ページ）");
    EXPECT_EQ(readerPageDescription(12, "xii"), "12ページ（印刷xiiページ）");
    // Labels are compared as text, so "012" differs from "12" although the number is the same.
    EXPECT_EQ(readerPageDescription(12, "012"), "12ページ（印刷012ページ）");
}

TEST(SurroundingTextTest, OnlyAnUnambiguousQuoteHasSurroundings) {
    using S = ReaderCitation::Surroundings;
    struct Case {
        const char* name;
        std::string quote, page;
        std::size_t length;
        // No value means the quote is empty, absent or found more than once. An empty side means
        // that the quote touches the edge of the page.
        std::optional<S> result;
    };
    // The search goes on behind a match: "aa" in "aaa" is found at 0, and the single "a" left
    // cannot match again. Composed and decomposed accents match each other, and the length counts
    // whole characters on each side.
    const Case cases[] = {
        {"middle", "猫", "吾輩は猫である。", 2, S{"輩は", "であ"}},
        {"short sides", "猫", "吾輩は猫である。", 120, S{"吾輩は", "である。"}},
        {"at the start", "吾輩", "吾輩は猫", 3, S{"", "は猫"}},
        {"found twice", "猫", "猫と猫", 5, std::nullopt},
        {"not found", "犬", "猫と猫", 5, std::nullopt},
        {"case-sensitive", "Cat", "a cat", 5, std::nullopt},
        {"empty quote", "", "猫", 5, std::nullopt},
        {"overlap is not twice", "aa", "aaa", 5, S{"", "a"}},
        {"canonically equivalent", "caf\u00e9", "le cafe\u0301 noir", 3, S{"le ", " no"}},
        {"characters, not bytes or scalars", "X", "👨‍👩‍👧e\u0301X👍🏽!", 2, S{"👨‍👩‍👧e\u0301", "👍🏽!"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReaderCitation::surroundingText(c.quote, c.page, c.length), c.result) << c.name;
}

} // namespace
} // namespace tomelet
