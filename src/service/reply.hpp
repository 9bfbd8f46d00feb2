#pragma once
/// Scores, decision and the tables of the analysis reply, derived from the units' results.
#include <string>

#include "color_unit/color_types.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"

namespace tintora::service {

/// Colour score (0..100), status word and method label.
struct ColorVerdict {
    double score = 0.0;
    std::string status;
    std::string label;
    std::string method;  ///< `color_scoring_method` as posted (default "delta_e")
};

/// Colour score and status by `color_scoring_method`: "csi" (the CSI against `csi_good` /
/// `csi_warn`), "csi2000" (mean of CSI and 100 − 10 · mean ΔE00, same bounds), anything else
/// ΔE-based with the colour unit's own verdict; "cmc" scores the mean ΔE CMC(l:c) against
/// `thresholds` → `cmc`.
ColorVerdict color_verdict(const color_unit::ColorResults& color, const AnalysisSettings& settings);

/// "ACCEPT" when both are PASS, "REJECT" when either is FAIL, else "CONDITIONAL".
std::string decide(const std::string& color_status, const std::string& pattern_status);

/// One record per region for the front end (positions, ΔEs, Lab, RGB, XYZ, CMYK, spreads).
Json color_regions(const color_unit::ColorResults& color);

/// Mean Lab difference of the regions against `lab_thresholds`; {} without regions.
Json lab_analysis(const Json& regions, const AnalysisSettings& settings);

/// Mean, population std, min and max of de76, de94, de00 and (as `cmc`) the regions'
/// `delta_e_cmc`; {} without regions.
Json de_statistics(const Json& regions);

/// The colour unit's illuminant rows (mean ΔE00, CSI, status) for each requested illuminant
/// (`test_illuminants`), in request order. Prints and returns what was built when a step fails.
Json illuminant_data(const color_unit::ColorResults& color, const AnalysisSettings& settings);

/// The measured points as {x, y, is_manual} records.
Json color_sampling_points(const color_unit::ColorResults& color);

/// Component-wise means of the regions' Lab and RGB; {} without regions.
Json color_averages(const color_unit::ColorResults& color);

/// The reply's closing keys `shade_number`, `grey_scale_grade` and `grey_scale_step` (all null
/// without regions).
Json textile_top_level(const color_unit::ColorResults& color);

/// "<megabytes with two decimals> MB" of a file; a missing file counts 0.
std::string size_text(const std::string& path);

}  // namespace tintora::service
