#pragma once
/// The unified cover: the one page in front of the merged full report, stating the overall
/// verdict and the colour and pattern scores.
#include <filesystem>
#include <optional>
#include <string>

#include "common/analysis_context.hpp"
#include "common/analysis_settings.hpp"
#include "common/local_time.hpp"
#include "common/status.hpp"

namespace tintora::reports {

/// One unit's score card on the cover.
struct CoverScore {
    double score = 0;        ///< printed with one decimal
    Status status = Status::Fail;
    std::string method_label;  ///< "CSI", "Composite (All)", a method name
};

/// Writes the cover PDF to `output_path`.
/// `config`: the analysis settings (`report_lang`, `primary_illuminant`, `lab_precision`, the
/// work details); `context`: the report ID, time, operator, colour management, standard and
/// picture names.
/// `color`, `pattern`: the units' score cards, absent for a unit that did not run; at least one
/// must be present (std::invalid_argument otherwise).
/// Throws std::runtime_error when the file cannot be written.
void generate_unified_cover(const std::filesystem::path& output_path,
                            const AnalysisSettings& config, const AnalysisContext& context,
                            const std::optional<CoverScore>& color,
                            const std::optional<CoverScore>& pattern);

/// The overall status of the cover: both statuses `combine`d, or the one that is present
/// (std::invalid_argument when neither is).
Status cover_status(std::optional<Status> color, std::optional<Status> pattern);

}  // namespace tintora::reports
