#include "platform/core/iso8601.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>

namespace tomelet {
namespace {

TEST(TextTest, GraphemesAndUTF16) {
    const std::string family = "👨‍👩‍👧";  // one cluster, 8 UTF-16 units
    const std::string ga = "か\u3099";      // decomposed が: one cluster
    EXPECT_EQ(text::graphemeCount(family + "a" + ga), 3u);
    EXPECT_EQ(text::utf16Length(family), 8u);
    EXPECT_EQ(text::graphemePrefix("日本語テキスト", 3), "日本語");
    EXPECT_EQ(text::graphemePrefix(family + family, 1), family);
    EXPECT_EQ(text::graphemeSuffix("abcdef", 2), "ef");
    EXPECT_EQ(text::graphemeCount(""), 0u);
    EXPECT_EQ(text::utf8OffsetOfUTF16("a日b", 2), 4u);
    EXPECT_EQ(text::utf16OffsetOfUTF8("a日b", 4), 2u);
    EXPECT_EQ(text::fromUTF16(text::toUTF16("𠮷野家")), "𠮷野家");
}

// A prefix of a long text ends where the whole text's characters do, for
// clusters of every length: flags (pairs of regional indicators, counted
// from the start of their run), joined families, a letter under many
// combining marks, CRLF, and broken bytes.
TEST(TextTest, APrefixOfALongTextEndsAtTheWholeTextsCharacterBoundaries) {
    std::string marked = "e";
    for (int m = 0; m < 40; ++m) marked += "\u0301";
    const std::vector<std::string> pieces = {"日", "a", "\r\n", "\U0001F1EF\U0001F1F5", "\U0001F1EF",
                                             "👨‍👩‍👧", "か\u3099", marked, "\xFF", "\xE3\x81"};
    std::string text;
    for (int i = 0; i < 400; ++i) text += pieces[static_cast<std::size_t>(i * 7 + i / 3) % pieces.size()];
    const auto whole = text::graphemes(text);
    for (std::size_t count : {0, 1, 2, 5, 17, 64, 100, 250, 399, 1000, 5000}) {
        std::string expected;
        for (std::size_t i = 0; i < count && i < whole.size(); ++i) expected += whole[i];
        EXPECT_EQ(text::graphemePrefix(text, count), expected) << count;
    }
}

// The character boundaries of mostly plain text, where most code points
// are characters of their own, are those of the break iterator, wherever a
// character that joins its neighbour (a combining or spacing mark, CR before
// LF, a joiner, a jamo, a regional indicator, a prepended sign) falls.
TEST(TextTest, PlainTextKeepsTheBreakIteratorsCharacterBoundaries) {
    const std::vector<std::string> plain = {"日", "a", "\n", "\t", "\x01", "ー", "\u3000", "𠮷"};
    const std::vector<std::string> joining = {"\u0301", "\r", "\u200D", "\u1100", "\u1161", "\U0001F1EF",
                                              "\u093F", "\u0600", "\xFF"};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 12)(random);
        for (int i = 0; i < length; ++i) {
            const bool joins = std::uniform_int_distribution<int>(0, 9)(random) == 0;
            const auto& from = joins ? joining : plain;
            text += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        }
        // The break iterator's characters, over the text as UTF-8 cleaned.
        const std::string clean = text::sanitizeUTF8(text);
        const auto u = icu::UnicodeString::fromUTF8(clean);
        iterator->setText(u);
        std::vector<std::string> expected;
        for (int32_t start = iterator->first(), end = iterator->next(); end != icu::BreakIterator::DONE;
             start = end, end = iterator->next()) {
            std::string character;
            u.tempSubString(start, end - start).toUTF8String(character);
            expected.push_back(character);
        }
        ASSERT_EQ(text::graphemes(text), expected) << ::testing::PrintToString(text);
        ASSERT_EQ(text::graphemeCount(text), expected.size()) << ::testing::PrintToString(text);
        for (std::size_t count = 0; count <= expected.size() + 1; ++count) {
            std::string prefix;
            for (std::size_t i = 0; i < count && i < expected.size(); ++i) prefix += expected[i];
            ASSERT_EQ(text::graphemePrefix(text, count), prefix) << ::testing::PrintToString(text) << " " << count;
        }
    }
}

