#pragma once
/// The unified cover: the one page in front of the merged full report, stating the overall
/// verdict and the colour and pattern scores.
#include <filesystem>
#include <optional>
#include <string>

#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "common/local_time.hpp"

namespace tintora::reports {

/// Writes the cover PDF to `output_path`.
/// `config`: the analysis settings (reads `report_lang` "en", `operator` "Operator",
/// `primary_illuminant` "D65", `timezone_offset` 3; null counts as empty).
/// `color_data`, `pattern_data`: score records {`score`, `status`, `method_label`, …} or null for
/// absent; at least one must be present (std::invalid_argument otherwise, and for a record
/// lacking `score`, `status` or `method_label`).
/// `report_id`: absent → "TNTR_" + the time stamp as "%y%m%d_%H%M%S".
/// `timestamp`: absent → get_local_time() with the configured offset.
/// Throws std::runtime_error when the file cannot be written.
void generate_unified_cover(const std::filesystem::path& output_path, const Json& config,
                            const Json& color_data, const Json& pattern_data,
                            std::optional<std::string> report_id = std::nullopt,
                            std::optional<LocalDateTime> timestamp = std::nullopt);
/// The same from the typed settings of an analysis.
void generate_unified_cover(const std::filesystem::path& output_path,
                            const AnalysisSettings& config, const Json& color_data,
                            const Json& pattern_data,
                            std::optional<std::string> report_id = std::nullopt,
                            std::optional<LocalDateTime> timestamp = std::nullopt);

/// The overall decision of the cover: with both statuses "PASS" when both pass, else "FAIL" when
/// either fails, else "CONDITIONAL"; with one status, that status.
std::string cover_decision(const std::optional<std::string>& color_status,
                           const std::optional<std::string>& pattern_status);

}  // namespace tintora::reports
