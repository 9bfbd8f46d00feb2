#pragma once
/// Image alignment: the mode table, the single entry point `apply_alignment` with its error
/// fallback, the three modes ("direct", "ai_smart_match", "bestch"), the quality measures and the
/// studio previews.
///
/// No mode changes pixel colours: modes only warp, resample or crop. Every function is pure and
/// safe on any thread; inputs are never modified.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "common/json.hpp"

namespace tintora::alignment {

/// Mode identifiers.
enum class AlignmentMode { kDirect, kAiSmartMatch, kBestch };

/// One row of the mode table: the mode, its posted id and what the studio shows of it. The
/// name and the description are keys of the translator's window table (`TextDomain::Window`).
struct AlignmentModeInfo {
    AlignmentMode mode;
    std::string_view id;
    std::string_view name_key;
    std::string_view description_key;
    std::string_view icon;
    std::string_view category;
    std::span<const std::string_view> handles;
};

inline constexpr std::string_view kSmartMatchHandles[] = {"rotation", "scale", "translation",
                                                          "perspective", "lighting"};
inline constexpr std::string_view kBestchHandles[] = {"translation", "cropping"};

/// The mode table, in display order ("direct", "ai_smart_match", "bestch").
inline constexpr std::array<AlignmentModeInfo, 3> kAlignmentModes = {{
    {AlignmentMode::kDirect, "direct", "align_mode_direct", "align_mode_direct_about", "grid",
     "baseline", {}},
    {AlignmentMode::kAiSmartMatch, "ai_smart_match", "align_mode_ai_smart_match",
     "align_mode_ai_smart_match_about", "cpu", "ai", kSmartMatchHandles},
    {AlignmentMode::kBestch, "bestch", "align_mode_bestch", "align_mode_bestch_about", "crop",
     "ai", kBestchHandles},
}};

/// The mode whose id is `mode_id`; none for any other text.
std::optional<AlignmentMode> parse_alignment_mode(std::string_view mode_id);

/// The table's row of `mode`.
const AlignmentModeInfo& mode_info(AlignmentMode mode);

/// What a mode did, in figures. Which of them a result carries is its `kind`'s; the service's
/// reply writes each kind's figures in the order listed here.
struct AlignmentMetrics {
    enum class Kind {
        /// applied (false), description.
        kDirect,
        /// applied (false), reason: a mode that failed, or ECC that did not converge.
        kRefused,
        /// applied, correlation_coefficient, motion_type, rotation_deg, scale_x, scale_y,
        /// translation_x, translation_y, description.
        kEcc,
        /// applied, strategy, alignment_quality, rotation_deg (0 without a turn), scale_factor,
        /// translation_x, translation_y, ecc_refined, ecc_cc (0 when not refined),
        /// lighting_delta, description.
        kSmartMatch,
        /// applied, similarity, raw_similarity, area_ratio, area_percent, ref_crop, sample_crop,
        /// crop_size, original_size, low_similarity, description.
        kBestch,
        /// applied (false), reason, low_similarity (true), similarity (0), area_percent (0).
        kBestchRefused,
    };
    Kind kind = Kind::kDirect;
    /// False: the caller keeps its own images.
    bool applied = false;
    std::string reason, description;
    /// SmartMatch fell back to ECC: a kEcc or kRefused record, then strategy "ecc_fallback",
    /// and the description is SmartMatch's.
    bool ecc_fallback = false;
    // ECC
    double correlation_coefficient = 0.0;
    std::string motion_type;
    double scale_x = 0.0, scale_y = 0.0;
    // ECC and SmartMatch
    std::optional<double> rotation_deg;
    double translation_x = 0.0, translation_y = 0.0;
    // SmartMatch
    std::string strategy;  ///< "template" or "feature"
    double alignment_quality = 0.0, scale_factor = 1.0, lighting_delta = 0.0;
    bool ecc_refined = false;
    std::optional<double> ecc_cc;
    // Best region
    double similarity = 0.0, raw_similarity = 0.0, area_ratio = 0.0, area_percent = 0.0;
    cv::Rect ref_crop, sample_crop;
    cv::Size crop_size, original_size;
    bool low_similarity = false;
};

/// What every mode returns.
struct AlignmentResult {
    /// The sample to compare (same channel count as the input sample).
    cv::Mat aligned_sample;
    /// Only "bestch" (success and failure): the reference to compare.
    std::optional<cv::Mat> ref_cropped;
    /// CV_64F: 3 × 3 identity for "direct", "bestch" and the error fallback; 2 × 3 affine for
    /// "ai_smart_match".
    cv::Mat transform_matrix;
    /// "direct", "ai_smart_match", "bestch", or on the error fallback the requested mode text.
    std::string method;
    /// What was done.
    AlignmentMetrics metrics;
};

/// Entry point. Dispatches "direct", "ai_smart_match" and "bestch" (any other text runs
/// "direct"). `options` holds further named options passed to the mode; the only one any mode
/// takes is `force_low_similarity` of "bestch". Never throws: a failing mode (or an option the
/// mode does not take) prints "[ImageAlignment] Error in <mode>: ..." and returns the error
/// fallback (copy of the sample, identity, `applied` false, `reason` "Error: ...").
/// `region_data` is accepted and not used by any mode.
AlignmentResult apply_alignment(const cv::Mat& ref_img, const cv::Mat& sample_img,
                                std::string_view mode = "direct",
                                const Json& region_data = Json(nullptr),
                                const Json& options = Json::object());

/// "direct": a copy of the sample, identity, `applied` false.
AlignmentResult align_direct(const cv::Mat& ref_img, const cv::Mat& sample_img,
                             const Json& region_data = Json(nullptr));

/// "ai_smart_match": template and feature strategies, best by correlation, ECC refinement,
/// lighting delta; ECC registration when neither strategy finds anything. `aligned_sample`
/// always has the reference's size.
AlignmentResult align_ai_smart_match(const cv::Mat& ref_img, const cv::Mat& sample_img,
                                     const Json& region_data = Json(nullptr));

/// "bestch": crops both images to their best-matching regions of about a quarter of the
/// reference's area. `force_low_similarity` true reports `low_similarity` false whatever the
/// match.
AlignmentResult align_bestch(const cv::Mat& ref_img, const cv::Mat& sample_img,
                             const Json& region_data = Json(nullptr),
                             bool force_low_similarity = false);

/// Normalised cross-correlation of the gray images (−1 … 1); the aligned image is resized to the
/// reference's size first; 0.0 when either is flat.
double compute_alignment_quality(const cv::Mat& ref_img, const cv::Mat& aligned_img);

/// Mean brightness of the sample relative to the reference in percent, 2 decimals; 0.0 for a
/// black reference.
double analyze_lighting_difference(const cv::Mat& ref_img, const cv::Mat& sample_img);

/// The studio's previews of one result, as Base64 PNG texts.
struct PreviewImages {
    std::string ref_source;
    /// Only a "bestch" result that cropped the reference.
    std::optional<std::string> ref_cropped;
    /// The compared sample, at the reference's size unless it is a "bestch" crop.
    std::string aligned;
};

/// The previews of `result` for the reference `ref_img`. Throws on failure (the preview route
/// answers it).
PreviewImages preview_images(const cv::Mat& ref_img, const AlignmentResult& result);

/// PNG-encodes the image and returns standard Base64 without line breaks or prefix.
std::string img_to_base64(const cv::Mat& image);

// ---- Strategy building blocks (exposed for the calibration tests and benchmarks) ----

/// Internal strategy result: the warped sample, its transform and the strategy's figures.
struct StrategyResult {
    cv::Mat aligned_sample;
    cv::Mat transform;  ///< 2 × 3, CV_64F
    std::optional<double> match_score;         ///< the template strategy's correlation
    std::optional<int> good_matches, inliers;  ///< the feature strategy's matches
    std::optional<double> rotation_deg;        ///< the feature strategy's turn
    double scale_factor = 1.0, translation_x = 0.0, translation_y = 0.0;
    /// SmartMatch's ECC refinement took: its correlation.
    std::optional<double> ecc_cc;
};

/// How the template strategy searches its scales and positions. Both give the same best scale
/// and location (the exhaustive search's answer); they differ in cost only.
enum class TemplateSearch {
    /// matchTemplate for small templates, the frequency domain once the template is large.
    kAuto,
    /// Every scale correlated with matchTemplate over the whole padded sample.
    kExhaustive,
    /// Every scale's whole surface through the frequency domain (the padded sample transformed
    /// once), the best float positions confirmed from exact sums (kAuto's choice for large
    /// templates).
    kFrequency,
};

/// Multi-scale template matching of the reference gray (template) inside the padded sample gray.
/// Scales evenly spaced over [scale_lo, scale_hi], `scale_steps` of them. `color_sample` is
/// warped into an image of `ref_size` (the template's size when empty). Null when the best
/// correlation is below 0.3, nothing fits or no colour sample is given.
std::optional<StrategyResult> multi_scale_template_match(
    const cv::Mat& template_gray, const cv::Mat& search_gray, double scale_lo = 0.85,
    double scale_hi = 1.15, int scale_steps = 7, const cv::Mat& color_sample = {},
    cv::Size ref_size = {}, TemplateSearch search = TemplateSearch::kAuto);

/// AKAZE keypoints, Hamming ratio-test matching and a RANSAC similarity model from sample to
/// reference; null when too few keypoints or matches, no model, or the model turns more than
/// 15° or scales outside 0.7 … 1.4.
std::optional<StrategyResult> feature_guided_alignment(const cv::Mat& ref_img,
                                                       const cv::Mat& sample_img);

/// ECC registration ("translation", "euclidean" or "affine"; any other text is "affine").
/// A convergence failure gives `applied` false with `reason` "ECC convergence failed: ...".
AlignmentResult align_ecc(const cv::Mat& ref_img, const cv::Mat& sample_img,
                          std::string_view motion_type = "affine", int max_iterations = 200,
                          double epsilon = 1e-06);

/// Best-region constants.
inline constexpr double BESTCH_TARGET_AREA_RATIO = 0.25;
inline constexpr double BESTCH_SIMILARITY_LOW = 0.5;
inline constexpr int BESTCH_WORKING_DIM = 400;

/// Patch size shared by both images for the best-region search.
cv::Size bestch_patch_size(cv::Size ref_size, cv::Size sample_size);

/// Down-scale factor of the coarse best-region search (largest side / 400, halves to even, ≥ 1).
int bestch_downscale_factor(cv::Size ref_size, cv::Size sample_size);

/// Best-region failure result: copies of both images, `applied` false, `reason`.
AlignmentResult bestch_fail(const cv::Mat& ref_img, const cv::Mat& sample_img,
                            std::string_view reason);

}  // namespace tintora::alignment
