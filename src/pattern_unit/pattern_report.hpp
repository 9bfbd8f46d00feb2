#pragma once
/// The pattern analysis report: an A4 PDF with a title page summarising every pattern score,
/// one section per method, the difference boundaries, the structural difference analysis, the
/// Fourier and texture analyses and the findings, in English or Turkish.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "common/json.hpp"
#include "common/local_time.hpp"

namespace tintora::pattern_unit {

struct PatternResults;

/// Writes the pattern PDF at `output_path` from the unit's results. `config` is the
/// configuration actually used (see choose_config). Throws when a scored method lacks its
/// `thresholds` entry, or when the PDF cannot be written.
void generate_pdf_headless(const cv::Mat& ref_img, const cv::Mat& sample_img,
                           const PatternResults& results, const std::filesystem::path& output_path,
                           const Json& config, const std::optional<std::string>& report_id,
                           const std::optional<LocalDateTime>& timestamp, bool is_combined);

}  // namespace tintora::pattern_unit
