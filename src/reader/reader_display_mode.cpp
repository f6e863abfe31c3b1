/*
 * Holds the rules for the reader's layout, fit and theme choices: their stored names, titles, JSON
 * form and view configuration. It also maps between logical pages, counted from 1, and display
 * indexes, counted from 0. In a spread, a book with an odd page count gets one blank position
 * before its last page, and the index, page and spread functions must agree on where that is. The
 * functions keep no state beyond the constant name tables.
 */
#include "reader/reader_display_mode.h"

#include "platform/core/bounded_json.h"
#include "platform/core/localization.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace tomelet {

namespace {

template <class T, std::size_t N>
using Table = std::array<std::pair<T, std::string_view>, N>;

// These strings are the stored form, so changing one makes preferences saved with the old name
// unreadable. A new enum value needs a row here, or it writes as an empty name and cannot be read
// back.
constexpr Table<ReaderDisplayMode, 3> kModes{{
    {ReaderDisplayMode::single, "single"},
    {ReaderDisplayMode::spread, "spread"},
    {ReaderDisplayMode::continuous, "continuous"},
}};
constexpr Table<ReaderFitMode, 3> kFits{{
    {ReaderFitMode::fitWidth, "fitWidth"},
    {ReaderFitMode::fitPage, "fitPage"},
    {ReaderFitMode::actualSize, "actualSize"},
}};
constexpr Table<ReaderTheme, 4> kThemes{{
    {ReaderTheme::system, "system"},
    {ReaderTheme::light, "light"},
    {ReaderTheme::sepia, "sepia"},
    {ReaderTheme::dark, "dark"},
}};

// The returned view points into a string literal, so it stays valid after the call; a value
// without a row gives an empty view.
template <class T, std::size_t N>
std::string_view rawOf(const Table<T, N>& table, T value) {
    for (const auto& [v, raw] : table)
        if (v == value) return raw;
    return {};
}

// The match is exact, including case.
template <class T, std::size_t N>
std::optional<T> valueOf(const Table<T, N>& table, std::string_view raw) {
    for (const auto& [v, name] : table)
        if (name == raw) return v;
    return std::nullopt;
}

// A count of 0 or less acts as 1, which also keeps the lower bound of the clamps below from
// passing the upper one.
std::int64_t clampedCount(std::int64_t count) { return std::max<std::int64_t>(count, 1); }

// The spread layout of a book with an odd count above 1 holds the blank page.
bool isAdjusted(std::int64_t count, ReaderDisplayMode layout) {
    return layout == ReaderDisplayMode::spread && count > 1 && count % 2 != 0;
}

} // namespace

std::string_view rawValue(ReaderDisplayMode mode) { return rawOf(kModes, mode); }
std::string_view rawValue(ReaderFitMode mode) { return rawOf(kFits, mode); }
std::string_view rawValue(ReaderTheme theme) { return rawOf(kThemes, theme); }
std::optional<ReaderDisplayMode> readerDisplayModeFromRawValue(std::string_view raw) { return valueOf(kModes, raw); }
std::optional<ReaderFitMode> readerFitModeFromRawValue(std::string_view raw) { return valueOf(kFits, raw); }
std::optional<ReaderTheme> readerThemeFromRawValue(std::string_view raw) { return valueOf(kThemes, raw); }

std::string title(ReaderDisplayMode mode) {
    switch (mode) {
    case ReaderDisplayMode::single: return localized("単ページ");
    case ReaderDisplayMode::spread: return localized("見開き");
    case ReaderDisplayMode::continuous: return localized("連続スクロール");
    }
    // Reached only by a value outside the enumerators, which gets an empty title.
    return {};
}

std::string title(ReaderFitMode mode) {
    switch (mode) {
    case ReaderFitMode::fitWidth: return localized("幅に合わせる");
    case ReaderFitMode::fitPage: return localized("ページ全体");
    case ReaderFitMode::actualSize: return localized("実寸");
    }
    return {};
}

std::string title(ReaderTheme theme) {
    switch (theme) {
    case ReaderTheme::system: return localized("システム");
    case ReaderTheme::light: return localized("ライト");
    case ReaderTheme::sepia: return localized("セピア");
    case ReaderTheme::dark: return localized("ダーク");
    }
    return {};
}

std::optional<std::string> unavailableReason(ReaderDisplayMode mode, double windowWidth) {
    // A width of 0 or less gives no reason; 599 blocks the spread and 600 allows it.
    if (mode == ReaderDisplayMode::spread && windowWidth > 0 && windowWidth < 600)
        return localized("ウィンドウの幅が狭いため使えません。ウィンドウを広げると選べます。");
    return std::nullopt;
}

