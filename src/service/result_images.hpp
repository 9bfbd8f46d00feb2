#pragma once
/// The PNG images an analysis leaves in the upload folder for the front end.
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "color_unit/color_types.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"

#include "pattern_unit/pattern_unit.hpp"

namespace tintora::service {

/// The "/api/report_image/" address of one image of a session.
std::string report_image_url(const std::string& session_id, const std::string& name);

/// The file of one image: `folder`/{session_id}_img_{name}.png.
std::filesystem::path report_image_path(const std::filesystem::path& folder,
                                        const std::string& session_id, const std::string& name);

/// The ΔE heat map's difference map: both images (first three channels) resized to
/// min(640, reference width) wide with the reference's proportions, then the Lab distance map.
cv::Mat heatmap_difference(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr);

/// The result images of one two-image analysis, made in two goes: the colour side's (spectral,
/// histograms, heatmap, lab_scatter, lab_bars) start as soon as the colour unit is done and
/// are drawn beside the pattern unit; the pattern side's once it is done. The pictures and
/// results handed in must outlive the object; its destructor waits for work still running.
class ResultImages {
  public:
    ResultImages(std::string session_id, std::filesystem::path folder);
    ~ResultImages();
    ResultImages(const ResultImages&) = delete;
    ResultImages& operator=(const ResultImages&) = delete;

    /// Starts the colour side's images (in the background); `report_charts` holds the colour
    /// report's chart files, copied instead of drawn again.
    void start_colour(const cv::Mat& ref_img_proc, const cv::Mat& sample_img_proc,
                      const color_unit::ColorResults& color,
                      const std::filesystem::path& report_charts = {});
    /// The pattern unit's picture sink: each full-size picture it hands over is encoded and
    /// written in the background while the unit goes on (the picture's pixels are shared, and
    /// must stay unchanged). Pictures equal to one handed over before are copied from its file.
    pattern_unit::PictureSink pattern_sink();
    /// Writes the pattern side's images (those the sink took are waited for), waits for the
    /// colour side, and returns name → URL for every image written, in table order. A failing
    /// image prints its line; nothing throws.
    Json finish(const pattern_unit::PatternResults& pattern);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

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
