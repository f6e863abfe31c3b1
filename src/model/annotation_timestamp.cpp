#include "model/annotation_timestamp.h"

#include <cstdio>

namespace tomelet {

std::string AnnotationTimestamp::text() const {
    using namespace std::chrono;
    auto ms = floor<milliseconds>(date);
    auto day = floor<days>(ms);
    year_month_day ymd{day};
    hh_mm_ss<milliseconds> time{ms - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return buf;
}

namespace {

// The years a SystemTime (nanoseconds since 1970 in 64 bits) can hold whole.
constexpr int firstYear = 1678;
constexpr int lastYear = 2261;

bool yearFits(std::string_view text) {
    if (text.size() < 4) return false;
    int year = 0;
    for (char c : text.substr(0, 4)) {
        if (c < '0' || c > '9') return false;
        year = year * 10 + (c - '0');
    }
    return year >= firstYear && year <= lastYear;
}

} // namespace

std::optional<AnnotationTimestamp> AnnotationTimestamp::parse(std::string_view text) {
    // A year outside the clock's range would wrap around to another instant.
    if (!yearFits(text)) return std::nullopt;
    auto parsed = parseISO8601(text);
    if (!parsed) return std::nullopt;
    // The general parser adds the fraction as a double to seconds since 1970,
    // which loses the last digits (".125" can come back as ".124999…"). Take
    // the whole seconds from the text without its fraction and add the
    // fraction's digits exactly, so a written time reads back to the same
    // millisecond.
    constexpr std::size_t fractionStart = 19;
    if (text.size() <= fractionStart || text[fractionStart] != '.') return AnnotationTimestamp(*parsed);
    std::size_t end = fractionStart + 1;
    std::int64_t nanoseconds = 0;
    int digits = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        if (digits < 9) {
            nanoseconds = nanoseconds * 10 + (text[end] - '0');
            ++digits;
        }
        ++end;
    }
    for (; digits < 9; ++digits) nanoseconds *= 10;
    std::string whole(text.substr(0, fractionStart));
    whole.append(text.substr(end));
    auto seconds = parseISO8601(whole);
    if (!seconds) return std::nullopt;
    auto exact = *seconds + std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(nanoseconds));
    return AnnotationTimestamp(exact);
}

AnnotationTimestamp AnnotationTimestamp::fromJSON(const json::Reader& r) {
    auto raw = r.read<std::string>();
    auto parsed = parse(raw);
    if (!parsed) r.fail(json::DecodingError::Kind::dataCorrupted, "invalid ISO8601 timestamp: " + raw);
    return *parsed;
}

} // namespace tomelet
