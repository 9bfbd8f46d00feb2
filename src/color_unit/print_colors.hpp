#pragma once
/// Colour-by-colour judgement of a printed fabric. The reference region's colours are found by
/// k-means in CIELAB; every pixel of both pictures is given to the nearest reference colour, and
/// each colour is compared on its own: mean colour, ΔE, and the share of the area it covers.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "color_unit/shade_difference.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "common/analysis_settings.hpp"
#include "common/status.hpp"

namespace tintora::color_unit {

/// How the colours of a print are found.
struct PrintOptions {
    bool enabled = false;  ///< `color_mode` "print"
    /// `print_colors`: 2..12, or 0 for "auto" — the number grows from one while the k-means
    /// colours all stay more than `merge_de` ΔE2000 apart and each covers at least `min_share`
    /// of the area; the last number that kept both is taken (one more colour would split a
    /// colour into near twins or a sliver).
    int colors = 0;
    double merge_de = 3.0;    ///< `print_merge_de`, ΔE2000
    double min_share = 0.01;  ///< least area share of a colour found by "auto"
    int max_colors = 12;
    /// Pixels the k-means sees, taken on a regular grid over the region: enough for a colour
    /// of 1 % to hold about 200 of them.
    int samples = 20000;
};

/// Reads `color_mode`, `print_colors` and `print_merge_de`. A mode other than "solid" or
/// "print", a colour count that is not "auto" or a whole number from 2 to 12, or a merge
/// distance that is not a positive number throws std::invalid_argument naming the key.
PrintOptions read_print_options(const ColorOptions& color);

/// One colour of the print, reference and sample.
struct PrintColor {
    int index = 0;                      ///< 1-based, by the reference area it covers, largest first
    Triple ref_lab{}, sam_lab{};        ///< CIELAB of the mean colour of its pixels (NaN: none)
    Triple ref_rgb255{}, sam_rgb255{};  ///< the mean colours, R, G, B 0..255
    double ref_share = 0.0;             ///< percent of the region's pixels, reference
    double sam_share = 0.0;             ///< the same in the sample
    double share_change = 0.0;          ///< sam_share − ref_share, percentage points
    double de00 = 0.0;                  ///< ΔE2000 (kL:kC:kH) reference → sample
    double method_de = 0.0;             ///< the scoring method's difference
    Status status = Status::Fail;       ///< method_de against the scoring bounds
};

/// The print judged colour by colour.
struct PrintAnalysis {
    bool automatic = false;  ///< the number of colours was chosen by "auto"
    std::vector<PrintColor> colors;
    Status status = Status::Fail;  ///< the worst colour's (FAIL without colours)
    std::string method_label;      ///< label of `method_de`
    DifferenceBounds bounds;
    /// Colour index (0-based) of each reference pixel, 255 outside the region, reduced to at
    /// most 1024 pixels on its long side (for the reports' painted picture).
    cv::Mat index_map;
    /// The colour whose difference is largest (the one the verdict follows), -1 without colours.
    int worst = -1;
};

/// Finds the reference's colours and compares the sample colour by colour. Pictures: 8- or
/// 16-bit BGR or BGRA of one size (alpha 0 is outside the region). The k-means runs with a
/// fixed seed, so the same pictures give the same colours. Throws std::invalid_argument on
/// empty pictures, different sizes or a region without pixels.
PrintAnalysis analyze_print(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr,
                            const PrintOptions& options, const ShadeDifference& rule,
                            const DifferenceBounds& bounds);

/// The colour a print colour's index is painted with in the reports and the window (R, G, B).
cv::Vec3b print_index_color(int index0);

/// The index map painted in the index colours (BGR), 255 (outside) black.
cv::Mat paint_print_index(const cv::Mat& index_map);

}  // namespace tintora::color_unit
