/*
 * Ranks a page by words found in its lowercased text, then by its number. The first test to hit
 * decides, so a page with both colophon and contents words ranks as a colophon.
 */
#include "local/structure_image_priority.h"

#include "platform/core/text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace tomelet {
namespace {

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

// A chapter, part or volume heading such as 第3章 or 第二部.
bool hasChapterHeading(const std::string& text) {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        // Finds 第十二章 anywhere in the text; with no flags set, the dot stops at a line break.
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("第.{0,12}[章編部]"), 0, parseError, status));
        if (U_FAILURE(status)) std::abort(); // a fixed pattern: only a build fault gets here
        return compiled;
    }();
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it must outlive the matcher.
    const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

} // namespace

std::optional<std::int64_t> structureImagePriority(std::int64_t pageNumber, std::string_view pageText) {
    const std::string text = text::lowercased(pageText);
    // The cap keeps late colophons on top: page 350 gets 300, above the 199 of a contents word on
    // page 1.
    const std::int64_t m = std::min<std::int64_t>(pageNumber, 100);
    if (containsAny(text, {"奥付", "isbn", "発行所", "発行者", "発行日", "初版", "著者", "編者", "出版社", "copyright",
                           "定価", "cコード"}))
        return 400 - m;
    if (containsAny(text, {"目次", "もくじ", "contents"})) return 200 - m;
    if (hasChapterHeading(text)) return 200 - m;
    // Ranks above contents or chapter pages past 50 (page 60 gets 140).
    if (pageNumber == 1) return 150;
    if (pageNumber >= 2 && pageNumber <= 24) return 100 - pageNumber;
    return std::nullopt;
}

} // namespace tomelet
