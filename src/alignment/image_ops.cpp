/*
 * Converts pictures to the channel layouts that alignment works on and cuts rectangles to the
 * image bounds.
 */
#include "alignment/image_ops.hpp"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace tintora::alignment::detail {

cv::Mat gray_of(const cv::Mat& image) {
    if (image.empty()) return {};
    // An empty image passes through as empty, but any other depth is refused and not rescaled.
    if (image.depth() != CV_8U) throw std::invalid_argument("alignment expects 8-bit images");
    cv::Mat gray;
    switch (image.channels()) {
        case 1:
            return image;
        case 3:
            cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
            return gray;
        case 4:
            cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
            return gray;
        default:
            throw std::invalid_argument("alignment expects 1, 3 or 4 channels");
    }
}

cv::Mat first_three(const cv::Mat& image) {
    if (image.channels() == 4) {
        cv::Mat bgr;
        cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
        return bgr;
    }
    return image;
}

cv::Rect clip_rect(cv::Rect roi, cv::Size size) {
    // A 50-wide rectangle at x = 80 in a 100-wide image keeps 20 columns; without overlap the
    // result is empty.
    return roi & cv::Rect(0, 0, size.width, size.height);
}

}  // namespace tintora::alignment::detail
