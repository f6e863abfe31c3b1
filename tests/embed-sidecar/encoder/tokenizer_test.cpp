/*
 * Checks the tokenizer from three sides: against the `tokenizers` package run in Node.js, against
 * `spm_encode`, and against small definitions whose best split can be worked out by hand. The two
 * comparisons feed the same fixture texts to an outside program through a temporary folder, turn
 * its output into lists of ids and compare them text by text with `encode`. They skip themselves
 * when the program is not installed, so a pass without those tools covers just the hand-made
 * cases. The remaining tests need nothing beyond the fixture definition or JSON assembled in
 * place.
 */
#include "embed-sidecar/encoder/tokenizer.h"

#include "embed-sidecar/encoder/encoder_error.h"
#include "embed-sidecar/encoder/unigram_model.h"
#include "encoder_fixtures.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <sstream>

namespace tomelet {
namespace {

using testing::encoderFixtures;
using testing::runCommand;
using testing::shellQuoted;

std::unique_ptr<Tokenizer> fixtureTokenizer() {
    return Tokenizer::fromFile(encoderFixtures() / "tokenizer" / "tokenizer.json");
}

// The ids are copied into plain vectors because simdjson's elements point into the parser, which
// goes away on return. A result of the wrong type throws when it is converted, so output that is
// not a list of integer lists ends the test.
std::vector<std::vector<std::int64_t>> parseIDLists(const std::string& json) {
    simdjson::dom::parser parser;
    simdjson::dom::array lists = parser.parse(json).get_array();
    std::vector<std::vector<std::int64_t>> out;
    for (auto list : lists) {
        out.emplace_back();
        for (auto id : list.get_array()) out.back().push_back(id.get_int64());
    }
    return out;
}

std::string jsonStringArray(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ",";
        out += "\"";
        // Unsigned matters here: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
        // pass the `c < 0x20` test and be escaped as a control character. Bytes from 0x80 up are
        // copied through, which JSON allows.
        for (unsigned char c : texts[i]) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
        out += "\"";
    }
    return out + "]";
}

std::string describe(const std::vector<std::int64_t>& ids) {
    std::ostringstream s;
    for (auto id : ids) s << id << ' ';
    return s.str();
}

TEST(TokenizerTest, MatchesTheReferenceImplementationOnMixedJapaneseAndEnglish) {
    if (!runCommand("command -v node >/dev/null && command -v npm >/dev/null")) GTEST_SKIP() << "no Node.js";
    testing::TemporaryDirectory work;
    if (!runCommand("cd " + shellQuoted(work.path()) +
                    " && npm install --no-audit --no-fund --loglevel=error tokenizers >/dev/null 2>&1")) {
        GTEST_SKIP() << "the tokenizers package could not be installed";
    }
    const auto texts = testing::tokenizerTestTexts();
    // Guards against a fixture list that has shrunk or failed to load, with which the loop below
    // would pass without testing much.
    ASSERT_GT(texts.size(), 150u);
    // The texts travel as a JSON array and not as lines, so quotes, backslashes and control
    // characters inside a text reach the script unchanged.
    files::writeFileAtomically(work / "texts.json", jsonStringArray(texts));
    // Appended piece by piece: g++ 12 at -O2 takes the chained operator+ for an out-of-bounds copy.
    std::string command = "NODE_PATH=";
    // NODE_PATH lets the script, which lies outside the temporary folder, find the package
    // installed there.
    command += shellQuoted((work / "node_modules").string());
    command += " node ";
    command += shellQuoted((std::filesystem::path(TOMELET_ENCODER_SCRIPTS) / "reference_tokenize.js").string());
    command += " ";
    command += shellQuoted((encoderFixtures() / "tokenizer" / "tokenizer.json").string());
    command += " ";
    command += shellQuoted((work / "texts.json").string());
    const auto output = runCommand(command);
    ASSERT_TRUE(output) << "the reference tokenizer failed";
    const auto expected = parseIDLists(*output);
    // Fatal, because the loop indexes `expected` by the position of the text.
    ASSERT_EQ(expected.size(), texts.size());
    const auto tokenizer = fixtureTokenizer();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(tokenizer->encode(texts[i], true), expected[i])
            << "line " << i << ": " << texts[i] << "\n ours: " << describe(tokenizer->encode(texts[i], true))
            << "\n reference: " << describe(expected[i]);
    }
}

