#pragma once
/// Structural difference analysis: five difference detectors vote per pixel, small changed
/// areas are dropped as noise, and the share of changed pixels gives the "Structural Match"
/// score and a verdict.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tintora::pattern_unit {

/// The five detector masks (8-bit, 0 or 255, one working size).
struct DetectorMasks {
    cv::Mat intensity;  ///< A: |E1 − E2| > 30
    cv::Mat edges;      ///< B: differing Canny edges
    cv::Mat gradient;   ///< C: differing Sobel magnitudes > 40
    cv::Mat frequency;  ///< D: inverse transform of the magnitude-spectrum difference > 30
    cv::Mat ssim;       ///< E: 255 − SSIM map × 255 > 200
};

/// Weighted vote 0.25 A + 0.20 B + 0.25 C + 0.15 D + 0.15 E truncated to 8 bits, 255 where
/// above 100 (before the 5 × 5 cleaning). Any two detectors mark a pixel when one of them is
/// A or C; any three always do; one never does.
cv::Mat vote_detectors(const DetectorMasks& masks);

struct StructuralReference;

/// The five detectors on the two CLAHE-equalised gray images of one working size; `prepared`
/// (made from the reference of `e1`) holds the first picture's own steps.
DetectorMasks run_detectors(const cv::Mat& e1, const cv::Mat& e2,
                            const StructuralReference* prepared = nullptr);

/// The structural difference record. The two pictures are PNG bytes, beside the pixels they
/// hold; the report places `subplot_raw` 7.0 × 2.3 inches and `diff_raw` 5.0 × 4.0 inches.
struct StructuralResults {
    std::vector<std::uint8_t> subplot_raw;  ///< three-panel picture
    std::vector<std::uint8_t> diff_raw;     ///< changed-area picture (red on black)
    cv::Mat subplot_chart, diff_chart;      ///< their pixels (8-bit BGR)
    long long total_pixels = 0;             ///< working height × width
    long long changed_pixels = 0;           ///< pixels of the kept changed areas
    double change_percentage = 0.0;         ///< changed / total × 100
    double similarity_score = 100.0;        ///< max(0, 100 − change percentage)
    std::string verdict;                    ///< "IDENTICAL", "VERY SIMILAR", "SIMILAR", "DIFFERENT"
    std::string verdict_color;              ///< "#27AE60", "#F39C12" or "#E74C3C"
    cv::Mat changed_mask;                   ///< the filtered mask (8-bit 0/255, working size)
};

/// Verdict word and colour of a similarity score.
std::pair<std::string, std::string> structural_verdict(double similarity_score);

/// Options for callers that need no pictures (tests, benchmarks of the counts alone).
struct StructuralOptions {
    bool render_pictures = true;  ///< draw the two PNG pictures
};

/// Compares two BGR(A) images of any sizes at the smaller width and the smaller height.
StructuralResults structural_difference_analysis(const cv::Mat& ref, const cv::Mat& sample,
                                                 const StructuralOptions& options = {});
/// The same from the two gray pictures (COLOR_BGR2GRAY, or BGRA2GRAY ignoring alpha) already at
/// the working size (equal sizes), so that a caller holding them converts nothing twice.
/// What the comparison computes from the reference's gray picture alone, made once for many
/// samples; it applies only to the very picture it was made from (`gray`, the same pixels).
struct StructuralReference {
    cv::Mat gray;
    cv::Mat equalised;  ///< CLAHE of the gray picture
    cv::Mat magnitude;  ///< half of its magnitude spectrum (CV_64F)
    cv::Mat edges, gradient;  ///< its Canny edges and 8-bit Sobel magnitude
};
StructuralReference prepare_structural_reference(const cv::Mat& ref_gray);

/// `prepared`, when made from `ref_gray`, stands in for the reference's own steps.
StructuralResults structural_difference_of_grays(const cv::Mat& ref_gray,
                                                 const cv::Mat& sample_gray,
                                                 const StructuralOptions& options = {},
                                                 const StructuralReference* prepared = nullptr);

}  // namespace tintora::pattern_unit
