#pragma once
/// Shade variation within one piece: the region is cut into three bands across the width
/// (side, centre, side) and rows along the length; "listing" compares each side band with the
/// centre band, "ending" the first row with the last, and every cell is compared with the centre
/// band.
#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "color_unit/shade_difference.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "common/analysis_settings.hpp"
#include "common/status.hpp"

namespace tintora::color_unit {

/// How a piece is cut and judged.
struct UniformityOptions {
    bool enabled = false;  ///< `sections` → `uniformity`
    /// `selvedge` "vertical": the selvedges run down the picture, so the bands are columns and
    /// the length runs top to bottom; "horizontal": bands are rows, the length runs left to right.
    bool vertical = true;
    int rows = 5;            ///< `uniformity_rows`, 2..50, cells along the length
    double tolerance = 1.0;  ///< `uniformity_tolerance`: PASS below it
    /// CONDITIONAL up to and including twice the tolerance, as the CMC bounds 1.0 / 2.0 pair:
    /// a shade step that a buyer notices but may take on a lower grade.
    double conditional() const { return 2.0 * tolerance; }
};

/// Reads `sections` → `uniformity`, `selvedge`, `uniformity_rows` and `uniformity_tolerance`.
/// A direction other than "vertical" or "horizontal", a row count that is not a whole number
/// from 2 to 50, or a tolerance that is not a positive number throws std::invalid_argument
/// naming the key.
UniformityOptions read_uniformity_options(const AnalysisSettings& settings);

/// The shade map of one piece.
struct Uniformity {
    UniformityOptions options;
    std::string method_label;
    int rows = 0;
    /// CIELAB of the mean colour of each cell, row by row along the length, three bands per row
    /// (side, centre, side: left to right, or top to bottom); NaN for a cell without pixels.
    std::vector<Triple> cells;
    std::vector<double> cell_de;      ///< each cell against the centre band
    std::array<Triple, 3> bands{};    ///< the three bands over the whole length
    std::vector<Triple> row_means;    ///< each row across the whole width
    std::array<double, 2> side_de{};  ///< each side band against the centre band
    double listing = 0.0;             ///< the larger of side_de
    double ending = 0.0;              ///< first row against the last
    double max_cell = 0.0;            ///< the largest of cell_de
    Status listing_status = Status::Fail, ending_status = Status::Fail, cell_status = Status::Fail;
};

/// The shade map of `bgr` (8- or 16-bit BGR or BGRA; alpha 0 lies outside the region), every
/// cell's colour the exact CIELAB of the mean of all of its pixels. Throws std::invalid_argument
/// for an empty picture or one smaller than the cells.
Uniformity analyze_uniformity(const cv::Mat& bgr, const UniformityOptions& options,
                              const ShadeDifference& rule);

}  // namespace tintora::color_unit
