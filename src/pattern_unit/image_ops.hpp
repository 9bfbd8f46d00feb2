#pragma once
/// Whole-image helpers shared by the pattern unit's algorithms: each is one parallel pass that
/// gives the same numbers as the chain of OpenCV calls it replaces, without the intermediate
/// multi-megapixel matrices.
#include <functional>

#include <opencv2/core.hpp>

namespace tintora::pattern_unit {

/// Runs `f(y0, y1)` over bands of rows [y0, y1) covering [0, rows), in parallel. OpenCV's filters
/// applied to a band (a row range of a larger matrix) read the real neighbouring rows across the
/// band's edges and extrapolate only at the image's own border, so a filter run band by band
/// gives exactly the whole-image result.
void for_row_bands(int rows, const std::function<void(int y0, int y1)>& f);

/// Sobel gradient magnitude √(gx² + gy²) of an 8-bit image (kernel 3, OpenCV's default border),
/// CV_64F. The derivatives of 8-bit data are integers, so this equals the 64-bit float Sobel.
cv::Mat sobel_magnitude(const cv::Mat& gray8);

/// Min-max normalisation of a one-channel CV_64F matrix to [0, 255] (as cv::normalize with
/// NORM_MINMAX), stored in 8 bits by truncation. A constant matrix gives all zeros.
cv::Mat normalize_to_u8(const cv::Mat& m64);

/// The gray picture of an 8-bit 3- or 4-channel image (4-channel ones composited over black);
/// `what` names the caller in the error for any other input.
cv::Mat gray_of(const cv::Mat& img_bgr, const char* what);

/// |z| of every element of a CV_64FC2 matrix, CV_64F.
cv::Mat complex_magnitude(const cv::Mat& c64);

}  // namespace tintora::pattern_unit
