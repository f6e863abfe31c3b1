// AnnotationTimestamp: the instant of an annotation record, written as an
// ISO 8601 UTC string with exactly three fraction digits
// ("2025-04-03T08:15:30.125Z").
#pragma once

#include "model/json_codec.h"
#include "platform/core/iso8601.h"

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

struct AnnotationTimestamp {
    // Kept at full clock precision; only the written form is cut to the
    // millisecond, so a clock value generally differs from its read-back copy.
    SystemTime date{};

    AnnotationTimestamp() = default;
    explicit AnnotationTimestamp(SystemTime d) : date(d) {}

    // Compared by instant.
    friend auto operator<=>(const AnnotationTimestamp&, const AnnotationTimestamp&) = default;

    // The written form: UTC, milliseconds (rounded down), "Z".
    std::string text() const;
    // An internet date-time with or without fractional seconds (any number of
    // digits) and with "Z" or a numeric offset; nullopt for anything else.
    static std::optional<AnnotationTimestamp> parse(std::string_view text);

    static AnnotationTimestamp fromJSON(const json::Reader& r);
    json::Json toJSON() const { return text(); }
};

} // namespace tomelet
