#pragma once
/// The 2-D real DFT of one float plane as a row pass and a column pass spread over the shared
/// worker pool (cv::dft of a whole plane runs on one thread). Each pass is OpenCV's own 1-D
/// transform of every row or column, in the packed CCS layout of cv::dft.
#include <opencv2/core.hpp>

namespace tintora::pattern_unit {

/// cv::dft(plane, plane) of a real CV_32FC1 plane with at least two rows and two columns: the
/// CCS-packed spectrum, in place.
void dft_real_in_place(cv::Mat& plane);

/// cv::idft(spectrum, spectrum) of a CCS-packed CV_32FC1 spectrum (at least 2 × 2): the real
/// plane, not scaled, in place.
void idft_real_in_place(cv::Mat& spectrum);

/// cv::mulSpectrums(a, b, a, 0, /*conjB=*/true) of two CCS-packed CV_32FC1 spectra of one size
/// (at least 2 × 2), in place, over the workers: the rows' complex entries in bands, the packed
/// first and last columns as OpenCV's own one-dimensional products.
void mul_spectrums_conj_in_place(cv::Mat& a, const cv::Mat& b);

}  // namespace tintora::pattern_unit
