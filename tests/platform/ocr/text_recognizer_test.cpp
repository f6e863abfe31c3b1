/*
 * Tests text recognition from its grouping rules up to whole scanned pages, and the restart that
 * holds a program to one OpenMP thread. The rules for symbols, spaces and script are static
 * functions of TextRecognizer, fed here with hand-made input. The page tests render a fixture to
 * gray and pass recognize a view built on a pointer to the bitmap's pixels, so each bitmap stays
 * in a local variable while it is read. The last two tests run built programs as child processes
 * with an edited copy of this process's environment, since the restart replaces the whole process.
 */
#include "platform/ocr/png_encoding.h"
#include "platform/ocr/text_recognizer.h"

#include "platform/core/environment.h"
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"
#include "scanned_pages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tomelet::ocr {
namespace {

using scans::renderFixturePage;
using scans::view;

// The slack widens the outer box on all four sides. With left 10, width 20 and slack 3, an inner
// box may start at 7 and end at 33.
bool inside(const PixelBox& inner, const PixelBox& outer, int slack) {
    return inner.left >= outer.left - slack && inner.top >= outer.top - slack &&
           inner.left + inner.width <= outer.left + outer.width + slack &&
           inner.top + inner.height <= outer.top + outer.height + slack;
}

TEST(TextRecognizerTest, SymbolsAreRegroupedIntoGraphemeClusters) {
    // "か" + combining voiced mark as two symbols, then "AB" as one symbol.
    std::vector<RecognizedCharacter> symbols{
        {"か", {10, 10, 20, 20}, 90}, {"\u3099", {28, 10, 6, 20}, 70}, {"AB", {40, 10, 20, 20}, 95}};
    auto chars = TextRecognizer::graphemeCharacters(symbols);
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[0].text, "か\u3099");
    EXPECT_EQ(chars[0].box.left, 10);
    // The cluster's box joins both symbols' boxes: the first spans 10 to 30, the mark 28 to 34, so
    // the result runs from 10 to 34. Its confidence is the lower of 90 and 70.
    EXPECT_EQ(chars[0].box.width, 24);
    EXPECT_EQ(chars[0].confidence, 70);
    EXPECT_EQ(chars[1].text, "A");
    EXPECT_EQ(chars[1].box.left, 40);
    // A symbol holding several characters has its box shared out evenly: 20 pixels for "AB" give A
    // 40 to 50 and B 50 to 60.
    EXPECT_EQ(chars[1].box.width, 10);
    EXPECT_EQ(chars[2].text, "B");
    EXPECT_EQ(chars[2].box.left, 50);
}

TEST(TextRecognizerTest, LatinWordsKeepTheirSpacesJapaneseGainsNone) {
    // Sets the symbols side by side, each 10 wide, so a word of n symbols ends at left + 10 × n.
    // The next word's left therefore fixes the gap: "Clean" ends at 50 and "rivers" starts at 58.
    auto word = [](std::vector<std::string> symbols, int left, bool blankBefore) {
        RecognizedWord w{{}, blankBefore};
        for (auto& s : symbols) {
            w.symbols.push_back({s, {left, 10, 10, 20}, 90});
            left += 10;
        }
        return w;
    };
    auto text = [](const std::vector<RecognizedCharacter>& characters) {
        std::string out;
        for (const auto& c : characters) out += c.text;
        return out;
    };
    struct Case {
        std::vector<RecognizedWord> words;
        std::string expected;
    };
    // A reported blank becomes a space when a Latin letter or a digit stands on at least one side
    // of it, and is dropped between two Japanese characters. An empty word adds nothing of its
    // own, so the blanks around it give one space, not two.
    const std::vector<Case> cases{
        {{word({"C", "l", "e", "a", "n"}, 0, false), word({"r", "i", "v", "e", "r", "s"}, 58, true)}, "Clean rivers"},
        // The engine splits Japanese into short words with blanks between them.
        {{word({"川"}, 0, false), word({"を"}, 12, true), word({"き", "れ", "い"}, 24, true)}, "川をきれい"},
        {{word({"ま", "す", "。"}, 0, false), word({"堤", "防"}, 34, true)}, "ます。堤防"},
        {{word({"川"}, 0, false), word({"を"}, 10, true), word({"r", "i", "v", "e", "r"}, 26, true),
          word({"と"}, 82, true)},
         "川を river と"},
        {{word({"第", "1"}, 0, false), word({"章"}, 30, true)}, "第1 章"},
        // No blank seen: the words touch.
        {{word({"。"}, 0, false), word({"T", "h", "e"}, 10, false)}, "。The"},
        {{word({"r", "i", "v", "e", "r"}, 0, false), word({}, 60, true), word({"i", "n"}, 70, true)}, "river in"},
    };
    for (const auto& c : cases) {
        const auto characters = TextRecognizer::lineCharacters(c.words);
        EXPECT_EQ(text(characters), c.expected);
    }
    // The space's box is the gap between its neighbours.
    const auto clean = TextRecognizer::lineCharacters(cases[0].words);
    // Five letters, the space and six letters make 12, which puts the space at index 5. "Clean"
    // ends at 50 and "rivers" starts at 58, hence left 50 and width 8.
    ASSERT_EQ(clean.size(), 12u);
    EXPECT_EQ(clean[5].box.left, 50);
    EXPECT_EQ(clean[5].box.width, 8);
    EXPECT_EQ(clean[5].box.height, 20);
}

