/*
 * Converts between clock times and UTC stamps with the calendar types of std::chrono. Writing
 * drops the fraction of a second. Reading takes the first 19 characters by fixed position, then
 * moves an index over the optional fraction and the required zone, and refuses text with anything
 * left over.
 */
#include "platform/core/iso8601.h"

#include <cstdio>
#include <ctime>

namespace tomelet {

std::string iso8601(SystemTime time) {
    // The calendar's own arithmetic: gmtime_r and strftime read the local
    // time zone's file on their first call, which a UTC stamp never needs.
    const auto secs = std::chrono::floor<std::chrono::seconds>(time);
    // Floor rather than truncation keeps times before 1970 right: one second before the epoch is
    // day -1 at 23:59:59, not day 0 with a negative clock.
    const auto day = std::chrono::floor<std::chrono::days>(secs);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{secs - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buf;
}

namespace {
// Reads exactly `n` ASCII digits, with no sign or spaces, and leaves `out` alone on failure.
// Callers ask for at most four, so the int can't overflow.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}
} // namespace

std::optional<SystemTime> parseISO8601(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The order matters: the length test comes before the first direct index, and || stops at the
    // first mismatch, so nothing is read past the end.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds and carries over: 23:59:60 becomes 00:00:00 of the
    // next day. Days are checked only roughly here; 31 April is caught by ok() below.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    std::size_t p = 19;
    double frac = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        double scale = 0.1;
        std::size_t start = p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            // For ".25" this adds 2 × 0.1 and 5 × 0.01.
            frac += (s[p] - '0') * scale;
            scale /= 10;
            ++p;
        }
        if (p == start) return std::nullopt;
    }
    int offset = 0;
    if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
        ++p;
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        int oh, om;
        int sign = s[p] == '-' ? -1 : 1;
        if (!digits(s, p + 1, 2, oh)) return std::nullopt;
        std::size_t q = p + 3;
        // The colon is optional, so "+0930" and "+09:30" read alike.
        if (q < s.size() && s[q] == ':') ++q;
        if (!digits(s, q, 2, om)) return std::nullopt;
        // "+09:30" gives 34,200 seconds. It is subtracted below, because local time runs ahead of
        // UTC by the offset: 12:00+09:30 is 02:30Z.
        offset = sign * (oh * 3600 + om * 60);
        p = q + 2;
    } else {
        // A time without a zone is refused rather than taken as UTC or local.
        return std::nullopt;
    }
    if (p != s.size()) return std::nullopt;
    using namespace std::chrono;
    auto ymd = year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)};
    if (!ymd.ok()) return std::nullopt;
    auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - seconds{offset};
    // The clock counts nanoseconds in 64 bits (about 1677 to 2262): a time
    // outside that can't be held and reads as no time rather than overflowing.
    const auto earliest = floor<seconds>(system_clock::time_point::min()) + seconds{2};
    // The two seconds of margin leave room for the fraction, which is added after the range check.
    const auto latest = floor<seconds>(system_clock::time_point::max()) - seconds{2};
    if (tp < earliest || tp > latest) return std::nullopt;
    return time_point_cast<system_clock::duration>(tp + duration<double>(frac));
}

} // namespace tomelet
