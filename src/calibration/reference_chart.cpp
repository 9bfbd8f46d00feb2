/*
 * Turns the chart's D50 CIELAB values into sRGB and measures sRGB colours back as CIELAB.
 * reference_srgb takes a table row to XYZ, adapts it to D65, applies the linear sRGB matrix and
 * ends in srgb_encode, which also does the clipping. srgb_lab goes the other way through the
 * colour unit, so chart and pixel colours can be compared. The constant table is the only shared
 * state.
 */
#include "calibration/reference_chart.hpp"

#include <algorithm>
#include <cmath>

#include "color_unit/colorimetry.hpp"

namespace tintora::calibration {

namespace cu = tintora::color_unit;

const std::array<ReferencePatch, kPatchCount>& reference_patches() {
    // Built on the first call. The row position is the patch index: 18 is white, 23 is black.
    static const std::array<ReferencePatch, kPatchCount> patches{{
        {"dark skin", {37.54, 14.37, 14.92}},     {"light skin", {64.66, 19.27, 17.50}},
        {"blue sky", {49.32, -3.82, -22.54}},     {"foliage", {43.46, -12.74, 22.72}},
        {"blue flower", {54.94, 9.61, -24.79}},   {"bluish green", {70.48, -32.26, -0.37}},
        {"orange", {62.73, 35.83, 56.50}},        {"purplish blue", {39.43, 10.75, -45.17}},
        {"moderate red", {50.57, 48.64, 16.67}},  {"purple", {30.10, 22.54, -20.87}},
        {"yellow green", {71.77, -24.13, 58.19}}, {"orange yellow", {71.51, 18.24, 67.37}},
        {"blue", {28.37, 15.42, -49.80}},         {"green", {54.38, -39.72, 32.27}},
        {"red", {42.43, 51.05, 28.62}},           {"yellow", {81.80, 2.67, 80.41}},
        {"magenta", {50.63, 51.28, -14.12}},      {"cyan", {49.57, -29.71, -28.32}},
        {"white", {95.19, -1.03, 2.93}},          {"neutral 8", {81.29, -0.57, 0.44}},
        {"neutral 6.5", {66.89, -0.75, -0.06}},   {"neutral 5", {50.76, -0.13, 0.14}},
        {"neutral 3.5", {35.63, -0.46, -0.48}},   {"black", {20.64, 0.07, -0.46}},
    }};
    return patches;
}

double srgb_decode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double srgb_encode(double v) {
    // Clipping to the gamut happens here, so decoding an encoded value gives back the input only
    // within 0..1.
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

Triple reference_srgb(int patch) {
    // at() throws std::out_of_range for 24 and above, and for negative indices, which the cast
    // turns into huge ones.
    const Triple lab = reference_patches().at(static_cast<size_t>(patch)).lab_d50;
    // CIELAB (D50) → XYZ (D50).
    const double fy = (lab[0] + 16.0) / 116.0, fx = fy + lab[1] / 500.0, fz = fy - lab[2] / 200.0;
    // Inverse of the CIELAB curve: a cube above 6/29, a straight line below. For black, L* 20.64
    // gives fy = 0.316 and Y = 0.0315.
    auto inv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * 36.0 / 841.0 * (t - 4.0 / 29.0); };
    const Triple w{0.96422, 1.0, 0.82521};
    const double X = w[0] * inv(fx), Y = w[1] * inv(fy), Z = w[2] * inv(fz);
    // Bradford D50 → D65, then XYZ → linear sRGB.
    const double x = 0.9555766 * X - 0.0230393 * Y + 0.0631636 * Z;
    const double y = -0.0282895 * X + 1.0099416 * Y + 0.0210077 * Z;
    const double z = 0.0122982 * X - 0.0204830 * Y + 1.3299098 * Z;
    // Saturated patches can leave the gamut: cyan gives r of about -0.04, which srgb_encode turns
    // into 0.
    const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    return {srgb_encode(r), srgb_encode(g), srgb_encode(b)};
}

Triple srgb_lab(const Triple& rgb01) {
    return cu::xyz_to_lab(cu::srgb_to_xyz(rgb01), cu::WHITE_POINTS[0].xyz);
}

}  // namespace tintora::calibration