// Sentencepiece normalises across a kana and a separate voicing mark (and
// composes half-width ﾃﾞ); the tokenizer.json normaliser works per grapheme
// and keeps them apart. That normaliser also replaces a whole short grapheme
// by the replacement of its first character, so a combining mark on a
// full-width letter disappears there but not in sentencepiece. Added-token
// text is literal to sentencepiece.
bool sentencepieceDiffersOn(const std::string& text) {
    // One marker anywhere takes the whole text out of the comparison, since the ids around it can
    // shift too.
    for (const char* marker : {"\u3099", "\u309a", "\uff9e", "\uff9f", "<s>", "</s>", "<mask>"}) {
        if (text.find(marker) != std::string::npos) return true;
    }
    const std::u32string chars = text::toUTF32(text);
    // Starts at 1 because each character is judged with the one before it. U+FF21 followed by
    // U+0301 counts as a difference; a plain A followed by U+0301 does not.
    for (std::size_t i = 1; i < chars.size(); ++i) {
        const bool combining = chars[i] >= 0x300 && chars[i] <= 0x36f;
        const bool fullWidth = chars[i - 1] >= 0xff01 && chars[i - 1] <= 0xff5e;
        if (combining && fullWidth) return true;
    }
    return false;
}

TEST(TokenizerTest, AgreesWithSentencepieceExceptAtSeparateVoicingMarks) {
    if (!runCommand("command -v spm_encode >/dev/null")) GTEST_SKIP() << "no spm_encode";
    testing::TemporaryDirectory work;
    const auto texts = testing::tokenizerTestTexts();
    std::string joined;
    // One text per line, so a text must not contain a line break itself: it would shift each later
    // pairing of text and output.
    for (const auto& t : texts) joined += t + "\n";
    files::writeFileAtomically(work / "texts.txt", joined);
    const auto output = runCommand("spm_encode --output_format=id --model=" +
                                   shellQuoted((encoderFixtures() / "tokenizer" / "spm.model").string()) + " < " +
                                   shellQuoted((work / "texts.txt").string()));
    ASSERT_TRUE(output);
    std::istringstream lines(*output);
    const auto tokenizer = fixtureTokenizer();
    std::size_t compared = 0, i = 0;
    // `i` advances in the loop header, so a skipped text still uses up its line and the two stay
    // in step. If the program prints too few lines, `i` stops short and the check after the loop
    // fails.
    for (std::string line; i < texts.size() && std::getline(lines, line); ++i) {
        if (sentencepieceDiffersOn(texts[i])) continue;
        // Sentencepiece's own ids: 0 unknown, 1 and 2 the markers, pieces from 3,
        // which sit one place higher in the converted vocabulary.
        std::vector<std::int64_t> expected{0};
        std::istringstream ids(line);
        // An output line "5 0 3" becomes {0, 6, 3, 4, 2}: the markers 0 and 2 are put around it,
        // the unknown id 0 turns into 3, and the others move up by one.
        for (std::int64_t id; ids >> id;) expected.push_back(id == 0 ? 3 : id + 1);
        expected.push_back(2);
        EXPECT_EQ(tokenizer->encode(texts[i], true), expected) << "line " << i << ": " << texts[i];
        ++compared;
    }
    EXPECT_EQ(i, texts.size());
    // Keeps the filter honest: if it grew to leave out most texts, the loop would pass with little
    // compared.
    EXPECT_GT(compared, 150u);
}

