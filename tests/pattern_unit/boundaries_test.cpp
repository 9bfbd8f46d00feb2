/*
 * Checks the way from a difference map to red boundary pictures and similarity percentages. The
 * dial gives thresholds, detect_problem_regions turns map and validity mask into a cleaned mask
 * and the contours large enough to draw, and the gradient and phase functions return overlays and
 * percentages. Maps with known blobs pin down numbers; random ones are compared pixel for pixel
 * with regions_directly and painted_directly, which do the work through plain OpenCV calls. A
 * change of rule in the tested code has to be made in these helpers too.
 */
#include "pattern_unit/boundaries.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.hpp"
#include "pattern_unit/similarity.hpp"

namespace tintora::pattern_unit {
namespace {

using testing::same;
using testing::weave;

// The values run straight from dial 1 to 10 with t = (dial − 1) / 9. At dial 5 the percentile is
// 90 − 35 × 4/9 = 74.444 and the floor 0.10 − 0.09 × 4/9 = 0.06. Dials outside take the nearest
// end: −3 acts as 1, 15 as 10.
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
        // The table gives percentiles to three decimals, hence the wider tolerance.
        EXPECT_NEAR(t.percentile, r.percentile, 1e-3) << r.dial;
        EXPECT_NEAR(t.abs_floor, r.floor, 1e-12) << r.dial;
        EXPECT_NEAR(t.min_area_frac, r.frac, 1e-12) << r.dial;
    }
    // 5.5 is midway between 1 and 10, so the percentile is 72.5. NaN has no nearest end and acts
    // as the default 8.
    EXPECT_NEAR(sensitivity_to_thresholds(5.5).percentile, 90.0 - 35.0 * 0.5, 1e-12);
    EXPECT_EQ(sensitivity_to_thresholds(std::nan("")).percentile,
              sensitivity_to_thresholds(8.0).percentile);
}

// Space around numeric text is accepted, a boolean is not taken as a number, and 1e999, too large
// for a double, counts as unreadable.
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

// The percentile of an all-zero map is 0, so the floor, 0.03 at dial 8, is the threshold and
// nothing exceeds it. Without regions both pictures are the sample turned from BGR to RGB.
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

// The map is high everywhere, but with no valid pixel there is nothing to take a share of, and
// both similarities must be 100.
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
    // The 3 × 3 dilation makes this 12 × 12 = 144 pixels, still under 150.
    map(cv::Rect(10, 10, 10, 10)).setTo(0.9f);
    const cv::Mat valid(100, 100, CV_8U, cv::Scalar(255));
    ProblemRegions p = detect_problem_regions(map, valid, 8);
    EXPECT_GT(cv::countNonZero(p.mask), 99);
    EXPECT_TRUE(p.contours.empty());
    const BoundaryResult small = create_gradient_red_boundaries(weave(100, 100), {map, valid}, 8);
    EXPECT_EQ(small.region_count, 0);
    // Undrawn regions still lower the score: 144 flagged of 10,000 is 1.44 %, while the undilated
    // 100 would give exactly 99.
    EXPECT_LT(small.binary_similarity, 99.0);

    map(cv::Rect(50, 50, 30, 30)).setTo(0.9f);
    const cv::Mat sample(100, 100, CV_8UC3, cv::Scalar(200, 200, 200));
    const BoundaryResult big = create_gradient_red_boundaries(sample, {map, valid}, 8);
    EXPECT_EQ(big.region_count, 1);
    // Outlines are red in R, G, B order; the filled area is tinted towards red.
    EXPECT_EQ(big.contoured.at<cv::Vec3b>(49, 65), cv::Vec3b(255, 0, 0));
    // This point is clear of the outline. The tint keeps 60 % of the sample and adds 40 % red: 120
    // + 102 = 222 for R, 120 for G and B.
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
    // 0.0003 and 0.0010 of 1,000,000 pixels are 300 and 1000, both above the 150 that decides on a
    // small map.
    EXPECT_EQ(detect_problem_regions(map, valid, 8).contours.size(), 1u);
    EXPECT_TRUE(detect_problem_regions(map, valid, 1).contours.empty());
}

TEST(Boundaries, NoPixelIsFlaggedWhereTheMaskIsBlack) {
    cv::Mat map(60, 60, CV_32F, cv::Scalar(0.05f));
    map(cv::Rect(0, 0, 30, 60)).setTo(0.9f);
    cv::Mat valid(60, 60, CV_8U, cv::Scalar(255));
    valid(cv::Rect(0, 0, 20, 60)).setTo(0);
    // A quarter of the valid pixels are 0.9, so their 55th percentile is 0.05 and the 0.9 pixels
    // exceed it. Over the whole map, half of it 0.9, the percentile would be 0.9 and nothing would
    // be flagged.
    const ProblemRegions p = detect_problem_regions(map, valid, 10);
    EXPECT_EQ(cv::countNonZero(p.mask(cv::Rect(0, 0, 20, 60))), 0);
    EXPECT_GT(cv::countNonZero(p.mask(cv::Rect(20, 0, 10, 60))), 0);
    EXPECT_EQ(p.valid_count, 40 * 60);
}

