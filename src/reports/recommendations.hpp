#pragma once
/// The recommendations engine: turns the headline numbers of an analysis into a short list of
/// findings (what was measured, how it rates against the operator's thresholds, what to do) and
/// a conclusion sentence with a lower-case conclusion status. The engine adapts to the
/// thresholds it is given, so the same ΔE2000 can rate "excellent" under one pass bound and
/// "poor" under another. Its texts are the translator's `TextDomain::Recommendations` table.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace tintora::reports {

/// One finding; in the JSON reply an object with exactly these five keys.
struct Finding {
    std::string metric;          ///< display name of the quantity, in the report language
    std::string value;           ///< the measured value, already formatted
    std::string evaluation;      ///< one sentence rating the value
    std::string recommendation;  ///< one sentence of advice
    std::string level;           ///< "excellent", "good", "marginal" or "poor"

    bool operator==(const Finding&) const = default;
};

/// What every generator returns. `conclusion_status` is "pass", "conditional" or "fail" for the
/// colour and pattern engines and "good", "warn" or "poor" for the single-image engine.
struct Recommendations {
    std::vector<Finding> findings;
    std::string conclusion_text;
    std::string conclusion_status;
};

/// {"metric", "value", "evaluation", "recommendation", "level"} in that order.
Json to_json(const Finding& finding);
/// A JSON list of `to_json` records.
Json findings_to_json(const std::vector<Finding>& findings);

/// Where `value` stands against a pass and a conditional bound: "excellent", "good",
/// "marginal" or "poor". Without `cond_thr` the conditional bound is 0.7 × pass for
/// higher-is-better values and 2.5 × pass for lower-is-better ones.
/// Higher is better: ≥ pass excellent, ≥ (pass + cond) / 2 good, ≥ cond marginal.
/// Lower is better: ≤ 0.5 × pass excellent, ≤ pass good, ≤ cond marginal.
std::string relative_position(double value, double pass_thr,
                              std::optional<double> cond_thr = std::nullopt,
                              bool higher_is_better = true);

/// Accent colour of a level as "#RRGGBB" ("warn" counts as marginal; unknown levels grey).
std::string level_color(std::string_view level);

/// Colour findings: mean ΔE2000, the spread of the regions' ΔE2000 (only with two or more
/// regions) and the CSI. `region_de00` holds each region's ΔE2000 in region order.
Recommendations generate_color_recommendations(double mean_de00,
                                               const std::vector<double>& region_de00,
                                               double csi_value, double pass_thr, double cond_thr,
                                               double csi_good_thr, double csi_warn_thr,
                                               std::string_view lang = "en");

/// `findings` with the conclusion of `status` ("pass", "conditional" or "fail"): for a verdict
/// that another tolerance governs.
Recommendations with_conclusion(Recommendations findings, std::string status,
                                std::string_view lang = "en");

/// The colour findings of an analysis that measured no region: its mean ΔE2000 finding becomes
/// one saying that nothing could be measured, and the conclusion fails.
Recommendations nothing_measured(Recommendations colour, std::string_view lang = "en");

/// The same, taking the region records of the colour results (anything with a `de00` member,
/// such as `color_unit::RegionRecord`) directly.
template <class Regions>
requires requires(const Regions& r) {
    static_cast<double>(r.begin()->de00);
}
Recommendations generate_color_recommendations(double mean_de00, const Regions& reg_stats,
                                               double csi_value, double pass_thr, double cond_thr,
                                               double csi_good_thr, double csi_warn_thr,
                                               std::string_view lang = "en") {
    std::vector<double> de00;
    for (const auto& region : reg_stats) de00.push_back(static_cast<double>(region.de00));
    return generate_color_recommendations(mean_de00, de00, csi_value, pass_thr, cond_thr,
                                          csi_good_thr, csi_warn_thr, lang);
}

/// Method name → score in percent, in the pattern unit's order (Structural SSIM, Gradient
/// Similarity, Phase Correlation, Structural Match).
using MethodScores = std::vector<std::pair<std::string, double>>;

/// Pattern findings: the composite, the structural match (only when
/// `structural_similarity` is given, a percentage) and the weakest method when it lies strictly
/// below its own pass bound. `thresholds` maps method names to records with "pass"; a method
/// without one is held to `global_threshold`. With `translate_all` a Turkish finding names the
/// method in Turkish too.
Recommendations generate_pattern_recommendations(double composite_score, const MethodScores& scores,
                                                 std::optional<double> structural_similarity,
                                                 double global_threshold, const Json& thresholds,
                                                 std::string_view lang = "en",
                                                 bool translate_all = false);

/// The same with the records as JSON: `scores` an object of method → number (order kept),
/// `structural_results` the structural-difference record (null or an object without a numeric
/// `similarity_score` means absent).
Recommendations generate_pattern_recommendations(double composite_score, const Json& scores,
                                                 const Json& structural_results,
                                                 double global_threshold, const Json& thresholds,
                                                 std::string_view lang = "en");

/// One measurement point of a single image: CIELAB (L*, a*, b*) and mean R, G, B (0..255).
struct PointMeasurement {
    std::array<double, 3> lab{};
    std::array<double, 3> rgb{};
};

/// Single-image findings: luminance, chroma spread, colour uniformity and dominant channel.
/// Fewer than two measurements give no findings and the "good" conclusion.
Recommendations generate_single_image_recommendations(
    const std::vector<PointMeasurement>& measurements, std::string_view lang = "en");

/// The same from JSON records, each with `lab` and `rgb` lists of three numbers.
Recommendations generate_single_image_recommendations(const Json& measurements,
                                                      std::string_view lang = "en");

}  // namespace tintora::reports
