#pragma once
/// Internals of the chart renderer shared by its source files (not part of the public API).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "charts/charts.hpp"

namespace tintora::charts::detail {

/// A rectangle in figure points, y growing downwards.
struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    bool empty() const { return !(x1 > x0) || !(y1 > y0); }
    /// The smallest rectangle holding both (an empty one is ignored).
    Rect united(const Rect& other) const;
};

/// The 256-entry table of a colour map.
std::array<Color, 256> colormap_table(Colormap map);
/// Table index of a normalised value (clamped; non-finite gives 0).
int colormap_index(double t);

// ---- ticks -------------------------------------------------------------------------------

/// Up to `max_bins` + 1 "nice" tick positions (steps 1, 2, 2.5, 5, 10 times a power of ten)
/// covering [lo, hi]; only those inside the closed range (with a small tolerance) are returned.
std::vector<double> nice_ticks(double lo, double hi, int max_bins);

/// Tick texts with a common number of decimals (the fewest that show every tick exactly), the
/// true minus sign, and a shared power of ten for very large or very small magnitudes (returned
/// in `offset`, e.g. "1e6"; empty when none).
std::vector<std::string> format_ticks(const std::vector<double>& ticks, std::string& offset);

/// `value` with `decimals` places and the true minus sign ("−"); "0" never shows as "−0".
std::string format_number(double value, int decimals);

// ---- text ----------------------------------------------------------------------------------

/// Text layout with Pango in a context owned by one render pass.
class TextEngine {
  public:
    /// A context for `cr` (whose user units are points).
    explicit TextEngine(cairo_t* cr);
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    struct Extent {
        double width = 0, height = 0, ascent = 0;
    };
    Extent measure(const std::string& text, const TextStyle& style) const;

    /// The box a text would occupy when anchored at (x, y) with the given alignment and
    /// rotation (degrees counter-clockwise): the rotated text's bounding box is aligned to the
    /// anchor.
    Rect place(const std::string& text, const TextStyle& style, double x, double y, HAlign ha,
               VAlign va, double rotation) const;
    /// Draws the text placed as `place` would place it.
    void draw(cairo_t* cr, const std::string& text, const TextStyle& style, double x, double y,
              HAlign ha, VAlign va, double rotation) const;
    /// Re-targets the context to another cairo context with the same transform scale.
    void retarget(cairo_t* cr);

  private:
    PangoLayout* layout_for(const std::string& text, const TextStyle& style) const;
    PangoContext* context_ = nullptr;
};

// ---- artists -------------------------------------------------------------------------------

struct LineArt {
    std::vector<double> x, y;
    LineOptions o;
    Color color;
};
struct BarArt {
    std::vector<double> x, h;
    BarOptions o;
    std::vector<Color> colors;  // one per bar
};
struct ScatterArt {
    std::vector<double> x, y;
    ScatterOptions o;
    Color color;
};
struct ArrowArt {
    double x0, y0, x1, y1;
    ArrowOptions o;
};
struct RefLineArt {
    bool horizontal;
    double value;
    RefLineOptions o;
};
struct TextArt {
    double x, y;
    std::string text;
    TextOptions o;
};
struct ImageArt {
    cv::Mat bgra;    // a picture: 8-bit BGRA, straight alpha
    cv::Mat values;  // a matrix for the colour map: CV_32F, one channel
    ImageOptions o;
    bool mapped = false;  // drawn through a colour map (a colour bar can follow it)
    bool all_finite = true;
    double vmin = 0, vmax = 1;
    int cols() const { return mapped ? values.cols : bgra.cols; }
    int rows() const { return mapped ? values.rows : bgra.rows; }
};
/// A CV_32F matrix through a colour map between vmin and vmax, as 8-bit BGRA; non-finite cells
/// are transparent and a flat range maps everything to the low end.
cv::Mat map_values(const cv::Mat& values, Colormap cmap, double vmin, double vmax, double alpha);
using Artist = std::variant<LineArt, BarArt, ScatterArt, ArrowArt, RefLineArt, TextArt, ImageArt>;

double zorder_of(const Artist& artist);

}  // namespace tintora::charts::detail

namespace tintora::charts {

struct Axes::Impl {
    std::vector<detail::Artist> artists;
    std::size_t cycle = 0;

    std::string title;
    TitleOptions title_o;
    std::string xlabel, ylabel;
    TextStyle xlabel_s, ylabel_s;
    std::optional<std::pair<double, double>> xlim, ylim;
    std::optional<std::vector<double>> xticks, yticks;
    std::vector<std::string> xticklabels, yticklabels;
    double xtick_size = 10, ytick_size = 10;
    double xtick_rotation = 0, ytick_rotation = 0;
    std::optional<HAlign> xtick_ha;
    std::optional<GridOptions> grid_x, grid_y;
    std::optional<LegendOptions> legend;
    bool axis_on = true;
    std::optional<ColorbarOptions> colorbar;
    int colorbar_image = -1;  // index into `artists`

    Color next_color() { return Color::cycle(cycle++); }
};

}  // namespace tintora::charts
