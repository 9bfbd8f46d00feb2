#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "color_unit/color_types.hpp"
#include "color_unit/colorimetry.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "common/analysis_settings.hpp"

using namespace tintora::color_unit;
using tintora::Json;
using tintora::read_analysis_settings;

namespace {
constexpr double kWorked = 1e-5;  // expected values below are worked to six decimals
constexpr double kTight = 1e-12;

// A colour of chroma `c` at hue `h` degrees, lightness 50.
Triple at_hue(double h, double c = 20.0) {
    const double r = h * std::numbers::pi / 180.0;
    return {50.0, c * std::cos(r), c * std::sin(r)};
}
}  // namespace

TEST(DeltaECmc, WorkedValues) {
    struct Case {
        const char* what;
        Triple ref, sam;
        CmcWeights w;
        double de;
    };
    const Case cases[] = {
        // Neutral standard: C1 = 0 so F = 0 and SH = SC = 0.638; SL = 2.04875/1.8825 = 1.088313;
        // ΔC = −√2 and ΔH = 0: √((1/2.176627)² + (1.414214/0.638)²) = 2.263746.
        {"C1 = 0", {50, 0, 0}, {51, 1, 1}, {2, 1}, 2.263746},
        {"C1 = 0, 1:1", {50, 0, 0}, {51, 1, 1}, {1, 1}, 2.399534},
        // L1 = 10 < 16: SL is held at 0.511 (the formula would give 0.3483).
        {"L1 < 16", {10, 5, 3}, {12, 6, 4}, {2, 1}, 2.448572},
        {"L1 < 16, 1:1", {10, 5, 3}, {12, 6, 4}, {1, 1}, 4.181439},
        {"blue", {50, 2.6772, -79.7751}, {50, 0, -82.7485}, {2, 1}, 1.738736},
        {"green h1 = 180", {50, -30, 0}, {52, -28, 3}, {2, 1}, 2.416021},
        {"green h1 = 180, 1:1", {50, -30, 0}, {52, -28, 3}, {1, 1}, 2.893100},
        {"red h1 = 16.15", {60, 29, 8.4}, {60, 27, 6}, {2, 1}, 1.941802},
    };
    for (const auto& c : cases) EXPECT_NEAR(deltaE_cmc(c.ref, c.sam, c.w), c.de, kWorked) << c.what;
}

// A pure hue difference (same L* and C*) is ΔH/SH only, so it exposes T. Each pair of hues sits
// on both sides of a branch edge of T; with the other branch each value would move by ≈ 0.035.
TEST(DeltaECmc, HueWeightTakesTheRightBranchAroundItsEdges) {
    struct Case {
        double h1;
        double de;
    };
    const Case cases[] = {
        {158.0, 1.126850},  // below 164: 0.36 + |0.4 cos(h1 + 35)|
        {170.0, 1.133316},  // 164 … 345: 0.56 + |0.2 cos(h1 + 168)|
        {340.0, 1.157703},  // 164 … 345
        {350.0, 1.168965},  // above 345: back to 0.36 + |0.4 cos(h1 + 35)|
    };
    for (const auto& c : cases)
        EXPECT_NEAR(deltaE_cmc(at_hue(c.h1), at_hue(c.h1 + 4.0)), c.de, kWorked) << c.h1;
}

TEST(DeltaECmc, IdenticalColoursGiveZeroAndSwappingChangesIt) {
    for (const Triple& lab : {Triple{50, 0, 0}, Triple{10, 5, 3}, Triple{72.4, -31.0, 44.2}})
        EXPECT_EQ(deltaE_cmc(lab, lab), 0.0);
    // The weights come from the standard alone, so the formula is not symmetric.
    const Triple a{50, -30, 0}, b{52, -28, 3};
    EXPECT_NEAR(deltaE_cmc(b, a), 2.487494, kWorked);
    EXPECT_GT(std::abs(deltaE_cmc(a, b) - deltaE_cmc(b, a)), 0.05);
    EXPECT_NEAR(deltaE_cmc({50, 0, 0}, {51, 1, 1}) - deltaE_cmc({51, 1, 1}, {50, 0, 0}),
                2.263746 - 1.998775, kWorked);
}

TEST(DeltaE94Textile, WorkedValuesAndAsymmetry) {
    const Triple lab{61.3, 12.0, -4.0};
    EXPECT_EQ(deltaE94_textile(lab, lab), 0.0);
    // ΔL = −2 halved by kL = 2; ΔC = 10 over SC = 1 + 0.048·30 = 2.44: √(1 + 4.098361²).
    EXPECT_NEAR(deltaE94_textile({50, 30, 0}, {52, 20, 0}), std::sqrt(1.0 + std::pow(10 / 2.44, 2)),
                kTight);
    EXPECT_NEAR(deltaE94_textile({50, 30, 0}, {52, 20, 0}), 4.218597, kWorked);
    EXPECT_NEAR(deltaE94_textile({52, 20, 0}, {50, 30, 0}), 5.199117, kWorked);
    EXPECT_NEAR(deltaE94_textile({50, 2.6772, -79.7751}, {50, 0, -82.7485}), 1.423046, kWorked);
    EXPECT_NEAR(deltaE94_textile({60, -20, 5.5}, {58, -18, 4}), 1.702758, kWorked);
}

