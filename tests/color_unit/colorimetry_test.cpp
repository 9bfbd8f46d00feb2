/*
 * Pins the colour formulas to numbers worked out independently of them. The ΔE2000 cases compare
 * with a printed table in both argument orders, while the simpler differences use inputs whose
 * answer can be done by hand. The conversion tests then follow one colour along the chain from
 * sRGB to XYZ, through adaptation to another illuminant, to CIELAB under that illuminant's white.
 * The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "color_unit/colorimetry.hpp"

using namespace tintora::color_unit;

namespace {
// Half a unit of the fourth decimal, the most by which a correct result can differ from its
// rounded table value.
constexpr double kPublished = 5e-5;  // the test data are given to four decimals
constexpr double kTight = 1e-9;

// EXPECT rather than ASSERT lets a failure report all three components. A tolerance of 0.0 asks
// for exact equality.
void expect_triple(const Triple& got, const Triple& want, double tol) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}
}  // namespace

// Test data of G. Sharma, W. Wu, E. N. Dalal, "The CIEDE2000 color-difference formula:
// implementation notes, supplementary test data, and mathematical observations", Color Research
// and Application 30(1), 2005, Table 1 (pairs 1-34).
TEST(DeltaE2000, ReproducesSharmaWuDalalPairs) {
    struct Pair {
        Triple lab1, lab2;
        double de;
    };
    // Several pairs have almost opposite hues. With (2.4900, -0.0010) fixed, moving the other b
    // from 0.0010 to 0.0011 raises the expected value from 7.1792 to 7.2195, because the mean hue
    // flips to the other side of the circle. An error in hue wrapping shows up there.
    const Pair pairs[] = {
        {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
        {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
        {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
        {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
        {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
        {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
        {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
        {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
        {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
        {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
        {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
        {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
        {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
        {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
        {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
        {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
        {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    int n = 0;
    for (const auto& p : pairs) {
        ++n;
        EXPECT_NEAR(deltaE2000(p.lab1, p.lab2), p.de, kPublished) << "pair " << n;
        // Swapping the colours flips the sign of both the chroma and the hue difference, so their
        // product in the rotation term must stay the same.
        EXPECT_NEAR(deltaE2000(p.lab2, p.lab1), p.de, kPublished) << "pair " << n << " swapped";
    }
}

TEST(ColorDifference, EqualColoursGiveZeroAndDeltaE94IsAsymmetric) {
    const Triple lab{52.3, 18.0, -7.5};
    // Exact comparison is sound here: identical inputs make every difference 0, and so the root as
    // well.
    EXPECT_EQ(deltaE76(lab, lab), 0.0);
    EXPECT_EQ(deltaE94(lab, lab), 0.0);
    EXPECT_EQ(deltaE2000(lab, lab), 0.0);

    // The differences 3 and 4 give sqrt(9 + 16) = 5.
    EXPECT_NEAR(deltaE76({50, 0, 0}, {53, 4, 0}), 5.0, kTight);
    // Chroma-only difference: ΔE94 = |ΔC| / (1 + 0.045 · C1) with the first colour's chroma.
    EXPECT_NEAR(deltaE94({50, 30, 0}, {50, 20, 0}), 10.0 / (1 + 0.045 * 30), kTight);
    // The same step of 10 is divided by 1.9 here and by 2.35 above, giving about 5.263 against
    // 4.255, so argument order matters to callers.
    EXPECT_NEAR(deltaE94({50, 20, 0}, {50, 30, 0}), 10.0 / (1 + 0.045 * 20), kTight);
}

TEST(Colorimetry, SrgbToXyzAndLabOfWhite) {
    expect_triple(srgb_to_xyz({1, 1, 1}), {95.047, 100.0, 108.883}, 1e-3);
    // Entry 0 of the table has to stay the white of sRGB, or white no longer comes out as (100, 0,
    // 0).
    expect_triple(xyz_to_lab(srgb_to_xyz({1, 1, 1}), WHITE_POINTS[0].xyz), {100, 0, 0}, 1e-3);
    // 0.04045 itself takes the linear branch.
    const Triple xyz = srgb_to_xyz({0.04045, 0, 0});
    // Only red is set, so X is the red coefficient times the linearised channel: 0.04045 / 12.92
    // is about 0.00313, and X about 0.129.
    EXPECT_NEAR(xyz[0], 0.4124564 * 0.04045 / 12.92 * 100.0, kTight);
    // A dark colour takes the linear part of the Lab curve (t ≤ 0.008856).
    const Triple dark = xyz_to_lab({0.5, 0.5, 0.5}, {1, 1, 1});
    // XYZ runs to 100 while the white point is given with Y = 1, so 0.5 against a white of 1 means
    // t = 0.005 and L is about 4.52.
    EXPECT_NEAR(dark[0], 116 * (7.787 * 0.005 + 16.0 / 116) - 16, kTight);
}

TEST(Colorimetry, RgbToCmyk) {
    struct Case {
        Triple rgb;
        std::array<double, 4> cmyk;
    };
    // K is 1 minus the brightest channel, and the inks are relative to that channel. In the last
    // case K = 0.5 and M = (0.5 - 0.25) / 0.5 = 0.5.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0, 1}},
        {{0.0005, 0, 0}, {0, 0, 0, 1}},  // brightest channel ≤ 0.001 counts as black
        {{1, 0, 0}, {0, 1, 1, 0}},
        {{0.5, 0.25, 0.5}, {0, 0.5, 0, 0.5}},
    };
    for (const auto& c : cases) {
        const auto got = rgb_to_cmyk(c.rgb);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.cmyk[k], kTight) << c.rgb[0];
    }
}

TEST(Colorimetry, BradfordAdaptation) {
    const Triple xyz{41.2, 35.7, 18.0};
    // Input is taken as relative to D65, so adapting to D65 must return it, up to the rounding of
    // the matrix arithmetic.
    expect_triple(adapt_to_illuminant(xyz, "D65"), xyz, 1e-9);
    expect_triple(adapt_to_illuminant(xyz, "F11"), xyz, 0.0);  // not a known illuminant
    const Triple d50 = adapt_to_illuminant({95.047, 100.0, 108.883}, "D50");
    // Adaptation has to carry the D65 white exactly onto the D50 white, which then reads as
    // neutral in Lab under D50.
    expect_triple(d50, {96.422, 100.0, 82.521}, 1e-3);
    expect_triple(xyz_to_lab(d50, *find_white_point("D50")), {100, 0, 0}, 1e-3);
    EXPECT_EQ(find_white_point("d65"), nullptr);  // names are case-sensitive
    EXPECT_EQ(*find_white_point("CWF"), *find_white_point("F2"));
}
