#pragma once
/// Normalised correlation coefficient (TM_CCOEFF_NORMED) of large templates through the
/// frequency domain, with the best position confirmed by exact sums.
///
/// matchTemplate correlates large templates block by block, which at 12 megapixels costs
/// seconds per template. Here the search image is transformed once and shared by every template
/// (every scale of the template search); each template then costs one forward and one inverse
/// transform. The float surface only nominates: every position within a small margin of its
/// maximum is scored again from exact integer sums, so the winner is the true maximum and not
/// a rounding accident.
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace tintora::alignment::detail {

/// The spectrum of an 8-bit gray search image, shared read-only by several templates.
struct SearchSpectrum {
    cv::Mat image;     ///< the 8-bit search image (shared, not copied)
    cv::Mat spectrum;  ///< CCS-packed float spectrum of the zero-padded image
};

SearchSpectrum search_spectrum(const cv::Mat& image_gray);

/// Transform size used for a search image of this size.
cv::Size dft_size_for(cv::Size image);

/// The transform of the zero-mean template, padded to `dft` (a search spectrum's size); it may be
/// made before the search spectrum exists.
/// `buffer` is reused when it already has that size (a worker going through several templates).
cv::Mat template_spectrum(const cv::Mat& templ_gray, cv::Size dft, cv::Mat buffer = {});

/// Best position of one template: the exact score (−1 when the template does not fit) and its
/// top-left corner in the search image; the first in row-major order wins an exact tie.
struct SurfaceBest {
    double score = -1.0;
    cv::Point location{0, 0};
};

/// The full TM_CCOEFF_NORMED surface (CV_32F, (H − h + 1) × (W − w + 1)) of an 8-bit template
/// over the search image, as matchTemplate defines it (a flat window scores 0; a flat template
/// scores 1 everywhere). Empty when the template is larger than the image.
cv::Mat ccoeff_normed_surface(const SearchSpectrum& search, const cv::Mat& templ_gray);
/// The same from the template's spectrum (`template_spectrum`), whose buffer it consumes.
cv::Mat ccoeff_normed_surface(const SearchSpectrum& search, const cv::Mat& templ_gray,
                              cv::Mat spectrum);

/// TM_CCOEFF_NORMED of the template at one position, from exact integer sums.
double ccoeff_normed_exact(const cv::Mat& image_gray, const cv::Mat& templ_gray, cv::Point pos);

/// Positions of `surface` scoring at least `floor`, with their float scores, in row-major order;
/// at most `limit` of them (a flat template scores 1 everywhere: the first ones stand for all).
std::vector<std::pair<float, cv::Point>> positions_at_least(const cv::Mat& surface, double floor,
                                                            std::size_t limit = 4096);

/// Margin under the float maximum within which positions are scored again exactly; far wider
/// than the rounding of the float transform at 12 megapixels (measured below 1e-5).
inline constexpr double kExactMargin = 2e-4;
/// Most positions scored again exactly per search (each costs one pass over the template).
inline constexpr std::size_t kExactCap = 48;

/// matchTemplate + minMaxLoc of one template, through the frequency domain: the exact best.
SurfaceBest best_match(const cv::Mat& image_gray, const cv::Mat& templ_gray);

}  // namespace tintora::alignment::detail
