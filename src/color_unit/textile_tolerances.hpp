#pragma once
/// Colour tolerances in the textile industry's own terms: ΔE CMC(l:c), CIE94 with the textile
/// weights, CIEDE2000 with parametric factors, the grey-scale grade of colour change and the
/// three-digit shade number. Pure functions; the reference (standard) colour always comes first
/// and its lightness, chroma and hue weight the differences.
#include <string>

#include "color_unit/color_types.hpp"

namespace tintora::color_unit {

/// The CMC lightness and chroma weights l:c. 2:1 is the acceptability setting of textile QC;
/// 1:1 judges perceptibility.
struct CmcWeights {
    double l = 2.0;
    double c = 1.0;
};

/// CIEDE2000 parametric factors kL:kC:kH. 1:1:1 gives the plain formula; 2:1:1 is the textile
/// choice.
struct De2000Weights {
    double kL = 1.0;
    double kC = 1.0;
    double kH = 1.0;
};

/// ΔE CMC(l:c) (Clarke, McDonald and Rigg 1984; ISO 105-J03). SL, SC and SH come from the
/// reference's L*, C*ab and hue only, so swapping the arguments changes the result.
double deltaE_cmc(const Triple& lab_ref, const Triple& lab_sample, CmcWeights w = {});

/// CIE94 with the textile weights kL = 2, K1 = 0.048, K2 = 0.014 (SC and SH from the reference's
/// chroma).
double deltaE94_textile(const Triple& lab_ref, const Triple& lab_sample);

/// CIEDE2000 with the factors `w`.
double deltaE2000_weighted(const Triple& lab_ref, const Triple& lab_sample, De2000Weights w);

/// Instrumental estimate of the grey-scale grade of colour change (ISO 105-A02 steps) from a
/// ΔE*ab: 5 − ΔE/1.7 up to ΔE 3.4, then 5 − log2(ΔE/0.85), clamped to [1, 5]. A non-finite or
/// negative ΔE is rejected with std::invalid_argument.
double grey_scale_grade(double delta_e_ab);

/// The nearest half step of a grade as the grey scale names it: "5", "4-5", "4", …, "1-2", "1".
std::string grey_scale_step(double grade);

/// Three-digit shade number ("555" = on standard) from the mean differences sample − reference in
/// L*, a*, b*: each digit 5 + round(Δ / step), halves away from zero, clamped to 1..9. `step` is
/// in CIELAB units and must be positive; a non-finite value is rejected with
/// std::invalid_argument.
std::string shade_number(double delta_L, double delta_a, double delta_b, double step = 1.0);

}  // namespace tintora::color_unit
