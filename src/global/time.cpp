/*
 * Converts between Time values (Unix seconds, nanoseconds and a UTC offset) and RFC 3339 text.
 * Formatting adds the offset to the instant, splits the result into whole days and seconds of the
 * day, and turns the days into a calendar date. Parsing checks fixed-width fields and calendar
 * ranges, reads an optional fraction and a zone, then builds local seconds from the date and
 * subtracts the offset. Both directions work in proleptic Gregorian days counted from 1970-01-01.
 */
#include "global/time.h"

#include <cstdio>
#include <ctime>

namespace global {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so February's leap day falls at the end of the counted year. For
    // example, 1970-01-01 gives y=1969, era 4, yoe 369 and doy 306, and the function returns 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// This is the inverse of daysFromCivil: z=0 gives 1970-01-01 and z=-1 gives 1969-12-31.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2 ? 1 : 0;
}

// Rounds toward negative infinity rather than toward zero. For example, floorDiv(-1, 86400) is -1,
// so one second before the epoch formats as 1969-12-31T23:59:59 and not as day 0 with a negative
// time.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysIn(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n ASCII digits. It fails if the field runs past the end or holds a non-digit, and
// then out holds only part of the value, so callers use out only when it returns true.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

Time Time::FromUnixUTC(int64_t unixSeconds, int32_t nanos) { return Time{unixSeconds, nanos, 0}; }

Time Time::FromUnixLocal(int64_t unixSeconds, int32_t nanos) {
    std::tm local{};
    const auto t = static_cast<std::time_t>(unixSeconds);
    int32_t offset = 0;
    // tm_gmtoff is the POSIX extension field for the zone's offset east of UTC. If localtime_r
    // fails, the offset stays 0 and the time formats with "Z".
    if (localtime_r(&t, &local) != nullptr) offset = static_cast<int32_t>(local.tm_gmtoff);
    return Time{unixSeconds, nanos, offset};
}

std::string FormatRFC3339Nano(const Time& t) {
    const int64_t local = t.unixSeconds + t.offsetSeconds;
    // Days and seconds come from local time, so the date and the clock show the written offset
    // rather than UTC.
    const int64_t days = floorDiv(local, kSecondsPerDay);
    const int64_t secs = local - days * kSecondsPerDay;
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civilFromDays(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
    std::string out(buf);
    // A zero fraction is left out. A fraction is zero-padded to nine digits and its trailing zeros
    // are cut, so 500000000 becomes ".5" and 1000 becomes ".000001".
    if (t.nanos != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, "%09d", t.nanos);
        std::string f(frac);
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += "." + f;
    }
    if (t.offsetSeconds == 0) {
        out += "Z";
    } else {
        // The sign is taken separately and the hours and minutes come from the absolute value. For
        // example, -19800 becomes "-05:30".
        const int32_t abs = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
        out += buf;
    }
    return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
    auto fail = [&] { return Error("parsing time \"" + std::string(s) + "\": not RFC 3339"); };
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The digits check on the year runs first, so its bounds test covers short input. After that,
    // the size test of 20, the shortest form "YYYY-MM-DDTHH:MM:SSZ", makes every index up to s[19]
    // valid, including the one read below.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) ||
        s[16] != ':' || !digits(s, 17, 2, second))
        return fail();
    // daysIn takes the year, so February 29 passes only in leap years. A second of 60 is rejected.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysIn(year, static_cast<unsigned>(month)) ||
        hour > 23 || minute > 59 || second > 59)
        return fail();
    size_t pos = 19;
    int32_t nanos = 0;
    // Either "." or "," starts the fraction. Only the first nine digits count and any further
    // digits are read but dropped. ".5" has n=1 and is scaled by 10^8 to 500000000.
    if (s[pos] == '.' || s[pos] == ',') {
        ++pos;
        size_t n = 0;
        int64_t frac = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (n < 9) frac = frac * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0) return fail();
        for (size_t k = n; k < 9; ++k) frac *= 10;
        nanos = static_cast<int32_t>(frac);
    }
    // A zone designator must follow the seconds or the fraction.
    if (pos >= s.size()) return fail();
    int32_t offset = 0;
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh = 0;
        int om = 0;
        // digits checks its own bounds, but s[pos+3] is read directly, so the size test must come
        // before it.
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return fail();
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return fail();
    }
    if (pos != s.size()) return fail();
    const int64_t local =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
        int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    // Subtracting the offset turns local time into the instant. For example,
    // "1970-01-01T05:30:00+05:30" gives local 19800 and unixSeconds 0, with the offset kept.
    return Time{local - offset, nanos, offset};
}

}  // namespace global
