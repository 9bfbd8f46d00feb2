/*
 * Measures how evenly a picture is coloured on a grid of three bands across and a set number of
 * rows along. analyze_uniformity sums the pixels of each cell, merges those sums into bands and
 * rows, and only then converts to Lab. The caller's rule compares the centre band with the side
 * bands and with each cell, and the first row with the last; the results are classified against
 * one shared pair of limits. Pixels with zero alpha are left out, and a cell with none left gets a
 * NaN colour.
 */
#include "color_unit/uniformity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "color_unit/colorimetry.hpp"

namespace tintora::color_unit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Pixel count and B, G, R sums of one cell.
struct CellSum {
    double n = 0.0;
    std::array<double, 3> bgr{};
    // Adding sums instead of averaging means weights each cell by its pixels: 100 pixels of 10 and
    // 300 of 20 give 17.5, not 15.
    CellSum& operator+=(const CellSum& o) {
        n += o.n;
        for (int c = 0; c < 3; ++c) bgr[c] += o.bgr[c];
        return *this;
    }
};

CellSum sum_of(const cv::Mat& cell) {
    CellSum s;
    if (cell.empty()) return s;
    if (cell.channels() < 4) {
        const cv::Scalar t = cv::sum(cell);
        s.n = static_cast<double>(cell.total());
        for (int c = 0; c < 3; ++c) s.bgr[c] = t[c];
        return s;
    }
    cv::Mat alpha;
    cv::extractChannel(cell, alpha, 3);
    // Alpha acts as a mask, not as a weight: a pixel with any nonzero alpha counts in full.
    s.n = cv::countNonZero(alpha);
    if (s.n == 0) return s;
    const cv::Scalar m = cv::mean(cell, alpha);
    // Mean times count restores the sum, so both branches return the same kind of value for
    // operator+=.
    for (int c = 0; c < 3; ++c) s.bgr[c] = m[c] * s.n;
    return s;
}

Triple lab_of(const CellSum& s, double scale) {
    if (s.n <= 0.0) return {kNaN, kNaN, kNaN};
    // Reverses B, G, R into R, G, B and scales to 0..1.
    return exact_lab({s.bgr[2] / s.n / scale, s.bgr[1] / s.n / scale, s.bgr[0] / s.n / scale});
}

/// Cut points of `length` into `parts` nearly equal spans.
std::vector<int> cuts(int length, int parts) {
    std::vector<int> c(static_cast<std::size_t>(parts) + 1);
    // Each cut is computed from the full length, so rounding does not build up and the last cut
    // equals `length`: 10 in 3 parts gives 0, 3, 6, 10. The long long product avoids int overflow.
    for (int i = 0; i <= parts; ++i)
        c[static_cast<std::size_t>(i)] =
            static_cast<int>(static_cast<long long>(length) * i / parts);
    return c;
}

}  // namespace

UniformityOptions read_uniformity_options(const AnalysisSettings& settings) {
    UniformityOptions o;
    o.enabled = settings.report.sections.on("uniformity", false);
    const ColorOptions& c = settings.color;
    const std::string dir = c.selvedge.get();
    if (dir != "vertical" && dir != "horizontal")
        throw std::invalid_argument(
            "setting 'selvedge' must be \"vertical\" or \"horizontal\", got \"" + dir + "\"");
    o.vertical = dir == "vertical";
    const long long rows = c.uniformity_rows.get();
    // With a single row the first and last would be the same, and the ending difference would say
    // nothing.
    if (rows < 2 || rows > 50)
        throw std::invalid_argument(
            "setting 'uniformity_rows' must be a whole number from 2 to 50");
    o.rows = static_cast<int>(rows);
    o.tolerance = c.uniformity_tolerance.get();
    if (!(o.tolerance > 0.0) || !std::isfinite(o.tolerance))
        throw std::invalid_argument("setting 'uniformity_tolerance' must be a positive number");
    return o;
}

Uniformity analyze_uniformity(const cv::Mat& bgr, const UniformityOptions& options,
                              const ShadeDifference& rule) {
    if (bgr.empty() || bgr.channels() < 3)
        throw std::invalid_argument("analyze_uniformity needs a BGR or BGRA picture");
    Uniformity u;
    u.options = options;
    u.method_label = rule.label();
    u.rows = options.rows;
    const int across = options.vertical ? bgr.cols : bgr.rows;
    const int along = options.vertical ? bgr.rows : bgr.cols;
    // These minimums give every cell at least one pixel of width and height.
    if (across < 3 || along < options.rows)
        throw std::invalid_argument("the region is too small for the shade cells");
    const std::vector<int> band_cut = cuts(across, 3), row_cut = cuts(along, options.rows);
    const double scale = bgr.depth() == CV_16U ? 65535.0 : 255.0;

    std::vector<CellSum> sums(static_cast<std::size_t>(options.rows) * 3);
    // Each index writes only its own element of the presized vector, so the threads need no lock.
    cv::parallel_for_(cv::Range(0, static_cast<int>(sums.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            // Cells are stored row by row, three to a row: index 7 is row 2, band 1. The merging
            // loop below relies on the same layout.
            const int row = i / 3, band = i % 3;
            const cv::Range a(band_cut[band], band_cut[band + 1]);
            const cv::Range l(row_cut[row], row_cut[row + 1]);
            const cv::Mat cell = options.vertical ? bgr(l, a) : bgr(a, l);
            sums[static_cast<std::size_t>(i)] = sum_of(cell);
        }
    });

    std::array<CellSum, 3> band_sum{};
    std::vector<CellSum> row_sum(static_cast<std::size_t>(options.rows));
    for (std::size_t i = 0; i < sums.size(); ++i) {
        band_sum[i % 3] += sums[i];
        row_sum[i / 3] += sums[i];
        u.cells.push_back(lab_of(sums[i], scale));
    }
    for (int b = 0; b < 3; ++b) u.bands[b] = lab_of(band_sum[b], scale);
    for (const CellSum& s : row_sum) u.row_means.push_back(lab_of(s, scale));

    const Triple& centre = u.bands[1];
    u.side_de = {rule(centre, u.bands[0]), rule(centre, u.bands[2])};
    u.listing = std::max(u.side_de[0], u.side_de[1]);
    u.ending = rule(u.row_means.front(), u.row_means.back());
    for (const Triple& cell : u.cells) {
        const double d = rule(centre, cell);
        // Stored even when not finite, so that cell_de keeps the same indices as cells.
        u.cell_de.push_back(d);
        // A cell outside the region (a circle's corner) has no colour to compare.
        if (std::isfinite(d)) u.max_cell = std::max(u.max_cell, d);
    }
    const double pass = options.tolerance, conditional = options.conditional();
    u.listing_status = classify(u.listing, pass, conditional, Better::Lower);
    u.ending_status = classify(u.ending, pass, conditional, Better::Lower);
    u.cell_status = classify(u.max_cell, pass, conditional, Better::Lower);
    return u;
}

}  // namespace tintora::color_unit
