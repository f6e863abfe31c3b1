/*
 * Converts between whole-second UTC times and their fixed-width text. Parsing checks the layout
 * first, then the ranges and the calendar, and last applies the offset, so the result is in UTC
 * whatever zone was written.
 */
#include "ingest/whole_second_date.h"

#include <cstdio>

namespace tomelet {

namespace {

using namespace std::chrono;

// Accepts exactly n ASCII digits, so signs and spaces fail; out is untouched on failure.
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

WholeSecondDate distantPastDate() { return sys_days{year{1} / January / 1}; }

WholeSecondDate wholeSecondDate(system_clock::time_point time) { return floor<seconds>(time); }

std::string wholeSecondDateText(WholeSecondDate date) {
    // Flooring matters before 1970: second -1 falls on day -1 with 86399 seconds left, giving
    // 1969-12-31T23:59:59Z.
    auto day = floor<days>(date);
    year_month_day ymd{day};
    hh_mm_ss<seconds> time{date - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<WholeSecondDate> parseWholeSecondDate(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The length test comes first because the lines below index the text directly; 19 characters
    // of date and time plus a zone make at least 20.
    if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, se)) {
        return std::nullopt;
    }
    // A leap second written as 60 is refused.
    if (y < 1 || h > 23 || mi > 59 || se > 59) return std::nullopt;
    int offset = 0;
    std::string_view zone = s.substr(19);
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = (zone[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Rejects dates such as 30 February or month 13.
    if (!ymd.ok()) return std::nullopt;
    // Local time minus offset is UTC: 04:54:23+09:00 becomes 19:54:23Z on the day before.
    return sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - seconds{offset};
}

} // namespace tomelet
