#pragma once
/// The colour analysis report (an A4 PDF: a cover with the verdict, then measurements,
/// difference statistics, the check under other illuminants, charts and the findings) and the
/// colour unit's entry point for the service.
///
/// For the analysis pipeline: call
///     ColorAnalysis run =
///         color_unit::analyze_and_generate(ref, sample, settings, upload_dir / (id + "_color.pdf"),
///                                          report_id, timestamp);
/// It runs analyze_color, summarises the results once (summarize_color), writes the report from
/// that summary and returns both, for the reply and the other documents to render from the same
/// summary. Failures propagate (std::invalid_argument for bad input).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "color_unit/color_summary.hpp"
#include "color_unit/color_types.hpp"
#include "color_unit/comparison.hpp"
#include "common/analysis_context.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "common/local_time.hpp"

namespace tintora::color_unit {

/// Writes the colour report of `analysis_data` to `out_path` and returns `out_path`,
/// rendering the verdict, statistics, Lab check, illuminant table and findings of `summary`
/// (summarize_color of `analysis_data` under `config`).
/// `ref_img_bgr` is the (cropped) reference and `sample_img_bgr` the size-matched sample
/// (`modified_sample`), 8-bit BGR or BGRA. Chart files ("lab_scatter.png", "lab_bars.png",
/// "spec.png", "hist_dual.png", "hm.png", each only when its block is printed) go into
/// `temp_dir`, which the caller creates and removes. The report ID, time, operator, colour
/// management, work details and standard are the context's. The PDF appears at `out_path` only
/// when complete. Throws on any failure (charts, layout, writing); nothing is caught.
std::filesystem::path write_color_report(const cv::Mat& ref_img_bgr, const cv::Mat& sample_img_bgr,
                                         const ColorResults& analysis_data,
                                         const ColorSummary& summary,
                                         const std::filesystem::path& out_path,
                                         const AnalysisSettings& config,
                                         const AnalysisContext& context,
                                         const std::filesystem::path& temp_dir);

/// What the colour unit hands on: its report, its results and their summary.
struct ColorAnalysis {
    std::filesystem::path report;
    ColorResults results;
    ColorSummary summary;
};

/// The report's chart file of a result image ("spectral", "histograms", "lab_scatter",
/// "lab_bars"), or "" for an image the report does not draw.
std::string report_chart_file(std::string_view image_name);

/// The colour unit's entry point: `analyze_color(ref_image, sample_image, config)`, its
/// summary (judged against the context's standard), then the report at `output_path` (charts in a fresh temporary folder that is
/// removed afterwards, also on failure, unless `chart_dir` names a folder that the caller owns:
/// the charts are drawn there and stay, so the result images can use the same files). An empty
/// image throws std::invalid_argument "Invalid image inputs" before anything is written.
/// `fine` holds 16-bit twins of the pictures for the region statistics and `prepared` the
/// reference's own steps (see analyze_color).
ColorAnalysis analyze_and_generate(
    const cv::Mat& ref_image, const cv::Mat& sample_image, const AnalysisSettings& config,
    const AnalysisContext& context, const std::filesystem::path& output_path,
    const std::filesystem::path& chart_dir = {}, const FinePictures& fine = {},
    const PreparedReference* prepared = nullptr);

}  // namespace tintora::color_unit
