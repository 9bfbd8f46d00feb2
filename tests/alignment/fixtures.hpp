#pragma once
// Synthetic fixtures for the alignment suites: non-repeating textures made by code.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tintora::alignment::testing {

// A colour texture without repeats: smoothed noise with scattered discs and bars, so template
// matching has one clear peak and AKAZE finds plenty of corners.
inline cv::Mat texture(cv::Size size, uint64_t seed = 7) {
    cv::RNG rng(seed);
    cv::Mat noise(size, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, {0, 0}, 2.0);
    cv::Mat img;
    cv::normalize(noise, img, 30, 220, cv::NORM_MINMAX);
    const int shapes = size.area() / 900;
    for (int i = 0; i < shapes; ++i) {
        cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::Scalar col(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        if (i % 2 == 0) {
            cv::circle(img, c, rng.uniform(3, 12), col, cv::FILLED, cv::LINE_AA);
        } else {
            cv::rectangle(img, c, c + cv::Point(rng.uniform(4, 20), rng.uniform(4, 20)), col,
                          cv::FILLED);
        }
    }
    return img;
}

// A plain woven fabric: warp and weft threads with periods of 9 and about 11 pixels, yarn
// noise and a slow shading, so its correlation has rows of near-equal peaks one repeat apart.
inline cv::Mat weave(cv::Size size, uint64_t seed = 3) {
    cv::Mat img(size, CV_32FC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const float wa = static_cast<float>(std::sin(x * 2 * CV_PI / 9.0) * 0.5 + 0.5);
            const float we =
                static_cast<float>(std::sin((y + x * 0.3) * 2 * CV_PI / 10.8) * 0.5 + 0.5);
            img.at<cv::Vec3f>(y, x) = cv::Vec3f(60 + 120 * wa * we, 90 + 80 * we, 150 + 60 * wa);
        }
    }
    cv::RNG rng(seed);
    cv::Mat noise(size, CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 25);
    cv::GaussianBlur(noise, noise, {0, 0}, 3);
    cv::Mat shade(size.height / 64 + 2, size.width / 64 + 2, CV_32FC3);
    rng.fill(shade, cv::RNG::NORMAL, 0, 12);
    cv::resize(shade, shade, size, 0, 0, cv::INTER_CUBIC);
    cv::Mat out;
    cv::Mat(img + noise + shade).convertTo(out, CV_8UC3);
    return out;
}

inline std::string png_bytes(const cv::Mat& img) {
    std::vector<uchar> buf;
    cv::imencode(".png", img, buf);
    return std::string(buf.begin(), buf.end());
}

inline cv::Mat decode_base64_png(const std::string& b64) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uchar> bytes;
    unsigned v = 0;
    int bits = 0;
    for (char c : b64) {
        if (c == '=') break;
        const auto pos = chars.find(c);
        if (pos == std::string::npos) return {};
        v = (v << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uchar>((v >> bits) & 0xFF));
        }
    }
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

}  // namespace tintora::alignment::testing