TEST(TokenizerTest, MarkersSpecialTokensAndEmptyText) {
    const auto tokenizer = fixtureTokenizer();
    EXPECT_EQ(tokenizer->encode("", true), (std::vector<std::int64_t>{0, 2}));
    EXPECT_TRUE(tokenizer->encode("", false).empty());
    // The same text is encoded without markers and wrapped by hand, so the test shows that the
    // flag adds 0 and 2 at the ends and leaves the ids between them alone.
    const auto plain = tokenizer->encode("本を読む", false);
    auto wrapped = plain;
    wrapped.insert(wrapped.begin(), 0);
    wrapped.push_back(2);
    EXPECT_EQ(tokenizer->encode("本を読む", true), wrapped);
    // Special tokens written in the text are recognised as themselves.
    const auto withMarker = tokenizer->encode("<s>本を読む", false);
    ASSERT_FALSE(withMarker.empty());
    // The markers are switched off here, so the leading 0 can only come from the `<s>` in the
    // text.
    EXPECT_EQ(withMarker.front(), 0);
}

// The arguments are pasted in as raw JSON, so "null" means no normaliser, not a string. The
// post-processor is fixed, which is why the expected ids of tests using this start with 0 and end
// with 2.
std::string minimalDefinition(const std::string& normalizer, const std::string& preTokenizer,
                              const std::string& model) {
    return R"({"added_tokens": [], "normalizer": )" + normalizer + R"(, "pre_tokenizer": )" + preTokenizer +
           R"(, "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0]}, "model": )" +
           model + "}";
}

// A piece's id is its position in the list: "▁" is 4, "a" 5, "b" 6, "ab" 7, "▁ab" 8 and "c" 9.
// Inserting a piece changes the ids expected below.
const std::string kSmallUnigram =
    R"({"type": "Unigram", "unk_id": 3, "vocab": [["<s>", 0], ["<pad>", 0], ["</s>", 0], ["<unk>", 0],
       ["▁", -2], ["a", -1], ["b", -1], ["ab", -1.5], ["▁ab", -1.2], ["c", -3]]})";
const std::string kMetaspace = R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true})";

TEST(TokenizerTest, ViterbiPicksTheBestSplitAndMergesUnknownCharacters) {
    const auto tokenizer = Tokenizer::fromJSON(minimalDefinition("null", kMetaspace, kSmallUnigram));
    struct Case {
        const char* text;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"ab", {0, 8, 2}},               // "▁ab" beats "▁" + "ab"
        {"abab", {0, 8, 7, 2}},          // "ab" beats "a" + "b"
        {"xyzab", {0, 4, 3, 7, 2}},      // one unknown token for "xyz"
        {"ab c", {0, 8, 4, 9, 2}},
        {"ab日本c", {0, 8, 3, 9, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer->encode(c.text, true), c.ids) << c.text;
}

// The first four definitions replace one part of the combination the Viterbi test loads
// successfully, so the replaced part must be what is refused. The last is valid JSON whose root is
// not an object.
TEST(TokenizerTest, RejectsComponentsItDoesNotSupport) {
    const std::string definitions[] = {
        minimalDefinition("null", kMetaspace, R"({"type": "BPE", "vocab": {}, "merges": []})"),
        minimalDefinition(R"({"type": "Bogus"})", kMetaspace, kSmallUnigram),
        minimalDefinition("null", R"({"type": "ByteLevel"})", kSmallUnigram),
        minimalDefinition(R"({"type": "Precompiled", "precompiled_charsmap": "AAA"})", kMetaspace, kSmallUnigram),
        R"({"model": {"type": "Unigram", "unk_id": 99, "vocab": [["a", 0]]}})",
        "[1, 2]",
    };
    for (const auto& definition : definitions) {
        EXPECT_THROW(Tokenizer::fromJSON(definition), EncoderError) << definition;
    }
}

} // namespace
} // namespace tomelet
