#pragma once
/// How a colourist reads a shade difference: the sample against the reference in words
/// (lighter or darker, redder or greener, yellower or bluer, brighter or duller, and the way the
/// hue turned), from the mean Lab values of both.
#include <string>
#include <string_view>
#include <vector>

#include "color_unit/color_types.hpp"

namespace tintora::color_unit {

/// A difference at or below this many CIELAB units is not named. Averaged sampling disks of
/// two photographs taken with one camera differ by about a tenth of a unit from noise alone,
/// and a difference of a few tenths is the smallest a trained eye tells apart under a booth
/// light; 0.2 keeps the noise out without hiding a difference anyone could see.
inline constexpr double kDirectionNoiseBound = 0.2;

/// The differences of the sample's mean Lab from the reference's, CIE 1976 terms.
struct ShadeDirection {
    double dL = 0.0;  ///< ΔL*, positive: lighter
    double da = 0.0;  ///< Δa*, positive: redder
    double db = 0.0;  ///< Δb*, positive: yellower
    double dC = 0.0;  ///< ΔC*ab, positive: brighter (more saturated)
    double dH = 0.0;  ///< ΔH*ab, signed like the hue angle's turn (counter-clockwise positive)
    /// The direction words above `kDirectionNoiseBound`, in the order ΔL*, Δa*, Δb*, ΔC*, ΔH*:
    /// "lighter"/"darker", "redder"/"greener", "yellower"/"bluer", "brighter"/"duller" and for
    /// the hue "hue_redder", "hue_yellower", "hue_greener" or "hue_bluer" (the axis the
    /// reference's hue turned towards).
    std::vector<std::string> words;
};

/// The direction of `sam` (L*, a*, b*) against `ref`. ΔH* is √(ΔE76² − ΔL² − ΔC²) with the sign
/// of the hue angle's shortest turn (zero when either colour has no chroma).
ShadeDirection shade_direction(const Triple& ref, const Triple& sam);

/// The sentence under the Lab table: "Sample vs reference: lighter (ΔL* +0.52), redder
/// (Δa* +0.31)." or, with every difference within the bound, the no-direction sentence; in
/// `lang` ("tr" Turkish, else English).
std::string direction_sentence(const ShadeDirection& d, std::string_view lang);

}  // namespace tintora::color_unit
