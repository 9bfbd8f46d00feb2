/*
 * Reads one JSON record through the settings readers, which differ in how they treat a missing
 * key, a wrong type and a null.
 */
#include "common/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"

using namespace tintora;

TEST(Settings, AbsentKeyGivesDefaultWrongTypeFailsOrFallsBack) {
    Json rec = {{"tz", "5.5"}, {"n", 7}, {"b", true}, {"s", "x"}, {"list", {1, 2}}, {"nul", nullptr}};
    EXPECT_EQ(read_number(rec, "missing", 3.0), 3.0);
    EXPECT_EQ(read_number(rec, "n", 3.0), 7.0);
    // A boolean counts as a number, true being 1.0.
    EXPECT_EQ(read_number(rec, "b", 3.0), 1.0);
    EXPECT_THROW(read_number(rec, "tz", 3.0), std::invalid_argument);
    // A null is present, so the default does not apply.
    EXPECT_THROW(read_number(rec, "nul", 3.0), std::invalid_argument);
    EXPECT_EQ(read_number_lenient(rec, "tz", 3.0), 5.5);
    // The lenient reader parses numeric text such as "5.5" and falls back to the default for other
    // text.
    EXPECT_EQ(read_number_lenient(rec, "s", 3.0), 3.0);
    EXPECT_THROW(require_number(rec, "missing"), std::invalid_argument);
    EXPECT_EQ(read_int(rec, "n", 5), 7);
    EXPECT_THROW(read_int(rec, "s", 5), std::invalid_argument);
    EXPECT_EQ(read_string(rec, "s", "d"), "x");
    EXPECT_EQ(read_string(rec, "missing", "d"), "d");
    EXPECT_TRUE(read_object(rec, "list").empty());
    // A single text is taken as a list of one.
    EXPECT_EQ(read_text_list(rec, "s", {}), std::vector<std::string>{"x"});
    EXPECT_EQ(read_text_list(rec, "missing", {"D65"}), std::vector<std::string>{"D65"});
    // Null reads as false even with a default of true.
    EXPECT_FALSE(read_truthy(rec, "nul", true));
    EXPECT_TRUE(read_truthy(rec, "missing", true));
}
