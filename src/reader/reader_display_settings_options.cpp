/*
 * Turns the reader's current layout, fit, zoom and theme into the rows, footers and names of the
 * settings panel. The functions keep no state: the caller passes in what is shown or stored and
 * builds the rows again when that changes. A hand-set zoom links two of them, since it unchecks
 * the fit rows and brings up the footer that says how to leave it.
 */
#include "reader/reader_display_settings_options.h"

#include "platform/core/localization.h"
#include "reader/reader_theme.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cmath>

namespace tomelet {

namespace {

// The switch has no default, so a compiler can warn when a new layout lacks a symbol; the return
// after it covers a value outside the enum.
std::string layoutImage(ReaderDisplayMode layout) {
    switch (layout) {
    case ReaderDisplayMode::single: return "rectangle.portrait";
    case ReaderDisplayMode::spread: return "book.pages";
    case ReaderDisplayMode::continuous: return "rectangle.split.1x2";
    }
    return {};
}

std::string fitImage(ReaderFitMode fit) {
    switch (fit) {
    case ReaderFitMode::fitWidth: return "arrow.left.and.right";
    case ReaderFitMode::fitPage: return "rectangle.portrait.arrowtriangle.2.outward";
    case ReaderFitMode::actualSize: return "1.magnifyingglass";
    }
    return {};
}

} // namespace

ReaderSettingsOptionModel readerLayoutOption(ReaderDisplayMode layout, ReaderDisplayMode shown, double canvasWidth,
                                             bool isRightToLeft) {
    ReaderSettingsOptionModel option;
    option.title = title(layout);
    option.systemImage = layoutImage(layout);
    // The check follows the layout on screen, so when a chosen spread falls back to single pages
    // and the caller passes single as shown, the single row is checked and readerLayoutFooter
    // tells why.
    option.isSelected = layout == shown;
    if (layout == ReaderDisplayMode::continuous && isRightToLeft)
        option.note = localized("右綴じの本も、1ページ目から下へ続けて表示します。");
    // A row may carry both a note and a reason; explanation() then prefers the reason.
    option.disabledReason = unavailableReason(layout, canvasWidth);
    option.identifier = "reader-display-mode-" + std::string(rawValue(layout));
    return option;
}

std::optional<std::string> readerLayoutFooter(bool isDisplayModeFallback) {
    if (!isDisplayModeFallback) return std::nullopt;
    return localized("見開きを選んでいますが、幅が足りないため単ページで表示しています。");
}

ReaderSettingsOptionModel readerFitOption(ReaderFitMode fit, ReaderFitMode chosen,
                                          const std::optional<double>& customZoomScale) {
    ReaderSettingsOptionModel option;
    option.title = title(fit);
    option.systemImage = fitImage(fit);
    // Any hand-set scale unchecks the row, even one equal to the scale the fit would give, because
    // only the presence of a value is tested.
    option.isSelected = !customZoomScale && fit == chosen;
    option.identifier = "reader-fit-" + std::string(rawValue(fit));
    return option;
}

std::string readerZoomPercentText(double scale) {
    // Infinity and NaN have no percentage, so they read as 100%; this also keeps lround below from
    // getting them.
    if (!std::isfinite(scale)) scale = 1;
    UErrorCode status = U_ZERO_ERROR;
    // The percent unit adds the sign but doesn't multiply, so the scale by 10² is needed: 1.256
    // becomes 125.6 and, rounded to an integer, 126%.
    const auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                               .unit(icu::NoUnit::percent())
                               .scale(icu::number::Scale::powerOfTen(2))
                               .precision(icu::number::Precision::integer())
                               .formatDouble(scale, status);
    std::string text;
    if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(text);
    // toString reports through the same status, so this one test catches a failure in either step.
    // The plain fallback gives the same digits without the locale's form.
    if (U_FAILURE(status) || text.empty()) text = std::to_string(std::lround(scale * 100)) + "%";
    return text;
}

std::optional<std::string> readerCustomZoomFooter(const std::optional<double>& customZoomScale) {
    if (!customZoomScale) return std::nullopt;
    return localizedFormat("いまは%@に拡大しています。項目を選ぶと戻ります。", {readerZoomPercentText(*customZoomScale)});
}

int readerThemePickerColumns(double textScale) { return textScale >= 1.5 ? 2 : 4; }

ReaderTheme readerThemeSelected(std::string_view storedRaw) {
    return readerThemeFromStored(storedRaw);
}

std::string readerThemeAccessibleName(ReaderTheme theme) {
    return theme == ReaderTheme::system ? localized("システムに従う") : title(theme);
}

} // namespace tomelet
