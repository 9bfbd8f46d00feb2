#pragma once
/// Records of the colour unit: sampling points, per-patch statistics and the comparison result.
/// Colour triples are in R, G, B order (pictures themselves stay B, G, R).
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "color_unit/print_colors.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "color_unit/uniformity.hpp"
#include "common/json.hpp"
#include "common/status.hpp"

namespace tintora::color_unit {

using Triple = std::array<double, 3>;

/// How a region's CIELAB is read from its mean colour (`lab_precision`).
enum class LabPrecision {
    EightBit,  ///< OpenCV's 8-bit conversion of the truncated mean (L* in steps of 100/255)
    Exact,     ///< srgb_to_xyz and xyz_to_lab (D65) of the floating-point mean, in double
};

/// One place where both images are measured, in full-image pixels. `is_manual` is true for a
/// point the operator placed (from the settings), false for one drawn at random.
struct SamplingPoint {
    int x = 0;
    int y = 0;
    bool is_manual = false;

    bool operator==(const SamplingPoint&) const = default;
};

/// Statistics of one circular patch of one image (`region_stats`).
struct RegionStats {
    int cx = 0;  ///< centre actually used, crop coordinates, after clamping
    int cy = 0;
    int r = 0;         ///< radius in pixels
    Triple rgb01{};    ///< mean colour, 0..1
    Triple rgb255{};   ///< rgb01 × 255, not rounded
    Triple rgb_std{};  ///< population standard deviation of the patch, 0..1 scale
    Triple lab{};      ///< CIELAB (D65) of the mean colour, as `LabPrecision` says
    Triple xyz{};      ///< srgb_to_xyz(rgb01), 0..100 scale
    std::array<double, 4> cmyk{};  ///< rgb_to_cmyk(rgb01), 0..1 each
};

/// One entry of `ColorResults::reg_stats`: the same place measured in both images.
struct RegionRecord {
    int id = 0;                ///< region number, from 1
    std::array<int, 2> pos{};  ///< the sampling point (x, y), full-image pixels
    RegionStats ref;           ///< reference patch
    RegionStats sam;           ///< sample patch at the same place
    double de76 = 0.0;
    double de94 = 0.0;
    double de00 = 0.0;          ///< with the textile options' kL:kC:kH (1:1:1 by default)
    /// The governing tolerance's verdict: de00 against `thresholds` → pass / conditional, under
    /// the ΔE CMC method de_cmc against its bounds, under the CSI methods the region's CSI
    /// (100 − 10 · de00) against `csi_good` / `csi_warn`.
    Status status = Status::Fail;
    double de_cmc = 0.0;        ///< ΔE CMC(l:c) with the textile options' l:c
    double de94_textile = 0.0;  ///< CIE94 with the textile weights
    GreyScale grey;             ///< grey-scale grade of de76
};

/// What `analyze_color` returns.
/// The colour check under one illuminant.
struct IlluminantRow {
    std::string name;              ///< a WHITE_POINTS name
    double mean_de00 = 0.0;        ///< mean ΔE2000 of the regions under this illuminant
    double csi = 0.0;              ///< CSI of the pictures under this illuminant
    double mean_de_cmc = 0.0;      ///< mean ΔE CMC(l:c) of the regions under this illuminant
    /// The CSI against 90 / 70; under the CSI methods their score against `csi_good` /
    /// `csi_warn`, under the ΔE CMC method mean_de_cmc against its bounds.
    Status status = Status::Fail;
};

struct SamplingGrid;

struct ColorResults {
    std::vector<RegionRecord> reg_stats;  ///< one per sampling point, in point order
    double mean_de00 = 0.0;               ///< mean of the regions' de00; 0 without regions
    Status overall_status = Status::Fail;  ///< mean_de00 against pass / `global_threshold`
    double csi_value = 0.0;               ///< colour similarity index of the whole images, 0..100
    int r = 0;                            ///< sampling radius in pixels
    std::vector<SamplingPoint> points;    ///< the points measured, full-image pixels
    cv::Mat modified_sample;              ///< the sample after size matching
    std::vector<IlluminantRow> illuminants;  ///< every requested illuminant, once
    TextileSummary textile;               ///< ΔE CMC verdict, shade number, grey-scale grade
    /// `sampling_mode` "grid": the cells the regions were measured over (region k is cell k);
    /// null for sampling points.
    std::shared_ptr<const SamplingGrid> grid;
    std::optional<PrintAnalysis> print;   ///< `color_mode` "print": the print colour by colour
    std::optional<Uniformity> uniformity;  ///< `sections` → `uniformity`: shade within the sample
};

}  // namespace tintora::color_unit
