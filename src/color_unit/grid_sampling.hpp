#pragma once
/// Grid sampling (`sampling_mode` "grid"): the region of interest tiled into equal-area cells,
/// each measured over all of its pixels, with no random draw, so the same pair always gives
/// the same regions.
///
/// Tiling rule. Let A be the number of region pixels and n the cells wanted (at most A). The
/// region is cut into b horizontal bands, b = round(√(n · H / W)) clamped to 1..n, where W × H
/// is the region's bounding box: square cells of area A / n stack about that many times. Band i
/// holds k_i = ⌊n(i+1)/b⌋ − ⌊n·i/b⌋ cells. Cell c (from 0) owns the region pixels of ranks
/// ⌊A·c/n⌋ up to ⌊A·(c+1)/n⌋ − 1, where the ranks run row by row (top to bottom, left to right)
/// between bands and column by column (left to right, top to bottom) inside a band. So every
/// cell holds ⌊A/n⌋ or ⌈A/n⌉ pixels whatever the shape (rectangle, circle, polygon), the bands
/// follow the shape's height and the cells its width within a band: a rectangle gives a plain
/// grid of nearly square cells, a circle rings of cells cut along its chords.
#include <vector>

#include <opencv2/core.hpp>

#include "color_unit/color_types.hpp"
#include "common/json.hpp"

namespace tintora::color_unit {

/// One cell of a sampling grid, in the coordinates of the (cropped) picture.
struct GridCell {
    long long pixels = 0;  ///< region pixels in the cell
    double cx = 0, cy = 0;  ///< centroid of those pixels
    cv::Rect box;           ///< their bounding box
    /// Radius of the disk of the same area, rounded: what a patch's radius would be.
    int radius_equivalent() const;
};

/// The cells of one region and the map of which cell each pixel belongs to.
struct SamplingGrid {
    cv::Mat labels;  ///< CV_16U, cell index + 1 per pixel, 0 outside the region
    std::vector<GridCell> cells;
    cv::Point offset;  ///< the crop offset: full-image coordinates = grid coordinates + offset
};

/// The region of a picture of `size` (crop coordinates): inside `geometry` (full-image
/// coordinates: null for the whole picture, a "rect" with both edges inclusive, a "circle" with
/// its rim, a "polygon" with "points" [[x, y], …]) moved by the crop offset, and where the
/// picture's alpha (a fourth channel of `picture`, if any) is above 0. CV_8U, 255 inside.
cv::Mat region_mask(const cv::Mat& picture, const Json& geometry, int crop_offset_x,
                    int crop_offset_y);

/// Tiles the 255 pixels of `mask` into `n` equal-area cells by the rule above (fewer when the
/// region holds fewer than `n` pixels; none for an empty region or n ≤ 0). At most 65535 cells.
SamplingGrid make_sampling_grid(const cv::Mat& mask, int n);

/// Every cell of `grid` measured in `picture` (the grid's size; 8- or 16-bit, 3 or 4 channels),
/// over the cell's pixels whose alpha is above 0, in one pass. Centre and radius of each record
/// are the cell's rounded centroid and radius equivalent.
std::vector<RegionStats> measure_cells(const cv::Mat& picture, const SamplingGrid& grid,
                                       LabPrecision precision);

/// A copy of `img` (8-bit, the grid's size) with each cell's outline drawn and its 1-based
/// number written at its centroid, in the colour of random points.
cv::Mat overlay_cells(const cv::Mat& img, const SamplingGrid& grid);

}  // namespace tintora::color_unit
