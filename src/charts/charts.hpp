#pragma once
/// Figure-and-axes chart renderer: draws off-screen with Cairo (text shaped by Pango) and writes
/// PNG files at a size in inches and a resolution in dots per inch.
///
/// The look is that of published scientific figures: DejaVu Sans 10 pt,
/// the ten-colour default cycle, four spines, outward ticks at "nice" values, 5 % data margins,
/// legends ("best" or a named corner), grids with opacity, tight layout and a tight bounding box.
///
/// A `Figure` is a plain value owned by the caller: create it, draw, save, let it go out of scope.
/// There is no current figure and no global state, so figures may be drawn on any thread at once;
/// the same calls give byte-identical PNG files on every thread.
///
/// Coordinates: data coordinates unless an option says otherwise; sizes of text, lines, markers
/// and offsets are in points (1/72 inch).
///
/// Typical use:
///   charts::Figure fig(7, 3);
///   auto& ax = fig.axes();
///   ax.plot(x, y, {.color = charts::Color::hex("#008000"), .label = "Reference"});
///   ax.set_xlabel("Wavelength (nm)");
///   ax.grid({.alpha = 0.3});
///   ax.legend();
///   fig.tight_layout();
///   fig.save_png(path, {.dpi = 300, .tight_bbox = true});
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace tintora::charts {

/// An RGBA colour with components in 0..1.
struct Color {
    double r = 0, g = 0, b = 0, a = 1;

    /// "#RRGGBB", "#RGB" or "#RRGGBBAA"; throws std::invalid_argument otherwise.
    static Color hex(std::string_view text);
    /// A named colour ("red" #FF0000, "green" #008000, "blue" #0000FF, "lime" #00FF00, "white",
    /// "black", "gray"/"grey" #808080, "orange" #FFA500, "whitesmoke" #F5F5F5, "yellow",
    /// "cyan", "magenta"), a hex form, or "C0".."C9" (the default cycle); throws
    /// std::invalid_argument for anything else.
    static Color parse(std::string_view text);
    /// Entry `index` (modulo 10) of the default cycle: #1f77b4, #ff7f0e, #2ca02c, #d62728,
    /// #9467bd, #8c564b, #e377c2, #7f7f7f, #bcbd22, #17becf.
    static Color cycle(std::size_t index);
    /// The same colour with alpha `alpha`.
    Color with_alpha(double alpha) const { return {r, g, b, alpha}; }

    bool operator==(const Color&) const = default;
};

/// The ten-colour default cycle, in order.
const std::array<Color, 10>& default_cycle();

enum class LineStyle { Solid, Dashed, Dotted, DashDot, None };
enum class Marker { None, Circle, Square, TriangleUp, TriangleDown, Point };
enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Baseline, Bottom };

/// Colour maps for matrix images. `Gray` maps low to black and high to white.
enum class Colormap { Gray, Inferno, Hot, Jet, Viridis };

/// The RGB colour (0..1) of `map` at `t` in 0..1 (clamped); a 256-entry table, as usual.
Color colormap_color(Colormap map, double t);

/// A text with its size in points and weight.
struct TextStyle {
    double size = 10;                 ///< font size in points
    bool bold = false;                ///< bold weight
    bool italic = false;              ///< italic style
    std::optional<Color> color = {};  ///< black when unset
};

/// Options of `Axes::plot`.
struct LineOptions {
    std::optional<Color> color = {};  ///< next colour of the axes' cycle when unset
    double width = 1.5;               ///< line width in points
    LineStyle style = LineStyle::Solid;
    double alpha = 1.0;
    std::string label = {};  ///< legend entry; empty for none
    Marker marker = Marker::None;
    double marker_size = 6;                 ///< marker diameter in points
    std::optional<Color> marker_face = {};  ///< the line colour when unset
    std::optional<Color> marker_edge = {};  ///< the face colour when unset
    double marker_edge_width = 1.0;
    double zorder = 2;  ///< drawing order; grid lines are at 1.5
};

