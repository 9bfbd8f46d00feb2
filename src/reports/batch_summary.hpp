#pragma once
/// The summary of a batch: the standard, one row per piece (thumbnail, decision, scores, mean
/// ΔE00, shade number and group), the count of each decision and the pieces' colour differences.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/local_time.hpp"

namespace tintora::reports {

/// One piece of the summary.
struct BatchSummaryRow {
    int piece = 0;
    std::string file, decision;
    std::optional<double> color_score, pattern_score, mean_de00;
    std::string shade_number, shade_group, error;
    cv::Mat thumbnail;                                ///< BGR; may be empty
    std::optional<std::array<double, 3>> delta_lab;   ///< ΔL*, Δa*, Δb* (sample − standard)
};

/// What the summary shows.
struct BatchSummary {
    std::string batch_id, reference_name, lang = "en";
    cv::Mat reference_thumbnail;
    double shade_tolerance = 1.0;
    LocalDateTime timestamp;
    std::vector<BatchSummaryRow> rows;
};

/// Writes the summary PDF to `path` (into place, never half-written); returns its page count.
int generate_batch_summary(const std::filesystem::path& path, const BatchSummary& summary);

}  // namespace tintora::reports
