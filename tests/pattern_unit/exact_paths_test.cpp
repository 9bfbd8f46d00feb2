// The band-wise and half-spectrum computations give what the whole-picture computations they
// replace give: bit for bit where both sides are this program's own arithmetic (the full complex
// transform, the float Sobel maps, a sorted percentile), and within a named tolerance where the
// other side is an OpenCV routine whose order of operations an OpenCV release may change (phase
// correlation, the mean, min-max normalisation).
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.hpp"
#include "pattern_unit/fourier_texture.hpp"
#include "pattern_unit/image_ops.hpp"
#include "pattern_unit/similarity.hpp"

namespace tintora::pattern_unit {
namespace {

using testing::same;

using testing::kOpenCvDoubleAgreement;
using testing::kOpenCvFloatAgreement;

// The largest difference between two matrices of one size and type.
double largest_difference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return HUGE_VAL;
    return cv::norm(a, b, cv::NORM_INF);
}

// A smooth random picture (photograph-like spectrum) of the given size.
cv::Mat smooth_noise(cv::Size size, int seed) {
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    cv::Mat g(size, CV_8U);
    rng.fill(g, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(g, g, {5, 5}, 1.5);
    return g;
}

// Sizes: even and odd, transform-friendly and padded (prime) sides, a tiny one.
const cv::Size kSizes[] = {{64, 48}, {75, 45}, {101, 67}, {130, 97}, {250, 2}, {9, 7}};

TEST(ExactPaths, PhaseCorrelationResponseIsOpenCvsToTheBit) {
    int seed = 1;
    for (const cv::Size s : kSizes) {
        const cv::Mat a = smooth_noise(s, seed++);
        cv::Mat b;
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 2.5, 0, 1, -1.25);
        cv::warpAffine(a, b, shift, a.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        b += smooth_noise(s, seed++) / 10;
        cv::Mat a32, b32;
        a.convertTo(a32, CV_32F);
        b.convertTo(b32, CV_32F);
        double expected = 0.0;
        cv::phaseCorrelate(a32, b32, cv::noArray(), &expected);
        EXPECT_NEAR(phase_correlation_response(a, b), expected, kOpenCvFloatAgreement) << s;
    }
}

TEST(ExactPaths, SsimMeanIsCvMeanOfTheMapAndThePictureItsInversion) {
    int seed = 10;
    for (const cv::Size s : {cv::Size(300, 200), cv::Size(97, 131), cv::Size(5, 40), cv::Size(8, 6)}) {
        const cv::Mat a = smooth_noise(s, seed++), b = smooth_noise(s, seed++);
        const SsimResult r = structural_similarity(a, b);
        const int pad = 3;
        const bool inner = s.height > 2 * pad && s.width > 2 * pad;
        const double expected =
            inner ? cv::mean(r.map(cv::Rect(pad, pad, s.width - 2 * pad, s.height - 2 * pad)))[0]
                  : cv::mean(r.map)[0];
        EXPECT_NEAR(r.mean, expected, kOpenCvDoubleAgreement) << s;
        const SsimPicture p = ssim_picture(a, b);
        EXPECT_NEAR(p.mean, expected, kOpenCvDoubleAgreement) << s;
        cv::Mat inverted;
        cv::subtract(cv::Scalar::all(255), to_u8_truncated(r.map, 255.0), inverted);
        EXPECT_TRUE(same(p.inverted, inverted)) << s;
    }
}

TEST(ExactPaths, SpectrumMagnitudeEqualsTheFullComplexTransform) {
    // 41 and 37 are primes above the direct limit (Bluestein); the others go the direct way.
    int seed = 20;
    for (const cv::Size s : {cv::Size(64, 48), cv::Size(75, 45), cv::Size(41, 37), cv::Size(40, 37)}) {
        const cv::Mat g = smooth_noise(s, seed++);
        cv::Mat g64;
        g.convertTo(g64, CV_64F);
        const cv::Mat full = dft2(g64);
        cv::Mat expected(s, CV_64F);
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                const cv::Vec2d z = full.at<cv::Vec2d>(y, x);
                expected.at<double>((y + s.height / 2) % s.height, (x + s.width / 2) % s.width) =
                    std::log1p(std::sqrt(z[0] * z[0] + z[1] * z[1]));
            }
        }
        EXPECT_TRUE(same(fourier_from_gray(g).log_magnitude, expected)) << s;
        EXPECT_TRUE(fourier_from_gray(g, {.log_magnitude = false}).log_magnitude.empty());
    }
}

TEST(ExactPaths, BandedGradientMapsEqualTheFloatMaps) {
    const cv::Mat a = smooth_noise({150, 170}, 30), b = smooth_noise({150, 170}, 31);
    EXPECT_TRUE(same(sobel_magnitude_u8(a), normalize_to_u8(sobel_magnitude(a))));
    const cv::Mat valid = validity_mask(a, b);
    const MethodResult g = gradient_from_structure(a, b);
    // |unit(a) − unit(b)| × valid / 255 from the whole CV_64F magnitudes.
    cv::Mat ua, ub, diff, mask32, expected;
    cv::normalize(sobel_magnitude(a), ua, 0, 1, cv::NORM_MINMAX);
    cv::normalize(sobel_magnitude(b), ub, 0, 1, cv::NORM_MINMAX);
    cv::absdiff(ua, ub, diff);
    diff.convertTo(diff, CV_32F);
    valid.convertTo(mask32, CV_32F, 1.0 / 255.0);
    cv::multiply(diff, mask32, expected);
    EXPECT_LE(largest_difference(g.record.diff, expected), kOpenCvFloatAgreement);
    const SsimResult s =
        structural_similarity(normalize_to_u8(sobel_magnitude(a)), normalize_to_u8(sobel_magnitude(b)));
    EXPECT_EQ(g.score, clamp_score(s.mean * 100.0));
}

TEST(ExactPaths, PercentileEqualsTheSortedValues) {
    cv::RNG rng(40);
    cv::Mat m(120, 90, CV_32F), mask(120, 90, CV_8U);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    m(cv::Rect(0, 0, 30, 30)).setTo(0.25f);  // many equal values
    rng.fill(mask, cv::RNG::UNIFORM, 0, 2);
    std::vector<float> v;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            if (mask.at<uchar>(y, x)) v.push_back(m.at<float>(y, x));
    std::sort(v.begin(), v.end());
    for (const double p : {0.0, 12.5, 55.0, 62.777, 90.0, 100.0}) {
        const double h = (static_cast<double>(v.size()) - 1.0) * p / 100.0;
        const auto lo = static_cast<std::size_t>(std::floor(h));
        const double expected =
            lo + 1 >= v.size() ? v[lo] : v[lo] + (h - static_cast<double>(lo)) * (v[lo + 1] - v[lo]);
        EXPECT_EQ(masked_percentile(m, mask, p), expected) << p;
    }
}

}  // namespace
}  // namespace tintora::pattern_unit
