/*
 * Synthetic pictures of dyed fabric with a known shade pattern are measured, and the statuses,
 * cell means and method label are compared with what the pattern implies. A test picks a shade
 * function, roll() renders it with weave and seeded noise, and analyze_uniformity() measures the
 * picture; lighter() solves for the colour that gives a wanted rise in L*. The last two tests go
 * through the settings reader instead, to check that the measurement is opt-in and that malformed
 * options are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"
#include "color_unit/comparison.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "color_unit/uniformity.hpp"
#include "common/analysis_settings.hpp"

using namespace tintora::color_unit;
using tintora::Json;
using tintora::Status;

namespace {

constexpr double kCellTol = 0.05;  // a cell's mean through noise, CIELAB units

const cv::Vec3d kBase{150, 110, 80};  // R, G, B of the dyed roll

// Divides by 255 because exact_lab gets its channels as fractions. Channels may hold fractions of
// a level, so an expected value carries no rounding to whole levels.
Triple lab_of(const cv::Vec3d& c) {
    return exact_lab({c[0] / 255.0, c[1] / 255.0, c[2] / 255.0});
}

/// kBase with the same amount added to each channel until its L* is `dl` above the base's.
cv::Vec3d lighter(double dl) {
    // Bisection on the number of added levels. The answer has to lie between 0 and 40, and sixty
    // halvings narrow that range to the precision of a double.
    double lo = 0.0, hi = 40.0;
    const cv::Vec3d one{1, 1, 1};
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2.0;
        (lab_of(kBase + one * mid)[0] - lab_of(kBase)[0] < dl ? lo : hi) = mid;
    }
    return kBase + one * lo;
}

/// A 480 × 360 roll (selvedges left and right) whose colour at (x, y) `shade` chooses, with
/// texture and noise.
cv::Mat roll(const std::function<cv::Vec3d(int, int)>& shade, unsigned seed = 4) {
    cv::Mat noise(360, 480, CV_32FC3), out(360, 480, CV_8UC3);
    // A fixed seed repeats the same noise on each run, so the tolerances are met or missed the
    // same way.
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const cv::Vec3d c = shade(x, y);
            // The waves repeat about every 5.7 pixels across and 7.9 down, far less than a 160 ×
            // 72 cell, so they nearly cancel in a cell's mean.
            const double weave = 2.0 * std::sin(x * 1.1) * std::sin(y * 0.8);
            // The shade comes as R, G, B and OpenCV stores B, G, R, hence the index 2 - ch.
            for (int ch = 0; ch < 3; ++ch)
                out.at<cv::Vec3b>(y, x)[2 - ch] =
                    cv::saturate_cast<uchar>(c[ch] + weave + noise.at<cv::Vec3f>(y, x)[ch]);
        }
    return out;
}

const ShadeDifference kCmc21{true, {2.0, 1.0}, {}};

}  // namespace

TEST(Uniformity, ListingEndingAndUniformPieces) {
    const cv::Vec3d light = lighter(3.0);
    // The statuses below depend on the size of this step, so a changed base colour stops the test
    // here instead of giving puzzling verdicts.
    ASSERT_NEAR(deltaE_cmc(lab_of(kBase), lab_of(light)), 1.4, 0.1);
    struct Case {
        const char* what;
        std::function<cv::Vec3d(int, int)> shade;
        Status listing, ending;
    };
    // The limits follow the grid: 160 and 320 cut the 480 columns into three bands, and 72 is one
    // fifth of the 360 rows. A shade laid along one direction must leave the other direction's
    // status at Pass.
    const Case cases[] = {
        {"side bands lighter", [&](int x, int) { return x < 160 || x >= 320 ? light : kBase; },
         Status::Conditional, Status::Pass},
        {"first rows lighter", [&](int, int y) { return y < 72 ? light : kBase; }, Status::Pass,
         Status::Conditional},
        {"uniform", [&](int, int) { return kBase; }, Status::Pass, Status::Pass},
    };
    for (const Case& c : cases) {
        const Uniformity u = analyze_uniformity(roll(c.shade), {.enabled = true}, kCmc21);
        EXPECT_EQ(u.listing_status, c.listing) << c.what << " listing " << u.listing;
        EXPECT_EQ(u.ending_status, c.ending) << c.what << " ending " << u.ending;
        // Three bands across times the five rows used when none are given.
        EXPECT_EQ(u.cells.size(), 15u);
        EXPECT_EQ(u.method_label, "ΔE CMC(2:1)");
    }
}

TEST(Uniformity, CellsHoldTheExactMeanAndTheDirectionTurnsTheGrid) {
    // Lighter at the top: with horizontal selvedges the top third is a side band.
    const cv::Vec3d light = lighter(3.0);
    const cv::Mat img = roll([&](int, int y) { return y < 120 ? light : kBase; });
    // The bands now lie across the height, 120 pixels each, and four rows of three bands give the
    // 12 cells expected below.
    UniformityOptions o{.enabled = true, .vertical = false, .rows = 4};
    const Uniformity u = analyze_uniformity(img, o, kCmc21);
    ASSERT_EQ(u.cells.size(), 12u);
    // Cells 0, 1 and 2 are the three bands of the first row: lighter side, centre, other side.
    EXPECT_NEAR(u.cells[0][0] - u.cells[1][0], 3.0, 3 * kCellTol) << "side band above the centre";
    EXPECT_NEAR(u.cells[1][0], u.cells[2][0], 3 * kCellTol);
    EXPECT_NEAR(u.bands[1][0], lab_of(kBase)[0], 0.15);
    EXPECT_NE(u.listing_status, Status::Pass);
    EXPECT_EQ(u.ending_status, Status::Pass);
    // The shade changes between bands alone, so the largest cell difference and the listing value
    // describe the same step.
    EXPECT_NEAR(u.max_cell, u.listing, 0.2);
    // A 16-bit copy measures the same.
    cv::Mat wide;
    // 257 is 65535 / 255, so each 8-bit level lands on exactly the same fraction of full scale.
    img.convertTo(wide, CV_16U, 257.0);
    const Uniformity w = analyze_uniformity(wide, o, kCmc21);
    for (std::size_t i = 0; i < u.cells.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(w.cells[i][k], u.cells[i][k], 1e-6);
}

TEST(Uniformity, OutsideTheRegionIsNotMeasured) {
    cv::Mat img = roll([](int, int) { return kBase; }), bgra;
    // The conversion fills alpha with 255; the margin then gets alpha 0, which puts 60 of the left
    // band's 160 columns outside the region.
    cv::cvtColor(img, bgra, cv::COLOR_BGR2BGRA);
    // A white margin outside the region would make the left band lighter if it counted.
    bgra(cv::Rect(0, 0, 60, 360)).setTo(cv::Scalar(255, 255, 255, 0));
    const Uniformity u = analyze_uniformity(bgra, {.enabled = true}, kCmc21);
    EXPECT_EQ(u.listing_status, Status::Pass) << u.listing;
}

TEST(Uniformity, InTheColourUnitOnlyWhenAskedFor) {
    const cv::Mat img = roll([](int, int) { return kBase; });
    Json s = {{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}}, {"sampling_seed", 1}};
    auto run = [&](const Json& posted) {
        tintora::AnalysisSettings a = tintora::read_analysis_settings(posted);
        tintora::resolve_sampling_seed(a.sampling);
        return analyze_color(img, img, a);
    };
    EXPECT_FALSE(run(s).uniformity);
    s["sections"] = {{"uniformity", true}};
    const ColorResults on = run(s);
    ASSERT_TRUE(on.uniformity);
    EXPECT_EQ(on.uniformity->method_label, "ΔE CMC(2:1)") << "no scoring method posted";
    // A posted scoring method replaces the CMC choice that applies when none is posted.
    s["color_scoring_method"] = "delta_e";
    EXPECT_EQ(run(s).uniformity->method_label, "ΔE2000");
}

TEST(Uniformity, SettingsAreReadStrictly) {
    const Json bad[] = {{{"selvedge", "diagonal"}},    {{"uniformity_rows", 1}},
                        {{"uniformity_rows", 51}},     {{"uniformity_rows", "five"}},
                        {{"uniformity_tolerance", 0}}, {{"uniformity_tolerance", -1}}};
    for (const Json& b : bad)
        EXPECT_THROW(read_uniformity_options(tintora::read_analysis_settings(b)),
                     std::invalid_argument)
            << b.dump();
    const UniformityOptions o = read_uniformity_options(tintora::read_analysis_settings(
        {{"selvedge", "horizontal"}, {"uniformity_rows", 8}, {"uniformity_tolerance", 0.5}}));
    EXPECT_FALSE(o.enabled);
    EXPECT_FALSE(o.vertical);
    EXPECT_EQ(o.rows, 8);
    // The conditional bound is twice the posted tolerance: 0.5 gives 1.0.
    EXPECT_DOUBLE_EQ(o.conditional(), 1.0);
    EXPECT_THROW(analyze_uniformity(cv::Mat(), {}, kCmc21), std::invalid_argument);
    // Three rows by two columns cannot fill a grid of three bands and five rows.
    EXPECT_THROW(analyze_uniformity(cv::Mat(3, 2, CV_8UC3), {}, kCmc21), std::invalid_argument);
}
