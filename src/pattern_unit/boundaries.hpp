#pragma once
/// Difference boundaries: problem regions of a normalised difference map, thresholded by an
/// operator dial from 1 (strict) to 10 (permissive), outlined in red over the sample.
#include <vector>

#include <opencv2/core.hpp>

#include "common/analysis_settings.hpp"
#include "pattern_unit/similarity.hpp"

namespace tintora::pattern_unit {

/// Threshold triple derived from the dial.
struct BoundaryThresholds {
    double percentile = 0.0;     ///< of the map over valid pixels, 55..90
    double abs_floor = 0.0;      ///< lowest threshold, 0.01..0.1
    double min_area_frac = 0.0;  ///< smallest kept region, fraction of the map area
};

/// Dial → thresholds, linear in the dial clamped to [1, 10] (not a number: the default dial).
BoundaryThresholds sensitivity_to_thresholds(double sensitivity);

/// Problem mask (8-bit 0/255, cleaned), outer contours large enough, and the valid pixel count.
struct ProblemRegions {
    cv::Mat mask;
    std::vector<std::vector<cv::Point>> contours;
    long long valid_count = 0;
};

/// Thresholds `diff_map` (CV_32F) over the valid pixels of `valid_mask` (8-bit; empty = all).
ProblemRegions detect_problem_regions(const cv::Mat& diff_map, const cv::Mat& valid_mask,
                                      double sensitivity = kBoundarySensitivity);

/// (contoured, filled) pictures in R, G, B order, sized like `diff_mask`.
std::pair<cv::Mat, cv::Mat> draw_boundary_overlays(
    const cv::Mat& sample, const cv::Mat& diff_mask,
    const std::vector<std::vector<cv::Point>>& sig_cnts);

/// The five members of a boundary result. The two pictures are 8-bit, 3 channels, in R, G, B
/// order (convert to B, G, R before cv::imwrite).
struct BoundaryResult {
    cv::Mat contoured;
    cv::Mat filled;
    double binary_similarity = 100.0;
    double weighted_similarity = 100.0;
    int region_count = 0;
};

/// Boundaries of the gradient similarity record.
BoundaryResult create_gradient_red_boundaries(const cv::Mat& sample,
                                              const DiffRecord& gradient_data,
                                              double sensitivity = kBoundarySensitivity);
/// Boundaries of the phase correlation record.
BoundaryResult create_phase_red_boundaries(const cv::Mat& sample, const DiffRecord& phase_data,
                                           double sensitivity = kBoundarySensitivity);

}  // namespace tintora::pattern_unit