TEST(TextTest, NormalisationFoldingTrimming) {
    EXPECT_EQ(text::nfkc("ＡＢＣ１２３ｶﾀｶﾅ"), "ABC123カタカナ");
    EXPECT_EQ(text::nfkc("㍿"), "株式会社");
    EXPECT_EQ(text::caseFolded("ÄBC"), "äbc");
    EXPECT_EQ(text::nfc("e\u0301"), "é");
    EXPECT_EQ(text::trimmed("\u3000 \n 本文\t\u200A"), "本文");
    EXPECT_TRUE(text::isBlank(" \n\u3000"));
    for (const char* blank : {"", "\t\u2028\u00A0\u202F"}) EXPECT_TRUE(text::isBlank(blank)) << blank;
    for (const char* filled : {"\u3000本", " a ", "\xFF", "  \xE3\x80", "\u200B"}) EXPECT_FALSE(text::isBlank(filled)) << filled;
    EXPECT_EQ(text::sanitizeUTF8("a\xFF" "b"), "a\uFFFD" "b");
    EXPECT_FALSE(text::isValidUTF8("\xC3"));
}

// Names to store: no control character a terminal would act on, and a cut.
TEST(TextTest, StorableNames) {
    std::string withNul = "本";
    withNul += '\0';
    withNul += "題";
    EXPECT_EQ(text::storableName(withNul, 10), "本 題");
    EXPECT_EQ(text::storableName("\x1b]0;title\x07 川\r\n\x7f\xc2\x85の本 ", 20), "]0;title 川 の本");
    EXPECT_EQ(text::storableName("日本語テキスト", 3), "日本語");
    EXPECT_EQ(text::storableName("\t\n", 3), "");
}

TEST(TextTest, UUIDAndDates) {
    auto u = makeUUID();
    EXPECT_TRUE(isUUID(u));
    EXPECT_EQ(u, text::uppercased(u));
    EXPECT_NE(u, makeUUID());
    auto t = parseISO8601("2026-12-17T12:03:32.75+09:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(iso8601(*t), "2026-12-17T03:03:32Z");
    EXPECT_FALSE(parseISO8601("2026-13-01T00:00:00Z"));
    EXPECT_FALSE(parseISO8601("yesterday"));
    // Times the clock can't hold read as no time instead of overflowing.
    EXPECT_FALSE(parseISO8601("9999-12-31T23:59:60Z"));
    EXPECT_FALSE(parseISO8601("0001-01-01T00:00:00Z"));
    auto late = parseISO8601("2262-01-01T00:00:00Z");
    ASSERT_TRUE(late);
    EXPECT_EQ(iso8601(*late), "2262-01-01T00:00:00Z");
}

// The stamp is worked out from the calendar, not the C library: it must say
// what gmtime says at the edges of days, months, leap years and 1970, a
// second before a time as much as the time itself.
TEST(TextTest, ISO8601StampsAgreeWithTheCLibrarysUTCCalendar) {
    const std::int64_t seconds[] = {0, -1, 59, 86399, 86400, 951782400, 951868799, 951868800, 1709164800,
                                    1798761599, 1798761600, -2203891200, 4102444800, 9214646399};
    for (const std::int64_t at : seconds) {
        for (const std::int64_t offset : {0, -1, 1}) {
            const std::time_t t = static_cast<std::time_t>(at + offset);
            std::tm tm{};
            ASSERT_NE(gmtime_r(&t, &tm), nullptr);
            char expected[48];
            std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &tm);
            const SystemTime time = std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(999);
            EXPECT_EQ(iso8601(time), expected) << "at " << (at + offset);
        }
    }
}

} // namespace
} // namespace tomelet
