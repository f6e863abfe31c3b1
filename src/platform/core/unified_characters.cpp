#include "platform/core/unified_characters.h"

#include "platform/core/text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace tomelet::text {

namespace {

// The ideographs the CJK Radicals Supplement stands for (the character
// database's EquivalentUnifiedIdeograph.txt, Unicode 15.0). The Kangxi
// radicals fold by their compatibility decomposition instead, which agrees.
constexpr std::pair<char32_t, char32_t> kSupplementIdeographs[] = {
    {0x2E81, 0x5382}, {0x2E82, 0x4E5B}, {0x2E83, 0x4E5A}, {0x2E84, 0x4E59}, {0x2E85, 0x4EBB}, {0x2E86, 0x5182},
    {0x2E87, 0x20628}, {0x2E88, 0x5200}, {0x2E89, 0x5202}, {0x2E8A, 0x535C}, {0x2E8B, 0x353E}, {0x2E8C, 0x5C0F},
    {0x2E8D, 0x5C0F}, {0x2E8E, 0x5140}, {0x2E8F, 0x5C23}, {0x2E90, 0x5C22}, {0x2E91, 0x21BC2}, {0x2E92, 0x5DF3},
    {0x2E93, 0x5E7A}, {0x2E94, 0x5F51}, {0x2E95, 0x2B739}, {0x2E96, 0x5FC4}, {0x2E97, 0x5FC3}, {0x2E98, 0x624C},
    {0x2E99, 0x6535}, {0x2E9B, 0x65E1}, {0x2E9C, 0x65E5}, {0x2E9D, 0x6708}, {0x2E9E, 0x6B7A}, {0x2E9F, 0x6BCD},
    {0x2EA0, 0x6C11}, {0x2EA1, 0x6C35}, {0x2EA2, 0x6C3A}, {0x2EA3, 0x706C}, {0x2EA4, 0x722B}, {0x2EA5, 0x722B},
    {0x2EA6, 0x4E2C}, {0x2EA7, 0x725B}, {0x2EA8, 0x72AD}, {0x2EA9, 0x738B}, {0x2EAA, 0x24D14}, {0x2EAB, 0x76EE},
    {0x2EAC, 0x793A}, {0x2EAD, 0x793B}, {0x2EAE, 0x25AD7}, {0x2EAF, 0x7CF9}, {0x2EB0, 0x7E9F}, {0x2EB1, 0x7F53},
    {0x2EB2, 0x7F52}, {0x2EB3, 0x34C1}, {0x2EB4, 0x5197}, {0x2EB5, 0x2626B}, {0x2EB6, 0x7F8A},
    {0x2EB7, 0x2634C}, {0x2EB8, 0x2634B}, {0x2EB9, 0x8002}, {0x2EBA, 0x8080}, {0x2EBB, 0x807F},
    {0x2EBC, 0x8089}, {0x2EBD, 0x26951}, {0x2EBE, 0x8279}, {0x2EBF, 0x8279}, {0x2EC0, 0x8279}, {0x2EC1, 0x864E},
    {0x2EC2, 0x8864}, {0x2EC3, 0x8980}, {0x2EC4, 0x897F}, {0x2EC5, 0x89C1}, {0x2EC6, 0x89D2}, {0x2EC7, 0x278B2},
    {0x2EC8, 0x8BA0}, {0x2EC9, 0x8D1D}, {0x2ECA, 0x27FB7}, {0x2ECB, 0x8F66}, {0x2ECC, 0x8FB6}, {0x2ECD, 0x8FB6},
    {0x2ECE, 0x8FB6}, {0x2ECF, 0x9091}, {0x2ED0, 0x9485}, {0x2ED1, 0x9577}, {0x2ED2, 0x9578}, {0x2ED3, 0x957F},
    {0x2ED4, 0x95E8}, {0x2ED5, 0x28E0F}, {0x2ED6, 0x961D}, {0x2ED7, 0x96E8}, {0x2ED8, 0x9752}, {0x2ED9, 0x97E6},
    {0x2EDA, 0x9875}, {0x2EDB, 0x98CE}, {0x2EDC, 0x98DE}, {0x2EDD, 0x98DF}, {0x2EDE, 0x2967F}, {0x2EDF, 0x98E0},
    {0x2EE0, 0x9963}, {0x2EE1, 0x29810}, {0x2EE2, 0x9A6C}, {0x2EE3, 0x9AA8}, {0x2EE4, 0x9B3C}, {0x2EE5, 0x9C7C},
    {0x2EE6, 0x9E1F}, {0x2EE7, 0x5364}, {0x2EE8, 0x9EA6}, {0x2EE9, 0x9EC4}, {0x2EEA, 0x9EFE}, {0x2EEB, 0x6589},
    {0x2EEC, 0x9F50}, {0x2EED, 0x6B6F}, {0x2EEE, 0x9F7F}, {0x2EEF, 0x7ADC}, {0x2EF0, 0x9F99}, {0x2EF1, 0x9F9C},
    {0x2EF2, 0x4E80}, {0x2EF3, 0x9F9F},
};

// Radicals whose glyph Japanese fonts share with another ideograph than the
// database names (IPAex Gothic and Mincho, Noto Sans CJK JP): the page shows
// that one (戸, not 戶), in code point order.
constexpr std::pair<char32_t, char32_t> kJapaneseRadicalIdeographs[] = {
    {0x2E97, 0x38FA}, {0x2EAB, 0x7F52}, {0x2ECF, 0x961D}, {0x2F3E, 0x6238}, {0x2FCA, 0x9ED2}};

// The second of the pair whose first is `c` in a table in code point order.
template <std::size_t N>
std::optional<char32_t> lookUp(const std::pair<char32_t, char32_t> (&table)[N], char32_t c) {
    const auto* found = std::lower_bound(std::begin(table), std::end(table), c,
                                         [](const auto& entry, char32_t key) { return entry.first < key; });
    if (found == std::end(table) || found->first != c) return std::nullopt;
    return found->second;
}

// The character a vertical presentation form stands for in Japanese text:
// full-width, where compatibility decomposition would give ASCII brackets
// and commas. The sesame dots ﹅﹆ have no other form and stay.
char32_t horizontalForm(char32_t c) {
    static constexpr std::u32string_view small = U"，、。：；！？〖〗…";
    static constexpr std::u32string_view forms = U"‥—–＿＿（）｛｝〔〕【】《》〈〉「」『』﹅﹆［］‾‾‾‾＿＿＿";
    if (c >= 0xFE10 && c <= 0xFE19) return small[c - 0xFE10];
    if (c >= 0xFE30 && c <= 0xFE4F) return forms[c - 0xFE30];
    return c;
}

// The single code point `c` decomposes to under `normalizer`; `c` itself when
// it has no decomposition or one of several characters.
char32_t singleDecomposition(const icu::Normalizer2* (*instance)(UErrorCode&), char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status) || !normalizer) return c;
    icu::UnicodeString decomposition;
    if (!normalizer->getDecomposition(static_cast<UChar32>(c), decomposition)) return c;
    if (decomposition.countChar32() != 1) return c;
    return static_cast<char32_t>(decomposition.char32At(0));
}

} // namespace

char32_t unifiedCharacter(char32_t c) {
    if ((c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE4F)) return horizontalForm(c);
    if (c < 0x2E80) return c;
    if (auto japanese = lookUp(kJapaneseRadicalIdeographs, c)) return *japanese;
    if (c <= 0x2EFF) return lookUp(kSupplementIdeographs, c).value_or(c);
    // A Kangxi radical's compatibility decomposition is its ideograph.
    if (c >= 0x2F00 && c <= 0x2FDF) return singleDecomposition(&icu::Normalizer2::getNFKCInstance, c);
    // A compatibility ideograph's canonical decomposition is the unified one;
    // the twelve that are unified ideographs themselves (﨑 …) have none.
    if ((c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F))
        return singleDecomposition(&icu::Normalizer2::getNFCInstance, c);
    return c;
}

std::string unifiedCharacters(std::string_view utf8) {
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (char32_t c : toUTF32(utf8)) appendUTF8(out, unifiedCharacter(c));
    return out;
}

} // namespace tomelet::text