TEST(DeltaE2000Weighted, FactorsDivideTheirTerms) {
    const Triple ref{50, 2.5, 0}, sam{73, 25, -18};
    // 1:1:1 is the plain formula, symmetric like it.
    EXPECT_EQ(deltaE2000_weighted(ref, sam, {}), deltaE2000(ref, sam));
    EXPECT_NEAR(deltaE2000_weighted(ref, sam, {}), 27.1492, 5e-5);  // Sharma et al., pair 17
    EXPECT_NEAR(deltaE2000_weighted(sam, ref, {2, 1, 1}), deltaE2000_weighted(ref, sam, {2, 1, 1}),
                kTight);
    EXPECT_NEAR(deltaE2000_weighted(ref, sam, {2, 1, 1}), 21.038597, kWorked);
    EXPECT_NEAR(deltaE2000_weighted(ref, sam, {1, 2, 1}), 22.123549, kWorked);
    EXPECT_NEAR(deltaE2000_weighted(ref, sam, {1, 1, 2}), 26.950927, kWorked);
    // Lightness alone: SL = 1 + 0.015·25/√45, so kL = 2 halves 10/SL = 9.470579.
    EXPECT_NEAR(deltaE2000_weighted({50, 0, 0}, {60, 0, 0}, {2, 1, 1}), 4.735289, kWorked);
    EXPECT_EQ(deltaE2000_weighted(ref, ref, {2, 1, 1}), 0.0);
}

