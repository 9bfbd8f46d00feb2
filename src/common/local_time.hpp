#pragma once
/// Report times: UTC plus a fractional offset in hours, kept as a plain date-time without zone.
#include <chrono>
#include <string>
#include <string_view>

namespace tintora {

/// A plain date-time (no zone) with microseconds.
struct LocalDateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
};

/// Now in UTC shifted by `offset_hours` (5.5 → five and a half hours).
LocalDateTime local_now(double offset_hours);

/// A given UTC instant shifted by `offset_hours`.
LocalDateTime shift_utc(std::chrono::system_clock::time_point utc, double offset_hours);

/// strftime-style formatting of the fields (%Y %y %m %d %H %M %S %f %B %b %A and %%).
std::string format_time(const LocalDateTime& t, std::string_view pattern);

/// ISO form "YYYY-MM-DDTHH:MM:SS.ffffff" (microseconds omitted when zero).
std::string iso_format(const LocalDateTime& t);

/// The zone of times `offset_hours` from UTC, as the documents name it: "UTC+3", "UTC+5.5",
/// "UTC-2" ("UTC+0" for UTC itself).
std::string utc_offset_name(double offset_hours);

/// The offset from UTC, in hours to the quarter, of a local time "YYYY-MM-DD HH:MM:SS" taken
/// at `utc_seconds` since the epoch (a few seconds apart is still the same offset); NaN when
/// the text is no such time.
double offset_of_local_time(std::string_view local, long long utc_seconds);

}  // namespace tintora
