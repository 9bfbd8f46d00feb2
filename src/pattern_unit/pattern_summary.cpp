/*
 * Judges the finished pattern scores against the settings and gathers the outcome in one record.
 * summarize_pattern fills the method rows, copies the composite, takes the verdict from
 * pattern_verdict and generates the findings last. An exception from the rows or the verdict
 * reaches the caller, while one from the findings is stored and surfaces when pattern_findings is
 * called.
 */
#include "pattern_unit/pattern_summary.hpp"

#include <array>
#include <optional>
#include <tuple>

#include "common/numbers.hpp"
#include "pattern_unit/pattern_unit.hpp"

namespace tintora::pattern_unit {

namespace {

// `pattern_scoring_method` values that pick one method's score.
constexpr std::array<std::pair<const char*, const char*>, 4> kPatternMethodMap = {{
    {"ssim", kMethodSsim},
    {"gradient", kMethodGradient},
    {"phase", kMethodPhase},
    {"structural", kMethodStructural},
}};

}  // namespace

PatternVerdict pattern_verdict(const PatternResults& results, const AnalysisSettings& settings) {
    PatternVerdict v;
    const Setting<std::string>& chosen = settings.pattern.scoring_method;
    v.scoring_method = chosen.shown;
    const char* method = nullptr;
    for (const auto& [key, name] : kPatternMethodMap) {
        if (chosen.value == key) method = name;
    }
    if (method) {
        // Without a score for the chosen method the composite stands in, yet it is still judged by
        // that method's bounds and labelled with its name.
        v.score = results.score(method).value_or(results.composite_score);
        const auto [pass, cond] = settings.pattern.bounds(method);
        v.status = classify(v.score, pass, cond, Better::Higher);
        v.label = method;
    } else {
        v.score = results.composite_score;
        v.status = results.final_status;
        v.label = "Composite (All)";
    }
    return v;
}

PatternSummary summarize_pattern(const PatternResults& results, const AnalysisSettings& settings) {
    PatternSummary s;
    for (const auto& [name, score] : results.scores) {
        MethodRow row;
        row.name = name;
        row.score = score;
        // Rounding can move a score across a bound, hence two statuses: with a pass bound of
        // 84.999, 84.996 falls short but its listed 85.00 does not.
        row.listed_score = round_to(score, 2);
        std::tie(row.pass, row.conditional) = settings.pattern.bounds(name);
        row.status = classify(row.score, row.pass, row.conditional, Better::Higher);
        row.listed_status = classify(row.listed_score, row.pass, row.conditional, Better::Higher);
        s.methods.push_back(std::move(row));
    }
    s.composite = results.composite_score;
    s.composite_status = results.final_status;
    s.verdict = pattern_verdict(results, settings);
    try {
        // Stays empty when the structural analysis left no results, which keeps that case distinct
        // from a score of 0.
        std::optional<double> structural;
        if (results.structural_results) structural = results.structural_results->similarity_score;
        s.findings = reports::generate_pattern_recommendations(
            results.composite_score, results.scores, structural, settings.pattern.global_lenient(),
            settings.color.thresholds.value, settings.report.report_lang.value,
            settings.report.translate_all.value);
    } catch (...) {
        s.findings = {};
        s.findings_error = std::current_exception();
    }
    return s;
}

// The reference points into `summary`, which must outlive its use.
const reports::Recommendations& pattern_findings(const PatternSummary& summary) {
    if (summary.findings_error) std::rethrow_exception(summary.findings_error);
    return summary.findings;
}

}  // namespace tintora::pattern_unit
