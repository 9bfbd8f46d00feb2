#include "pattern_unit/boundaries.hpp"

#include <cmath>
#include <utility>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace tintora::pattern_unit {
namespace {

using testing::same;
using testing::weave;

TEST(Dial, ThresholdsFollowTheLinearRule) {
    struct Row {
        double dial, percentile, floor, frac;
    };
    const Row rows[] = {{1, 90.0, 0.10, 0.0010},   {2, 86.111, 0.09, 0.0009},
                        {5, 74.444, 0.06, 0.0006}, {8, 62.778, 0.03, 0.0003},
                        {10, 55.0, 0.01, 0.0001},  {0, 90.0, 0.10, 0.0010},
                        {-3, 90.0, 0.10, 0.0010},  {15, 55.0, 0.01, 0.0001}};
    for (const Row& r : rows) {
        const BoundaryThresholds t = sensitivity_to_thresholds(r.dial);
        EXPECT_NEAR(t.percentile, r.percentile, 1e-3) << r.dial;
        EXPECT_NEAR(t.abs_floor, r.floor, 1e-12) << r.dial;
        EXPECT_NEAR(t.min_area_frac, r.frac, 1e-12) << r.dial;
    }
    EXPECT_NEAR(sensitivity_to_thresholds(5.5).percentile, 90.0 - 35.0 * 0.5, 1e-12);
    EXPECT_EQ(sensitivity_to_thresholds(std::nan("")).percentile,
              sensitivity_to_thresholds(8.0).percentile);
}

TEST(Dial, ThePostedDialReadsNumbersAndNumericText) {
    // Posted value → dial; anything unreadable gives the default 8.
    const std::pair<Json, double> cases[] = {
        {7, 7.0},         {"7", 7.0},        {" 6.5\r", 6.5},      {true, 8.0},
        {"strict", 8.0},  {nullptr, 8.0},    {Json::array({1}), 8.0}, {"1e999", 8.0},
    };
    for (const auto& [posted, dial] : cases) {
        const AnalysisSettings s = read_analysis_settings(
            {{"gradient_boundary_sensitivity", posted}, {"phase_boundary_sensitivity", posted}});
        EXPECT_EQ(s.pattern.gradient_boundary_sensitivity.value, dial) << posted.dump();
        EXPECT_EQ(s.pattern.phase_boundary_sensitivity.value, dial) << posted.dump();
    }
    EXPECT_EQ(read_analysis_settings(Json::object()).pattern.gradient_boundary_sensitivity.value,
              8.0);
}

TEST(Boundaries, IdenticalImagesFlagNothing) {
    const cv::Mat sample = weave(100, 100);
    const DiffRecord rec{cv::Mat::zeros(100, 100, CV_32F),
                         cv::Mat(100, 100, CV_8U, cv::Scalar(255))};
    const BoundaryResult r = create_gradient_red_boundaries(sample, rec, 8);
    EXPECT_EQ(r.region_count, 0);
    EXPECT_EQ(r.binary_similarity, 100.0);
    EXPECT_EQ(r.weighted_similarity, 100.0);
    cv::Mat rgb;
    cv::cvtColor(sample, rgb, cv::COLOR_BGR2RGB);
    EXPECT_TRUE(same(r.contoured, rgb));
    EXPECT_TRUE(same(r.filled, rgb));
}

TEST(Boundaries, AnAllBlackPairHasNoValidPixels) {
    const cv::Mat map(50, 50, CV_32F, cv::Scalar(0.7f));
    const ProblemRegions p = detect_problem_regions(map, cv::Mat::zeros(50, 50, CV_8U), 1);
    EXPECT_EQ(p.valid_count, 0);
    EXPECT_EQ(cv::countNonZero(p.mask), 0);
    EXPECT_TRUE(p.contours.empty());
    const BoundaryResult r = create_phase_red_boundaries(cv::Mat::zeros(50, 50, CV_8UC3),
                                                         {map, cv::Mat::zeros(50, 50, CV_8U)}, 1);
    EXPECT_EQ(r.binary_similarity, 100.0);
    EXPECT_EQ(r.weighted_similarity, 100.0);
}

TEST(Boundaries, SmallBlobsCountButAreNotDrawn) {
    // 100 × 100: the minimum area is 150 at every dial. A 10 × 10 blob survives the cleaning
    // but is too small to draw; a 30 × 30 blob is drawn.
    cv::Mat map = cv::Mat::zeros(100, 100, CV_32F);
    map(cv::Rect(10, 10, 10, 10)).setTo(0.9f);
    const cv::Mat valid(100, 100, CV_8U, cv::Scalar(255));
    ProblemRegions p = detect_problem_regions(map, valid, 8);
    EXPECT_GT(cv::countNonZero(p.mask), 99);
    EXPECT_TRUE(p.contours.empty());
    const BoundaryResult small = create_gradient_red_boundaries(weave(100, 100), {map, valid}, 8);
    EXPECT_EQ(small.region_count, 0);
    EXPECT_LT(small.binary_similarity, 99.0);

    map(cv::Rect(50, 50, 30, 30)).setTo(0.9f);
    const cv::Mat sample(100, 100, CV_8UC3, cv::Scalar(200, 200, 200));
    const BoundaryResult big = create_gradient_red_boundaries(sample, {map, valid}, 8);
    EXPECT_EQ(big.region_count, 1);
    // Outlines are red in R, G, B order; the filled area is tinted towards red.
    EXPECT_EQ(big.contoured.at<cv::Vec3b>(49, 65), cv::Vec3b(255, 0, 0));
    const cv::Vec3b inside = big.filled.at<cv::Vec3b>(65, 65);
    EXPECT_EQ(inside, cv::Vec3b(static_cast<uchar>(0.6 * 200 + 0.4 * 255), 120, 120));
    EXPECT_EQ(big.contoured.at<cv::Vec3b>(65, 65), cv::Vec3b(200, 200, 200));
}

TEST(Boundaries, MinimumAreaGrowsWithTheMap) {
    // A 1000 × 1000 map: minimum area 1000 at dial 1, 300 at dial 8. A 25 × 25 blob (≈ 700 px
    // after dilation) is kept at dial 8 only.
    cv::Mat map = cv::Mat::zeros(1000, 1000, CV_32F);
    map(cv::Rect(100, 100, 25, 25)).setTo(0.9f);
    const cv::Mat valid(1000, 1000, CV_8U, cv::Scalar(255));
    EXPECT_EQ(detect_problem_regions(map, valid, 8).contours.size(), 1u);
    EXPECT_TRUE(detect_problem_regions(map, valid, 1).contours.empty());
}

TEST(Boundaries, NoPixelIsFlaggedWhereTheMaskIsBlack) {
    cv::Mat map(60, 60, CV_32F, cv::Scalar(0.05f));
    map(cv::Rect(0, 0, 30, 60)).setTo(0.9f);
    cv::Mat valid(60, 60, CV_8U, cv::Scalar(255));
    valid(cv::Rect(0, 0, 20, 60)).setTo(0);
    const ProblemRegions p = detect_problem_regions(map, valid, 10);
    EXPECT_EQ(cv::countNonZero(p.mask(cv::Rect(0, 0, 20, 60))), 0);
    EXPECT_GT(cv::countNonZero(p.mask(cv::Rect(20, 0, 10, 60))), 0);
    EXPECT_EQ(p.valid_count, 40 * 60);
}

TEST(Boundaries, PicturesFollowTheMapSizeAndInputsStay) {
    const cv::Mat sample = weave(50, 70);
    const cv::Mat copy = sample.clone();
    const DiffRecord rec{cv::Mat::zeros(100, 140, CV_32F), cv::Mat()};
    const BoundaryResult r = create_phase_red_boundaries(sample, rec, 5);
    EXPECT_EQ(r.contoured.size(), cv::Size(140, 100));
    EXPECT_EQ(r.filled.type(), CV_8UC3);
    EXPECT_TRUE(same(sample, copy));
    EXPECT_THROW(create_phase_red_boundaries(sample, {cv::Mat(), cv::Mat()}, 5),
                 std::invalid_argument);
    EXPECT_THROW(detect_problem_regions(cv::Mat::zeros(10, 10, CV_8U), cv::Mat(), 5),
                 std::invalid_argument);
}

}  // namespace
}  // namespace tintora::pattern_unit
