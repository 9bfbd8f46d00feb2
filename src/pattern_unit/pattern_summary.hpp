#pragma once
/// The pattern results of one analysis summarised once: every scored method against its bounds,
/// the composite and its status, the verdict under `pattern_scoring_method` and the findings.
/// The pattern report, the reply and the cover render from this record.
#include <exception>
#include <string>
#include <vector>

#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "common/status.hpp"
#include "reports/recommendations.hpp"

namespace tintora::pattern_unit {

struct PatternResults;

/// One scored method against its bounds (`thresholds` → method, else the global pattern
/// threshold and 15 below it).
struct MethodRow {
    std::string name;
    double score = 0.0;         ///< not rounded
    double listed_score = 0.0;  ///< rounded to 2 decimals, as the reply lists it
    double pass = 0.0, conditional = 0.0;
    Status status = Status::Fail;         ///< on `score` (the report)
    Status listed_status = Status::Fail;  ///< on `listed_score` (the reply's `pattern_details`)
};

/// Pattern score, status and label under `pattern_scoring_method`: "ssim", "gradient",
/// "phase", "structural" pick that method's score (the composite when it was not scored) judged
/// by its bounds; anything else ("all") takes the composite and the unit's own final status,
/// label "Composite (All)".
struct PatternVerdict {
    double score = 0.0;  ///< not rounded
    Status status = Status::Fail;
    std::string label;    ///< method name or "Composite (All)"
    Json scoring_method;  ///< `pattern_scoring_method` as posted, default "all"
};
PatternVerdict pattern_verdict(const PatternResults& results, const AnalysisSettings& settings);

/// Everything the documents state about the pattern of one analysis.
struct PatternSummary {
    std::vector<MethodRow> methods;  ///< in the unit's order
    double composite = 0.0;
    /// The unit's final status: the composite against the global pattern threshold and 15
    /// below it (judged once, by the unit).
    Status composite_status = Status::Fail;
    PatternVerdict verdict;
    /// The pattern findings (global pattern threshold, `thresholds`). When the engine fails,
    /// its failure is kept in `findings_error` and each document decides what it prints.
    reports::Recommendations findings;
    std::exception_ptr findings_error;
};

/// Summarises `results` under `settings`. A bound that is not a number throws
/// std::invalid_argument, the method rows first, in the unit's order (as the report reads them).
PatternSummary summarize_pattern(const PatternResults& results, const AnalysisSettings& settings);

/// The pattern findings, or the engine's failure rethrown.
const reports::Recommendations& pattern_findings(const PatternSummary& summary);

}  // namespace tintora::pattern_unit
