// Factors and percentages are written in the user's regional format, which
// ICU takes from the environment (a German desktop writes "1,25" and
// "150 %"): the cases that spell them out pin a Japanese one on purpose, so
// they read the same whatever locale the suite runs under.
#pragma once

#include <unicode/locid.h>

namespace tomelet::testing {

class ScopedJapaneseNumberFormat {
public:
    ScopedJapaneseNumberFormat() { set(icu::Locale("ja", "JP")); }
    ~ScopedJapaneseNumberFormat() { set(previous_); }
    ScopedJapaneseNumberFormat(const ScopedJapaneseNumberFormat&) = delete;
    ScopedJapaneseNumberFormat& operator=(const ScopedJapaneseNumberFormat&) = delete;

private:
    static void set(const icu::Locale& locale) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale, status);
    }
    icu::Locale previous_ = icu::Locale::getDefault();
};

} // namespace tomelet::testing