TEST(TextRecognizerTest, ReadsAScannedJapanesePageLineByLine) {
    // The test run itself has to be started with the limit set. An unset variable fails here too,
    // as gtest treats a null pointer as different from any string.
    ASSERT_STREQ(std::getenv("OMP_THREAD_LIMIT"), "1");
    auto page = renderFixturePage("scanned-horizontal-ja.pdf", 0);
    TextRecognizer recognizer;
    auto lines = recognizer.recognize(view(page));
    ASSERT_GE(lines.size(), 11u);
    std::string all;
    for (const auto& line : lines) {
        all += line.text + "\n";
        EXPECT_GT(line.confidence, 0);
        EXPECT_FALSE(line.characters.empty());
        for (const auto& c : line.characters) EXPECT_TRUE(inside(c.box, line.box, 3)) << line.text << " / " << c.text << " " << c.box.left << "," << c.box.top << " " << c.box.width << "x" << c.box.height << " in " << line.box.left << "," << line.box.top << " " << line.box.width << "x" << line.box.height;
    }
    // Each line was joined with a line break after it, so a phrase is found only if it was read
    // whole within one line.
    EXPECT_NE(all.find("海面と同じ高さでの話です"), std::string::npos) << all;
    EXPECT_NE(all.find("圧力鍋は"), std::string::npos) << all;

    EXPECT_TRUE(recognizer.recognize(GrayImageView{}).empty());
}

TEST(TextRecognizerTest, MostlyLatinReadings) {
    struct Case {
        const char* text;
        bool latin;
    };
    // Letters count, not spelling, so misread words still pass. Four letters among digits are
    // enough, but the two of "Go" are not, and "第1章 Rivers" fails although its Latin letters
    // outnumber its kanji.
    for (const auto& c : std::vector<Case>{{"The jighthouse keeps its light", true},
                                           {"darKness of the night.", true},
                                           {"ISBN 978-4-00-000000-0", true},
                                           {"海面と同じ高さでの話です。", false},
                                           {"第1章 Rivers", false},
                                           {"図1 GDP", false},
                                           {"Go", false},
                                           {"123 456", false},
                                           {"", false}}) {
        EXPECT_EQ(TextRecognizer::isMostlyLatin(c.text), c.latin) << c.text;
    }
}

// The Japanese model reads an English sentence on a Japanese page letter by
// letter wrong; read again with the Latin model it comes out word for word,
// and the Japanese lines around it are left as they were.
TEST(TextRecognizerTest, AnEnglishLineOnAJapanesePageIsReadAgainWithTheLatinModel) {
    const std::string sentence = "The lighthouse keeps its light burning through the darkness of the night.";
    auto page = renderFixturePage("scanned-front-matter-ja.pdf", 2);
    // Returns a copy of the first mostly Latin line, or a default line when there is none, so a
    // missing line shows up in the comparisons below.
    auto englishLine = [&](const std::vector<RecognizedLine>& lines) {
        for (const auto& line : lines)
            if (TextRecognizer::isMostlyLatin(line.text)) return line;
        return RecognizedLine{};
    };
    // The two recognizers differ only in latinLanguages, so any difference between their results
    // on this page comes from that option.
    TextRecognizer japaneseAlone(TextRecognizerOptions{.latinLanguages = ""});
    TextRecognizer recognizer;
    const auto alone = japaneseAlone.recognize(view(page));
    const auto both = recognizer.recognize(view(page));
    // Guards the premise: if the first recognizer read the sentence correctly, the second one's
    // success would prove nothing.
    EXPECT_NE(englishLine(alone).text, sentence) << "the page no longer shows the misreading";
    const RecognizedLine english = englishLine(both);
    EXPECT_EQ(english.text, sentence);
    EXPECT_GT(english.confidence, englishLine(alone).confidence);
    // The box may shift between readings, but by no more than the height of the line.
    EXPECT_TRUE(inside(english.box, englishLine(alone).box, english.box.height));
    // The loop pairs lines by index, so unequal counts must stop the test before alone is read
    // past its end.
    ASSERT_EQ(both.size(), alone.size());
    for (std::size_t i = 0; i < both.size(); ++i) {
        if (TextRecognizer::isMostlyLatin(alone[i].text)) continue;
        EXPECT_EQ(both[i].text, alone[i].text);
    }
}