/// Options of `Axes::bar`. Bars are centred on their x positions.
struct BarOptions {
    std::optional<Color> color = {};       ///< next cycle colour when unset (and `colors` empty)
    std::vector<Color> colors = {};        ///< one colour per bar (overrides `color`)
    double width = 0.8;                    ///< in data units
    double bottom = 0;                     ///< base of every bar
    double alpha = 1.0;                    ///< applied to fill and edge
    std::optional<Color> edge_color = {};  ///< no edge when unset
    double edge_width = 0;                 ///< edge line width in points (0: no edge)
    std::string label = {};                ///< legend entry; empty for none
    std::vector<double> yerr = {};         ///< symmetric error per bar; empty for none
    double capsize = 0;                    ///< error-bar cap half-width in points (0: no caps)
    Color ecolor = {0, 0, 0, 1};           ///< error-bar colour
    double elinewidth = 1.0;               ///< error-bar line width in points
    /// Decimals of a value label above each bar; unset for none. The label sits
    /// `value_label_offset` points above the top (above the error bar when there is one).
    std::optional<int> value_label_decimals = {};
    double value_label_offset = 3;
    TextStyle value_label_style = {.size = 8};
    double zorder = 1;  ///< bars draw below the grid by default
};

/// Options of `Axes::scatter`.
struct ScatterOptions {
    std::optional<Color> color = {};  ///< next cycle colour when unset
    Marker marker = Marker::Circle;
    double size = 36;  ///< marker area in points² (diameter = √size)
    double alpha = 1.0;
    std::optional<Color> edge_color = {};  ///< the face colour when unset
    double edge_width = 1.0;               ///< in points
    std::string label = {};                ///< legend entry; empty for none
    double zorder = 1;
};

/// Options of `Axes::arrow`: an annotation arrow from one data point to another.
struct ArrowOptions {
    Color color = {0, 0, 0, 1};
    double width = 1.0;  ///< line width in points
    /// Head: "->" (open head), "-|>" (filled head) or "-" (no head).
    std::string style = "->";
    double head_length = 4;  ///< in points
    double head_width = 2;   ///< half-width of the head, in points
    double shrink = 2;       ///< both ends are pulled in by this many points
    double zorder = 3;
};

/// Options of `Axes::axhline` / `Axes::axvline` (a line across the whole axes).
struct RefLineOptions {
    Color color = {0, 0, 0, 1};
    double width = 1.0;
    LineStyle style = LineStyle::Solid;
    double alpha = 1.0;
    std::string label = {};
    double zorder = 2;
};

/// Where a text's x, y position is measured.
enum class Coords { Data, AxesFraction };

/// Options of `Axes::text`.
struct TextOptions {
    TextStyle style = {};
    HAlign ha = HAlign::Left;
    VAlign va = VAlign::Baseline;
    double rotation = 0;  ///< degrees counter-clockwise
    double offset_x = 0;  ///< points to the right of the anchor
    double offset_y = 0;  ///< points above the anchor (negative: below)
    Coords coords = Coords::Data;
    bool clip = false;  ///< clip to the axes box
    double zorder = 3;
};

/// How an image fills its axes.
enum class Aspect {
    Equal,  ///< square pixels: the axes box shrinks to the image's proportions
    Auto    ///< the image fills the axes box
};

/// Channel order of a 3- or 4-channel 8-bit picture given to `Axes::imshow`.
enum class ChannelOrder { Rgb, Bgr };

/// Options of `Axes::imshow`.
struct ImageOptions {
    /// Colour map for one-channel matrices (any depth). 8-bit pictures with 3 or 4 channels are
    /// drawn as they are.
    Colormap cmap = Colormap::Viridis;
    std::optional<double> vmin = {};  ///< the matrix minimum when unset
    std::optional<double> vmax = {};  ///< the matrix maximum when unset
    Aspect aspect = Aspect::Equal;
    ChannelOrder order = ChannelOrder::Rgb;
    /// Row 0 at the top (array orientation). With false, row 0 is at the bottom.
    bool origin_upper = true;
    double alpha = 1.0;
    double zorder = 0;
};

