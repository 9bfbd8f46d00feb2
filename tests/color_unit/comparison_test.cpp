/*
 * Exercises the comparison of a reference picture with a sample, from settings read out of JSON to
 * region verdicts, the overall verdict and the CSI score. Most expectations come from uniform or
 * identical pictures, where every region must give the same figure. The per-pixel Lab distance map
 * is checked against a plain whole-image computation kept here as the reference. Settings pass
 * through read_analysis_settings before analyze_color, and a missing threshold or an empty picture
 * must end in std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "common/cli_args.hpp"
#include "color_unit/colorimetry.hpp"
#include "color_unit/comparison.hpp"
#include "color_unit/illuminants.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::color_unit;

namespace {

// The strip-wise map against the whole-image formula: the same float arithmetic in another
// order, so they agree to float rounding.
constexpr double kStripAgreement8Bit = 1e-5;
constexpr double kStripAgreementFloat = 1e-4;

// The Lab distance of every pixel computed over the whole image at once.
cv::Mat whole_image_distance(const cv::Mat& a, const cv::Mat& b) {
    // 8-bit pictures stay in OpenCV's 8-bit Lab encoding, where L spans 0 to 255, so distances are
    // in those units. The conversion to float comes before the subtraction because unsigned bytes
    // would saturate negative differences to 0.
    cv::Mat la, lb, fa, fb;
    cv::cvtColor(a, la, cv::COLOR_BGR2Lab);
    cv::cvtColor(b, lb, cv::COLOR_BGR2Lab);
    la.convertTo(fa, CV_32F);
    lb.convertTo(fb, CV_32F);
    cv::Mat diff = fa - fb;
    diff = diff.mul(diff);
    // One row per pixel with its three components as columns, so that the reduction along
    // dimension 1 sums the squares of a pixel. The final reshape restores the picture's rows.
    cv::Mat sum = diff.reshape(1, static_cast<int>(diff.total()));
    cv::reduce(sum, sum, 1, cv::REDUCE_SUM);
    cv::sqrt(sum, sum);
    return sum.reshape(1, a.rows);
}

// The type and size checks do not stop the test, but cv::norm throws on a mismatch, so no gap is
// returned for maps that cannot be compared.
double max_gap(const cv::Mat& x, const cv::Mat& y) {
    EXPECT_EQ(x.type(), CV_32FC1);
    EXPECT_EQ(x.size(), y.size());
    return cv::norm(x, y, cv::NORM_INF);
}

// Sets the two mandatory bounds and leaves the other keys to their defaults.
Json settings_with(double pass, double conditional) {
    return {{"thresholds", {{"pass", pass}, {"conditional", conditional}}}};
}
}  // namespace

TEST(AnalyzeColor, IdenticalImagesPassEverywhere) {
    const cv::Mat img = test_support::make_weave({200, 160});
    // A deep copy is needed: both arguments of the analysis are the same buffer, and anything
    // drawn into it would otherwise go unnoticed.
    const cv::Mat before = img.clone();
    const ColorResults r = analyze_color(img, img, read_analysis_settings(settings_with(2, 5)));
    ASSERT_EQ(r.reg_stats.size(), 5u);
    for (const auto& reg : r.reg_stats) {
        EXPECT_EQ(reg.de00, 0.0);
        EXPECT_EQ(status_word(reg.status), "PASS");
    }
    EXPECT_EQ(r.mean_de00, 0.0);
    EXPECT_EQ(status_word(r.overall_status), "PASS");
    EXPECT_EQ(r.csi_value, 100.0);
    EXPECT_EQ(r.r, 12);
    EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0);
}

TEST(AnalyzeColor, RegionAndOverallVerdictsUseTheirOwnBounds) {
    // A uniform pair whose regions all have the same ΔE2000.
    const cv::Mat ref = test_support::make_uniform({100, 100}, cv::Vec3b(90, 120, 160));
    const cv::Mat sam = test_support::make_uniform({100, 100}, cv::Vec3b(90, 120, 172));
    // This run serves to measure the pair's ΔE2000. The cases below place their bounds around that
    // value, so they do not depend on its exact size.
    const double de = analyze_color(ref, sam, read_analysis_settings(settings_with(100, 100))).mean_de00;
    // Keeps de - 1, used as a pass bound below, above zero.
    ASSERT_GT(de, 1.0);

    struct Case {
        double pass, cond, global;
        const char* region;
        const char* overall;
    };
    // In the third case de exceeds the conditional bound de - 0.5, so the regions fail, yet it
    // lies under the global bound de + 1 and the overall verdict is conditional. The fourth case
    // reverses this: de is within de + 1 for the regions but above the global de - 0.5.
    const Case cases[] = {
        {de, de + 1, 5.0 + de, "CONDITIONAL", "CONDITIONAL"},  // equal to pass: not below it
        {de - 1, de, de, "CONDITIONAL", "CONDITIONAL"},        // equal to conditional: inclusive
        {de - 1, de - 0.5, de + 1, "FAIL", "CONDITIONAL"},     // overall uses global_threshold_de
        {de - 1, de + 1, de - 0.5, "CONDITIONAL", "FAIL"},
    };
    for (const auto& c : cases) {
        Json s = settings_with(c.pass, c.cond);
        s["global_threshold_de"] = c.global;
        const ColorResults r = analyze_color(ref, sam, read_analysis_settings(s));
        // The first region stands for the others, since the pictures are uniform.
        EXPECT_EQ(status_word(r.reg_stats[0].status), c.region) << c.pass << " " << c.cond;
        EXPECT_EQ(status_word(r.overall_status), c.overall) << c.pass << " " << c.cond << " " << c.global;
    }
}

TEST(AnalyzeColor, SampleOfAnotherSizeIsResizedFirst) {
    const cv::Mat ref = test_support::make_weave({160, 120});
    const cv::Mat sam = test_support::make_weave({320, 240});
    const ColorResults r = analyze_color(ref, sam, read_analysis_settings(settings_with(2, 5)));
    EXPECT_EQ(r.modified_sample.size(), ref.size());
    // The caller's sample keeps its own size; the resized picture is the one returned in
    // modified_sample.
    EXPECT_EQ(sam.size(), cv::Size(320, 240));
}

TEST(AnalyzeColor, ConfigurationNeedsThresholds) {
    const cv::Mat img = test_support::make_uniform({64, 64}, cv::Vec3b(10, 20, 30));
    // Reading and analysing share one expression, so the check holds whichever of the two throws.
    EXPECT_THROW(analyze_color(img, img, read_analysis_settings(Json{{"region_count", 2}})), std::invalid_argument);
    EXPECT_THROW(analyze_color(img, img, read_analysis_settings(Json{{"thresholds", {{"pass", 2}}}})),
                 std::invalid_argument);
    EXPECT_THROW(analyze_color(cv::Mat(), img, read_analysis_settings(settings_with(2, 5))), std::invalid_argument);
    EXPECT_THROW(analyze_color(img, img, read_analysis_settings(Json::object())),
                 std::invalid_argument);
    // The bounds a command line posts without settings: every other key at its default.
    const ColorResults r =
        analyze_color(img, img, read_analysis_settings({{"thresholds", default_thresholds()}}));
    EXPECT_EQ(r.reg_stats.size(), 5u);
}

TEST(AnalyzeColor, NoPointsGivesNoRegionsAndAFailingVerdict) {
    const cv::Mat img = test_support::make_uniform({64, 64}, cv::Vec3b(10, 20, 30));
    Json s = settings_with(2, 5);
    s["region_count"] = 0;
    const ColorResults r = analyze_color(img, img, read_analysis_settings(s));
    EXPECT_TRUE(r.reg_stats.empty());
    EXPECT_EQ(r.mean_de00, 0.0);
    EXPECT_EQ(status_word(r.overall_status), "FAIL");  // nothing measured is never a pass
}

// Under each illuminant the pictures are compared in XYZ adapted to it, in CIELAB under its
// white: two flat pictures give 100 minus the distance of their two colours.
TEST(IlluminantRows, CsiOfThePicturesUnderEachIlluminant) {
    const cv::Vec3b bgr_a(10, 20, 30), bgr_b(12, 25, 40);
    const cv::Mat a = test_support::make_uniform({64, 48}, bgr_a);
    const cv::Mat b = test_support::make_uniform({64, 48}, bgr_b);
    // Pixels are stored as BGR, hence c[2] for red. Adaptation must come before the Lab
    // conversion, and both must use the same illuminant name.
    auto lab_under = [](const cv::Vec3b& c, const char* name) {
        const Triple xyz = srgb_to_xyz({c[2] / 255.0, c[1] / 255.0, c[0] / 255.0});
        return xyz_to_lab(adapt_to_illuminant(xyz, name), *find_white_point(name));
    };
    for (const char* name : {"D65", "A", "TL84"}) {
        const double d = deltaE76(lab_under(bgr_a, name), lab_under(bgr_b, name));
        EXPECT_NEAR(illuminant_csi(a, b, name), 100.0 * (1.0 - d / 100.0), 1e-9) << name;
        EXPECT_DOUBLE_EQ(illuminant_csi(a, a, name), 100.0) << name;
    }
    EXPECT_THROW(illuminant_csi(a, b, "XYZ"), std::invalid_argument);

    const auto pair = test_support::make_weave_pair({160, 120});
    Json s = settings_with(2, 5);
    // Four entries leave two rows: " A " is trimmed to A, F11 is unknown, and the last A is a
    // repeat.
    s["test_illuminants"] = {"D65", " A ", "F11", "A"};
    const ColorResults r = analyze_color(pair.ref, pair.sample, read_analysis_settings(s));
    ASSERT_EQ(r.illuminants.size(), 2u);  // unknown and repeated names are skipped
    // The D65 row must equal the main result exactly, while row A is compared with illuminant_csi
    // on the same pair.
    EXPECT_EQ(r.illuminants[0].csi, r.csi_value);
    EXPECT_EQ(r.illuminants[0].mean_de00, r.mean_de00);
    EXPECT_EQ(r.illuminants[1].name, "A");
    EXPECT_DOUBLE_EQ(r.illuminants[1].csi, illuminant_csi(pair.ref, pair.sample, "A"));
    EXPECT_EQ(r.illuminants[1].status, classify(r.illuminants[1].csi, 90, 70, Better::Higher));
}

TEST(AnalyzeColor, PointsAreMeasuredInCropCoordinates) {
    cv::Mat ref = test_support::make_uniform({100, 100}, cv::Vec3b(0, 0, 0));
    ref(cv::Rect(50, 50, 50, 50)).setTo(cv::Scalar(255, 255, 255));
    Json s = settings_with(2, 5);
    s["sampling_mode"] = "manual";
    s["region_count"] = 1;
    // The point is given in the coordinates of the 1000 × 1000 original. Subtracting the crop
    // offset gives 575 - 500 = 75, the middle of the white quadrant; unshifted it would lie
    // outside the 100-pixel picture.
    s["sampling_points"] = Json::array({{{"x", 575}, {"y", 575}}});
    s["crop_offset_x"] = 500;
    s["crop_offset_y"] = 500;
    s["original_width"] = 1000;
    s["original_height"] = 1000;
    const ColorResults r = analyze_color(ref, ref, read_analysis_settings(s));
    ASSERT_EQ(r.reg_stats.size(), 1u);
    // pos keeps the original coordinates for reporting, while the region's own centre is in the
    // crop.
    EXPECT_EQ(r.reg_stats[0].pos, (std::array<int, 2>{575, 575}));
    EXPECT_EQ(r.reg_stats[0].ref.cx, 75);
    EXPECT_EQ(r.reg_stats[0].ref.rgb255, (Triple{255, 255, 255}));
}

TEST(Csi, LightnessStepOf25GivesSeventyFiveAndLargeGapsStopAtZero) {
    // Build two images from 8-bit Lab encodings 25 apart in L only.
    cv::Mat lab_a(64, 64, CV_8UC3, cv::Scalar(100, 128, 128));
    cv::Mat lab_b(64, 64, CV_8UC3, cv::Scalar(125, 128, 128));
    cv::Mat a, b;
    cv::cvtColor(lab_a, a, cv::COLOR_Lab2BGR);
    cv::cvtColor(lab_b, b, cv::COLOR_Lab2BGR);
    const double m = cv::mean(lab_distance_map(a, b))[0];
    EXPECT_NEAR(compute_csi(a, b), 100.0 - m, 1e-9);
    EXPECT_NEAR(compute_csi(a, b), 75.0, 1.0);  // the round trip through BGR moves a unit or so
    const cv::Mat black = test_support::make_uniform({64, 64}, cv::Vec3b(0, 0, 0));
    const cv::Mat white = test_support::make_uniform({64, 64}, cv::Vec3b(255, 255, 255));
    // Black and white are 255 apart in 8-bit L, and 100 - 255 would be negative, so the score has
    // to be clamped at 0.
    EXPECT_EQ(compute_csi(black, white), 0.0);
}

TEST(InterpretLabDiff, Bands) {
    struct Case {
        double v, t;
        const char* word;
    };
    // The sign of the difference must not matter: -0.5 lands in a higher band than 0.2.
    const Case cases[] = {{0.2, 1.0, "Negligible"},
                          {-0.5, 1.0, "Noticeable"},
                          {1.0, 1.0, "Significant"},
                          {2.0, 1.0, "Critical"}};
    for (const auto& c : cases) EXPECT_EQ(interpret_lab_diff(c.v, c.t), c.word) << c.v;
    EXPECT_NE(interpret_lab_diff(2.0, 1.0, "tr"), "Critical");
}

TEST(LabDistanceMap, MatchesTheWholeImageFormulaOnRandomImages) {
    // A fixed seed keeps a failure repeatable.
    cv::RNG rng(7);
    // Odd sizes so strips end mid-image; one wide enough for a strip of a single row.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(37, 501), cv::Size(70000, 2)}) {
        cv::Mat a(size, CV_8UC3), b(size, CV_8UC3);
        rng.fill(a, cv::RNG::UNIFORM, 0, 256);
        rng.fill(b, cv::RNG::UNIFORM, 0, 256);
        EXPECT_LE(max_gap(lab_distance_map(a, b), whole_image_distance(a, b)),
                  kStripAgreement8Bit)
            << size;
    }
    // Float pictures (0..1) take the float Lab scale.
    cv::Mat a(97, 131, CV_32FC3), b(97, 131, CV_32FC3);
    rng.fill(a, cv::RNG::UNIFORM, 0.0, 1.0);
    rng.fill(b, cv::RNG::UNIFORM, 0.0, 1.0);
    EXPECT_LE(max_gap(lab_distance_map(a, b), whole_image_distance(a, b)),
              kStripAgreementFloat);
}

TEST(LabDistanceMap, FourChannelsCompareTheirColourAndSizesMustMatch) {
    cv::Mat a(40, 30, CV_8UC3), b(40, 30, CV_8UC3);
    cv::randu(a, 0, 256);
    cv::randu(b, 0, 256);
    cv::Mat a4;
    cv::cvtColor(a, a4, cv::COLOR_BGR2BGRA);
    // The added alpha channel must have no influence at all, hence a gap of exactly 0.
    EXPECT_EQ(max_gap(lab_distance_map(a4, b), whole_image_distance(a, b)),
              0.0);
    EXPECT_THROW(lab_distance_map(a, cv::Mat(41, 30, CV_8UC3)),
                 std::invalid_argument);
}
