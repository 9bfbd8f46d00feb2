/*
 * Turns a UTC instant and an offset in hours into calendar fields, formats those fields by a
 * strftime-like pattern, and works an offset back out of a local time text. The arithmetic is done
 * here without the system's time zone or locale, so month and day names come out in English. The
 * two calendar helpers undo each other, and both count years from March so that a leap day falls
 * at the year's end.
 */
#include "common/local_time.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tintora {

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",
                               "June",    "July",     "August",    "September", "October",
                               "November", "December"};
const char* const kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                             "Friday", "Saturday", "Sunday"};

// Days since 1970-01-01 to civil date (H. Hinnant's algorithm).
void civil_from_days(long long z, int& y, int& m, int& d) {
    // 719468 is the number of days from 0000-03-01 to 1970-01-01, and 146097 the days in 400
    // years. Division truncates towards zero, so negative values are shifted first to round down.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // `mp` counts months from March as 0, so 10 and 11 are January and February of the next
    // calendar year. For 1970-01-01 `doy` is 306, which gives `mp` 10, day 1, month 1, and the
    // year goes from 1969 to 1970.
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

long long days_from_civil(int y, int m, int d) {
    // January and February belong to the year that began the March before, so 1970-01-01 is
    // computed as day 306 of 1969 and comes out as 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

LocalDateTime shift_utc(std::chrono::system_clock::time_point utc, double offset_hours) {
    using namespace std::chrono;
    long long us = duration_cast<microseconds>(utc.time_since_epoch()).count();
    // The offset is added before the split into days and seconds, so the date carries over: 23:30
    // UTC at +3 becomes 02:30 on the next day.
    us += static_cast<long long>(std::llround(offset_hours * 3600.0 * 1e6));
    // Rounds down before 1970 as well, which keeps the fraction and the second of the day
    // non-negative. One microsecond before the epoch gives -1 seconds and a fraction of 999999,
    // hence 23:59:59.999999 on the day before.
    long long secs = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
    long long frac = us - secs * 1000000;
    long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    long long sod = secs - days * 86400;
    LocalDateTime t;
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(sod / 3600);
    t.minute = static_cast<int>(sod % 3600 / 60);
    t.second = static_cast<int>(sod % 60);
    t.microsecond = static_cast<int>(frac);
    return t;
}

LocalDateTime local_now(double offset_hours) {
    return shift_utc(std::chrono::system_clock::now(), offset_hours);
}

std::string format_time(const LocalDateTime& t, std::string_view pattern) {
    std::string out;
    char buf[32];
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A lone "%" at the end of the pattern has no letter after it and is copied as it stands.
        if (c != '%' || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        char f = pattern[++i];
        switch (f) {
            case 'Y': std::snprintf(buf, sizeof buf, "%04d", t.year); break;
            case 'y': std::snprintf(buf, sizeof buf, "%02d", t.year % 100); break;
            case 'm': std::snprintf(buf, sizeof buf, "%02d", t.month); break;
            case 'd': std::snprintf(buf, sizeof buf, "%02d", t.day); break;
            case 'H': std::snprintf(buf, sizeof buf, "%02d", t.hour); break;
            case 'M': std::snprintf(buf, sizeof buf, "%02d", t.minute); break;
            case 'S': std::snprintf(buf, sizeof buf, "%02d", t.second); break;
            case 'f': std::snprintf(buf, sizeof buf, "%06d", t.microsecond); break;
            // The month indexes the table directly, so it must be 1 to 12.
            case 'B': std::snprintf(buf, sizeof buf, "%s", kMonths[t.month - 1]); break;
            case 'b': std::snprintf(buf, sizeof buf, "%.3s", kMonths[t.month - 1]); break;
            case 'A': {
                long long days = days_from_civil(t.year, t.month, t.day);
                // The remainder can be negative before 1970, and adding 7 lifts it above zero. The
                // 3 is Thursday's place in a list that starts on Monday: day -1 gives 9 % 7 = 2,
                // Wednesday.
                int wd = static_cast<int>(((days % 7) + 7 + 3) % 7);  // 1970-01-01 was a Thursday
                std::snprintf(buf, sizeof buf, "%s", kDays[wd]);
                break;
            }
            case '%': std::snprintf(buf, sizeof buf, "%%"); break;
            // An unknown letter is kept with its percent sign, so "%Q" stays "%Q".
            default: std::snprintf(buf, sizeof buf, "%%%c", f); break;
        }
        out += buf;
    }
    return out;
}

std::string iso_format(const LocalDateTime& t) {
    std::string s = format_time(t, "%Y-%m-%dT%H:%M:%S");
    if (t.microsecond != 0) s += "." + format_time(t, "%f");
    return s;
}

std::string utc_offset_name(double offset_hours) {
    char buf[32];
    // Whole offsets print as "UTC+3", others with their fraction, as in "UTC+5.5"; zero becomes
    // "UTC+0".
    if (offset_hours == std::trunc(offset_hours))
        std::snprintf(buf, sizeof buf, "UTC%+d", static_cast<int>(offset_hours));
    else
        std::snprintf(buf, sizeof buf, "UTC%+g", offset_hours);
    return buf;
}

double offset_of_local_time(std::string_view local, long long utc_seconds) {
    int y, mo, d, h, mi, sec;
    char tail;
    const std::string text(local);
    // Exactly six conversions must succeed. The trailing %c catches leftover text, so a time
    // followed by "Z" or a fraction counts seven and yields NaN.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail) != 6)
        return std::nan("");
    const long long as_utc = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
    // Rounds to the nearest quarter hour, which absorbs small differences between the two clocks:
    // 10803 seconds is 12.003 quarters, so 12, and the result is 3.0.
    return std::round(static_cast<double>(as_utc - utc_seconds) / 900.0) / 4.0;
}

}  // namespace tintora
