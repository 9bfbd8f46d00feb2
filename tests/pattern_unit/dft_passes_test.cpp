#include "pattern_unit/dft_passes.hpp"

#include <utility>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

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

bool bitwise_equal(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           cv::norm(a != b, cv::NORM_L1) == 0.0 && cv::countNonZero(a != a) == 0;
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
        EXPECT_TRUE(bitwise_equal(ours, expected)) << s;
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
        EXPECT_TRUE(bitwise_equal(ours, expected)) << s;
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
            EXPECT_TRUE(bitwise_equal(ours, expected)) << s;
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
