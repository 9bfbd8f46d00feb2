#pragma once
/// Small picture helpers shared by the alignment modes and the calibration report.
#include <opencv2/core.hpp>

namespace tintora::alignment::detail {

/// 8-bit gray of the first three channels (COLOR_BGR2GRAY weights); a one-channel image is
/// returned as it is (shared, not copied).
cv::Mat gray_of(const cv::Mat& image);

/// The first three channels (blue, green, red); one- and three-channel images are returned
/// as they are (shared, not copied).
cv::Mat first_three(const cv::Mat& image);

/// `roi` clipped to the image, the way an array slice is clipped.
cv::Rect clip_rect(cv::Rect roi, cv::Size size);

}  // namespace tintora::alignment::detail
