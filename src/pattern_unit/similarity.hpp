#pragma once
/// Structure images and the three pixel-level similarity methods of the pattern unit:
/// structural SSIM, gradient similarity and phase correlation, each scored 0..100 with a
/// false-colour difference picture. All functions are pure: inputs are never modified.
#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "common/json.hpp"
#include "common/status.hpp"

namespace tintora::pattern_unit {

/// Gray values at or below this are "black": outside a circular crop, or no content.
inline constexpr int _BOUNDARY_NEAR_BLACK = 12;

/// Mean SSIM and its per-pixel map (CV_64F, the size of the inputs).
struct SsimResult {
    double mean = 0.0;
    cv::Mat map;
};

/// SSIM after Wang et al. (2004) for two 8-bit one-channel images of equal size: 7 × 7 uniform
/// window, sample (N − 1) covariances, K1 = 0.01, K2 = 0.03, data range 255, reflected
/// borders; the mean is taken over the map without its 3-pixel border (the whole map when the
/// image is too small for that). Throws std::invalid_argument for other inputs.
SsimResult structural_similarity(const cv::Mat& a, const cv::Mat& b);

/// Mean SSIM and the picture of its map: 255 − (map × 255 in 8 bits, below 0 → 0), so that
/// dissimilar places are bright. Computed band by band without the CV_64F map.
struct SsimPicture {
    double mean = 0.0;
    cv::Mat inverted;  ///< CV_8UC1, the size of the inputs
};
SsimPicture ssim_picture(const cv::Mat& a, const cv::Mat& b);

/// The SSIM map band by band: `band(y0, map)` gets rows [y0, y0 + map.rows) of the map
/// (CV_64F), in parallel; `mean` (if given) receives the mean of `structural_similarity`.
void ssim_bands(const cv::Mat& a, const cv::Mat& b,
                const std::function<void(int y0, const cv::Mat& map)>& band, double* mean);

/// A 4-channel image composited over black (colour × alpha/255, truncated), alpha dropped.
/// Any image without exactly 4 channels comes back unchanged (shared, not copied).
cv::Mat composite_over_black(const cv::Mat& img);

/// Structure image: composite over black, gray (BGR2GRAY), bilateral filter (d 9, σ 75, 75).
/// Throws std::invalid_argument unless `img` is a non-empty 8-bit image with 3 or 4 channels.
cv::Mat preprocess_to_structure(const cv::Mat& img);
/// The structure image from the gray picture of the composited image (bilateral filter only).
cv::Mat structure_from_gray(const cv::Mat& gray);

/// 255 where both structure images are brighter than `_BOUNDARY_NEAR_BLACK`, else 0.
cv::Mat validity_mask(const cv::Mat& ref_gray, const cv::Mat& sample_gray);

/// A normalised difference map in [0, 1] (CV_32F, zero where invalid) with its validity mask.
/// It is the gradient record (`gradient_diff`) or the phase record (`phase_diff`).
struct DiffRecord {
    cv::Mat diff;        ///< `gradient_diff` or `phase_diff`
    cv::Mat valid_mask;  ///< 8-bit, 0 or 255; may be empty (then every pixel counts as valid)
};

/// Score (0..100) and difference picture (8-bit BGR, the reference's size) of one method.
struct MethodResult {
    double score = 0.0;
    cv::Mat diff_image;
    DiffRecord record;  ///< empty for structural SSIM
};

/// The sample's structure image brought to the reference's size (the reference is never resized).
cv::Mat match_size(const cv::Mat& ref_gray, const cv::Mat& sample_gray);

/// SSIM of the structure images; picture 255 − map×255 in JET.
MethodResult structural_ssim(const cv::Mat& ref, const cv::Mat& sample);
/// SSIM of the min-max normalised Sobel magnitudes; picture in HOT; record with the
/// absolute difference of the [0, 1] magnitudes masked to valid pixels.
MethodResult gradient_similarity(const cv::Mat& ref, const cv::Mat& sample);
/// Phase-correlation peak × 100 (0 when the call fails); picture |ref − sample| in
/// INFERNO; record with that difference / 255 masked to valid pixels.
MethodResult phase_correlation(const cv::Mat& ref, const cv::Mat& sample);

/// The same three methods on structure images already prepared by `preprocess_to_structure`
/// (the orchestration prepares each image once). The sample is size-matched here.
MethodResult ssim_from_structure(const cv::Mat& ref_gray, const cv::Mat& sample_gray);
MethodResult gradient_from_structure(const cv::Mat& ref_gray, const cv::Mat& sample_gray);
MethodResult phase_from_structure(const cv::Mat& ref_gray, const cv::Mat& sample_gray);

/// Phase correlation in its two independent halves (the unit runs the correlation's transforms
/// beside the other methods): the clamped score, and the difference picture with the phase
/// record (score left 0).
double phase_correlation_score(const cv::Mat& ref_gray, const cv::Mat& sample_gray);
/// The response (peak height) of cv::phaseCorrelate(ref, sample) without a window on two 8-bit
/// images of one size, taken as float; bit for bit the same, in less time and memory.
double phase_correlation_response(const cv::Mat& ref_gray, const cv::Mat& sample_gray);
MethodResult phase_difference(const cv::Mat& ref_gray, const cv::Mat& sample_gray);

/// Not finite → 0.0, else clamped to [0, 100].
double clamp_score(double score);
/// A JSON value: numbers and numeric text are read, anything else gives 0.0.
double clamp_score(const Json& score);

/// (binary similarity, weighted similarity), both in [0, 100], of a float difference map and
/// its 8-bit problem mask over `valid_count` valid pixels.
std::pair<double, double> similarity_metrics(const cv::Mat& diff_map, const cv::Mat& diff_mask,
                                             long long valid_count);

/// Internal helper shared by the unit: `src` (any depth, one channel) × scale + offset into
/// 8 bits by truncation toward zero, values below 0 becoming 0 and above 255 becoming 255.
cv::Mat to_u8_truncated(const cv::Mat& src, double scale = 1.0, double offset = 0.0);

/// Linear-interpolation percentile (between the closest ranks) of the values of a CV_32F map
/// where `mask` is non-zero; `p` in [0, 100]. Throws std::invalid_argument when none is selected.
double masked_percentile(const cv::Mat& map, const cv::Mat& mask, double p);

}  // namespace tintora::pattern_unit
