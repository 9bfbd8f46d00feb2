// The strip-wise Lab distance map against the whole-image formula it replaces.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "color_unit/comparison.hpp"

namespace {

// Works in CV_32F because subtracting 8-bit Mats clips negative differences to 0. The squared
// difference is reshaped to one row per pixel and three columns, so reducing along dimension 1
// adds the L, a and b terms of one pixel; the root of that sum is its distance.
cv::Mat whole_image_distance(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat la, lb, fa, fb;
    cv::cvtColor(a, la, cv::COLOR_BGR2Lab);
    cv::cvtColor(b, lb, cv::COLOR_BGR2Lab);
    la.convertTo(fa, CV_32F);
    lb.convertTo(fb, CV_32F);
    cv::Mat diff = fa - fb;
    diff = diff.mul(diff);
    cv::Mat sum = diff.reshape(1, static_cast<int>(diff.total()));
    cv::reduce(sum, sum, 1, cv::REDUCE_SUM);
    cv::sqrt(sum, sum);
    return sum.reshape(1, a.rows);
}

// Returns the largest absolute difference, not an average, so a single wrong pixel is enough to
// fail a caller's bound. The two checks record a failure and carry on; cv::norm then throws on a
// mismatch.
double max_gap(const cv::Mat& x, const cv::Mat& y) {
    EXPECT_EQ(x.type(), CV_32FC1);
    EXPECT_EQ(x.size(), y.size());
    return cv::norm(x, y, cv::NORM_INF);
}

}  // namespace

TEST(LabDistanceMap, MatchesTheWholeImageFormulaOnRandomImages) {
    cv::RNG rng(7);
    // Odd sizes so strips end mid-image; one wide enough for a strip of a single row.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(37, 501), cv::Size(70000, 2)}) {
        cv::Mat a(size, CV_8UC3), b(size, CV_8UC3);
        rng.fill(a, cv::RNG::UNIFORM, 0, 256);
        rng.fill(b, cv::RNG::UNIFORM, 0, 256);
        EXPECT_LE(max_gap(tintora::color_unit::lab_distance_map(a, b), whole_image_distance(a, b)),
                  1e-5)
            << size;
    }
    // Float pictures (0..1) take the float Lab scale.
    cv::Mat a(97, 131, CV_32FC3), b(97, 131, CV_32FC3);
    rng.fill(a, cv::RNG::UNIFORM, 0.0, 1.0);
    rng.fill(b, cv::RNG::UNIFORM, 0.0, 1.0);
    EXPECT_LE(max_gap(tintora::color_unit::lab_distance_map(a, b), whole_image_distance(a, b)),
              1e-4);
}

TEST(LabDistanceMap, FourChannelsCompareTheirColourAndSizesMustMatch) {
    cv::Mat a(40, 30, CV_8UC3), b(40, 30, CV_8UC3);
    cv::randu(a, 0, 256);
    cv::randu(b, 0, 256);
    cv::Mat a4;
    cv::cvtColor(a, a4, cv::COLOR_BGR2BGRA);
    // Adding alpha leaves B, G and R unchanged, so the maps must agree exactly rather than within
    // a tolerance.
    EXPECT_EQ(max_gap(tintora::color_unit::lab_distance_map(a4, b), whole_image_distance(a, b)),
              0.0);
    EXPECT_THROW(tintora::color_unit::lab_distance_map(a, cv::Mat(41, 30, CV_8UC3)),
                 std::invalid_argument);
}