// The names come from the tables above and hold only letters, so they need no escaping.
std::string ReaderBookDisplayPreferences::toJSONText() const {
    // Written by hand so the keys keep their order.
    return std::string("{\"layout\":\"") + std::string(rawValue(layout)) + "\",\"fit\":\"" + std::string(rawValue(fit)) +
           "\"}";
}

// All or nothing: a missing key, a non-string value or an unknown name rejects the whole text,
// while extra keys are ignored.
std::optional<ReaderBookDisplayPreferences> ReaderBookDisplayPreferences::fromJSONText(std::string_view text) {
    auto json = parseBoundedJSON(text);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto layout = json.find("layout");
    auto fit = json.find("fit");
    // The type checks must come before get, which throws on a value that is not a string.
    if (layout == json.end() || fit == json.end() || !layout->is_string() || !fit->is_string()) return std::nullopt;
    auto l = readerDisplayModeFromRawValue(layout->get<std::string>());
    auto f = readerFitModeFromRawValue(fit->get<std::string>());
    if (!l || !f) return std::nullopt;
    return ReaderBookDisplayPreferences{*l, *f};
}

// The values are matched by position, so their order must follow the struct. Fit matters only as
// fitPage or not, so fitWidth and actualSize give the same configuration.
ReaderPDFConfiguration ReaderPDFConfiguration::make(ReaderDisplayMode layout, ReaderFitMode fit, bool rightToLeft) {
    switch (layout) {
    case ReaderDisplayMode::continuous:
        // Continuous layout ignores both the fit and the right-to-left request.
        return {PageDisplay::singlePageContinuous, false, Direction::vertical, false, false, false};
    case ReaderDisplayMode::spread:
        return {PageDisplay::twoUp, true, Direction::horizontal, rightToLeft, true, fit == ReaderFitMode::fitPage};
    case ReaderDisplayMode::single:
        break;
    }
    return {PageDisplay::singlePage, false, Direction::horizontal, rightToLeft, true, fit == ReaderFitMode::fitPage};
}

std::int64_t readerDisplayPageIndex(std::int64_t page, std::int64_t count, ReaderDisplayMode layout) {
    const auto c = clampedCount(count);
    const auto p = std::clamp<std::int64_t>(page, 1, c);
    // With 5 pages in a spread, pages 1 to 4 take indexes 0 to 3, the blank takes 4 and page 5
    // moves to 5.
    if (isAdjusted(count, layout) && p == c) return c;
    return p - 1;
}

std::int64_t readerLogicalPage(std::int64_t index, std::int64_t count, ReaderDisplayMode layout) {
    const auto c = clampedCount(count);
    const auto i = std::max<std::int64_t>(index, 0);
    if (isAdjusted(count, layout)) {
        // The blank position counts as the page before it: with 5 pages, index 4 gives page 4 and
        // index 5 or more gives page 5.
        if (i == c - 1) return c - 1;
        if (i >= c) return c;
    }
    // i + 1 without overflow at the top of the range.
    return i >= c ? c : i + 1;
}

std::vector<std::int64_t> readerSpreadPages(std::int64_t page, std::int64_t count, ReaderDisplayMode layout) {
    const auto c = clampedCount(count);
    const auto p = std::clamp<std::int64_t>(page, 1, c);
    // The first and last pages stand alone, as does any page outside the spread layout. Testing
    // against the raw count also covers an empty book, which gives page 1.
    if (layout != ReaderDisplayMode::spread || p == 1 || p >= count) return {p};
    const auto even = p - p % 2;
    // Pairs start on an even page, so 2 and 3 both give 2 and 3. The cap at c - 1 keeps the last
    // page out: with 5 pages, page 4 has no partner and is returned alone.
    const auto odd = std::min(c - 1, p % 2 != 0 ? p : p + 1);
    if (even < odd) return {even, odd};
    return {even};
}

std::string readerPageIndicatorText(std::int64_t page, std::int64_t count, ReaderDisplayMode layout) {
    const auto pages = readerSpreadPages(page, count, layout);
    std::string text = std::to_string(pages.front());
    // Pages are joined in ascending order whatever the reading direction, as in "2–3 / 5"; an
    // empty book reads "1 / 1".
    if (pages.size() == 2) text += "\u2013" + std::to_string(pages.back());
    return text + " / " + std::to_string(clampedCount(count));
}

} // namespace tomelet
