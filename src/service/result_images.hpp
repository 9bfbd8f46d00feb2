#pragma once
/// The PNG images an analysis leaves in the upload folder for the front end.
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>

#include "color_unit/color_types.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"

namespace tintora::pattern_unit {
struct PatternResults;
}

namespace tintora::service {

/// The "/api/report_image/" address of one image of a session.
std::string report_image_url(const std::string& session_id, const std::string& name);

/// The file of one image: `folder`/{session_id}_img_{name}.png.
std::filesystem::path report_image_path(const std::filesystem::path& folder,
                                        const std::string& session_id, const std::string& name);

/// The ΔE heat map's difference map: both images (first three channels) resized to
/// min(640, reference width) wide with the reference's proportions, then the Lab distance map.
cv::Mat heatmap_difference(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr);

/// Writes the result images of a two-image analysis (spectral, histograms, heatmap,
/// lab_scatter, lab_bars, the methods' difference images, the gradient and phase boundaries,
/// the structural pictures, the Fourier spectrum, the GLCM heat map) and returns name → URL for
/// each image written. A failing image prints its line and is left out; nothing throws.
Json save_visualization_images(const std::string& session_id, const cv::Mat& ref_img_proc,
                               const cv::Mat& sample_img_proc,
                               const color_unit::ColorResults& color,
                               const pattern_unit::PatternResults& pattern,
                               const AnalysisSettings& settings,
                               const std::filesystem::path& folder,
                               const std::filesystem::path& report_charts = {});

}  // namespace tintora::service
