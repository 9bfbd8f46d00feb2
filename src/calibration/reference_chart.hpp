#pragma once
/// The 24-patch colour chart: patch names and CIELAB reference values (D50, 2°), and their sRGB
/// equivalents, in chart order (row by row from the brown "dark skin" patch to black).
#include <array>
#include <string_view>

#include "color_unit/color_types.hpp"

namespace tintora::calibration {

using color_unit::Triple;

inline constexpr int kPatchCount = 24;

struct ReferencePatch {
    std::string_view name;
    Triple lab_d50;
};

const std::array<ReferencePatch, kPatchCount>& reference_patches();

/// The patch's sRGB value (R, G, B, 0..1; adapted to D65 with Bradford, clipped to the gamut).
Triple reference_srgb(int patch);

/// CIELAB (D65) of an sRGB colour, as the colour unit measures pixels.
Triple srgb_lab(const Triple& rgb01);

/// sRGB transfer curve and its inverse (0..1).
double srgb_decode(double v);
double srgb_encode(double v);

}  // namespace tintora::calibration
