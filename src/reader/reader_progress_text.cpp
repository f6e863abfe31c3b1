/*
 * Words the reading-progress line from figures the caller has already worked out.
 * readingProgressText puts the percentage first and appends a part for each time estimate that is
 * present; remainingTimeText turns seconds into whole minutes, which hoursAndMinutes hands to ICU
 * to word. The interface language is asked for on each call rather than kept. Where ICU fails,
 * plain digits with a short suffix stand in.
 */
#include "reader/reader_progress_text.h"

#include "platform/core/localization.h"
#include "reader/reader_contents.h"

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tomelet {

namespace {

icu::Locale interfaceLocale() {
    return currentInterfaceLanguage() == InterfaceLanguage::japanese ? icu::Locale::getJapan() : icu::Locale::getUS();
}

// ICU's abbreviated Japanese units come with a space on each side of the
// number ("3 時間 5 分"); the interface writes them closed up ("3時間5分").
std::string closedUp(const std::string& text) {
    // Works on UTF-8 bytes: a plain space takes one byte, U+00A0 two, U+202F and U+2009 three, so
    // each match skips its full length. Other bytes are copied one by one, which leaves multi-byte
    // characters whole.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text.compare(i, 2, "\u00A0") == 0) {
            i += 2;
        } else if (text.compare(i, 3, "\u202F") == 0 || text.compare(i, 3, "\u2009") == 0) {
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string hoursAndMinutes(std::int64_t hours, std::int64_t minutes) {
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(interfaceLocale(), UMEASFMT_WIDTH_SHORT, status);
    // A zero unit is left out, so 60 minutes reads as one hour alone. One status runs through the
    // ICU calls, which do nothing once it holds a failure, so testing it before and after
    // formatting is enough.
    std::vector<icu::Measure> measures;
    if (hours > 0) measures.emplace_back(static_cast<double>(hours), icu::MeasureUnit::createHour(status), status);
    if (minutes > 0) measures.emplace_back(static_cast<double>(minutes), icu::MeasureUnit::createMinute(status), status);
    icu::UnicodeString out;
    icu::FieldPosition position;
    std::string text;
    if (U_SUCCESS(status) && !measures.empty()) {
        format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), out, position, status);
        if (U_SUCCESS(status)) out.toUTF8String(text);
    }
    // ICU gave nothing: 3 hours and 5 minutes become "3h5m".
    if (text.empty()) {
        text = hours > 0 ? std::to_string(hours) + "h" : "";
        if (minutes > 0) text += std::to_string(minutes) + "m";
    }
    return currentInterfaceLanguage() == InterfaceLanguage::japanese ? closedUp(text) : text;
}

} // namespace

std::optional<std::int64_t> readerChapterEndPage(const std::optional<BookStructureDocument>& structure,
                                                  std::int64_t page) {
    if (!structure) return std::nullopt;
    const auto path = sectionPath(structure->sections, page);
    if (path.empty()) return std::nullopt;
    return path.front().endPage;
}

std::string readerPercentText(std::int64_t percent) {
    UErrorCode status = U_ZERO_ERROR;
    // NoUnit::percent adds the sign without multiplying by 100, so 42 gives "42%".
    const auto formatted = icu::number::NumberFormatter::withLocale(interfaceLocale())
                               .unit(icu::NoUnit::percent())
                               .precision(icu::number::Precision::integer())
                               .formatInt(percent, status);
    std::string text;
    if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(text);
    if (U_FAILURE(status) || text.empty()) text = std::to_string(percent) + "%";
    return text;
}

std::string remainingTimeText(double seconds) {
    // Not a number, or too large to count in minutes, reads as no time at all.
    if (!(seconds >= 60)) return localized("1分未満");
    // The cap keeps the count within 64 bits, even for infinity. Rounding up makes 11090 seconds
    // 185 minutes, split below into 3 hours and 5 minutes.
    const double minutesUp = std::ceil(std::min(seconds, 1e15) / 60);
    const auto total = static_cast<std::int64_t>(minutesUp);
    return hoursAndMinutes(total / 60, total % 60);
}

std::string readingProgressText(const ReaderReadingProgress& progress) {
    std::string text = readerPercentText(progress.percent);
    if (progress.secondsToTarget) {
        text += " · " + localizedFormat("章の残り%@", {remainingTimeText(*progress.secondsToTarget)});
    }
    if (progress.secondsToEnd) {
        text += " · " + localizedFormat("本の残り%@", {remainingTimeText(*progress.secondsToEnd)});
    }
    return text;
}

} // namespace tomelet
