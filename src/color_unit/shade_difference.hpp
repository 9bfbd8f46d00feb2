#pragma once
/// The colour difference a check is judged by when it compares two colours of its own (the
/// colours of a print, the cells of one piece): ΔE2000 or ΔE CMC(l:c), named once with its
/// label and its bounds.
#include <string>

#include "color_unit/textile_tolerances.hpp"
#include "common/analysis_settings.hpp"
#include "common/status.hpp"

namespace tintora::color_unit {

/// One colour-difference formula with its weights.
struct ShadeDifference {
    bool cmc = false;  ///< ΔE CMC(l:c); else ΔE2000 with the kL:kC:kH factors
    CmcWeights cmc_weights;
    De2000Weights de2000;

    /// Reference first: its lightness, chroma and hue weight the difference.
    double operator()(const Triple& ref, const Triple& sample) const;
    /// "ΔE CMC(2:1)" or "ΔE2000".
    std::string label() const;
};

/// The difference of the posted `color_scoring_method`: "cmc" → ΔE CMC(l:c), every other
/// method ΔE2000 (the formula the regions are judged by).
ShadeDifference scoring_difference(const ColorOptions& color, const TextileOptions& textile);

/// The difference shade variation within a piece is judged by: the posted scoring method's
/// (ΔE2000 for "delta_e", "csi2000" or another value; ΔE CMC(l:c) for "cmc"), and ΔE CMC(l:c)
/// when no method is posted or "csi" is (an index, not a difference): CMC(2:1) is the textile
/// industry's acceptability measure for shade within a roll.
ShadeDifference uniformity_difference(const ColorOptions& color, const TextileOptions& textile);

/// The pass and conditional bounds of a difference under the scoring method, the bounds of the
/// colour verdict itself: `thresholds` → `cmc` for "cmc", else `thresholds` → `pass` and
/// `global_threshold_de` (2.0 / 5.0 when absent), so one colour is judged as a solid is.
struct DifferenceBounds {
    double pass = 2.0;
    double conditional = 5.0;
};
DifferenceBounds scoring_bounds(const ColorOptions& color, const TextileOptions& textile,
                                const ShadeDifference& rule);

}  // namespace tintora::color_unit
