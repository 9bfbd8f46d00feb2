#pragma once
/// Internals of the figure shared by its layout, drawing and PNG files (not part of the API).
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "charts/detail.hpp"

namespace tintora::charts {

struct Figure::Impl {
    double w_pt = 0, h_pt = 0;
    int rows = 1, cols = 1;
    std::vector<std::unique_ptr<Axes>> axes;
    std::string suptitle;
    TextStyle suptitle_s;
    double suptitle_y = 0.98;
    std::optional<TightLayoutOptions> tight;
};

}  // namespace tintora::charts

namespace tintora::charts::detail {

constexpr double kTickLength = 3.5;  // points, outward
constexpr double kTickPad = 3.5;     // between tick end and tick label
constexpr double kLabelPad = 4.0;    // between tick labels and axis label
constexpr double kSpineWidth = 0.8;
constexpr double kMargin = 0.05;  // data margin on each side
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Limits {
    double lo = kInf, hi = -kInf;
    std::vector<double> sticky;
    void add(double v) {
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    bool valid() const { return lo <= hi; }
};

struct Scale {
    double lo = 0, hi = 1;  // lo maps to the left / bottom edge
};

struct Ticks {
    std::vector<double> pos;
    std::vector<std::string> labels;
    std::string offset;
    std::vector<Rect> boxes;
};

struct LegendEntry {
    const Artist* artist;
    std::string label;
};

struct Geometry {
    Rect cell, box;
    Scale xs, ys;
    Ticks xt, yt;
    Rect xlabel_box, ylabel_box, title_box, xoffset_box, yoffset_box;
    double xlabel_y = 0, ylabel_x = 0, title_y = 0;
    bool has_cb = false;
    Rect cb;
    Ticks cbt;
    Rect cb_label_box;
    double cb_label_x = 0;
    std::vector<LegendEntry> legend;
    Rect legend_box;
    std::vector<Rect> value_label_boxes, text_boxes;
    Rect bbox;  // everything drawn for this axes

    double px(double x) const { return box.x0 + (x - xs.lo) / (xs.hi - xs.lo) * box.width(); }
    double py(double y) const { return box.y1 - (y - ys.lo) / (ys.hi - ys.lo) * box.height(); }
};

struct Layout {
    std::vector<Geometry> geoms;
    Rect suptitle_box;
};

// Legend metrics in multiples of its font size, the same for measuring and drawing.
struct LegendMetrics {
    double fs, borderpad, labelspacing, handlelength, handleheight, handletextpad, borderaxespad,
        columnspacing;
    explicit LegendMetrics(double f)
        : fs(f),
          borderpad(0.4 * f),
          labelspacing(0.5 * f),
          handlelength(2.0 * f),
          handleheight(0.7 * f),
          handletextpad(0.8 * f),
          borderaxespad(0.5 * f),
          columnspacing(2.0 * f) {}
};

struct LegendShape {
    double width = 0, height = 0, row_height = 0;
    std::vector<double> col_width;
    int rows = 0;
};

// Where the value label of bar `i` sits: past the bar's end (and its error bar), above an
// upward bar and below a downward one.
struct ValueLabelAnchor {
    double y;
    VAlign valign;
};

// ---- layout (figure_layout.cpp) -------------------------------------------------------------

/// The legend box's size and rows for `entries`.
LegendShape legend_shape(const std::vector<LegendEntry>& entries, const LegendOptions& o,
                         const TextEngine& te);
ValueLabelAnchor value_label_anchor(const Geometry& g, const BarArt& b, std::size_t i);
/// Every panel resolved in its cell, the cells improved by the tight layout when asked.
Layout compute_layout(const Figure::Impl& f, const TextEngine& te);

// ---- drawing (figure_draw.cpp) --------------------------------------------------------------

void set_color(cairo_t* cr, const Color& c, double alpha = 1.0);
/// One panel: background, artists in z order, title, colour bar and legend.
void draw_axes(cairo_t* cr, const Geometry& g, const Axes::Impl& a, const TextEngine& te,
               double device_scale);

// ---- PNG output (figure_png.cpp) ------------------------------------------------------------

/// `pixels` (8-bit BGRA) as PNG bytes appended to `out`; false when encoding fails.
bool encode_png(const cv::Mat& pixels, bool alpha, std::vector<std::uint8_t>* out);

}  // namespace tintora::charts::detail
