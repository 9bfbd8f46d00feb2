#pragma once
// Synthetic fixtures for the alignment suites: non-repeating textures made by code.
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
