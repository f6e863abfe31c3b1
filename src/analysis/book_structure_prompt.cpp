/*
 * Turns a book's evidence into the text of a model request and the schema its answer has to match,
 * and reads the input limit from the environment. prompt and outputSchema must be given the same
 * evidence, because the schema admits just the heading ids that the input JSON shows the model.
 * prompt doesn't apply the limit: it writes the evidence it is given, so the limit has to take
 * effect when the evidence is collected.
 */
#include "analysis/book_structure_prompt.h"

#include "analysis/book_structure_prompt_texts.h"
#include "platform/core/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>

namespace tomelet::analysis::BookStructurePrompt {

namespace {

// These characters count as Unicode white space too, so trimmedSpaces has to exclude them by name.
bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Trims white space but not line breaks, so a value ending in a line break
// stays unreadable.
std::string trimmedSpaces(std::string_view value) {
    // Works on code points, not bytes, so that multi-byte blanks such as U+3000 are trimmed as
    // well.
    auto scalars = text::toUTF32(value);
    auto isSpace = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) && !isLineBreak(c); };
    std::size_t b = 0, e = scalars.size();
    while (b < e && isSpace(scalars[b])) ++b;
    while (e > b && isSpace(scalars[e - 1])) --e;
    return text::fromUTF32(std::u32string_view(scalars).substr(b, e - b));
}

JSONValue::Object object(std::initializer_list<std::pair<const std::string, JSONValue>> members) {
    return JSONValue::Object(members);
}

} // namespace

std::int64_t maximumInputCharacters(const Environment& environment) {
    auto raw = environment.get("TOMELET_STRUCTURE_MAX_INPUT_CHARS");
    if (!raw) return kDefaultMaximumInputCharacters;
    auto value = trimmedSpaces(*raw);
    std::string_view digits(value);
    bool plus = false;
    // std::from_chars takes a minus sign but no plus, so the plus is removed first: "+50000" is
    // parsed as "50000".
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        plus = true;
    }
    // Without the second test "+-5" would get through as -5, since from_chars accepts the
    // remaining minus.
    if (digits.empty() || (plus && digits.front() == '-')) return kDefaultMaximumInputCharacters;
    std::int64_t parsed = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // The whole value must be a number: "12k" stops early and gives the default. So does a number
    // too large for 64 bits, which is not clamped to the highest limit.
    if (error != std::errc() || end != digits.data() + digits.size()) return kDefaultMaximumInputCharacters;
    // Readable numbers are clamped, not refused: 5000 and -5 both become 20000.
    return std::clamp(parsed, kLowestMaximumInputCharacters, kHighestMaximumInputCharacters);
}

std::string prompt(const BookStructureEvidence& evidence, const std::optional<std::vector<std::string>>& previousFailures) {
    std::string out = "書籍「" + evidence.title + "」（全" + std::to_string(evidence.pageCount) +
                      "ページ）の章・節の階層を決めてください。\nファイルは読まず、下の入力JSONだけを使ってください。\n\n";
    out += structurePromptRules();
    if (!evidence.outline.empty()) {
        // The rules end without a line break, so one is needed before the extra rule.
        out += '\n';
        out += structureOutlineRule();
    }
    out += "\n\n入力JSON:\n";
    out += inputJSON(evidence);
    if (previousFailures && !previousFailures->empty()) {
        out += "\n\n前回の出力は次の理由で使えませんでした。すべて直したJSONを返してください。\n";
        // With 45 reasons the first 30 are quoted and the other 15 are left out without a note.
        const auto count = std::min(previousFailures->size(), kMaximumQuotedReasons);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) out += '\n';
            out += "- " + (*previousFailures)[i];
        }
    }
    return out;
}

JSONValue outputSchema(const BookStructureEvidence& evidence) {
    JSONValue headingIDs;
    // With no headings there is no id to list in an enum, so the array itself is held empty by
    // "maxItems" 0.
    if (evidence.headings.empty()) {
        headingIDs = object({{"type", "array"}, {"maxItems", 0}, {"items", object({{"type", "string"}})}});
    } else {
        JSONValue::Array ids;
        for (const auto& heading : evidence.headings) ids.emplace_back(heading.id);
        headingIDs = object({{"type", "array"}, {"items", object({{"type", "string"}, {"enum", ids}})}});
    }
    // Keeps the maximum from falling below the minimum of 1 when the page count is 0.
    const std::int64_t maximumPage = evidence.pageCount < 2 ? 1 : evidence.pageCount;
    auto nullable = [](const char* type) { return JSONValue(JSONValue::Array{JSONValue(type), JSONValue("null")}); };
    // Every property is also required, so the model gives null for a title or page it doesn't set.
    // The page bounds apply to numbers only and let null pass.
    auto section = object({
        {"type", "object"},
        {"additionalProperties", false},
        {"required", JSONValue::Array{"heading_ids", "title", "page", "level"}},
        {"properties", object({
                           {"heading_ids", headingIDs},
                           {"title", object({{"type", nullable("string")}})},
                           {"page", object({{"type", nullable("integer")}, {"minimum", 1}, {"maximum", maximumPage}})},
                           {"level", object({{"type", "integer"}, {"minimum", 1}, {"maximum", 6}})},
                       })},
    });
    return object({
        {"type", "object"},
        {"additionalProperties", false},
        {"required", JSONValue::Array{"sections", "notes"}},
        {"properties", object({
                           {"sections", object({{"type", "array"}, {"items", section}})},
                           {"notes", object({{"type", "array"}, {"items", object({{"type", "string"}})}})},
                       })},
    });
}

} // namespace tomelet::analysis::BookStructurePrompt
