/*
 * Checks how the paragraphs of a page are cut into the sentences that are read aloud.
 * splitParagraph() gives neighbouring pieces that cover the whole text, while split() gives the
 * sentences to speak, each with its text, its range and the page lines it touches; pieces without
 * anything to speak are missing there. Ranges count UTF-16 units from the start of the paragraph,
 * whereas the texts are UTF-8, so the tests convert before comparing them. The last test covers
 * the choice of language for a sentence.
 */
#include "reader/reader_speech_sentence.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tomelet {
namespace {

// Wraps the text in one paragraph without lines, because the cases look only at where the cuts
// fall.
std::vector<std::string> sentenceTexts(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& s : ReaderSpeechSentence::split({ReaderReadingParagraph{3, text, {}}})) out.push_back(s.text);
    return out;
}

TEST(ReaderSpeechSentenceTest, SplitsMixedJapaneseAndEnglishText) {
    // Parentheses are needed here: with braces this would be a string of two characters instead of
    // 119 letters.
    const std::string longInside(119, 'a');
    const std::string longerInside(120, 'a');
    struct Case {
        std::string text;
        std::vector<std::string> sentences;
    };
    // Closing brackets and repeated marks stay with the sentence they end, as in "本当！？」". Full
    // stops after titles, initials and abbreviations do not cut, nor does one followed by a small
    // letter, as in "5. then". Text made only of dots or dashes gives no sentence, but digits do.
    // In the first of the long cases substr(1) leaves 118 letters, so the full stop is at index
    // 119, just within the limit, and the piece runs on to the end.
    const Case cases[] = {
        {"", {}},
        {"   \n \n  ", {}},
        {"こんにちは。元気ですか？", {"こんにちは。", "元気ですか？"}},
        {"「はい。」と言った。", {"「はい。」と言った。"}},
        {"本当！？」次。", {"本当！？」", "次。"}},
        {"Mr. Smith arrived. He sat down.", {"Mr. Smith arrived.", "He sat down."}},
        {"J. R. R. Tolkien wrote it.", {"J. R. R. Tolkien wrote it."}},
        {"See fig. 3 and e.g. table 2.", {"See fig. 3 and e.g. table 2."}},
        {"It costs 5. then more", {"It costs 5. then more"}},
        {"Version 2.5 is out.", {"Version 2.5 is out."}},
        {"Ends here. Then (again. More).", {"Ends here.", "Then (again. More)."}},
        {"「一行目\n二行目」", {"「一行目", "二行目」"}},
        {"word\r\nword.", {"word\r\nword."}},
        {"……", {}},
        {"――", {}},
        {"123.", {"123."}},
        // Inside brackets a terminator ends the piece only once it stands
        // more than 119 characters after the piece's first one: "(" is
        // character 0, so the full stop after 119 letters is at index 120.
        {"(" + longInside.substr(1) + "。b)", {"(" + longInside.substr(1) + "。b)"}},
        {"(" + longInside + "。b)", {"(" + longInside + "。", "b)"}},
        {"(" + longerInside + "。b)", {"(" + longerInside + "。", "b)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sentenceTexts(c.text), c.sentences) << c.text;
}

TEST(ReaderSpeechSentenceTest, PiecesCoverTheTextAndRangesPointIntoIt) {
    const std::string text = "  前置き。 \nSecond one!  末尾";
    const auto units = text::toUTF16(text);
    const auto pieces = ReaderSpeechSentence::splitParagraph(units);
    // front() and back() below need at least one piece.
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().lowerBound, 0);
    EXPECT_EQ(pieces.back().upperBound, static_cast<std::int64_t>(units.size()));
    // Together with the two checks above this rules out gaps and overlaps: each piece starts where
    // the one before it ends.
    for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].lowerBound, pieces[i - 1].upperBound);

    for (const auto& s : ReaderSpeechSentence::split({ReaderReadingParagraph{1, text, {}}})) {
        const auto lower = static_cast<std::size_t>(s.range.lowerBound);
        const auto length = static_cast<std::size_t>(s.range.upperBound - s.range.lowerBound);
        // The range has to cut out exactly the spoken text, so it leaves out the surrounding
        // spaces that the pieces still contain.
        EXPECT_EQ(text::fromUTF16(std::u16string_view(units).substr(lower, length)), s.text);
    }
    // A character outside the basic plane counts two UTF-16 units.
    const auto wide = ReaderSpeechSentence::split({ReaderReadingParagraph{1, "𠮷野家。 次。", {}}});
    ASSERT_EQ(wide.size(), 2u);
    // "𠮷" takes two units and "野家。" three, so the first sentence is [0,5). The space is unit 5 and
    // belongs to neither, and "次。" is [6,8).
    EXPECT_EQ(wide[0].range, (ReaderTextRange{0, 5}));
    EXPECT_EQ(wide[1].range, (ReaderTextRange{6, 8}));
}

