#pragma once
/// The colour results of one analysis summarised once: the verdict under the scoring method,
/// the ΔE statistics, the mean Lab check, the illuminant table and the findings. The colour
/// report, the reply, the cover and the receipt all render from this record, so a number or a
/// status printed in two places comes from one field.
///
/// Where the documents are specified to round before they summarise (the reply takes its
/// statistics over the region values it lists, rounded), the record keeps that form beside the
/// measured one: `listed_*` fields. Both are computed here, once.
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "color_unit/color_types.hpp"
#include "color_unit/shade_direction.hpp"
#include "color_unit/standard_tolerance.hpp"
#include "common/analysis_context.hpp"
#include "common/analysis_settings.hpp"
#include "common/status.hpp"
#include "reports/recommendations.hpp"

namespace tintora::color_unit {

/// The colour score and status under `color_scoring_method`.
struct ColorVerdict {
    std::string method = "delta_e";  ///< `color_scoring_method` as read
    double score = 0.0;              ///< 0..100, not rounded
    double de_score = 0.0;           ///< 100 − 10 · mean ΔE00, clamped to 0..100
    Status status = Status::Fail;
    std::string label;  ///< "CSI", "CSI2000", "DeltaEP2000%" or the CMC label
};

/// The verdict by `color_scoring_method`: "csi" (the CSI against `csi_good` / `csi_warn`),
/// "csi2000" (mean of CSI and the ΔE score, same bounds), "cmc" (100 − 10 · mean ΔE CMC, the
/// CMC status), anything else the ΔE score with the colour unit's own status. Nothing measured
/// is never a pass, whatever the method. A CSI bound that is not a number throws
/// std::invalid_argument.
ColorVerdict color_verdict(const ColorResults& color, const AnalysisSettings& settings);

/// Mean, population standard deviation (divisor n), minimum and maximum of a series; zeros
/// for an empty one.
struct SeriesStats {
    double mean = 0.0, std = 0.0, min = 0.0, max = 0.0;
};
SeriesStats series_stats(const std::vector<double>& values);

/// Statistics of the regions' ΔE76, ΔE94, ΔE2000 and ΔE CMC.
struct DeStatistics {
    SeriesStats de76, de94, de00, cmc;
};

/// The mean Lab difference (sample − reference) against the `lab_thresholds` bounds.
struct LabCheck {
    Triple mean_ref{}, mean_sam{};
    Triple delta{};                   ///< ΔL*, Δa*, Δb*
    double magnitude = 0.0;           ///< √(ΔL² + Δa² + Δb²)
    Triple bounds{1.0, 1.0, 1.0};     ///< `dl`, `da`, `db`
    double magnitude_bound = 2.0;     ///< `magnitude`
    std::array<bool, 3> within{};     ///< |Δ| ≤ its bound
    bool magnitude_within = false;    ///< magnitude ≤ its bound
    ShadeDirection direction;         ///< the same means read as a colourist would
};

/// The check on the means of the regions' Lab values rounded to 2 decimals, the differences
/// and the magnitude rounded to 4 decimals: the figures the reply lists (`lab_analysis`) and the
/// shade number and grade are read from. Without regions every figure is 0.
LabCheck listed_lab_check(const std::vector<RegionRecord>& regions, const Triple& bounds = {1, 1, 1},
                          double magnitude_bound = 2.0);

/// Component-wise means over the regions, reference and sample.
struct RegionMeans {
    Triple ref_lab{}, sam_lab{};
    Triple ref_rgb01{}, sam_rgb01{};
    Triple ref_rgb255{}, sam_rgb255{};
};

/// How well the cells of a sampling grid pin the mean ΔE2000 down.
struct Repeatability {
    int cells = 0;
    double mean = 0.0;  ///< mean ΔE2000 of the cells
    double sd = 0.0;    ///< sample standard deviation (divisor n − 1) of the cells' ΔE2000
    /// 95 % interval of the mean, mean ± t(0.975, n − 1) · sd / √n (Student's t); both ends
    /// equal the mean for a single cell.
    double ci_low = 0.0, ci_high = 0.0;
};

/// The two-sided 95 % quantile of Student's t with `dof` degrees of freedom (at least 1).
double student_t_975(int dof);

/// The repeatability of a series of ΔE2000 values (at least one).
Repeatability repeatability_of(const std::vector<double>& de00);

/// Everything the documents state about the colour of one analysis.
struct ColorSummary {
    bool measured = false;  ///< at least one region was measured
    ColorVerdict verdict;
    Status csi_status = Status::Fail;  ///< the CSI against `csi_good` / `csi_warn`
    RegionMeans means;                 ///< unrounded
    /// Over the measured differences (the colour report's tables).
    DeStatistics de_stats;
    /// Over the differences as the reply lists them (each rounded to 4 decimals).
    DeStatistics listed_de_stats;
    /// On the measured means (the colour report).
    LabCheck lab;
    /// On the means of the Lab values as the reply lists them (2 decimals), the differences
    /// and the magnitude rounded to 4 decimals (the reply's `lab_analysis`).
    LabCheck listed_lab;
    /// The rows of `test_illuminants` in request order (unknown names skipped, repeated names
    /// repeated): the reply's table.
    std::vector<IlluminantRow> illuminants;
    /// The same for the colour report, whose list is the primary illuminant alone when
    /// `test_illuminants` is not posted.
    std::vector<IlluminantRow> report_illuminants;
    /// The colour findings (bounds `color_threshold_*`, else `thresholds`; CSI bounds), with the
    /// nothing-measured finding when no region was measured. When the engine fails, its
    /// failure is kept in `findings_error` and each document decides what it prints in its
    /// place.
    reports::Recommendations findings;
    std::exception_ptr findings_error;
    /// Grid sampling with at least one cell: the spread of the cells' ΔE2000.
    std::optional<Repeatability> repeatability;
    /// Against a stored standard (the context's `standard`): its tolerance, and the sample's exact
    /// region colour against the standard's under each of its illuminants. The judgement
    /// governs the colour status, score (100 − 10 · ΔE) and label.
    std::optional<Tolerance> standard_tolerance;
    std::optional<ToleranceJudgement> standard;
};

/// Summarises `color` under `settings`, judged against the context's standard when there is one.
/// Reads the bounds in the colour report's order and with its strictness, so a malformed bound
/// fails with the report's text at the report's step.
ColorSummary summarize_color(const ColorResults& color, const AnalysisSettings& settings,
                             const AnalysisContext& context = {});

/// The colour findings, or the engine's failure rethrown.
const reports::Recommendations& color_findings(const ColorSummary& summary);

}  // namespace tintora::color_unit
