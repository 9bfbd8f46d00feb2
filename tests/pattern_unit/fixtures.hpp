#pragma once
// Small synthetic fabrics for the pattern unit's tests.
#include <cmath>
#include <numbers>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tintora::pattern_unit::testing {

// A woven-looking BGR texture: two crossing sinusoids plus a fine checker, values 40..220.
inline cv::Mat weave(int rows, int cols, double phase = 0.0) {
    cv::Mat img(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const double v = 130 + 45 * std::sin(2 * std::numbers::pi * (x + phase) / 12.0) +
                             35 * std::cos(2 * std::numbers::pi * y / 9.0) +
                             ((x / 3 + y / 3) % 2 ? 10 : -10);
            const auto g = cv::saturate_cast<uchar>(v);
            img.at<cv::Vec3b>(y, x) = {g, cv::saturate_cast<uchar>(g * 0.9),
                                       cv::saturate_cast<uchar>(g * 0.8)};
        }
    }
    return img;
}

// A gray image varying sinusoidally along x with the given period.
inline cv::Mat sinusoid_x(int rows, int cols, double period) {
    cv::Mat img(rows, cols, CV_8UC3);
    for (int x = 0; x < cols; ++x) {
        const auto g =
            cv::saturate_cast<uchar>(128 + 100 * std::sin(2 * std::numbers::pi * x / period));
        for (int y = 0; y < rows; ++y) img.at<cv::Vec3b>(y, x) = {g, g, g};
    }
    return img;
}

// A 4-channel circular crop of `img`: every channel, alpha included, 0 outside the circle.
inline cv::Mat circular_crop(const cv::Mat& img) {
    cv::Mat bgra;
    cv::cvtColor(img, bgra, cv::COLOR_BGR2BGRA);
    cv::Mat mask = cv::Mat::zeros(img.size(), CV_8U);
    cv::circle(mask, {img.cols / 2, img.rows / 2}, std::min(img.cols, img.rows) / 2 - 2,
               cv::Scalar(255), cv::FILLED);
    cv::Mat out = cv::Mat::zeros(img.size(), CV_8UC4);
    bgra.copyTo(out, mask);
    return out;
}

// How far this program's copies of OpenCV routines may stray from them: the rounding of a
// different order of the same sums, for the doubles they return...
inline constexpr double kOpenCvDoubleAgreement = 1e-12;
// ...and for the float pictures and transforms, relative to the largest magnitude.
inline constexpr double kOpenCvFloatAgreement = 1e-5;

// True when the two matrices hold the same bytes.
inline bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace tintora::pattern_unit::testing
