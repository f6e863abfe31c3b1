/*
 * Formats a speech rate as a short label and as a spoken phrase, both from the factor that
 * rawValue() gives.
 */
#include "reader/reader_speech_rate_title.h"

#include "platform/core/localization.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

namespace tomelet {

namespace {

// The factor in the user's locale, 0 to 2 fraction digits.
std::string factorText(double factor) {
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                               .precision(icu::number::Precision::minMaxFraction(0, 2))
                               .formatDouble(factor, status);
    std::string text;
    if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(text);
    // One status covers both ICU calls, so a failure of either ends here; 1.25 then appears as
    // 1.250000.
    if (U_FAILURE(status) || text.empty()) text = std::to_string(factor);
    return text;
}

} // namespace

std::string title(ReaderSpeechRate rate) { return factorText(rawValue(rate)) + "×"; }

std::string spokenTitle(ReaderSpeechRate rate) {
    return localizedFormat("%@倍の速さ", {factorText(rawValue(rate))});
}

// A stored 1.3 matches no rate and is shown as normal, which is also what loadSpeechSettings()
// falls back to.
ReaderSpeechRate readerSpeechRateShown(double stored) {
    return readerSpeechRateFromRawValue(stored).value_or(ReaderSpeechRate::normal);
}

} // namespace tomelet