TEST(TextRecognizerTest, TimeLimitAndMissingLanguageData) {
    EXPECT_THROW(TextRecognizer(TextRecognizerOptions{.languages = "xx_no_such_language"}), TextRecognitionError);
    auto page = renderFixturePage("scanned-horizontal-ja.pdf", 1);
    TextRecognizer hurried(TextRecognizerOptions{.timeLimit = std::chrono::milliseconds(1)});
    try {
        hurried.recognize(view(page));
        // FAIL returns from the test body and throws no TextRecognitionError, so the handler below
        // sees only what recognize threw.
        FAIL() << "expected a time-out";
    } catch (const TextRecognitionError& e) {
        EXPECT_EQ(e.reason(), TextRecognitionError::Reason::timedOut);
    }
    auto png = encodePNG(view(page));
    // A PNG file opens with an 8-byte signature whose letters "PNG" follow one non-text byte,
    // hence the offset of 1.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(TextRecognizerTest, ProgramRestartsItselfOnceWithOneOpenMPThread) {
    // Without the limit the program must start and run normally; which of
    // its commands restart under the limit the agent command line's start-up
    // tests show.
    auto environment = Environment::process().all();
    // This process may itself run under the limit, and a child inheriting it would have no reason
    // to restart. Only the copy is changed.
    environment.erase("OMP_THREAD_LIMIT");
    process::Options options;
    // The command line: the windowed launch needs a display and keeps running.
    options.arguments = {testing::binaryPath("tomelet").string(), "--agent-cli", "help"};
    options.environment = environment;
    options.standardInput = process::Redirect::discard;
    // The time limit turns a program that keeps restarting into a failure instead of a hang.
    auto result = process::run(options, {}, {}, std::chrono::seconds(30));
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.status.success());
    EXPECT_NE(result.standardOutput.find("Tomelet"), std::string::npos);
}

TEST(TextRecognizerTest, OnlyTheRestartedProcessIsHeldToOneOpenMPThread) {
    // The OpenMP runtime of the restarted process runs under a limit of one;
    // its children see the user's own setting, or none.
    struct Case {
        std::optional<std::string> userValue;
        std::string expected;
    };
    // The helper writes "start" before the OpenMP set-up, so two of them mean it was replaced once
    // by exec. The limit comes from the runtime, while self and child come from the environment,
    // which shows that the forced value of 1 does not stay there. Unset and empty print
    // differently.
    const std::vector<Case> cases{
        {std::nullopt, "start\nstart\nlimit=1\nself=unset\nchild=unset\n"},
        // The runtime ignores an empty or malformed limit: still restart.
        {"", "start\nstart\nlimit=1\nself=\nchild=\n"},
        {"many", "start\nstart\nlimit=1\nself=many\nchild=many\n"},
        // The user's own limit stands, for us and for children alike.
        {"3", "start\nlimit=3\nself=3\nchild=3\n"},
    };
    for (const auto& c : cases) {
        auto environment = Environment::process().all();
        // Erased first so that the case without a value is truly unset, whatever this process runs
        // with.
        environment.erase("OMP_THREAD_LIMIT");
        if (c.userValue) environment["OMP_THREAD_LIMIT"] = *c.userValue;
        process::Options options;
        options.arguments = {testing::binaryPath("tomelet-test-openmp-reexec").string()};
        options.environment = environment;
        options.standardInput = process::Redirect::discard;
        auto result = process::run(options, {}, {}, std::chrono::seconds(30));
        EXPECT_TRUE(result.status.success()) << c.userValue.value_or("(unset)") << ": " << result.standardError;
        // Comparing the whole output also catches a third start.
        EXPECT_EQ(result.standardOutput, c.expected) << c.userValue.value_or("(unset)");
    }
}

} // namespace
} // namespace tomelet::ocr
