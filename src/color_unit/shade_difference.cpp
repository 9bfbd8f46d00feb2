/*
 * Picks the colour-difference formula from the posted options, then evaluates it, labels it and
 * gives its bounds, so that one rule object carries the choice through a whole check.
 */
#include "color_unit/shade_difference.hpp"

#include "color_unit/colorimetry.hpp"

namespace tintora::color_unit {

double ShadeDifference::operator()(const Triple& ref, const Triple& sample) const {
    return cmc ? deltaE_cmc(ref, sample, cmc_weights) : deltaE2000_weighted(ref, sample, de2000);
}

std::string ShadeDifference::label() const {
    return cmc ? cmc_label(cmc_weights) : "ΔE2000";
}

ShadeDifference scoring_difference(const ColorOptions& color, const TextileOptions& textile) {
    return {color.scoring_method.value == "cmc", textile.cmc, textile.de2000};
}

ShadeDifference uniformity_difference(const ColorOptions& color, const TextileOptions& textile) {
    const std::string& m = color.uniformity_method.value;
    const bool cmc = m == "cmc" || m == "csi";
    return {cmc, textile.cmc, textile.de2000};
}

DifferenceBounds scoring_bounds(const ColorOptions& color, const TextileOptions& textile,
                                const ShadeDifference& rule) {
    // Decided by the rule's own flag, not by the posted method: a uniformity rule chooses CMC for
    // "csi", and it gets the CMC bounds here too.
    if (rule.cmc) return {textile.cmc_pass, textile.cmc_conditional};
    return {color.verdict_pass.get(), color.global_threshold_de.get()};
}

}  // namespace tintora::color_unit