// The regions as OpenCV's whole-picture calls find them.
ProblemRegions regions_directly(const cv::Mat& diff, const cv::Mat& valid_mask, double sensitivity) {
    // An empty mask means that all pixels count; in a given one any nonzero level does, not just
    // 255.
    cv::Mat valid;
    if (valid_mask.empty()) valid = cv::Mat(diff.size(), CV_8UC1, cv::Scalar(255));
    else cv::compare(valid_mask, 0, valid, cv::CMP_GT);
    ProblemRegions out;
    out.valid_count = cv::countNonZero(valid);
    const BoundaryThresholds th = sensitivity_to_thresholds(sensitivity);
    // The floor keeps tiny differences in a nearly uniform map from being flagged merely for being
    // its highest.
    const double thr = std::max(masked_percentile(diff, valid, th.percentile), th.abs_floor);
    cv::Mat above;
    cv::compare(diff, thr, above, cv::CMP_GT);
    cv::bitwise_and(above, valid, out.mask);
    const cv::Mat k5 = cv::Mat::ones(5, 5, CV_8U), k3 = cv::Mat::ones(3, 3, CV_8U);
    // Opening removes specks that cannot hold a 5 × 5 square, closing bridges narrow gaps. Closing
    // first could join specks into regions that opening would then keep.
    cv::morphologyEx(out.mask, out.mask, cv::MORPH_OPEN, k5);
    cv::morphologyEx(out.mask, out.mask, cv::MORPH_CLOSE, k5);
    cv::dilate(out.mask, out.mask, k3);
    // Closing and dilation can spread onto masked pixels, so the mask is applied again. contours
    // stays empty: callers can compare just mask and valid_count.
    cv::bitwise_and(out.mask, valid, out.mask);
    return out;
}

TEST(Boundaries, RegionsAreWhatOpenCvsWholePictureCallsFind) {
    cv::RNG rng(5);
    for (const double sensitivity : {1.0, 4.5, 10.0}) {
        // Few distinct values, so that the percentile falls between two of them and its value
        // in double differs from both (the comparison is made with it as a float); a mask with
        // several nonzero levels.
        cv::Mat levels(120, 160, CV_32S), diff, mask(120, 160, CV_8UC1);
        // The upper bound is exclusive: levels 0 to 6 become 0.0123 to 0.2123, and mask values 0
        // to 3 leave about a quarter of the pixels invalid.
        rng.fill(levels, cv::RNG::UNIFORM, 0, 7);
        levels.convertTo(diff, CV_32F, 0.1 / 3.0, 0.0123456789);
        rng.fill(mask, cv::RNG::UNIFORM, 0, 4);
        for (const cv::Mat& m : {mask, cv::Mat()}) {
            const ProblemRegions got = detect_problem_regions(diff, m, sensitivity);
            const ProblemRegions want = regions_directly(diff, m, sensitivity);
            EXPECT_EQ(got.valid_count, want.valid_count) << sensitivity;
            EXPECT_TRUE(same(got.mask, want.mask)) << sensitivity;
        }
    }
    // Two neighbouring floats: at sensitivity 10 (the 55th percentile) of 150 × 101 values the
    // percentile lies 0.95 of the way from the lower to the upper one, and as a float it is
    // the upper one, so nothing is above it.
    cv::Mat two(150, 101, CV_32F);
    // Position 0.55 × 15,149 = 8331.95 lies between index 8331, the last lower value, and 8332,
    // the first upper one. In a double comparison the 6818 upper values would exceed the
    // percentile.
    const float lower = 1.0f, upper = std::nextafter(1.0f, 2.0f);
    for (int i = 0; i < static_cast<int>(two.total()); ++i)
        two.at<float>(i / two.cols, i % two.cols) = i < 8332 ? lower : upper;
    const ProblemRegions got = detect_problem_regions(two, cv::Mat(), 10.0);
    EXPECT_TRUE(same(got.mask, regions_directly(two, cv::Mat(), 10.0).mask));
    EXPECT_EQ(cv::countNonZero(got.mask), 0);
}

