#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "color_unit/shade_sorting.hpp"

using namespace tintora::color_unit;

TEST(ShadeSorting, GroupsNamedByTheirCentresDistanceToTheStandard) {
    const Triple standard{50, 10, 10};
    struct Case {
        const char* what;
        std::vector<Triple> pieces;
        double tolerance;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"none", {}, 1.0, {}},
        {"on standard", {{50, 10, 10}, {50.1, 10, 10}}, 1.0, {"A", "A"}},
        // The far cluster is listed first but named after the near one.
        {"two clusters", {{56, 10, 10}, {50.2, 10, 10}, {56.3, 10, 10}, {50, 10.2, 10}}, 1.0,
         {"B", "A", "B", "A"}},
        // 0.8 L* steps in CMC(2:1) are about 0.4 each: with tolerance 0.5 the chain splits where
        // the group centre has moved too far.
        {"chain", {{50, 10, 10}, {50.8, 10, 10}, {51.6, 10, 10}, {52.4, 10, 10}}, 0.5,
         {"A", "A", "B", "B"}},
        {"tight tolerance", {{50, 10, 10}, {50.8, 10, 10}, {51.6, 10, 10}}, 0.1, {"A", "B", "C"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shade_groups(c.pieces, standard, c.tolerance), c.want) << c.what;
}

TEST(ShadeSorting, RejectsToleranceThatIsNotPositive) {
    for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)})
        EXPECT_THROW(shade_groups({{50, 0, 0}}, {50, 0, 0}, bad), std::invalid_argument) << bad;
}

TEST(ShadeSorting, GroupNamesRunPastZ) {
    const std::pair<size_t, const char*> cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"},
                                                    {701, "ZZ"}, {702, "AAA"}};
    for (auto [i, want] : cases) EXPECT_EQ(shade_group_name(i), want) << i;
}
