#pragma once
/// 2-D discrete Fourier transforms of real images in two passes, with the memory of a real
/// transform: the row pass keeps only the columns 0..W/2 of each row (the others are their exact
/// conjugates), and the column pass hands each transformed column to the caller instead of
/// storing the complex result.
#include <functional>

#include <opencv2/core.hpp>

namespace tintora::pattern_unit {

/// The row pass of the 2-D transform of a real H × W image.
struct RowSpectrum {
    /// CV_64FC2: H × (W/2 + 1) columns, or all W columns when `full`.
    cv::Mat rows;
    int width = 0;
    /// Every column is kept: rows of a length that goes through Bluestein's transform are not
    /// exactly conjugate-symmetric, so their upper half cannot be rebuilt from the lower.
    bool full = false;
};

/// Fills rows [y0, y0 + strip.rows) of the real image into `strip` (CV_64F, W columns).
using RealRows = std::function<void(int y0, cv::Mat& strip)>;

/// Row pass of a real image given row strip by row strip, in parallel.
RowSpectrum real_row_spectrum(int rows, int width, const RealRows& fill);
/// Row pass of an 8-bit one-channel image.
RowSpectrum real_row_spectrum(const cv::Mat& gray8);

/// Column pass for the output columns [x0, x1): `sink(xb, block)` receives blocks of
/// consecutive columns, row j of `block` (CV_64FC2, H columns) holding the 2-D transform's
/// column xb + j. Blocks run in parallel; the sink writes only what belongs to its columns.
/// Every value equals the element of the whole complex 2-D transform bit for bit.
void column_spectrum(const RowSpectrum& s, int x0, int x1,
                     const std::function<void(int xb, const cv::Mat& block)>& sink);

}  // namespace tintora::pattern_unit
