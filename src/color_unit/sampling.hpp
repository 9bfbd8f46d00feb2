#pragma once
/// Where the colour unit measures (sampling points inside the region of interest) and how one
/// circular patch is measured (`region_stats`).
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "color_unit/color_types.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"

namespace tintora::color_unit {

/// Sampling radius for a (cropped) reference of h × w pixels: max(12, ⌊0.04 · min(h, w)⌋).
int sampling_radius(int height, int width);

/// True when (x, y) lies in the image and inside `region` (a `region_geometry` record: circle
/// {cx, cy, r} or rectangle {x, y, w, h}; null or empty means the whole image). Both rectangle
/// edges are inclusive and the circle rim counts as inside. A region lacking a field of its
/// shape accepts nothing.
bool is_point_valid(int x, int y, const Json& region, int img_w, int img_h);

/// Up to `n` distinct random points inside `region`, drawn from its bounding box with at most
/// n × 200 attempts (x first, then y). Throws std::invalid_argument when the region lacks a
/// field of its shape. `rng` defaults to the thread's entropy-seeded generator.
std::vector<std::pair<int, int>> make_points_strict(const Json& region, int n, int img_w,
                                                    int img_h);
std::vector<std::pair<int, int>> make_points_strict(const Json& region, int n, int img_w, int img_h,
                                                    std::mt19937_64& rng);

/// A `sampling_points` entry as (x, y, is_manual): records with "x", "y" and "isManual"
/// (default true), lists of at least two numbers, anything else the point (0, 0). Coordinates are
/// truncated toward zero.
SamplingPoint sampling_point_from_json(const Json& entry);

/// The points of one analysis from the settings (`sampling_points`, `sampling_mode`,
/// `region_count`, `region_geometry`, `original_width`/`original_height`, defaulting to
/// `ref_w` × `ref_h`): valid operator points first, then random ones in any mode but "manual",
/// cut to `region_count`. Prints the WARNING / CRITICAL / ERROR console lines. `draw_seed`,
/// when set, draws the random points.
std::vector<SamplingPoint> choose_points(const SamplingOptions& sampling, int ref_w, int ref_h);

/// Nothing when `choose_points` will find something to measure; otherwise the refusal text: a
/// `region_count` below 1, or "manual" mode (unless `fills_up`, as in single-image mode) with no
/// posted point inside the picture and region. Sizes as for `choose_points`.
std::optional<std::string> sampling_refusal(const SamplingOptions& sampling, int ref_w, int ref_h,
                                            bool fills_up = false);

/// How `choose_points` treats the operator's points.
struct PointRules {
    bool manual_only = false;  ///< take only the operator's points (no random fill-up)
    bool console = true;       ///< print the WARNING / CRITICAL / ERROR lines
    long long max_random = std::numeric_limits<int>::max();  ///< cap of random points drawn
};

/// The one point chooser of the colour and single-image units: the valid points of `given` (a
/// `sampling_points` list) inside `region` of a `full_w` × `full_h` image, then random points
/// up to `wanted` unless `rules.manual_only`, cut to `wanted`. The random points come from a
/// generator seeded with `seed`, or from the thread's entropy-seeded one.
std::vector<SamplingPoint> choose_points(const Json& given, const Json& region, long long wanted,
                                         int full_w, int full_h, const PointRules& rules,
                                         std::optional<unsigned long long> seed);

/// Per-channel sums of a set of pixels (R, G, B order), exact in integers for 8- and 16-bit
/// pictures, so that a uniform patch of 200 measures exactly 200.
struct PixelSums {
    long long n = 0;
    long long sum[3] = {0, 0, 0};
    __int128 sq[3] = {0, 0, 0};

    /// Adds one B, G, R(, A) pixel.
    template <class Px>
    void add(const Px* bgr) {
        for (int c = 0; c < 3; ++c) {
            const long long v = bgr[2 - c];  // B, G, R → R, G, B
            sum[c] += v;
            sq[c] += v * v;
        }
        ++n;
    }
    void merge(const PixelSums& o) {
        n += o.n;
        for (int c = 0; c < 3; ++c) sum[c] += o.sum[c], sq[c] += o.sq[c];
    }
};

/// Throws std::invalid_argument unless `img` is an 8- or 16-bit picture with 3 or 4 channels.
void check_measurable(const cv::Mat& img);

/// CIELAB (D65) of the mean colour of `s`: "8bit" truncates `rgb255` to an 8-bit colour and
/// decodes OpenCV's 8-bit Lab (L8 · 100/255, a8 − 128, b8 − 128); "exact" converts `rgb01`
/// itself with srgb_to_xyz and xyz_to_lab.
Triple lab_of_mean(const RegionStats& s, LabPrecision precision);

/// The statistics of a set of pixels whose channel values run from 0 to `full_scale` (255 or
/// 65535): mean, spread, CIELAB, XYZ and CMYK (centre and radius left 0). No pixel at all
/// measures as one black pixel.
RegionStats stats_of(const PixelSums& sums, int full_scale, LabPrecision precision);

/// Mean colour and spread of the disk of radius `r` around (cx, cy) (crop coordinates; the
/// centre is clamped so the disk stays inside). Pixels with alpha 0 are not measured; an empty
/// patch measures as one black pixel. Means come from integer sums. `img`: 8- or 16-bit BGR or
/// BGRA (16-bit values are read on their own scale, 0..65535).
RegionStats region_stats(const cv::Mat& img, int cx, int cy, int r,
                         LabPrecision precision = LabPrecision::EightBit);

/// A copy of `img` with each point drawn as two rings, a dot and its 1-based number (green for
/// manual points, orange for random ones).
cv::Mat overlay_circles(const cv::Mat& img, const std::vector<SamplingPoint>& points, int r);

}  // namespace tintora::color_unit
