#pragma once
/// The colour check under further illuminants, computed once per analysis for the report and
/// the reply.
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "color_unit/color_types.hpp"

namespace tintora::color_unit {

/// The CSI of two pictures of one size under `illuminant` (a WHITE_POINTS name): the
/// quarter-size pictures in XYZ, adapted to the illuminant, in CIELAB under its white; the mean
/// Euclidean distance d gives 100 · (1 − d / 100), clamped to 0..100.
double illuminant_csi(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr,
                      std::string_view illuminant);

/// One row per requested illuminant (names trimmed, unknown and repeated names skipped): the
/// primary one repeats the unit's own mean ΔE00 (its regions are judged under the primary) with
/// the unit's CSI for D65 and the CSI under its own white otherwise; every other one adapts the
/// regions' XYZ for its mean ΔE00 and takes `illuminant_csi` of the pictures. The pictures come
/// already reduced to a quarter in each direction (OpenCV resize, factors 0.25, default
/// interpolation, 3 or 4 channels), as the unit's own CSI reduces them.
/// How the rows are judged: by default each row's CSI against 90 / 70; the governing scoring
/// method changes that ("csi": the CSI, "csi2000": the mean of the CSI and 100 − 10 · mean ΔE00,
/// against `csi_good` / `csi_warn`; "cmc": the mean ΔE CMC against the textile bounds).
struct IlluminantJudging {
    std::string method = "delta_e";
    double csi_good = 90.0, csi_warn = 70.0;
};

std::vector<IlluminantRow> illuminant_rows(const ColorResults& res, const cv::Mat& ref_quarter,
                                           const cv::Mat& sample_quarter,
                                           const std::string& primary,
                                           const std::vector<std::string>& requested,
                                           const IlluminantJudging& judging = {});

/// The row of `name`, or nullptr.
const IlluminantRow* find_illuminant_row(const std::vector<IlluminantRow>& rows,
                                         std::string_view name);

}  // namespace tintora::color_unit
