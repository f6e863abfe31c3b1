/*
 * Orders names with an ICU collator for the process's locale and tests containment by case
 * folding, without a locale. Each thread builds its collator at its first comparison, so a later
 * locale change doesn't reach it, while processLocaleLanguage works the locale out again. Plain
 * byte order decides when ICU offers no collator or a comparison fails.
 */
#include "platform/core/collation.h"

#include "platform/core/text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <clocale>
#include <memory>
#include <mutex>
#include <string>

namespace tomelet::text {

namespace {

// The locale the process runs in, as the C library chose it from LC_ALL,
// LC_COLLATE or LANG ("ja_JP.UTF-8" → ja_JP); the root collation otherwise.
icu::Locale processLocale() {
    // A null locale argument only queries the current setting.
    const char* name = std::setlocale(LC_COLLATE, nullptr);
    std::string value = name ? name : "";
    if (value.empty() || value == "C" || value == "POSIX") {
        // A program that never called setlocale runs in "C", so the environment is asked directly,
        // in the C library's order of precedence and skipping empty variables.
        for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
            const char* env = std::getenv(variable);
            if (env && *env) {
                value = env;
                break;
            }
        }
    }
    if (auto dot = value.find_first_of(".@"); dot != std::string::npos) value.resize(dot);
    // Tested again because the cut can uncover these names: "C.UTF-8" passes the first test,
    // becomes "C" and gets the root collation.
    if (value.empty() || value == "C" || value == "POSIX") return icu::Locale::getRoot();
    return icu::Locale(value.c_str());
}

// ICU collators are not safe for concurrent use; each thread keeps its own.
icu::Collator* threadCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(processLocale(), status));
        if (U_FAILURE(status) || !c) {
            // ICU calls do nothing when handed a failed status, so it is reset before the second
            // try.
            status = U_ZERO_ERROR;
            c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (c) {
            UErrorCode attribute = U_ZERO_ERROR;
            // Secondary strength lets accents separate names but not letter case, so "Page2"
            // equals "page2"; numeric collation puts "page2" before "page10".
            c->setStrength(icu::Collator::SECONDARY);
            c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, attribute);
        }
        return c;
    }();
    return collator.get();
}

} // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) {
    icu::Collator* collator = threadCollator();
    if (!collator) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b);
    return static_cast<int>(result);
}

std::string processLocaleLanguage() { return processLocale().getLanguage(); }

bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle) {
    // A needle that folds to nothing is found at position 0 and so counts as contained.
    return caseFolded(haystack).find(caseFolded(needle)) != std::string::npos;
}

} // namespace tomelet::text
