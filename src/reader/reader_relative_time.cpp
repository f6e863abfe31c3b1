/*
 * Picks the largest unit that fits the distance between the two moments, cuts the amount to a
 * whole number and lets ICU word it. The sign carries the direction: negative is past, positive is
 * future. An ICU failure gives an empty string.
 */
#include "reader/reader_relative_time.h"

#include "platform/core/localization.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace tomelet {

std::string relativeTimeText(SystemTime date, SystemTime now) {
    using namespace std::chrono;
    const double seconds = duration<double>(date - now).count();
    const double magnitude = std::fabs(seconds);
    // The largest unit that fits, as the named form counts: whole units,
    // rounded towards zero so "59 seconds" never reads as a minute.
    struct Step {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Must stay ordered from largest to smallest, because the first step that fits wins. Months
    // and years have fixed lengths of 30 and 365 days, so 360 days count as 12 months.
    constexpr Step steps[] = {
        {365.0 * 86400, UDAT_REL_UNIT_YEAR}, {30.0 * 86400, UDAT_REL_UNIT_MONTH}, {7.0 * 86400, UDAT_REL_UNIT_WEEK},
        {86400, UDAT_REL_UNIT_DAY},          {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE},
    };
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double amount = std::trunc(seconds);
    for (const auto& step : steps) {
        if (magnitude >= step.seconds) {
            unit = step.unit;
            // Truncating the signed value treats past and future alike: -90 seconds is -1.5
            // minutes and becomes -1.
            amount = std::trunc(seconds / step.seconds);
            break;
        }
    }
    const icu::Locale locale = currentInterfaceLanguage() == InterfaceLanguage::japanese ? icu::Locale::getJapanese()
                                                                                          : icu::Locale::getEnglish();
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // Given an amount and a unit, format prefers a word where the language has one, such as
    // "yesterday" for -1 day.
    formatter.format(amount, unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace tomelet
