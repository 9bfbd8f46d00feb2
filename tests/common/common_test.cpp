#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "common/ids.hpp"
#include "common/local_time.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"

using namespace tintora;

TEST(Rounding, TiesGoToEvenOnTheStoredValue) {
    struct Case { double v; int n; double want; };
    const Case cases[] = {
        {0.125, 2, 0.12},   // exact half, even neighbour below
        {0.375, 2, 0.38},   // exact half, even neighbour above
        {2.675, 2, 2.67},   // stored a hair below the half
        {2.5, 0, 2.0},      {3.5, 0, 4.0},  {-0.5, 0, -0.0},
        {1.23456789, 6, 1.234568}, {99.99999, 4, 100.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_to(c.v, c.n), c.want) << c.v << " @" << c.n;
}

TEST(Rounding, ShortestFormReadsLikeAScriptLanguage) {
    EXPECT_EQ(shortest_repr(0.1), "0.1");
    EXPECT_EQ(shortest_repr(75.0), "75.0");
    EXPECT_EQ(shortest_repr(1e15), "1000000000000000.0");
    EXPECT_EQ(shortest_repr(1e16), "1e+16");
    EXPECT_EQ(shortest_repr(1e-7), "1e-07");
    EXPECT_EQ(shortest_repr(0.0001), "0.0001");
    EXPECT_EQ(shortest_repr(-2.5), "-2.5");
}

TEST(Settings, AbsentKeyGivesDefaultWrongTypeFailsOrFallsBack) {
    Json rec = {{"tz", "5.5"}, {"n", 7}, {"b", true}, {"s", "x"}, {"list", {1, 2}}, {"nul", nullptr}};
    EXPECT_EQ(read_number(rec, "missing", 3.0), 3.0);
    EXPECT_EQ(read_number(rec, "n", 3.0), 7.0);
    EXPECT_EQ(read_number(rec, "b", 3.0), 1.0);
    EXPECT_THROW(read_number(rec, "tz", 3.0), std::invalid_argument);
    EXPECT_THROW(read_number(rec, "nul", 3.0), std::invalid_argument);
    EXPECT_EQ(read_number_lenient(rec, "tz", 3.0), 5.5);
    EXPECT_EQ(read_number_lenient(rec, "s", 3.0), 3.0);
    EXPECT_THROW(require_number(rec, "missing"), std::invalid_argument);
    EXPECT_EQ(read_int(rec, "n", 5), 7);
    EXPECT_THROW(read_int(rec, "s", 5), std::invalid_argument);
    EXPECT_EQ(read_string(rec, "s", "d"), "x");
    EXPECT_EQ(read_string(rec, "missing", "d"), "d");
    EXPECT_TRUE(read_object(rec, "list").empty());
    EXPECT_EQ(read_text_list(rec, "s", {}), std::vector<std::string>{"x"});
    EXPECT_EQ(read_text_list(rec, "missing", {"D65"}), std::vector<std::string>{"D65"});
    EXPECT_FALSE(read_truthy(rec, "nul", true));
    EXPECT_TRUE(read_truthy(rec, "missing", true));
}

TEST(LocalTime, FractionalOffsetsAndFormats) {
    using namespace std::chrono;
    // 2026-12-31 22:00:00 UTC
    sys_seconds utc = sys_days{year{2026} / 12 / 31} + hours{22};
    auto t = shift_utc(utc, 5.5);
    EXPECT_EQ(format_time(t, "%Y-%m-%d %H:%M:%S"), "2027-01-01 03:30:00");
    EXPECT_EQ(format_time(t, "%y%m%d_%H%M%S"), "270101_033000");
    EXPECT_EQ(format_time(shift_utc(utc, -23.0), "%Y-%m-%d %H:%M"), "2026-12-30 23:00");
    EXPECT_EQ(format_time(shift_utc(utc, 0), "%A %B"), "Thursday December");
}

TEST(Ids, UuidV4FormAndUniqueness) {
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}
