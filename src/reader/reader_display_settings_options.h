// What the display settings panel shows, as plain values: the layout and
// size rows with their checks, notes and disabled reasons, the footers that
// come and go with the store's state, and how many theme swatches stand in
// a row. The panel's widgets only draw these.
#pragma once

#include "reader/reader_display_mode.h"

#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// One selectable row of the panel.
struct ReaderSettingsOptionModel {
    std::string title;
    // The symbol shown before the title.
    std::string systemImage;
    bool isSelected = false;
    // An explanation under the row.
    std::optional<std::string> note;
    // Present: the row is disabled and this shows under it instead of `note`.
    std::optional<std::string> disabledReason;
    std::string identifier;

    friend bool operator==(const ReaderSettingsOptionModel&, const ReaderSettingsOptionModel&) = default;

    // What shows under the row (and is its accessibility hint).
    std::optional<std::string> explanation() const { return disabledReason ? disabledReason : note; }
};

inline constexpr ReaderDisplayMode kAllReaderDisplayModes[] = {ReaderDisplayMode::single, ReaderDisplayMode::spread,
                                                               ReaderDisplayMode::continuous};
inline constexpr ReaderFitMode kAllReaderFitModes[] = {ReaderFitMode::fitWidth, ReaderFitMode::fitPage,
                                                       ReaderFitMode::actualSize};
inline constexpr ReaderTheme kAllReaderThemes[] = {ReaderTheme::system, ReaderTheme::light, ReaderTheme::sepia,
                                                   ReaderTheme::dark};

// The row of a layout: checked when it is the layout shown; the spread row
// disabled while the canvas is too narrow; the continuous row explains itself
// for books bound on the right.
ReaderSettingsOptionModel readerLayoutOption(ReaderDisplayMode layout, ReaderDisplayMode shown, double canvasWidth,
                                             bool isRightToLeft);
// The layout section's footer, only while a chosen spread shows as single pages.
std::optional<std::string> readerLayoutFooter(bool isDisplayModeFallback);

// The row of a fit: checked only while no zoom was set by hand.
ReaderSettingsOptionModel readerFitOption(ReaderFitMode fit, ReaderFitMode chosen,
                                          const std::optional<double>& customZoomScale);
// "いまは150%に拡大しています。項目を選ぶと戻ります。" while a hand-set zoom is in force.
std::optional<std::string> readerCustomZoomFooter(const std::optional<double>& customZoomScale);
// A scale as a whole percentage in the user's locale: 1.5 → "150%".
std::string readerZoomPercentText(double scale);

// Theme swatches per row: two at the large text sizes (a scale of 1.5 or
// more), else all four.
int readerThemePickerColumns(double textScale);
// The theme whose swatch is checked: the stored one, `system` for a stored
// value that is no theme.
ReaderTheme readerThemeSelected(std::string_view storedRaw);
// What a screen reader calls a swatch: "システムに従う" for system, else its title.
std::string readerThemeAccessibleName(ReaderTheme theme);

} // namespace tomelet