TEST(GreyScale, EveryStepOfTheScaleGivesItsGrade) {
    struct Step {
        double de;
        const char* step;
        double grade;
    };
    // The contrasts of the grey scale for assessing change in colour, grade 5 to grade 1.
    const Step steps[] = {
        {0.0, "5", 5.0},      {0.8, "4-5", 4.5294}, {1.7, "4", 4.0},
        {2.5, "3-4", 3.5294}, {3.4, "3", 3.0},      {4.8, "2-3", 2.5025},
        {6.8, "2", 2.0},      {9.6, "1-2", 1.5025}, {13.6, "1", 1.0},
    };
    for (const auto& s : steps) {
        const double g = grey_scale_grade(s.de);
        EXPECT_NEAR(g, s.grade, 5e-5) << s.de;
        EXPECT_EQ(grey_scale_step(g), s.step) << s.de;
    }
    // The two pieces meet at 3.4 and the result stays within 1 … 5.
    EXPECT_NEAR(grey_scale_grade(3.4 + 1e-9), 3.0, 1e-8);
    EXPECT_EQ(grey_scale_grade(40.0), 1.0);
    EXPECT_EQ(grey_scale_step(0.2), "1");
    EXPECT_EQ(grey_scale_step(4.74), "4-5");
    EXPECT_EQ(grey_scale_step(4.76), "5");
    EXPECT_THROW(grey_scale_grade(-0.1), std::invalid_argument);
    EXPECT_THROW(grey_scale_grade(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
}

TEST(GreyScale, TheStepFollowsTheGradeAsShown) {
    // 5 − 1.27517 / 1.7 = 4.24990: shown as 4.25, which is the step 4-5, not 4.
    const GreyScale g = grey_scale_of(1.27517);
    EXPECT_EQ(g.grade, 4.25);
    EXPECT_EQ(g.step, "4-5");
    EXPECT_EQ(grey_scale_of(1.2920).step, "4");  // shown as 4.24
}

TEST(ShadeNumber, DigitsRoundHalvesAwayFromZeroAndClamp) {
    struct Case {
        double dL, da, db, step;
        const char* shade;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0, 1.0, "555"},
        {1.0, -1.0, 0.2, 1.0, "645"},   // one step lighter, one greener, on standard in b*
        {0.5, -0.5, 0.49, 1.0, "645"},  // halves go away from zero
        {-1.5, 1.5, -0.51, 1.0, "374"},
        {12.0, -30.0, 4.4, 1.0, "919"},  // clamped to 1 … 9
        {1.0, -1.0, 2.4, 2.0, "646"},    // a step of 2 CIELAB units
        {0.74, -0.76, 0.25, 0.5, "636"},
        // Halves of steps that are not powers of two, whose quotients miss the half in binary
        // (0.3 / 0.2 = 1.4999999999999998).
        {0.0, 0.3, -0.3, 0.2, "573"},
        {0.15, -0.45, 0.05, 0.1, "716"},
        {1.05, -1.05, 0.34, 0.7, "735"},
        {0.29, 0.31, 0.0, 0.2, "675"},  // near a half, not on it
    };
    for (const auto& c : cases)
        EXPECT_EQ(shade_number(c.dL, c.da, c.db, c.step), c.shade) << c.shade;
    EXPECT_EQ(shade_number(1e300, -1e300, 0.0), "915");
    EXPECT_THROW(shade_number(0, 0, 0, 0.0), std::invalid_argument);
    EXPECT_THROW(shade_number(0, 0, 0, -1.0), std::invalid_argument);
    EXPECT_THROW(shade_number(std::numeric_limits<double>::infinity(), 0, 0),
                 std::invalid_argument);
}

TEST(TextileOptions, DefaultsPostedValuesAndBadInput) {
    const TextileOptions d = read_textile_options(read_analysis_settings(Json::object()).color);
    EXPECT_EQ(d.cmc.l, 2.0);
    EXPECT_EQ(d.cmc.c, 1.0);
    EXPECT_EQ(d.de2000.kL, 1.0);
    EXPECT_EQ(d.shade_step, 1.0);
    EXPECT_EQ(d.cmc_pass, 1.0);
    EXPECT_EQ(d.cmc_conditional, 2.0);
    EXPECT_EQ(cmc_label(d.cmc), "ΔE CMC(2:1)");
    EXPECT_EQ(cmc_label({1.5, 1}), "ΔE CMC(1.5:1)");

    const TextileOptions o = read_textile_options(
        read_analysis_settings(
            {{"cmc_l", 1},
             {"cmc_c", 1},
             {"de2000_weights", {2, 1, 1}},
             {"shade_step", 0.5},
             {"thresholds", {{"pass", 2.0}, {"cmc", {{"pass", 0.8}, {"conditional", 1.6}}}}}})
            .color);
    EXPECT_EQ(cmc_label(o.cmc), "ΔE CMC(1:1)");
    EXPECT_EQ(o.de2000.kL, 2.0);
    EXPECT_EQ(o.shade_step, 0.5);
    EXPECT_EQ(o.cmc_pass, 0.8);
    EXPECT_EQ(o.cmc_conditional, 1.6);

    const Json bad[] = {
        {{"cmc_l", 0}},
        {{"cmc_c", "one"}},
        {{"de2000_weights", {1, 1}}},
        {{"de2000_weights", {1, -1, 1}}},
        {{"shade_step", 0}},
        {{"thresholds", {{"cmc", 1.0}}}},
        {{"thresholds", {{"cmc", {{"pass", 3.0}, {"conditional", 2.0}}}}}},
    };
    for (const Json& s : bad)
        EXPECT_THROW(read_textile_options(read_analysis_settings(s).color), std::invalid_argument) << s.dump();
}

TEST(TextileSummary, MeansVerdictShadeAndGradeOfTheRegions) {
    // Two regions, sample lighter by 1.2 and greener by 0.6 on average.
    RegionRecord a, b;
    a.ref.lab = {50.004, 10, 10};
    a.sam.lab = {51.0, 9.2, 10.3};
    a.de_cmc = 0.9;
    b.ref.lab = {60, 20, -5};
    b.sam.lab = {61.4, 19.6, -5.3};
    b.de_cmc = 1.5;
    const TextileSummary s = summarize_textile({a, b}, TextileOptions{});
    EXPECT_TRUE(s.has_regions);
    EXPECT_NEAR(s.mean_de_cmc, 1.2, kTight);
    EXPECT_EQ(s.cmc_status, tintora::Status::Conditional);
    // Lab rounded to 2 decimals first (50.004 → 50.00): ΔL = 1.2, Δa = −0.6, Δb = 0.
    EXPECT_NEAR(s.mean_delta[0], 1.2, kTight);
    EXPECT_NEAR(s.mean_delta[1], -0.6, kTight);
    EXPECT_NEAR(s.mean_delta[2], 0.0, kTight);
    EXPECT_EQ(s.shade_number, "645");
    EXPECT_NEAR(s.magnitude, 1.3416, kTight);
    EXPECT_EQ(s.grey.grade, 4.21);  // 5 − 1.3416/1.7
    EXPECT_EQ(s.grey.step, "4");

    const TextileSummary none = summarize_textile({}, TextileOptions{});
    EXPECT_FALSE(none.has_regions);
    EXPECT_EQ(none.shade_number, "");
    EXPECT_EQ(none.cmc_status, tintora::Status::Fail);
}

TEST(TextileOptions, ComeFromTheOneSettingsTable) {
    EXPECT_EQ(tintora::find_setting("cmc_l")->def, 2.0);
    EXPECT_EQ(tintora::find_setting("cmc_c")->def, 1.0);
    EXPECT_EQ(tintora::find_setting("thresholds.cmc.pass")->def, 1.0);
    EXPECT_EQ(tintora::find_setting("thresholds.cmc.conditional")->def, 2.0);
    EXPECT_EQ(tintora::find_setting("de2000_weights")->def, Json::array({1.0, 1.0, 1.0}));
    EXPECT_EQ(tintora::find_setting("shade_step")->def, 1.0);
    const auto& choices = tintora::find_setting("color_scoring_method")->choices;
    EXPECT_NE(std::find(choices.begin(), choices.end(), "cmc"), choices.end());
    const auto& sections = tintora::section_table();
    const auto it = std::find_if(sections.begin(), sections.end(),
                                 [](const auto& s) { return s.key == "textile_tolerances"; });
    ASSERT_NE(it, sections.end());
    EXPECT_TRUE(it->color);
    EXPECT_FALSE(it->def);
}
