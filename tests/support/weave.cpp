/*
 * Draws synthetic twill cloth pixel by pixel: each position is mapped to a thread crossing, the
 * yarn on top is chosen, and its colour is shaded, cast and overlaid with seeded noise. A pair is
 * the same cloth drawn twice with different shift, cast and seed, so results repeat between runs.
 */
#include "support/weave.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace tintora::test_support {

cv::Mat make_weave(cv::Size size, const WeaveOptions& o) {
    cv::Mat out(size, CV_8UC3);
    // Kept as doubles because the noise has negative values, which an 8-bit picture would clip.
    cv::Mat noise(size, CV_64FC3);
    cv::RNG rng(o.seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, o.noise_sigma);
    const double t = o.thread_px;
    for (int y = 0; y < size.height; ++y) {
        auto* row = out.ptr<cv::Vec3b>(y);
        const auto* nrow = noise.ptr<cv::Vec3d>(y);
        const double fy = (y - o.shift.y) / t;
        const long j = static_cast<long>(std::floor(fy));
        const double vy = fy - std::floor(fy);
        for (int x = 0; x < size.width; ++x) {
            const double fx = (x - o.shift.x) / t;
            // Floor, unlike a plain cast, rounds down left of the shift: with t = 10 and shift
            // 1.5, x = 0 gives fx = -0.15, i = -1 and vx = 0.85. The sum i + j can thus be
            // negative, hence the double modulo below, which turns -1 into 3.
            const long i = static_cast<long>(std::floor(fx));
            const double vx = fx - std::floor(fx);
            // 2/2 twill: the warp lies on top for two of every four crossings, stepping by one
            // each row, which draws the diagonal rib.
            const bool warp_up = (((i + j) % 4) + 4) % 4 < 2;
            const double across = warp_up ? vx : vy;  // position across the visible yarn
            // Brightness runs from 0.72 at the yarn's edges to 1.0 at its middle (across = 0.5),
            // which makes it look round.
            const double shade = 0.72 + 0.28 * std::sin(std::numbers::pi * across);
            const cv::Vec3d& base = warp_up ? o.warp_bgr : o.weft_bgr;
            for (int c = 0; c < 3; ++c)
                row[x][c] = cv::saturate_cast<uchar>(base[c] * shade + o.cast_bgr[c] + nrow[x][c]);
        }
    }
    return out;
}

WeavePair make_weave_pair(cv::Size size) {
    WeaveOptions ref;
    WeaveOptions sample = ref;
    sample.shift = {1.5, 1.0};
    sample.cast_bgr = {-2, 1, 4};
    sample.seed = 2;
    return {make_weave(size, ref), make_weave(size, sample)};
}

cv::Mat make_uniform(cv::Size size, cv::Vec3b bgr) {
    return cv::Mat(size, CV_8UC3, bgr);
}

std::string png_bytes(const cv::Mat& image) {
    std::vector<uchar> buf;
    cv::imencode(".png", image, buf);
    return std::string(buf.begin(), buf.end());
}

}  // namespace tintora::test_support
