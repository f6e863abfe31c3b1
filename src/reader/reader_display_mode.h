// How a book is laid out in the reader (layout, fit, theme), the settings
// handed to the page view, and the arithmetic between the pages a reader
// counts (1-based logical pages) and the pages the view holds (0-based
// indexes, counting the blank back-cover page of the spread layout).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

enum class ReaderDisplayMode { single, spread, continuous };
enum class ReaderFitMode { fitWidth, fitPage, actualSize };
enum class ReaderTheme { system, light, sepia, dark };
// One zoom step the reader asks of the page view.
enum class ReaderZoomAction { zoomIn, zoomOut, fit };

// The raw strings ("single", "fitWidth", "sepia", …) and back; only the exact
// raw strings name a case.
std::string_view rawValue(ReaderDisplayMode mode);
std::string_view rawValue(ReaderFitMode mode);
std::string_view rawValue(ReaderTheme theme);
std::optional<ReaderDisplayMode> readerDisplayModeFromRawValue(std::string_view raw);
std::optional<ReaderFitMode> readerFitModeFromRawValue(std::string_view raw);
std::optional<ReaderTheme> readerThemeFromRawValue(std::string_view raw);

// Localised names ("単ページ", "幅に合わせる", "セピア", …).
std::string title(ReaderDisplayMode mode);
std::string title(ReaderFitMode mode);
std::string title(ReaderTheme theme);

// Why a layout can't be chosen at this reader width (points): the spread
// layout needs 600; a width of 0 or less is not measured yet.
std::optional<std::string> unavailableReason(ReaderDisplayMode mode, double windowWidth);

// The layout and fit remembered for one book.
struct ReaderBookDisplayPreferences {
    ReaderDisplayMode layout = ReaderDisplayMode::single;
    ReaderFitMode fit = ReaderFitMode::fitPage;

    friend bool operator==(const ReaderBookDisplayPreferences&, const ReaderBookDisplayPreferences&) = default;
    // {"layout":…,"fit":…}, in that order.
    std::string toJSONText() const;
    // Both keys required, other keys ignored; none for anything else.
    static std::optional<ReaderBookDisplayPreferences> fromJSONText(std::string_view text);
};

// The page view's settings for a layout, a fit and the binding direction.
struct ReaderPDFConfiguration {
    enum class PageDisplay { singlePage, singlePageContinuous, twoUp };
    enum class Direction { horizontal, vertical };

    PageDisplay displayMode = PageDisplay::singlePage;
    // The first page stands alone, as a book's cover.
    bool displaysAsBook = false;
    Direction displayDirection = Direction::horizontal;
    // Pages advance from right to left.
    bool displaysRTL = false;
    // Paged (true) rather than scrolled.
    bool usesPageViewController = true;
    // The view scales the page by itself.
    bool autoScales = false;

    friend bool operator==(const ReaderPDFConfiguration&, const ReaderPDFConfiguration&) = default;

    // `rightToLeft` is true for a book bound on the right.
    static ReaderPDFConfiguration make(ReaderDisplayMode layout, ReaderFitMode fit, bool rightToLeft);
};

// The page functions take the book's logical page count and the layout on
// screen. Any integers are accepted: counts below 1 act as 1, pages are
// clamped into the book, negative indexes act as 0.
//
// In the spread layout a book with an odd count n > 1 is shown with a blank
// page at index n − 1, so its last page stands alone at index n.
std::int64_t readerDisplayPageIndex(std::int64_t page, std::int64_t count, ReaderDisplayMode layout);
std::int64_t readerLogicalPage(std::int64_t index, std::int64_t count, ReaderDisplayMode layout);
// The pages on screen together with `page`: one, or an ascending pair.
std::vector<std::int64_t> readerSpreadPages(std::int64_t page, std::int64_t count, ReaderDisplayMode layout);
// "2–3 / 6", "3 / 6".
std::string readerPageIndicatorText(std::int64_t page, std::int64_t count, ReaderDisplayMode layout);

} // namespace tomelet
