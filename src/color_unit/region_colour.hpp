#pragma once
/// The exact colour of a marked region: every pixel inside it (not a few sampling disks)
/// linearised, averaged as light (linear sRGB), then turned into XYZ, adapted to each
/// illuminant and expressed in CIELAB. The region is also split into a grid of cells, each
/// measured the same way, so a standard keeps how even its own colour was.
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "color_unit/color_types.hpp"
#include "common/json.hpp"

namespace tintora::color_unit {

/// The measurement of one region.
struct RegionColour {
    struct Under {
        std::string illuminant;
        Triple mean{};                          ///< CIELAB of the mean of the region
        std::vector<std::optional<Triple>> cells;  ///< row by row; nullopt: no pixel in the cell
    };
    int grid = 3;           ///< cells per side
    long long pixels = 0;   ///< pixels measured
    std::vector<Under> illuminants;
};

/// Measures `picture` (8-bit BGR, or BGRA whose alpha marks the region: 255 inside) under each
/// of `illuminants` (WHITE_POINTS names) with a `grid` × `grid` split of its bounding box.
/// A picture with no pixel inside the region throws std::invalid_argument.
RegionColour measure_region_colour(const cv::Mat& picture, const std::vector<std::string>& illuminants,
                                   int grid = 3);

/// The measurement as the stored record: `grid`, `pixels`, `illuminants` → name → `mean`
/// [L*, a*, b*] and `cells` (4 decimals).
Json region_colour_to_json(const RegionColour& colour);

/// The means of a stored measurement record per illuminant name ({"D65": [L, a, b], ...}).
Json region_colour_means(const Json& measurement);

}  // namespace tintora::color_unit
