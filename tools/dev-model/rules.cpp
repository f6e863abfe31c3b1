/*
 * Keeps the one table of rules and the helpers rules build on. The structure rule, for one,
 * recognises its schema by comparing propertyNames with a fixed list, reads its input with
 * jsonAfter and compares headings as code points from decodedUTF8. A lookup by name searches the
 * same table, so both ways of reaching a rule see the same objects.
 */
#include "rules.h"

#include "platform/core/bounded_json.h"

#include <algorithm>

namespace devmodel {

const std::vector<Rule>& rules() {
    // Built on the first call and kept until the program ends, so the pointers ruleNamed returns
    // into it stay valid.
    static const std::vector<Rule> all{
        pageLayoutRule(),
        structureRule(),
        bibliographyRule(),
        exportRule(),
        // Figures
        figureCropRule(),
        figureDescriptionRule(),
    };
    return all;
}

std::u32string decodedUTF8(const std::string& text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length =
            lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // Length 0 marks a byte that can't lead a sequence; a sequence cut off by the end of the
        // text also lands here.
        if (length <= 1 || at + length > text.size()) {
            out.push_back(lead < 0x80 ? lead : U'\uFFFD'); // a bad byte is taken alone
            ++at;
            continue;
        }
        // The mask keeps the lead byte's payload bits: for E7 AC AC, 0x7F >> 3 is 0x0F, leaving 7,
        // and two six-bit steps give 0x1EC, then U+7B2C.
        char32_t value = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
        out.push_back(value);
        at += length;
    }
    return out;
}

std::string encodedUTF8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

const Rule* ruleNamed(const std::string& name) {
    for (const auto& rule : rules())
        if (rule.name == name) return &rule;
    return nullptr;
}

std::vector<std::string> propertyNames(const Json& format) {
    std::vector<std::string> names;
    if (!format.is_object()) return names;
    auto properties = format.find("properties");
    if (properties == format.end() || !properties->is_object()) return names;
    for (const auto& [key, value] : properties->items()) names.push_back(key);
    // Callers compare the whole list with ==, so their expected names must be in sorted order too.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<Json> jsonAfter(const std::string& prompt, const std::string& marker) {
    const auto at = prompt.find(marker);
    if (at == std::string::npos) return std::nullopt;
    // A marker may end in a newline itself; the line read is then the one below it.
    const auto start = at + marker.size();
    const auto end = prompt.find('\n', start);
    auto parsed = tomelet::parseBoundedJSON(prompt.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

} // namespace devmodel
