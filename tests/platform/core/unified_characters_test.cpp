#include "platform/core/unified_characters.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// What a page shows where its font's character map gave a compatibility form,
// and the book's own characters that no folding may touch. The document
// script's table holds the same cases.
TEST(UnifiedCharacters, CompatibilityFormsFoldAndTheBooksOwnCharactersStay) {
    struct Case {
        const char* name;
        std::string text;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"Kangxi radicals", "表\u2f70、\u2f42字、\u2f94語、\u2fc4", "表示、文字、言語、鹵"},
        {"radicals supplement", "\u2ed1い、\u2ef2、\u2ee9", "長い、亀、黄"},
        {"a supplement radical without an ideograph stays", "\u2e80", "\u2e80"},
        {"radicals drawn as the Japanese form", "\u2f3e、\u2fca、\u2eab", "戸、黒、罒"},
        {"compatibility ideographs", "\uf91d、\ufa2c、\U0002f800", "欄、館、\u4e3d"},
        {"a unified ideograph of the compatibility block stays", "\ufa11\u7389", "\ufa11\u7389"},
        {"vertical forms", "\ufe41表示\ufe42\ufe35見\ufe36\ufe11\ufe12", "「表示」（見）、。"},
        {"sesame dots stay", "\ufe45\ufe46", "\ufe45\ufe46"},
        {"the book's own full-width, enclosed and half-width characters stay", "ＡＢＣ－１２３、㈱、①、ｶﾀｶﾅ、〜、ﾞ",
         "ＡＢＣ－１２３、㈱、①、ｶﾀｶﾅ、〜、ﾞ"},
        {"ASCII", "# dmesg -n3", "# dmesg -n3"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::unifiedCharacters(c.text), c.stored) << c.name;
    EXPECT_EQ(text::unifiedCharacter(0x2F70), U'示');
    EXPECT_EQ(text::unifiedCharacter(U'a'), U'a');
}

} // namespace
} // namespace tomelet
