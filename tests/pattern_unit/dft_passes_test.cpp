#include "pattern_unit/dft_passes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fixtures.hpp"

namespace tintora::pattern_unit {
namespace {

cv::Mat noise_plane(int rows, int cols, int seed) {
    cv::Mat u8(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(u8, cv::RNG::UNIFORM, 0, 256);
    cv::Mat f;
    u8.convertTo(f, CV_32F);
    return f;
}

using testing::kOpenCvFloatAgreement;

// The largest difference between our plane and OpenCV's, relative to OpenCV's largest
// magnitude: the passes add the same terms in another order than an OpenCV release may use.
double relative_gap(const cv::Mat& ours, const cv::Mat& expected) {
    if (ours.size() != expected.size() || ours.type() != expected.type()) return HUGE_VAL;
    if (cv::countNonZero(ours != ours) != 0) return HUGE_VAL;  // a NaN
    return cv::norm(ours, expected, cv::NORM_INF) /
           std::max(1.0, cv::norm(expected, cv::NORM_INF));
}

// Even and odd sides, sides with large prime factors, and the smallest plane.
const cv::Size kSizes[] = {{2, 2}, {3, 2}, {2, 5}, {64, 48}, {45, 32}, {81, 75},
                           {100, 101}, {250, 162}, {97, 13}};

TEST(DftPasses, ForwardEqualsOpenCvsWholePlaneTransform) {
    int seed = 1;
    for (const cv::Size s : kSizes) {
        const cv::Mat plane = noise_plane(s.height, s.width, seed++);
        cv::Mat expected;
        cv::dft(plane, expected);
        cv::Mat ours = plane.clone();
        dft_real_in_place(ours);
        EXPECT_LE(relative_gap(ours, expected), kOpenCvFloatAgreement) << s;
    }
}

TEST(DftPasses, InverseEqualsOpenCvsWholePlaneTransform) {
    int seed = 20;
    for (const cv::Size s : kSizes) {
        // Any packed spectrum, not only one a forward transform made (as in phase correlation).
        cv::Mat spectrum(s, CV_32F);
        cv::RNG(seed++).fill(spectrum, cv::RNG::UNIFORM, -1.0, 1.0);
        cv::Mat expected;
        cv::idft(spectrum, expected);
        cv::Mat ours = spectrum.clone();
        idft_real_in_place(ours);
        EXPECT_LE(relative_gap(ours, expected), kOpenCvFloatAgreement) << s;
    }
}

TEST(DftPasses, SpectrumProductEqualsOpenCvsWholePlaneProduct) {
    int seed = 40;
    for (const cv::Size s : kSizes) {
        // Packed spectra of noise, and arbitrary values in the packed layout.
        cv::Mat a = noise_plane(s.height, s.width, seed++), b = noise_plane(s.height, s.width, seed++);
        cv::dft(a, a);
        cv::dft(b, b);
        cv::Mat c(s, CV_32F), d(s, CV_32F);
        cv::RNG(seed++).fill(c, cv::RNG::UNIFORM, -1e3, 1e3);
        cv::RNG(seed++).fill(d, cv::RNG::UNIFORM, -1e3, 1e3);
        for (const auto& [x, y] : {std::pair{a, b}, std::pair{c, d}}) {
            cv::Mat expected;
            cv::mulSpectrums(x, y, expected, 0, true);
            cv::Mat ours = x.clone();
            mul_spectrums_conj_in_place(ours, y);
            EXPECT_LE(relative_gap(ours, expected), kOpenCvFloatAgreement) << s;
        }
    }
}

TEST(DftPasses, RefusesWhatItCannotTransform) {
    cv::Mat row(1, 8, CV_32F, cv::Scalar(1)), wide(4, 4, CV_64F, cv::Scalar(1));
    EXPECT_THROW(dft_real_in_place(row), std::invalid_argument);
    EXPECT_THROW(idft_real_in_place(wide), std::invalid_argument);
    cv::Mat square(4, 4, CV_32F, cv::Scalar(1)), other(4, 6, CV_32F, cv::Scalar(1));
    EXPECT_THROW(mul_spectrums_conj_in_place(square, other), std::invalid_argument);
}

}  // namespace
}  // namespace tintora::pattern_unit
