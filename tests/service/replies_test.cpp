/*
 * Checks that sanitize_for_json turns NaN and both infinities into null, also inside nested
 * values, while finite numbers and text pass through unchanged.
 */
#include "service/replies.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tintora;
using namespace tintora::service;
namespace fs = std::filesystem;

TEST(SanitizeForJson, NonFiniteNumbersBecomeNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Json in = {{"a", nan}, {"b", {1.5, inf, -inf}}, {"c", {{"d", 2}, {"e", "x"}}}};
    const Json out = sanitize_for_json(in);
    // is_null looks at the value itself, because the JSON library's dump writes a non-finite
    // number as null anyway.
    EXPECT_TRUE(out["a"].is_null());
    EXPECT_EQ(out["b"][0], 1.5);
    EXPECT_TRUE(out["b"][1].is_null());
    EXPECT_TRUE(out["b"][2].is_null());
    EXPECT_EQ(out["c"], in["c"]);
    EXPECT_EQ(out.dump(), R"({"a":null,"b":[1.5,null,null],"c":{"d":2,"e":"x"}})");
}
