/*
 * Checks rounding to a number of decimals and the shortest text form of doubles, both against
 * exact results without tolerance.
 */
#include "common/numbers.hpp"

#include <gtest/gtest.h>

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
    // Compared with ==, so -0.0 and 0.0 count as equal here.
    for (const auto& c : cases) EXPECT_EQ(round_to(c.v, c.n), c.want) << c.v << " @" << c.n;
}

TEST(Rounding, ShortestFormReadsLikeAScriptLanguage) {
    EXPECT_EQ(shortest_repr(0.1), "0.1");
    EXPECT_EQ(shortest_repr(75.0), "75.0");
    EXPECT_EQ(shortest_repr(1e15), "1000000000000000.0");
    // Plain digits end at 1e16 and below 0.0001; the exponent has at least two digits.
    EXPECT_EQ(shortest_repr(1e16), "1e+16");
    EXPECT_EQ(shortest_repr(1e-7), "1e-07");
    EXPECT_EQ(shortest_repr(0.0001), "0.0001");
    EXPECT_EQ(shortest_repr(-2.5), "-2.5");
}