/// Options of `Axes::colorbar` (a bar beside the axes for its last image).
struct ColorbarOptions {
    double fraction = 0.15;  ///< bar width as a fraction of the panel width
    double pad = 0.05;       ///< gap between panel and bar as a fraction of the panel width
    double shrink = 1.0;     ///< bar height as a fraction of the image height
    std::string label = {};  ///< text along the bar's long side; empty for none
    TextStyle label_style = {};
    double tick_size = 10;  ///< tick label size in points
};

/// Legend placement.
enum class LegendLoc {
    Best,
    UpperRight,
    UpperLeft,
    LowerLeft,
    LowerRight,
    Right,
    CenterLeft,
    CenterRight,
    LowerCenter,
    UpperCenter,
    Center
};

/// Options of `Axes::legend`. Entries are the labelled artists in drawing order.
struct LegendOptions {
    LegendLoc loc = LegendLoc::Best;  ///< Best: the corner or side covering the least data
    double font_size = 10;
    bool frame = true;  ///< white, slightly transparent box with a grey edge
    int ncol = 1;
};

/// Which axis a setting applies to.
enum class Which { Both, X, Y };

/// Options of `Axes::grid`.
struct GridOptions {
    Which axis = Which::Both;  ///< Y: horizontal lines only
    double alpha = 1.0;
    Color color = {0.690, 0.690, 0.690, 1};  ///< #b0b0b0
    double width = 0.8;
    LineStyle style = LineStyle::Solid;
};

/// Options of `Axes::tick_params`.
struct TickOptions {
    Which axis = Which::Both;
    std::optional<double> label_size = {};  ///< points; 10 when never set
    std::optional<double> rotation = {};    ///< degrees counter-clockwise; 0 when never set
    std::optional<HAlign> ha = {};          ///< alignment of rotated x labels; centred when unset
};

/// Options of `Axes::set_title`.
struct TitleOptions {
    double size = 12;
    bool bold = false;
    double pad = 6;  ///< points between the axes top (or the top tick labels) and the title
    HAlign loc = HAlign::Center;
};

/// One panel: data artists, axes decoration, optional legend and colour bar.
/// Obtained from a `Figure`; lives as long as the figure.
class Axes {
  public:
    /// A polyline through (x[i], y[i]); throws std::invalid_argument on unequal lengths.
    /// Non-finite points break the line.
    void plot(const std::vector<double>& x, const std::vector<double>& y,
              const LineOptions& options = {});
    /// Bars centred at x[i] with heights h[i].
    void bar(const std::vector<double>& x, const std::vector<double>& heights,
             const BarOptions& options = {});
    /// Markers at (x[i], y[i]).
    void scatter(const std::vector<double>& x, const std::vector<double>& y,
                 const ScatterOptions& options = {});
    /// An arrow from (x0, y0) to (x1, y1); it does not change the data limits.
    void arrow(double x0, double y0, double x1, double y1, const ArrowOptions& options = {});
    /// A horizontal line at y across the axes.
    void axhline(double y, const RefLineOptions& options = {});
    /// A vertical line at x across the axes.
    void axvline(double x, const RefLineOptions& options = {});
    /// A text at (x, y).
    void text(double x, double y, std::string text, const TextOptions& options = {});
    /// A matrix or picture. One-channel matrices of any depth go through `cmap` between vmin and
    /// vmax (non-finite cells transparent); 8-bit 3- or 4-channel pictures are drawn as they are
    /// (channel order per `order`). Pixel centres lie at integer coordinates, so the data limits
    /// are -0.5 .. cols-0.5 and rows-0.5 .. -0.5 (row 0 on top). Throws std::invalid_argument
    /// for an empty or unsupported matrix.
    void imshow(const cv::Mat& image, const ImageOptions& options = {});
    /// The same, taking a one-channel float matrix over instead of copying it (the caller must
    /// not change its data afterwards).
    void imshow(cv::Mat&& image, const ImageOptions& options = {});
    /// A colour bar for the last image of this axes, placed to its right. Throws
    /// std::logic_error when the axes holds no colour-mapped image.
    void colorbar(const ColorbarOptions& options = {});

