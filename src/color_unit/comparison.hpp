#pragma once
/// The colour comparison: both images measured at the same sampling points, ΔE76/ΔE94/ΔE2000
/// per region, a verdict per region and overall, and the image-wide colour similarity index.
#include <string>
#include "common/analysis_settings.hpp"
#include <string_view>

#include <opencv2/core.hpp>

#include "color_unit/color_types.hpp"
#include "common/json.hpp"
#include "common/status.hpp"

namespace tintora::color_unit {

/// Per-pixel Euclidean distance between the 8-bit OpenCV Lab encodings of two images of the
/// same size (L·255/100, a+128, b+128, not decoded: lightness weighs 2.55× as in CIELAB).
/// Takes the first three channels of BGR or BGRA images; CV_32F result.
cv::Mat lab_distance_map(const cv::Mat& a_bgr, const cv::Mat& b_bgr);

/// Colour similarity index: 100 − mean of the Lab distance map of the quarter-size images,
/// at least 0.
double compute_csi(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr);

/// Finer twins of the two pictures a comparison measures: the same pixels at 16 bits a channel
/// (CV_16UC3 or CV_16UC4, the size of their 8-bit pictures), or empty. The region statistics read
/// them when given; everything else (CSI, charts, overlays) keeps to the 8-bit pictures.
struct FinePictures {
    cv::Mat ref, sample;
};

/// What the comparison computes from the reference alone, made once for the pieces of a batch;
/// it applies only to the very picture it was made from (`source`, the same pixels in memory).
struct PreparedReference {
    cv::Mat source;
    cv::Mat quarter;  ///< the quarter-size picture the CSI and the illuminant rows read

    bool serves(const cv::Mat& ref) const {
        return !source.empty() && ref.data == source.data && ref.size() == source.size() &&
               ref.type() == source.type() && ref.step == source.step;
    }
};
PreparedReference prepare_reference(const cv::Mat& ref_img_bgr);

/// Compares the sample's colour with the reference's. Images: 8-bit BGR or BGRA, already
/// cropped and aligned; a sample of another size is resized to the reference first. The
/// settings need `thresholds` → `pass` and `conditional`; their `sampling.draw_seed`, when
/// set, draws the random points (the same seed, the same points). Throws
/// std::invalid_argument on empty images or missing thresholds.
/// `prepared`, when it serves the reference, stands in for the reference's own steps.
ColorResults analyze_color(const cv::Mat& ref_img_bgr, const cv::Mat& sample_img_bgr,
                           const AnalysisSettings& settings, const FinePictures& fine = {},
                           const PreparedReference* prepared = nullptr);

/// A word for the size of a Lab component difference against `threshold`: negligible (below a
/// quarter), noticeable, significant (below twice), critical; in the report language.
std::string interpret_lab_diff(double value, double threshold, std::string_view lang = "en");

}  // namespace tintora::color_unit
