/*
 * Shifts a fixed UTC instant by offsets in hours, formats the result, and works back from the
 * local text and the epoch seconds to the offset. The instant lies two hours before a new year, so
 * small shifts already change day, month and year.
 */
#include "common/local_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

using namespace tintora;

TEST(LocalTime, FractionalOffsetsAndFormats) {
    using namespace std::chrono;
    // 2026-12-31 22:00:00 UTC
    sys_seconds utc = sys_days{year{2026} / 12 / 31} + hours{22};
    // 22:00 plus 5 h 30 min is 03:30 on the next day, which is already 2027.
    auto t = shift_utc(utc, 5.5);
    EXPECT_EQ(format_time(t, "%Y-%m-%d %H:%M:%S"), "2027-01-01 03:30:00");
    EXPECT_EQ(format_time(t, "%y%m%d_%H%M%S"), "270101_033000");
    EXPECT_EQ(format_time(shift_utc(utc, -23.0), "%Y-%m-%d %H:%M"), "2026-12-30 23:00");
    EXPECT_EQ(format_time(shift_utc(utc, 0), "%A %B"), "Thursday December");
}

TEST(LocalTime, ZonesAreNamedAndFoundAgainFromTheInstant) {
    using namespace std::chrono;
    const sys_seconds utc = sys_days{year{2026} / 12 / 31} + hours{22};
    const long long epoch = utc.time_since_epoch().count();
    struct Case {
        double offset;
        const char* name;
    };
    const Case cases[] = {{3, "UTC+3"}, {0, "UTC+0"}, {5.5, "UTC+5.5"}, {-2.5, "UTC-2.5"}, {-12, "UTC-12"}, {14, "UTC+14"}};
    for (const Case& c : cases) {
        EXPECT_EQ(utc_offset_name(c.offset), c.name);
        const std::string local = format_time(shift_utc(utc, c.offset), "%Y-%m-%d %H:%M:%S");
        // Taken a few seconds apart (a record written after its report), it is the same zone.
        EXPECT_EQ(offset_of_local_time(local, epoch), c.offset) << local;
        // For UTC+5.5 the gap is now 19800 - 7 = 19793 seconds, which must still come out as
        // exactly 5.5.
        EXPECT_EQ(offset_of_local_time(local, epoch + 7), c.offset) << local;
    }
    EXPECT_TRUE(std::isnan(offset_of_local_time("yesterday", epoch)));
    // The leading part is a valid time, but trailing text makes the whole string unreadable, and
    // that gives NaN.
    EXPECT_TRUE(std::isnan(offset_of_local_time("2026-12-31 22:00:00 UTC", epoch)));
}