    void set_title(std::string title, const TitleOptions& options = {});
    void set_xlabel(std::string label, const TextStyle& style = {});
    void set_ylabel(std::string label, const TextStyle& style = {});
    /// Fixed limits; `left` > `right` flips the axis.
    void set_xlim(double left, double right);
    void set_ylim(double bottom, double top);
    /// Fixed tick positions; with `labels` (same length) those texts replace the numbers.
    void set_xticks(std::vector<double> ticks, std::vector<std::string> labels = {});
    void set_yticks(std::vector<double> ticks, std::vector<std::string> labels = {});
    void tick_params(const TickOptions& options);
    /// Grid lines at the major ticks, drawn at z 1.5 (above bars, below lines and markers).
    void grid(const GridOptions& options = {});
    /// Shows a legend of the labelled artists; nothing is drawn when none has a label.
    void legend(const LegendOptions& options = {});
    /// Hides spines, ticks, tick labels and axis labels (the title stays).
    void set_axis_off();

    Axes(const Axes&) = delete;
    Axes& operator=(const Axes&) = delete;
    ~Axes();

    struct Impl;
    /// Internal; used by the figure.
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

  private:
    friend class Figure;
    Axes();
    void show_image(cv::Mat& image, const ImageOptions& options, bool take);
    std::unique_ptr<Impl> impl_;
};

/// Options of `Figure::tight_layout`.
struct TightLayoutOptions {
    double pad = 1.08;  ///< border padding, in multiples of the 10 pt font size
    double w_pad = -1;  ///< padding between columns (font-size units); `pad` when < 0
    double h_pad = -1;  ///< padding between rows (font-size units); `pad` when < 0
    /// The part of the figure (left, bottom, right, top as fractions) the panels must fit into.
    std::array<double, 4> rect = {0, 0, 1, 1};
};

/// Options of `Figure::save_png` and `Figure::render`.
struct SaveOptions {
    int dpi = 100;
    /// Trim (or grow) the canvas to the drawn content plus `pad_inches` on every side.
    bool tight_bbox = false;
    double pad_inches = 0.1;
    Color background = {1, 1, 1, 1};  ///< use alpha 0 for a transparent background
};

/// A figure of `width_in` × `height_in` inches holding a grid of panels (one by default).
class Figure {
  public:
    /// Throws std::invalid_argument unless 0 < size ≤ 100 inches and 1 ≤ rows, cols ≤ 20.
    Figure(double width_in, double height_in, int rows = 1, int cols = 1);
    ~Figure();
    Figure(Figure&&) noexcept;
    Figure& operator=(Figure&&) noexcept;

    /// The panel at row `row`, column `col` (row-major, from the top left).
    Axes& axes(int row = 0, int col = 0);
    int rows() const;
    int cols() const;

    /// A title above all panels; `y` is its top as a fraction of the figure height.
    void suptitle(std::string title, const TextStyle& style = {.size = 12}, double y = 0.98);

    /// Moves the panels so that their decorations (tick labels, axis labels, titles, colour
    /// bars, legends outside) do not overlap and fit in `rect`, with the given padding.
    void tight_layout(const TightLayoutOptions& options = {});

    /// Renders into a new BGRA picture (8-bit, 4 channels). Its size is width × dpi by
    /// height × dpi pixels (rounded), or the trimmed size with `tight_bbox`.
    cv::Mat render(const SaveOptions& options = {}) const;
    /// Renders and encodes PNG bytes.
    std::vector<std::uint8_t> png_bytes(const SaveOptions& options = {}) const;
    /// The PNG bytes `png_bytes` makes of pixels that `render` gave (`alpha`: rendered on a
    /// transparent background).
    static std::vector<std::uint8_t> encode_rendered(const cv::Mat& pixels, bool alpha = false);
    /// Renders and writes a PNG file; throws std::runtime_error when it cannot be written.
    void save_png(const std::filesystem::path& path, const SaveOptions& options = {}) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tintora::charts
