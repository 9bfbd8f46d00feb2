#pragma once
/// The colour unit's charts: spectral proxy, RGB histograms, ΔE heat map, a*-b* scatter and mean
/// Lab bars. Each call draws one figure of its own, writes it as PNG to `path` and lets it go, so
/// nothing is shared between calls or threads. Failures of the renderer or OpenCV propagate
/// (std::invalid_argument for bad input, std::runtime_error for a file that cannot be written).
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "charts/charts.hpp"
#include "color_unit/color_types.hpp"
#include "color_unit/standard_tolerance.hpp"

namespace tintora::color_unit {

/// The a*-b* scatter's axis titles, each read in the direction its values grow (negative end
/// first).
struct LabAxisLabels {
    std::string a = "a* (green \u2190 \u2192 red)";
    std::string b = "b* (blue \u2190 \u2192 yellow)";
};

/// The fixed texts inside the spectral proxy and the histograms, English unless a caller
/// translates them.
struct ChartTexts {
    std::string reference = "Reference";
    std::string sample = "Sample";
    std::string wavelength = "Wavelength (nm)";
    std::string intensity = "Relative Intensity (Proxy)";
    std::string spectral_title = "Spectral Distribution (Proxy from RGB)";
    std::string value = "Value";
    std::string count = "Count";
};

/// The 161 wavelengths of the spectral proxy: 380 to 700 nm in 2 nm steps.
std::vector<double> spectral_wavelengths();

/// A rough spectrum of a colour (R, G, B in 0..1) from three Gaussian bands (blue μ 450 σ 22,
/// green μ 545 σ 25, red μ 610 σ 28 nm) over `spectral_wavelengths()`, divided by its maximum
/// plus 1e-8 so the peak is 1 (an all-black colour gives a flat zero line).
std::vector<double> spectral_proxy_curve(const Triple& rgb01);

/// 256-bin counts of channels 0, 1, 2 (B, G, R) of a 3- or 4-channel 8-bit picture, alpha
/// ignored: the numbers OpenCV `calcHist` gives per channel over [0, 256), in one parallel pass.
std::array<std::array<double, 256>, 3> channel_histograms(const cv::Mat& img);

/// Spectral proxy of two mean colours (R, G, B in 0..1): reference solid green, sample dashed
/// red; 7 × 3 in at 300 dpi.
void plot_spectral_proxy(const Triple& mean_rgb_ref, const Triple& mean_rgb_test,
                         const std::filesystem::path& path);

/// B, G, R histograms (256 bins, alpha ignored, so a transparent outside counts in bin 0) of a
/// 3- or 4-channel 8-bit picture; 5.5 × 3.2 in at 180 dpi.
void plot_rgb_histogram(const cv::Mat& img_bgr, const std::filesystem::path& path,
                        const std::string& title = "RGB Histogram");

/// Reference histograms on the left, sample on the right; 10 × 3.5 in at 180 dpi.
void plot_rgb_histograms_dual(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr,
                              const std::filesystem::path& path,
                              const std::string& ref_title = "Reference RGB Histogram",
                              const std::string& sam_title = "Sample RGB Histogram");

/// The Lab distance map with the "inferno" map over 0 .. max(5, 99th percentile), without axes,
/// with a colour bar; 6 × 3 in at 300 dpi. `de_map` is a one-channel matrix of any depth.
void plot_heatmap(const cv::Mat& de_map, const std::string& title,
                  const std::filesystem::path& path);

/// a*-b* positions of every region, reference (circles) to sample (squares) with an arrow each;
/// 5 × 4.2 in at 300 dpi. Throws std::invalid_argument without regions.
void plot_lab_scatter(const std::vector<RegionRecord>& reg_stats, const std::filesystem::path& path,
                      const std::string& ref_label = "Reference",
                      const std::string& sam_label = "Sample",
                      const std::string& title = "a* vs b* Chromaticity Scatter",
                      const LabAxisLabels& axis_labels = {});

/// Mean L*, a*, b* over the regions, reference and sample side by side; 5 × 3.2 in at 300 dpi.
/// Throws std::invalid_argument without regions.
void plot_lab_bars(const std::vector<RegionRecord>& reg_stats, const std::filesystem::path& path,
                   const std::string& ref_label = "Reference",
                   const std::string& sam_label = "Sample",
                   const std::string& title = "Lab Components \u2013 Mean");

/// The 99th percentile of the finite values of a one-channel matrix (linear interpolation between
/// order statistics); 0 for a matrix without finite values.
double percentile99(const cv::Mat& values);

/// A chart drawn and not yet saved, with the resolution it is saved at. Each `plot_*` function
/// above is its `*_chart` function followed by `save_chart`; a caller that also needs the pixels
/// renders once with `render_chart` and writes them with `write_chart_png` (the same file).
struct Chart {
    charts::Figure figure;
    int dpi = 300;
};
Chart spectral_proxy_chart(const Triple& mean_rgb_ref, const Triple& mean_rgb_test,
                           const ChartTexts& texts = {});
Chart rgb_histograms_dual_chart(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr,
                                const std::string& ref_title = "Reference RGB Histogram",
                                const std::string& sam_title = "Sample RGB Histogram",
                                const ChartTexts& texts = {});
/// Takes the map over (a float map is not copied).
Chart heatmap_chart(cv::Mat de_map, const std::string& title);
Chart lab_scatter_chart(const std::vector<RegionRecord>& reg_stats,
                        const std::string& ref_label = "Reference",
                        const std::string& sam_label = "Sample",
                        const std::string& title = "a* vs b* Chromaticity Scatter",
                      const LabAxisLabels& axis_labels = {});
Chart lab_bars_chart(const std::vector<RegionRecord>& reg_stats,
                     const std::string& ref_label = "Reference",
                     const std::string& sam_label = "Sample",
                     const std::string& title = "Lab Components \u2013 Mean");
/// The tolerance around the standard in the Δa*Δb* plane at its lightness (the pass and
/// conditional contours of the tolerance's own ΔE) with the sample's point, and beside it the
/// sample's ΔL*, ΔC*, ΔH* against the box limits that are set.
Chart tolerance_chart(const Tolerance& tolerance, const ToleranceCheck& check,
                      const std::string& plane_title = "Tolerance in the a*b* plane",
                      const std::string& bars_title = "ΔL*, ΔC*, ΔH* against their limits");
/// Compact layout, then the pixels of the chart's PNG file (8-bit BGRA, opaque; the bounding box
/// trimmed to the drawn content at the chart's resolution).
cv::Mat render_chart(Chart& chart);
/// Writes pixels from `render_chart` as the chart's PNG file.
void write_chart_png(const cv::Mat& pixels, const std::filesystem::path& path);
/// Renders and writes the chart's PNG file.
void save_chart(Chart chart, const std::filesystem::path& path);

}  // namespace tintora::color_unit