TEST(ReaderSpeechSentenceTest, SentencesCarryTheLinesTheyCover) {
    auto line = [](std::int64_t lower, std::int64_t upper, double y) {
        return ReaderReadingLine{7, {0.1, y, 0.8, 0.05}, {lower, upper}, false};
    };
    // "一文目。二文目。三文目。" : sentences at [0,4), [4,8), [8,12).
    const std::vector<ReaderReadingLine> lines{line(0, 6, 0.9), line(6, 6, 0.8), line(6, 12, 0.7)};
    // The lines cover [0,6), the empty [6,6) and [6,12). The second sentence, [4,8), begins on the
    // first line and ends on the last, so it carries all three, while the outer sentences carry
    // one each.
    const auto sentences = ReaderSpeechSentence::split({ReaderReadingParagraph{7, "一文目。二文目。三文目。", lines}});
    ASSERT_EQ(sentences.size(), 3u);
    EXPECT_EQ(sentences[0].pageNumber, 7);
    EXPECT_EQ(sentences[0].lines, (std::vector<ReaderReadingLine>{lines[0]}));
    // The empty line at 6 lies inside the second sentence.
    EXPECT_EQ(sentences[1].lines, lines);
    EXPECT_EQ(sentences[2].lines, (std::vector<ReaderReadingLine>{lines[2]}));

    // A sentence beyond every line takes the paragraph's first line.
    const auto outside = ReaderSpeechSentence::split(
        {ReaderReadingParagraph{2, "前。後。", {ReaderReadingLine{2, {}, {0, 2}, true}}}});
    ASSERT_EQ(outside.size(), 2u);
    // "後。" is [2,4) and the only line ends at 2, so nothing overlaps. The fallback still gives the
    // sentence a place on the page to mark.
    EXPECT_EQ(outside[1].lines, (std::vector<ReaderReadingLine>{ReaderReadingLine{2, {}, {0, 2}, true}}));
    // Without lines there is nothing to carry.
    EXPECT_TRUE(ReaderSpeechSentence::split({ReaderReadingParagraph{2, "前。", {}}})[0].lines.empty());
}

TEST(ReaderSpeechSentenceTest, LanguageOfASentence) {
    struct Case {
        const char* text;
        ReaderSpeechLanguage language;
    };
    // One Japanese character is enough to outweigh Latin letters, and half-width kana count too.
    // Text without letters, including empty text, falls back to Japanese. Accented Latin letters
    // count as English.
    const Case cases[] = {
        {"Hello", ReaderSpeechLanguage::english},      {"Hello 世界", ReaderSpeechLanguage::japanese},
        {"123", ReaderSpeechLanguage::japanese},       {"", ReaderSpeechLanguage::japanese},
        {"ｱｲｳ", ReaderSpeechLanguage::japanese},       {"カタカナ", ReaderSpeechLanguage::japanese},
        {"Ça va?", ReaderSpeechLanguage::english},
    };
    for (const auto& c : cases) EXPECT_EQ(detectSpeechLanguage(c.text), c.language) << c.text;
    for (auto language : kAllReaderSpeechLanguages)
        EXPECT_EQ(readerSpeechLanguageFromRawValue(rawValue(language)), language);
    // The round trip above would still pass if the raw value were renamed, so the text itself is
    // fixed here.
    EXPECT_EQ(rawValue(ReaderSpeechLanguage::japanese), "ja");
    EXPECT_EQ(voiceTitle(ReaderSpeechLanguage::english), "英語の声");
}

} // namespace
} // namespace tomelet
