// Charts of the spectrum and of the GLCM texture properties.
#include "pattern_unit/fourier_texture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "charts/charts.hpp"
#include "common/atomic_file.hpp"

namespace tintora::pattern_unit {

namespace {

constexpr int kChartDpi = 180;

}  // namespace

static charts::TextStyle text_style(double size, bool bold = false) {
    charts::TextStyle t;
    t.size = size;
    t.bold = bold;
    return t;
}

static charts::TitleOptions title_style(double size) {
    charts::TitleOptions t;
    t.size = size;
    t.bold = true;
    return t;
}

// Every chart of this file: kChartDpi, cropped to what is drawn, on an opaque background, so
// the file holds exactly the blue-green-red pixels returned.
static cv::Mat save_chart(charts::Figure& fig, const std::filesystem::path& out_path) {
    charts::SaveOptions save;
    save.dpi = kChartDpi;
    save.tight_bbox = true;
    // The figure is rendered once, and both the file and the returned matrix come from this
    // drawing, so they cannot drift apart.
    const cv::Mat drawn = fig.render(save);
    const auto bytes = charts::Figure::encode_rendered(drawn);
    // The view owns nothing; it borrows the encoded bytes, which therefore have to stay alive
    // until the write returns.
    write_file_atomic(out_path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                 bytes.size()));
    cv::Mat bgr;
    // Drops the fourth channel, so callers receive three-channel pixels.
    cv::cvtColor(drawn, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

static charts::ImageOptions hot_auto() {
    charts::ImageOptions o;
    o.cmap = charts::Colormap::Hot;
    o.aspect = charts::Aspect::Auto;
    return o;
}

// "Nice" tick positions (1, 2, 2.5 or 5 × a power of ten) covering [0, last].
static std::vector<double> nice_ticks(double last) {
    // Dividing by 6 and then rounding the step up keeps the axis at seven ticks or fewer. The
    // lower bound of 1 avoids the logarithm of zero for a spectrum one cell wide, which then gets
    // the single tick 0.
    const double raw = std::max(last, 1.0) / 6.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    // Fallback for when even 5 × the power of ten is too small. For last = 599 the raw step is
    // 99.8 and the power 10, so 50 does not reach it and the step becomes 100.
    double step = 10 * mag;
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    }
    std::vector<double> ticks;
    // The small tolerance keeps a final tick that accumulated rounding has pushed slightly past
    // the end.
    for (double t = 0; t <= last + 1e-9; t += step) ticks.push_back(t);
    return ticks;
}

static std::string tick_label(double v) {
    char buf[32];
    // The %g format drops trailing zeros, so 500.0 is printed as 500 and 2.5 stays 2.5.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Reduces the spectrum to what the chart needs, so the drawing step no longer depends on the full
// matrix. An empty matrix throws here, before any figure is made.
SpectrumView spectrum_view(const cv::Mat& full) {
    if (full.empty()) throw std::invalid_argument("plot_fft_spectrum: no spectrum");
    // A spectrum far larger than the chart is area-averaged to about the chart's pixel size
    // first (as plotting libraries resample before colour-mapping); colour scale, ticks and
    // peak marks stay in the spectrum's own coordinates.
    constexpr int kMaxShown = 1200;
    SpectrumView v;
    // Assigning a cv::Mat shares the pixels instead of copying them. A spectrum that is not
    // resized therefore stays in memory for as long as the view exists.
    v.shown = full;
    v.cols = full.cols;
    v.rows = full.rows;
    if (std::max(full.cols, full.rows) > kMaxShown) {
        const double f = static_cast<double>(kMaxShown) / std::max(full.cols, full.rows);
        const cv::Size size(std::max(1, static_cast<int>(std::lround(full.cols * f))),
                            std::max(1, static_cast<int>(std::lround(full.rows * f))));
        // The target size differs from the source whenever this branch runs, so the resize gives
        // the view its own buffer and does not write into `full`.
        cv::resize(full, v.shown, size, 0, 0, cv::INTER_AREA);
        // Recomputed from the rounded size for each axis, because rounding can make them differ. A
        // 2999 × 1500 spectrum is shown at 1200 × 600, with fx about 2.499 and fy exactly 2.5.
        v.fx = static_cast<double>(full.cols) / size.width;
        v.fy = static_cast<double>(full.rows) / size.height;
        v.resized = true;
    }
    // Measured on the full spectrum even after a resize, since averaging flattens single strong
    // cells.
    cv::minMaxLoc(full, &v.lo, &v.hi);
    return v;
}

// Convenience form: builds the view from the record and hands it over with the record's peaks, so
// both overloads draw through the same code.
cv::Mat plot_fft_spectrum(const FourierAnalysis& fda, const std::filesystem::path& out_path,
                       const std::string& title) {
    return plot_fft_spectrum(spectrum_view(fda.log_magnitude), fda.peaks, out_path, title);
}

cv::Mat plot_fft_spectrum(const SpectrumView& view, const std::vector<FourierPeak>& peaks,
                       const std::filesystem::path& out_path, const std::string& title) {
    const cv::Mat& shown = view.shown;
    const double fx = view.fx, fy = view.fy;
    // Converts a spectrum cell to a shown pixel by way of cell centres. Cell 0 at fx = 2.5 lands
    // at −0.3, which is still inside the first pixel, as that starts at −0.5.
    auto to_x = [&](double x) { return (x + 0.5) / fx - 0.5; };
    auto to_y = [&](double y) { return (y + 0.5) / fy - 0.5; };

    charts::Figure fig(6.5, 5);
    auto& ax = fig.axes();
    charts::ImageOptions image = hot_auto();
    image.vmin = view.lo;
    image.vmax = view.hi;
    ax.imshow(shown, image);
    // The axes count shown pixels, so after a resize the ticks are chosen in spectrum cells,
    // placed at their converted positions and labelled with the original values.
    if (view.resized) {
        std::vector<double> xt, yt;
        std::vector<std::string> xl, yl;
        for (double t : nice_ticks(view.cols - 1)) {
            xt.push_back(to_x(t));
            xl.push_back(tick_label(t));
        }
        for (double t : nice_ticks(view.rows - 1)) {
            yt.push_back(to_y(t));
            yl.push_back(tick_label(t));
        }
        ax.set_xticks(xt, xl);
        ax.set_yticks(yt, yl);
    }
    charts::ColorbarOptions cb;
    cb.shrink = 0.85;
    cb.label = "Log Magnitude";
    cb.label_style = text_style(9);
    ax.colorbar(cb);

    const charts::Color green = charts::Color::parse("green");
    charts::LineOptions marker;
    marker.color = green;
    marker.style = charts::LineStyle::None;
    marker.marker = charts::Marker::TriangleUp;
    marker.marker_size = 8;
    marker.marker_face = green;
    marker.marker_edge = charts::Color::parse("white");
    marker.marker_edge_width = 0.5;
    marker.zorder = 3;
    charts::TextOptions label;
    label.style = text_style(7, true);
    label.style.color = charts::Color::parse("lime");
    label.offset_x = 5;
    label.offset_y = -8;
    label.clip = true;
    // Labels follow the order of the vector, so P1 is the first peak the analysis recorded.
    // Positions pass through the same conversion as the ticks.
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const auto& p = peaks[i];
        ax.plot({to_x(p.px)}, {to_y(p.py)}, marker);
        ax.text(to_x(p.px), to_y(p.py), "P" + std::to_string(i + 1), label);
    }
    ax.set_xlabel("Frequency X", text_style(9));
    ax.set_ylabel("Frequency Y", text_style(9));
    ax.set_title(title, title_style(11));
    fig.tight_layout();
    return save_chart(fig, out_path);
}

cv::Mat plot_glcm_comparison(const GlcmAnalysis& ref_props, const GlcmAnalysis& sam_props,
                          const std::filesystem::path& out_path, const reports::Translator* tr) {
    // These keys must keep the order of GlcmProperties::items(), because labels and heights are
    // paired by index alone.
    static constexpr const char* kKeys[6] = {"glcm_contrast",    "glcm_dissimilarity",
                                             "glcm_homogeneity", "glcm_energy",
                                             "glcm_correlation", "glcm_asm"};
    std::vector<std::string> labels;
    // The translator is optional; with a null pointer the label is derived from the key itself.
    for (const char* k : kKeys) labels.push_back(tr ? (*tr)(k) : reports::readable_key(k));
    const auto ri = ref_props.properties.items(), si = sam_props.properties.items();
    constexpr double kWidth = 0.32;
    std::vector<double> xr, xs, ticks, hr, hs;
    for (int i = 0; i < 6; ++i) {
        ticks.push_back(i);
        // Shifting each series by half a bar width places the pair side by side around its tick:
        // for i = 1 the centres are 0.84 and 1.16.
        xr.push_back(i - kWidth / 2);
        xs.push_back(i + kWidth / 2);
        hr.push_back(ri[static_cast<std::size_t>(i)].second);
        hs.push_back(si[static_cast<std::size_t>(i)].second);
    }
    charts::Figure fig(8, 4);
    auto& ax = fig.axes();
    auto bars = [&](const char* color, const char* legend) {
        charts::BarOptions o;
        o.color = charts::Color::hex(color);
        o.width = kWidth;
        o.edge_color = charts::Color::parse("white");
        o.edge_width = 0.5;
        o.label = legend;
        o.value_label_decimals = 3;
        o.value_label_offset = 3;
        o.value_label_style = text_style(6.5);
        return o;
    };
    ax.bar(xr, hr, bars("#2980B9", "Reference"));
    ax.bar(xs, hs, bars("#E74C3C", "Sample"));
    ax.set_xticks(ticks, labels);
    charts::TickOptions ticks_x;
    ticks_x.axis = charts::Which::X;
    ticks_x.label_size = 8;
    ticks_x.rotation = 15;
    ticks_x.ha = charts::HAlign::Right;
    ax.tick_params(ticks_x);
    ax.set_title("GLCM Property Comparison", title_style(11));
    charts::LegendOptions legend;
    legend.font_size = 8;
    ax.legend(legend);
    charts::GridOptions grid;
    grid.axis = charts::Which::Y;
    grid.alpha = 0.15;
    ax.grid(grid);
    fig.tight_layout();
    return save_chart(fig, out_path);
}

cv::Mat plot_glcm_heatmaps(const cv::Mat& ref_glcm_matrix, const cv::Mat& sam_glcm_matrix,
                        const std::filesystem::path& out_path) {
    charts::Figure fig(10, 4, 1, 2);
    // Holds pointers, so listing the panels copies no matrix headers; both matrices outlive the
    // loop because the caller owns them.
    const std::pair<const cv::Mat*, const char*> panels[] = {{&ref_glcm_matrix, "Reference GLCM"},
                                                             {&sam_glcm_matrix, "Sample GLCM"}};
    int col = 0;
    for (const auto& [m, title] : panels) {
        auto& ax = fig.axes(0, col++);
        // No colour range is passed here, unlike in the spectrum chart, so this code does not tie
        // the two panels to a common scale. Each gets its own colour bar for reading values.
        ax.imshow(*m, hot_auto());
        ax.set_title(title, title_style(10));
        ax.set_xlabel("Gray Level j", text_style(8));
        ax.set_ylabel("Gray Level i", text_style(8));
        charts::ColorbarOptions cb;
        cb.shrink = 0.8;
        ax.colorbar(cb);
    }
    fig.tight_layout();
    return save_chart(fig, out_path);
}

}  // namespace tintora::pattern_unit
