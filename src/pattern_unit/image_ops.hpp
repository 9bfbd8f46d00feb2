#pragma once
/// Whole-image helpers shared by the pattern unit's algorithms: each is one parallel pass that
/// gives the same numbers as the chain of OpenCV calls it replaces, without the intermediate
/// multi-megapixel matrices.
#include <functional>
#include <utility>

#include <opencv2/core.hpp>

namespace tintora::pattern_unit {

/// Rows per band of `for_row_bands`: large enough to amortise a filter call, small enough to
/// spread the work. Bands start at multiples of it.
inline constexpr int kBandRows = 64;

/// Runs `f(y0, y1)` over bands of rows [y0, y1) covering [0, rows), in parallel. OpenCV's filters
/// applied to a band (a row range of a larger matrix) read the real neighbouring rows across the
/// band's edges and extrapolate only at the image's own border, so a filter run band by band
/// gives exactly the whole-image result.
void for_row_bands(int rows, const std::function<void(int y0, int y1)>& f);

/// Sobel gradient magnitude √(gx² + gy²) of an 8-bit image (kernel 3, OpenCV's default border),
/// CV_64F. The derivatives of 8-bit data are integers, so this equals the 64-bit float Sobel.
cv::Mat sobel_magnitude(const cv::Mat& gray8);

/// Calls `row(y, mag)` for every row y of [y0, y1) with the Sobel magnitude of that row (as
/// `sobel_magnitude` computes it), from a band-sized computation.
void sobel_magnitude_rows(const cv::Mat& gray8, int y0, int y1,
                          const std::function<void(int y, const double* mag)>& row);

/// The smallest and largest Sobel magnitude of an 8-bit image, without the magnitude map.
std::pair<double, double> sobel_magnitude_range(const cv::Mat& gray8);

/// The smallest and largest value of a non-empty CV_64FC1 matrix, row by row over the workers
/// (minMaxLoc's extremes: min and max do not depend on order).
std::pair<double, double> parallel_extremes(const cv::Mat& m64);

/// Scale and shift of cv::normalize with NORM_MINMAX from [lo, hi] to [0, range].
std::pair<double, double> minmax_scale(double lo, double hi, double range);

/// v stored in 8 bits by truncation toward zero, below 0 → 0, from 255 up → 255 (NaN → 0).
inline unsigned char truncate_u8(double v) {
    return v >= 255.0 ? 255 : (v > 0.0 ? static_cast<unsigned char>(v) : 0);
}

/// normalize_to_u8(sobel_magnitude(gray8)) band by band, without the CV_64F map.
cv::Mat sobel_magnitude_u8(const cv::Mat& gray8);

/// Min-max normalisation of a one-channel CV_64F matrix to [0, 255] (as cv::normalize with
/// NORM_MINMAX), stored in 8 bits by truncation. A constant matrix gives all zeros.
cv::Mat normalize_to_u8(const cv::Mat& m64);

/// The gray picture of an 8-bit 3- or 4-channel image (4-channel ones composited over black);
/// `what` names the caller in the error for any other input.
cv::Mat gray_of(const cv::Mat& img_bgr, const char* what);

}  // namespace tintora::pattern_unit
