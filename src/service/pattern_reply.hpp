#pragma once
/// The pattern fields of the service's analysis reply, formed from `PatternResults` and its
/// summary (pattern_summary.hpp: the verdict, the method rows, the findings). Numbers are
/// rounded with ties to even as the reply promises.
#include <string>

#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "pattern_unit/pattern_summary.hpp"
#include "pattern_unit/pattern_unit.hpp"

namespace tintora::service {

using pattern_unit::PatternResults;
using pattern_unit::PatternSummary;

/// `pattern_scores`: method name → score rounded to 2 decimals, in the unit's order.
Json pattern_scores_json(const PatternSummary& summary);

/// `pattern_composite`: the composite rounded to 2 decimals.
double pattern_composite(const PatternSummary& summary);

/// `pattern_details`: per scored method, {score, pass_threshold, cond_threshold, status},
/// judged on the rounded score.
Json pattern_details_json(const PatternSummary& summary);

/// `structural_meta`: {similarity_score (2), verdict, change_percentage (4), total_pixels,
/// changed_pixels}, or {} without structural results.
Json structural_meta_json(const PatternResults& results);

/// `fourier_data`: {sample, ref, fundamental_period, dominant_orientation, anisotropy, peaks},
/// or {} without Fourier results.
Json fourier_data_json(const PatternResults& results);

/// `glcm_data`: {ref, sample} property records rounded to 6 decimals, or {} without texture
/// results.
Json glcm_data_json(const PatternResults& results);

}  // namespace tintora::service
