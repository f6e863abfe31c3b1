/*
 * Ties the ruler's choices of colour, width and intensity to their stored names, their localized
 * titles and the numbers used to draw them. rulerBand turns a reading line and a width into the
 * strip to paint. Settings travel as a JSON object: toJSONText writes the stored names,
 * fromJSONText accepts them only as a complete valid set, and the two store methods pass through
 * that pair, falling back to default settings when nothing usable is stored.
 */
#include "reader/reader_ruler_settings.h"

#include "platform/core/bounded_json.h"
#include "platform/core/error.h"
#include "platform/core/localization.h"
#include "reader/reader_display_preference_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tomelet {

namespace {

// Finds the value by comparing against rawValue, so reading and writing share one table of names.
// A value missing from the list passed in could be saved but not read back. The match is exact,
// including case.
template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(std::string_view raw, const Enum (&all)[N]) {
    for (auto value : all)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

} // namespace

// These names are what the settings are saved under. Changing one makes settings already stored
// with it unreadable, and loading then falls back to the defaults for all the fields, not just
// this one.
std::string_view rawValue(ReaderRulerColor color) {
    switch (color) {
    case ReaderRulerColor::yellow: return "yellow";
    case ReaderRulerColor::blue: return "blue";
    case ReaderRulerColor::green: return "green";
    case ReaderRulerColor::pink: return "pink";
    case ReaderRulerColor::gray: return "gray";
    }
    return "yellow";
}

std::string_view rawValue(ReaderRulerWidth width) {
    switch (width) {
    case ReaderRulerWidth::oneLine: return "oneLine";
    case ReaderRulerWidth::twoLines: return "twoLines";
    case ReaderRulerWidth::threeLines: return "threeLines";
    }
    return "oneLine";
}

std::string_view rawValue(ReaderRulerIntensity intensity) {
    switch (intensity) {
    case ReaderRulerIntensity::light: return "light";
    case ReaderRulerIntensity::standard: return "standard";
    case ReaderRulerIntensity::strong: return "strong";
    }
    return "standard";
}

std::optional<ReaderRulerColor> readerRulerColorFromRawValue(std::string_view raw) {
    return fromRaw(raw, kAllReaderRulerColors);
}
std::optional<ReaderRulerWidth> readerRulerWidthFromRawValue(std::string_view raw) {
    return fromRaw(raw, kAllReaderRulerWidths);
}
std::optional<ReaderRulerIntensity> readerRulerIntensityFromRawValue(std::string_view raw) {
    return fromRaw(raw, kAllReaderRulerIntensities);
}

std::string title(ReaderRulerColor color) {
    switch (color) {
    case ReaderRulerColor::yellow: return localized("黄");
    case ReaderRulerColor::blue: return localized("青");
    case ReaderRulerColor::green: return localized("緑");
    case ReaderRulerColor::pink: return localized("ピンク");
    case ReaderRulerColor::gray: return localized("灰");
    }
    return {};
}

std::string title(ReaderRulerWidth width) {
    switch (width) {
    case ReaderRulerWidth::oneLine: return localized("1行");
    case ReaderRulerWidth::twoLines: return localized("2行");
    case ReaderRulerWidth::threeLines: return localized("3行");
    }
    return {};
}

std::string title(ReaderRulerIntensity intensity) {
    switch (intensity) {
    case ReaderRulerIntensity::light: return localized("薄い");
    case ReaderRulerIntensity::standard: return localized("標準");
    case ReaderRulerIntensity::strong: return localized("濃い");
    }
    return {};
}

// Colour only; how strongly it covers the page comes separately from opacity.
ReaderRGB rgb(ReaderRulerColor color) {
    switch (color) {
    case ReaderRulerColor::yellow: return {1.0, 0.84, 0.2};
    case ReaderRulerColor::blue: return {0.25, 0.56, 1.0};
    case ReaderRulerColor::green: return {0.3, 0.78, 0.4};
    case ReaderRulerColor::pink: return {1.0, 0.42, 0.62};
    case ReaderRulerColor::gray: return {0.55, 0.55, 0.58};
    }
    return {1.0, 0.84, 0.2};
}

double opacity(ReaderRulerIntensity intensity) {
    switch (intensity) {
    case ReaderRulerIntensity::light: return 0.18;
    case ReaderRulerIntensity::standard: return 0.3;
    case ReaderRulerIntensity::strong: return 0.45;
    }
    return 0.3;
}

double bandFactor(ReaderRulerWidth width) {
    switch (width) {
    case ReaderRulerWidth::oneLine: return 1.35;
    case ReaderRulerWidth::twoLines: return 2.5;
    case ReaderRulerWidth::threeLines: return 3.7;
    }
    return 1.35;
}

// The band is centred on the line and runs the full width of the page, or its full height for
// vertical text. A line at y 0.5 with height 0.02 and the factor 2.5 has its centre at 0.51 and a
// thickness of 0.05, so the band reaches from 0.485 to 0.535.
NormalizedRect rulerBand(const ReaderReadingLine& line, ReaderRulerWidth width) {
    const double factor = bandFactor(width);
    const double origin = line.isVertical ? line.rect.x : line.rect.y;
    const double extent = line.isVertical ? line.rect.width : line.rect.height;
    const double thickness = extent * factor;
    const double nearEdge = origin + extent / 2 - thickness / 2;
    const double farEdge = nearEdge + thickness;
    const double start = std::clamp(nearEdge, 0.0, 1.0);
    // The far edge is held between start and 1, so a band sticking out is cut at the page edge and
    // one wholly outside gets zero thickness instead of a negative one.
    const double end = farEdge >= 1 ? 1.0 : std::max(farEdge, start);
    if (line.isVertical) return {start, 0, end - start, 1};
    return {0, start, 1, end - start};
}

std::string ReaderRulerSettings::toJSONText() const {
    nlohmann::json object{{"isEnabled", isEnabled},
                          {"color", std::string(rawValue(color))},
                          {"width", std::string(rawValue(width))},
                          {"intensity", std::string(rawValue(intensity))}};
    return object.dump();
}

// All or nothing: a missing field, a wrong type or an unknown name rejects the whole object, so a
// caller never gets a mix of stored and default values. Extra members are ignored.
std::optional<ReaderRulerSettings> ReaderRulerSettings::fromJSONText(std::string_view text) {
    auto object = parseBoundedJSON(text);
    if (!object.is_object()) return std::nullopt;
    // Returns a pointer into object, which must stay alive and unchanged while the fields are
    // read.
    auto field = [&](const char* key) -> const nlohmann::json* {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    const auto* enabled = field("isEnabled");
    const auto* color = field("color");
    const auto* width = field("width");
    const auto* intensity = field("intensity");
    if (!enabled || !enabled->is_boolean() || !color || !color->is_string() || !width || !width->is_string() ||
        !intensity || !intensity->is_string())
        return std::nullopt;
    auto c = readerRulerColorFromRawValue(color->get_ref<const std::string&>());
    auto w = readerRulerWidthFromRawValue(width->get_ref<const std::string&>());
    auto i = readerRulerIntensityFromRawValue(intensity->get_ref<const std::string&>());
    if (!c || !w || !i) return std::nullopt;
    return ReaderRulerSettings{enabled->get<bool>(), *c, *w, *i};
}

// The settings file is JSON, so the settings are kept as the JSON object
// itself rather than as opaque bytes.
void ReaderDisplayPreferenceStore::saveRulerSettings(const ReaderRulerSettings& settings) {
    // Saving is best effort: either kind of exception ends it here, and the caller isn't told.
    try {
        defaults_->set(kReaderRulerSettingsKey, parseBoundedJSON(settings.toJSONText()));
    } catch (const Error&) {
    } catch (const nlohmann::json::exception&) {
    }
}

ReaderRulerSettings ReaderDisplayPreferenceStore::loadRulerSettings() const {
    auto value = defaults_->value(kReaderRulerSettingsKey);
    // Nothing stored, or something other than an object, gives the defaults.
    if (!value || !value->is_object()) return {};
    // Turned back into text so that stored values pass the same checks as any other JSON; if they
    // fail, the defaults are used.
    return ReaderRulerSettings::fromJSONText(value->dump()).value_or(ReaderRulerSettings{});
}

} // namespace tomelet
