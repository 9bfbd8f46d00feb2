/*
 * Checks how measuring points are accepted, drawn and chosen, and what is measured in the disk
 * around each one. Regions are given as JSON shapes: a validity test decides on single points, a
 * strict generator draws random ones, and the chooser combines posted points with drawn ones
 * according to the settings. The statistics are compared with values worked out in the tests on
 * uniform, half white and transparent patches. The last test covers the circles drawn on a copy of
 * the picture.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "color_unit/sampling.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::color_unit;

TEST(PointValidity, RectangleEdgesAreInclusiveAndImageBoundsApply) {
    const Json rect = {{"type", "rect"}, {"x", 10}, {"y", 20}, {"w", 100}, {"h", 50}};
    struct Case {
        int x, y;
        bool valid;
    };
    // The far edges are 10 + 100 = 110 and 20 + 50 = 70, and both still count as inside; one pixel
    // further does not.
    const Case cases[] = {
        {110, 70, true}, {111, 70, false}, {10, 20, true}, {9, 20, false}, {60, 71, false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_point_valid(c.x, c.y, rect, 640, 480), c.valid) << c.x << "," << c.y;
    EXPECT_FALSE(is_point_valid(640, 10, Json(), 640, 480));  // x == width is outside
    EXPECT_TRUE(is_point_valid(639, 479, Json::object(), 640, 480));
    const Json no_type = {{"x", 10}, {"y", 20}, {"w", 100}, {"h", 50}};  // counts as rect
    EXPECT_TRUE(is_point_valid(110, 70, no_type, 640, 480));
    // A circle without cy and r makes the point invalid here, whereas make_points_strict throws on
    // an incomplete circle.
    EXPECT_FALSE(is_point_valid(50, 50, Json{{"type", "circle"}, {"cx", 50}}, 640, 480));
}

TEST(RandomPoints, CircleOfRadiusZeroGivesOnlyItsCentre) {
    const Json circle = {{"type", "circle"}, {"cx", 30}, {"cy", 40}, {"r", 0}};
    // Three points are asked for but only one exists, so the result is shorter than the request
    // and the call still returns.
    const auto pts = make_points_strict(circle, 3, 100, 100);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0], std::make_pair(30, 40));
    EXPECT_TRUE(make_points_strict(Json(), 0, 100, 100).empty());
    EXPECT_THROW(make_points_strict(Json{{"type", "circle"}, {"cx", 1}}, 2, 100, 100),
                 std::invalid_argument);
}

TEST(RandomPoints, AHugeCountStopsAtWhatTheRegionHolds) {
    const Json rect = {{"type", "rect"}, {"x", 2}, {"y", 3}, {"w", 4}, {"h", 2}};
    // Drawing takes w · h = 4 · 2 = 8 points and leaves out the far edges, unlike is_point_valid,
    // which would also accept x = 2 + 4 = 6.
    const auto pts = make_points_strict(rect, 1000000000, 100, 100);
    EXPECT_EQ(pts.size(), 8u);  // x 2..5, y 3..4
}

TEST(RandomPoints, DistinctInsideTheRegionAndDifferentAcrossDraws) {
    const Json circle = {{"type", "circle"}, {"cx", 200}, {"cy", 150}, {"r", 60}};
    const auto a = make_points_strict(circle, 20, 400, 300);
    const auto b = make_points_strict(circle, 20, 400, 300);
    ASSERT_EQ(a.size(), 20u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(is_point_valid(a[i].first, a[i].second, circle, 400, 300));
        // Compares each point with all earlier ones, which covers every pair once.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(a[i], a[j]);
    }
    EXPECT_NE(a, b);  // entropy-seeded: two analyses choose different points
}

TEST(ChoosePoints, ModesCountsAndGivenPoints) {
    // Covers the accepted spellings of a point: an object, a pair, and mixed number and text. 30.9
    // is cut to 30, and a point without isManual counts as manual.
    const Json given = Json::array({{{"x", 10}, {"y", 10}},
                                    Json::array({20, 20}),
                                    {{"x", 30.9}, {"y", "30"}, {"isManual", false}},
                                    {{"x", 5000}, {"y", 1}}});  // outside: dropped
    Json s = {{"sampling_points", given}, {"region_count", 5}};

    auto pts = choose_points(read_analysis_settings(s).sampling, 100, 100);
    // Three posted points survive the bounds, so two drawn ones fill up to the region_count of 5;
    // these carry is_manual = false.
    ASSERT_EQ(pts.size(), 5u);
    EXPECT_EQ(pts[0], (SamplingPoint{10, 10, true}));
    EXPECT_EQ(pts[1], (SamplingPoint{20, 20, true}));
    EXPECT_EQ(pts[2], (SamplingPoint{30, 30, false}));
    EXPECT_FALSE(pts[3].is_manual);
    EXPECT_FALSE(pts[4].is_manual);

    s["sampling_mode"] = "manual";
    // Manual mode adds no drawn points, so only the three valid posted ones remain.
    EXPECT_EQ(choose_points(read_analysis_settings(s).sampling, 100, 100).size(), 3u);

    s["region_count"] = 2;  // cut to the first region_count
    EXPECT_EQ(choose_points(read_analysis_settings(s).sampling, 100, 100).size(), 2u);

    EXPECT_TRUE(choose_points(read_analysis_settings(Json{{"region_count", 0}}).sampling, 100, 100).empty());
    EXPECT_THROW(choose_points(read_analysis_settings(Json{{"region_count", 2.5}}).sampling, 100, 100), std::invalid_argument);
}

TEST(RegionStats, UniformPatchMeasuresExactly) {
    const cv::Mat img = test_support::make_uniform({64, 64}, cv::Vec3b(50, 100, 200));
    const RegionStats s = region_stats(img, 32, 32, 12);
    EXPECT_EQ(s.rgb255, (Triple{200, 100, 50}));  // integer sums: no hair below 200
    EXPECT_EQ(s.rgb_std, (Triple{0, 0, 0}));
    cv::Mat lab;
    cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(50, 100, 200)), lab, cv::COLOR_BGR2Lab);
    const auto l8 = lab.at<cv::Vec3b>(0, 0);
    // OpenCV's 8-bit Lab stores L* scaled by 255/100 and a*, b* shifted by 128; this undoes both.
    EXPECT_EQ(s.lab, (Triple{l8[0] * 100.0 / 255.0, l8[1] - 128.0, l8[2] - 128.0}));
    // Y from linearised sRGB. The darkest channel, 50/255 = 0.196, is above the curve's linear
    // part, so the power branch is enough for all three.
    EXPECT_NEAR(s.xyz[1],
                100 * (0.2126729 * std::pow((200 / 255.0 + 0.055) / 1.055, 2.4) +
                       0.7151522 * std::pow((100 / 255.0 + 0.055) / 1.055, 2.4) +
                       0.072175 * std::pow((50 / 255.0 + 0.055) / 1.055, 2.4)),
                1e-9);
}

TEST(RegionStats, MeanAndSpreadOfAHalfAndHalfPatch) {
    cv::Mat img = test_support::make_uniform({41, 41}, cv::Vec3b(0, 0, 0));
    img(cv::Rect(0, 0, 41, 20)).setTo(cv::Scalar(255, 255, 255));  // rows 0..19 white
    const RegionStats s = region_stats(img, 20, 20, 20);
    // Count the disk by hand: rows above the centre are white.
    long white = 0, total = 0;
    // Radius 20 around (20, 20) reaches exactly from 0 to 40, so the disk fits the 41-pixel
    // picture without being moved. Points on the rim (distance² = 400) count.
    for (int y = 0; y <= 40; ++y)
        for (int x = 0; x <= 40; ++x)
            if ((x - 20) * (x - 20) + (y - 20) * (y - 20) <= 400) ++total, white += y < 20;
    const double p = static_cast<double>(white) / total;
    EXPECT_NEAR(s.rgb01[0], p, 1e-12);
    // Values are only 0 or 1, so the mean of squares is p as well and the variance is p − p²,
    // divided by the full count rather than count − 1.
    EXPECT_NEAR(s.rgb_std[1], std::sqrt(p * (1 - p)), 1e-12);
}

TEST(RegionStats, TransparentPatchIsBlackAndCornerDiskMovesInward) {
    cv::Mat bgra(60, 60, CV_8UC4, cv::Scalar(40, 80, 120, 0));
    const RegionStats s = region_stats(bgra, 30, 30, 12);
    // The stored colour under alpha 0 must not leak into the result: everything reads as black,
    // with K = 1 in CMYK.
    EXPECT_EQ(s.rgb01, (Triple{0, 0, 0}));
    EXPECT_EQ(s.lab, (Triple{0, 0, 0}));
    EXPECT_EQ(s.xyz, (Triple{0, 0, 0}));
    EXPECT_EQ(s.cmyk, (std::array<double, 4>{0, 0, 0, 1}));

    const cv::Mat img = test_support::make_uniform({60, 50}, cv::Vec3b(1, 2, 3));
    const RegionStats c = region_stats(img, 0, 0, 12);
    EXPECT_EQ(c.cx, 12);
    EXPECT_EQ(c.cy, 12);
    const RegionStats far = region_stats(img, 59, 49, 12);
    // The centre is pulled in until the whole disk fits: 60 − 1 − 12 = 47 across and 50 − 1 − 12 =
    // 37 down.
    EXPECT_EQ(far.cx, 47);
    EXPECT_EQ(far.cy, 37);
    EXPECT_THROW(region_stats(cv::Mat(), 0, 0, 12), std::invalid_argument);
}

TEST(OverlayCircles, DrawsOnACopyInThePointsColours) {
    const cv::Mat img = test_support::make_uniform({120, 120}, cv::Vec3b(0, 0, 0));
    const cv::Mat out = overlay_circles(img, {{30, 60, true}, {90, 60, false}}, 12);
    // reshape(1) lays the channels side by side, because countNonZero accepts a single channel
    // only.
    EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0);  // input untouched
    // at() takes row before column, so this is the point x = 30, y = 60. Manual and drawn points
    // get different BGR colours.
    EXPECT_EQ(out.at<cv::Vec3b>(60, 30), cv::Vec3b(94, 197, 34));
    EXPECT_EQ(out.at<cv::Vec3b>(60, 90), cv::Vec3b(22, 115, 249));
    EXPECT_EQ(sampling_radius(480, 640), 19);
    EXPECT_EQ(sampling_radius(100, 100), 12);
}
