// The reading ruler's settings: a tinted band over the line being read,
// across the page for horizontal text and down it for vertical text. One set
// for the whole application, kept in the user's settings under
// "TomeletReaderRuler".
#pragma once

#include "model/normalized_rect.h"
#include "reader/reader_reading_order.h"
#include "reader/reader_rgb.h"

#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

class ReaderDisplayPreferenceStore;

enum class ReaderRulerColor { yellow, blue, green, pink, gray };
enum class ReaderRulerWidth { oneLine, twoLines, threeLines };
enum class ReaderRulerIntensity { light, standard, strong };

inline constexpr ReaderRulerColor kAllReaderRulerColors[] = {ReaderRulerColor::yellow, ReaderRulerColor::blue,
                                                             ReaderRulerColor::green, ReaderRulerColor::pink,
                                                             ReaderRulerColor::gray};
inline constexpr ReaderRulerWidth kAllReaderRulerWidths[] = {ReaderRulerWidth::oneLine, ReaderRulerWidth::twoLines,
                                                             ReaderRulerWidth::threeLines};
inline constexpr ReaderRulerIntensity kAllReaderRulerIntensities[] = {
    ReaderRulerIntensity::light, ReaderRulerIntensity::standard, ReaderRulerIntensity::strong};

// Raw values are the case names.
std::string_view rawValue(ReaderRulerColor color);
std::string_view rawValue(ReaderRulerWidth width);
std::string_view rawValue(ReaderRulerIntensity intensity);
std::optional<ReaderRulerColor> readerRulerColorFromRawValue(std::string_view raw);
std::optional<ReaderRulerWidth> readerRulerWidthFromRawValue(std::string_view raw);
std::optional<ReaderRulerIntensity> readerRulerIntensityFromRawValue(std::string_view raw);

// Localised labels: "黄", "1行", "標準", …
std::string title(ReaderRulerColor color);
std::string title(ReaderRulerWidth width);
std::string title(ReaderRulerIntensity intensity);

ReaderRGB rgb(ReaderRulerColor color);
double opacity(ReaderRulerIntensity intensity);
// How many line thicknesses the band spans: 1.35, 2.5, 3.7.
double bandFactor(ReaderRulerWidth width);
// The band over `line` on its page: centred on the line, the full page
// across it, clamped to the page.
NormalizedRect rulerBand(const ReaderReadingLine& line, ReaderRulerWidth width);

struct ReaderRulerSettings {
    bool isEnabled = false;
    ReaderRulerColor color = ReaderRulerColor::yellow;
    ReaderRulerWidth width = ReaderRulerWidth::oneLine;
    ReaderRulerIntensity intensity = ReaderRulerIntensity::standard;

    friend bool operator==(const ReaderRulerSettings&, const ReaderRulerSettings&) = default;

    // {"isEnabled":…,"color":…,"width":…,"intensity":…}
    std::string toJSONText() const;
    // All four keys required with values of their type and known raw values;
    // none otherwise.
    static std::optional<ReaderRulerSettings> fromJSONText(std::string_view text);
};

inline constexpr const char* kReaderRulerSettingsKey = "TomeletReaderRuler";

} // namespace tomelet
