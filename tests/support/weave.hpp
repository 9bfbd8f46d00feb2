#pragma once
/// Synthetic woven fabric photographs for tests and benchmarks: a 2/2 twill of round yarns with
/// thread shading and a little sensor noise. A sample is the same weave with a colour cast and
/// a sub-pixel shift, as a second shot of the same cloth would be.
#include <opencv2/core.hpp>

namespace tintora::test_support {

struct WeaveOptions {
    cv::Vec3d warp_bgr{150, 70, 40};   ///< vertical yarn colour (B, G, R)
    cv::Vec3d weft_bgr{60, 110, 190};  ///< horizontal yarn colour
    double thread_px = 8.0;            ///< yarn width in pixels
    cv::Point2d shift{0, 0};           ///< pattern offset in pixels (x right, y down)
    cv::Vec3d cast_bgr{0, 0, 0};       ///< added to every pixel (a colour cast)
    double noise_sigma = 2.0;          ///< Gaussian sensor noise, 8-bit units
    unsigned seed = 1;                 ///< noise seed (fixtures are reproducible)
};

/// An 8-bit BGR weave of `size`.
cv::Mat make_weave(cv::Size size, const WeaveOptions& options = {});

/// A reference weave and a sample with a slight warm cast and a small shift.
struct WeavePair {
    cv::Mat ref;
    cv::Mat sample;
};
WeavePair make_weave_pair(cv::Size size);

/// A uniform 8-bit BGR image.
cv::Mat make_uniform(cv::Size size, cv::Vec3b bgr);

/// PNG file bytes of an image.
std::string png_bytes(const cv::Mat& image);

}  // namespace tintora::test_support