// The overlays as drawContours paints them on each picture in turn: the outlines on a copy of
// the sample, and on the sample tinted inside the filled regions.
std::pair<cv::Mat, cv::Mat> painted_directly(const cv::Mat& sample,
                                             const std::vector<std::vector<cv::Point>>& cnts) {
    cv::Mat rgb;
    cv::cvtColor(composite_over_black(sample), rgb, cv::COLOR_BGR2RGB);
    cv::Mat contoured = rgb.clone(), filled = rgb.clone();
    if (cnts.empty()) return {contoured, filled};
    cv::drawContours(contoured, cnts, -1, cv::Scalar(255, 0, 0), 4);
    // The filled area goes into a mask of its own, so a pixel is tinted once even where filled
    // contours overlap.
    cv::Mat region = cv::Mat::zeros(rgb.size(), CV_8UC1);
    cv::drawContours(region, cnts, -1, cv::Scalar(255), cv::FILLED);
    for (int y = 0; y < filled.rows; ++y) {
        for (int x = 0; x < filled.cols; ++x) {
            if (!region.at<uchar>(y, x)) continue;
            auto& p = filled.at<cv::Vec3b>(y, x);
            // The casts cut off the fraction: 0.6 × 201 = 120.6 is stored as 120. Rounding instead
            // would break the exact comparison.
            p = {static_cast<uchar>(0.6 * p[0] + 0.4 * 255.0), static_cast<uchar>(0.6 * p[1]),
                 static_cast<uchar>(0.6 * p[2])};
        }
    }
    cv::drawContours(filled, cnts, -1, cv::Scalar(255, 0, 0), 4);
    return {contoured, filled};
}

TEST(Boundaries, OverlaysArePaintedAsDrawContoursPaintsEachPicture) {
    cv::RNG rng(11);
    struct Case {
        const char* name;
        cv::Size size;
        int blobs;
        bool alpha;
    };
    for (const Case& c : {Case{"many ragged regions", {400, 300}, 60, false},
                          Case{"one region", {200, 150}, 1, false},
                          Case{"regions over the border, four channels", {310, 190}, 25, true},
                          Case{"none", {64, 48}, 0, false}}) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = cv::Mat::zeros(c.size, CV_8UC1);
        for (int i = 0; i < c.blobs; ++i) {
            // Ragged blobs (noise thresholded inside a circle) give long, jagged outlines;
            // centres may lie near or past the border.
            const cv::Point centre(rng.uniform(-10, c.size.width + 10), rng.uniform(-10, c.size.height + 10));
            const int r = rng.uniform(4, 40);
            cv::Mat blob = cv::Mat::zeros(c.size, CV_8UC1), noise(c.size, CV_8UC1);
            cv::circle(blob, centre, r, cv::Scalar(255), cv::FILLED);
            rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
            // Noise above 60 keeps 195 of 256 levels, about three quarters of the circle, which
            // leaves holes and ragged edges.
            mask |= blob & (noise > 60);
        }
        std::vector<std::vector<cv::Point>> cnts;
        // Outer outlines alone are returned, so holes within a blob are filled and tinted too.
        cv::findContours(mask, cnts, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        cv::Mat sample(c.size, c.alpha ? CV_8UC4 : CV_8UC3);
        rng.fill(sample, cv::RNG::UNIFORM, 0, 256);
        const auto [contoured, filled] = draw_boundary_overlays(sample, mask, cnts);
        const auto [want_contoured, want_filled] = painted_directly(sample, cnts);
        EXPECT_TRUE(same(contoured, want_contoured));
        EXPECT_TRUE(same(filled, want_filled));
        // Makes sure the cases with many blobs really yield several contours to paint.
        if (c.blobs > 1) EXPECT_GT(cnts.size(), 4u);
    }
}

TEST(Boundaries, PicturesFollowTheMapSizeAndInputsStay) {
    const cv::Mat sample = weave(50, 70);
    // Copies of a cv::Mat share their pixels, so a write into the input would show in sample; the
    // clone has its own.
    const cv::Mat copy = sample.clone();
    const DiffRecord rec{cv::Mat::zeros(100, 140, CV_32F), cv::Mat()};
    const BoundaryResult r = create_phase_red_boundaries(sample, rec, 5);
    // cv::Size is width first, so the map's 100 rows and 140 columns read as (140, 100), twice the
    // sample in both directions.
    EXPECT_EQ(r.contoured.size(), cv::Size(140, 100));
    EXPECT_EQ(r.filled.type(), CV_8UC3);
    EXPECT_TRUE(same(sample, copy));
    // An empty mask is accepted above, but an empty map is refused, and so is a map that is not
    // CV_32F.
    EXPECT_THROW(create_phase_red_boundaries(sample, {cv::Mat(), cv::Mat()}, 5),
                 std::invalid_argument);
    EXPECT_THROW(detect_problem_regions(cv::Mat::zeros(10, 10, CV_8U), cv::Mat(), 5),
                 std::invalid_argument);
}

}  // namespace
}  // namespace tintora::pattern_unit
