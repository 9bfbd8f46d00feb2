#pragma once
/// Colour science of the colour unit: reference whites, sRGB → XYZ, Bradford adaptation,
/// XYZ → CIELAB, RGB → CMYK and the colour differences ΔE76, ΔE94 and ΔE2000. Pure functions.
#include <array>
#include <string_view>

#include <opencv2/core.hpp>

#include "color_unit/color_types.hpp"

namespace tintora::color_unit {

/// A reference white on the Y = 1 scale.
struct WhitePoint {
    std::string_view name;
    Triple xyz;
};

/// Reference whites by illuminant name, in table order (names match case-sensitively).
/// CWF carries the same values as F2.
inline constexpr std::array<WhitePoint, 7> WHITE_POINTS{{
    {"D65", {0.95047, 1.0, 1.08883}},
    {"D50", {0.96422, 1.0, 0.82521}},
    {"A", {1.0985, 1.0, 0.35585}},
    {"C", {0.98074, 1.0, 1.18232}},
    {"F2", {0.99187, 1.0, 0.67395}},
    {"CWF", {0.99187, 1.0, 0.67395}},
    {"TL84", {1.0386, 1.0, 0.656}},
}};

/// The white of `name`, or nullptr when the name is not in WHITE_POINTS.
const Triple* find_white_point(std::string_view name);

/// sRGB-encoded R, G, B (0..1) → XYZ on the 0..100 scale, D65-relative.
Triple srgb_to_xyz(const Triple& rgb01);

/// Naive R, G, B (0..1) → C, M, Y, K (0..1); a brightest channel of at most 0.001 is pure black.
std::array<double, 4> rgb_to_cmyk(const Triple& rgb01);

/// Linear Bradford adaptation of a D65-relative XYZ (any scale) to `target_illuminant`.
/// A name outside WHITE_POINTS returns the input unchanged.
Triple adapt_to_illuminant(const Triple& xyz_d65, std::string_view target_illuminant);

/// XYZ (0..100) → CIELAB against `white_point` (Y = 1 scale), with the rounded CIE constants
/// 0.008856 and 7.787.
Triple xyz_to_lab(const Triple& xyz, const Triple& white_point);

/// CIE 1976 colour difference: Euclidean distance in CIELAB.
double deltaE76(const Triple& lab1, const Triple& lab2);

/// CIE 1994 colour difference, graphic-arts constants. SC and SH use the chroma of `lab1` (the
/// reference) only, so the function is not symmetric.
double deltaE94(const Triple& lab1, const Triple& lab2, double kL = 1.0, double kC = 1.0,
                double kH = 1.0, double K1 = 0.045, double K2 = 0.015);

/// CIEDE2000 colour difference (CIE 142-2001, as formulated by Sharma, Wu and Dalal 2005).
double deltaE2000(const Triple& lab1, const Triple& lab2, double kL = 1.0, double kC = 1.0,
                  double kH = 1.0);

/// CIELAB (D65) of an sRGB colour (0..1) in double precision: xyz_to_lab of srgb_to_xyz, with
/// no 8-bit step in between.
Triple exact_lab(const Triple& rgb01);

/// Per-pixel CIELAB (D65) of an 8- or 16-bit BGR or BGRA picture by the same formulas as
/// exact_lab (the sRGB linearisation from a table of every code value, the rest in single
/// precision): CV_32FC3 with L*, a*, b*. Alpha is ignored. Throws std::invalid_argument for an
/// empty picture or another depth.
cv::Mat lab_image_exact(const cv::Mat& bgr);

/// OpenCV's 8-bit CIELAB conversion builds its tables on first use, 0.2-0.35 s of one core
/// (unguarded against two first uses at once). prepare_lab_tables starts that, once per
/// process, on a thread of its own, so an analysis builds them beside its decoding rather
/// than on its way; wait_for_lab_tables, called before any 8-bit conversion, returns once
/// they are made. The handle prepare_lab_tables returns waits for them when it goes: an
/// analysis that ends early (bad input) must not let the process end while OpenCV is still
/// building them, or its tables are torn down under that thread.
struct LabTablesStarted {
    LabTablesStarted() = default;
    LabTablesStarted(const LabTablesStarted&) = delete;
    LabTablesStarted& operator=(const LabTablesStarted&) = delete;
    ~LabTablesStarted();
};
[[nodiscard]] LabTablesStarted prepare_lab_tables();
void wait_for_lab_tables();

}  // namespace tintora::color_unit
