#pragma once
// Pictures and measures shared by the calibration suites.
#include <opencv2/core.hpp>

#include "calibration/profile.hpp"
#include "color_unit/colorimetry.hpp"
#include "support/weave.hpp"

namespace tintora::calibration::testing {

// Mean ΔE2000 between two sRGB pictures of the same size, on a grid of pixels.
inline double mean_de00(const cv::Mat& a, const cv::Mat& b) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.rows; y += 3)
        for (int x = 0; x < a.cols; x += 3) {
            const cv::Vec3b p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
            sum += tintora::color_unit::deltaE2000(srgb_lab({p[2] / 255.0, p[1] / 255.0, p[0] / 255.0}),
                                                   srgb_lab({q[2] / 255.0, q[1] / 255.0, q[0] / 255.0}));
            ++n;
        }
    return sum / n;
}

inline cv::Mat picture() {
    test_support::WeaveOptions o;
    o.warp_bgr = {40, 40, 210};  // saturated red and green: where the gamuts differ most
    o.weft_bgr = {60, 190, 50};
    o.thread_px = 24;  // smooth enough that JPEG loss stays small
    return test_support::make_weave({240, 180}, o);
}

}  // namespace tintora::calibration::testing
