// The colour unit's six charts.
#include "color_unit/color_charts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "charts/charts.hpp"
#include "common/atomic_file.hpp"

namespace tintora::color_unit {

namespace {

namespace ch = tintora::charts;

// One colour per role across the scatter and the bars: blue is the reference, red the sample. The
// tolerance chart's right panel reuses the pair with another meaning, red there marking a
// difference outside its bound. The spectral chart uses neither.
const ch::Color kRefBlue = ch::Color::hex("#2980B9");
const ch::Color kSamRed = ch::Color::hex("#E74C3C");

// The common ending of every chart here: compact layout, tight bounding box at `dpi`.
void save_fig(ch::Figure& fig, const std::filesystem::path& path, int dpi) {
    // The layout has to be settled before the picture is drawn, so this comes before saving.
    // render_chart repeats the same two settings, and both must change together if saved and
    // rendered charts are to match.
    fig.tight_layout();
    fig.save_png(path, {.dpi = dpi, .tight_bbox = true});
}

// A bell scaled to reach 1 at mu, not to enclose an area of 1, so a weight in front of it is the
// height of its peak. One sigma away it gives exp(-0.5), about 0.61. A sigma of zero would divide
// by zero.
double gaussian(double x, double mu, double sigma) {
    const double z = (x - mu) / sigma;
    return std::exp(-0.5 * z * z);
}

// Histograms of channels 0, 1, 2 (B, G, R) as bars at 0..255.
void draw_histograms(ch::Axes& ax, const cv::Mat& img, const std::string& title,
                     double title_size, const ChartTexts& texts = {}) {
    // channel_histograms makes the same check, but testing here too refuses a bad picture before
    // anything is put on the axes. A fourth channel is accepted and left out of the chart.
    if (img.empty() || img.depth() != CV_8U || (img.channels() != 3 && img.channels() != 4))
        throw std::invalid_argument("RGB histogram needs a 3- or 4-channel 8-bit picture");
    // Labels, colours and histogram rows share the index c and follow OpenCV's blue, green, red
    // channel order. Reordering one list without the others would mislabel the bars.
    static const char* const kLabels[] = {"B", "G", "R"};
    const ch::Color colors[] = {ch::Color::parse("blue"), ch::Color::parse("green"),
                                ch::Color::parse("red")};
    std::vector<double> x(256);
    for (int i = 0; i < 256; ++i) x[i] = i;
    const auto hist = channel_histograms(img);
    for (int c = 0; c < 3; ++c) {
        const std::vector<double> counts(hist[c].begin(), hist[c].end());
        // The three channels are drawn over the same 256 positions, so the bars are translucent to
        // let the ones behind show through. Heights are raw pixel counts: a picture with twice the
        // pixels gives bars twice as high.
        ax.bar(x, counts, {.color = colors[c], .width = 1.0, .alpha = 0.45, .label = kLabels[c]});
    }
    ax.set_xlim(0, 255);
    ax.set_title(title, {.size = title_size, .bold = true});
    ax.set_xlabel(texts.value, {.size = 9});
    ax.set_ylabel(texts.count, {.size = 9});
    ax.legend({.font_size = 8});
}

}  // namespace

// One pass over the picture split into row bands that count on their own, then added up.
std::array<std::array<double, 256>, 3> channel_histograms(const cv::Mat& img) {
    // Callers may come here without going through a chart, so the layout is checked before the
    // loop reads raw bytes: the pointer walk below holds only for 8-bit pixels with at least three
    // channels.
    if (img.empty() || img.depth() != CV_8U || (img.channels() != 3 && img.channels() != 4))
        throw std::invalid_argument("RGB histogram needs a 3- or 4-channel 8-bit picture");
    // Bands hold about 64 rows or more, up to 64 bands; a picture under 128 rows is counted in
    // one. For example, 1000 rows give 1000 / 64 = 15 bands.
    const int bands = std::clamp(img.rows / 64, 1, 64);
    // Each band owns one block of 768 counters, 256 for each of three channels, so the parallel
    // bodies share no counter and need no lock.
    std::vector<std::array<std::uint32_t, 768>> partial(bands);
    const int channels = img.channels();
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            auto& counts = partial[band];
            counts.fill(0);
            // A band ends at the row where the next one starts, so no row is missed or counted
            // twice: with 1000 rows in 15 bands, band 0 takes rows 0 to 65 and band 1 starts at
            // 66. The product is formed in 64 bits because rows times band could overflow an int.
            const int y0 = static_cast<int>(static_cast<long long>(img.rows) * band / bands);
            const int y1 = static_cast<int>(static_cast<long long>(img.rows) * (band + 1) / bands);
            for (int y = y0; y < y1; ++y) {
                const uchar* p = img.ptr<uchar>(y);
                // Stepping by the real channel count skips a fourth byte when there is one.
                for (int x = 0; x < img.cols; ++x, p += channels) {
                    ++counts[p[0]];
                    ++counts[256 + p[1]];
                    ++counts[512 + p[2]];
                }
            }
        }
    });
    std::array<std::array<double, 256>, 3> out{};
    // Runs after the parallel loop has returned, when the bands' counts are complete. Whole counts
    // of this size are exact in a double.
    for (const auto& counts : partial)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i) out[c][i] += counts[256 * c + i];
    return out;
}

std::vector<double> spectral_wavelengths() {
    // 161 points cover 380 to 700 inclusive in steps of 2: the last is 380 + 2 · 160 = 700. The
    // curve and the chart both take their x values from here, so their lengths agree.
    std::vector<double> wl(161);
    for (int i = 0; i < 161; ++i) wl[i] = 380.0 + 2.0 * i;
    return wl;
}

// Turns one mean colour into a smooth curve by weighting three fixed bells with its red, green and
// blue parts. It is an illustration computed from three numbers, not a measured spectrum.
std::vector<double> spectral_proxy_curve(const Triple& rgb01) {
    const auto wl = spectral_wavelengths();
    std::vector<double> curve(wl.size());
    double peak = 0;
    for (std::size_t i = 0; i < wl.size(); ++i) {
        curve[i] = rgb01[0] * gaussian(wl[i], 610, 28) + rgb01[1] * gaussian(wl[i], 545, 25) +
                   rgb01[2] * gaussian(wl[i], 450, 22);
        peak = std::max(peak, curve[i]);
    }
    // Scaling by the peak leaves the balance of the channels and drops brightness: greys of 0.2
    // and 0.8 give practically the same curve. The small addend keeps black, whose peak is 0, at a
    // flat zero line instead of dividing by zero.
    for (double& v : curve) v /= peak + 1e-8;
    return curve;
}

Chart spectral_proxy_chart(const Triple& mean_rgb_ref, const Triple& mean_rgb_test,
                           const ChartTexts& texts) {
    // The chart carries its resolution with its figure, so save_chart and render_chart need no
    // separate dpi argument.
    Chart chart{ch::Figure(7, 3), 300};
    ch::Figure& fig = chart.figure;
    auto& ax = fig.axes();
    const auto wl = spectral_wavelengths();
    ax.plot(wl, spectral_proxy_curve(mean_rgb_ref),
            {.color = ch::Color::parse("green"), .label = texts.reference});
    // Dashed and drawn second, so the reference line still shows through the gaps where the two
    // curves coincide.
    ax.plot(wl, spectral_proxy_curve(mean_rgb_test),
            {.color = ch::Color::parse("red"), .style = ch::LineStyle::Dashed, .label = texts.sample});
    ax.set_xlabel(texts.wavelength);
    ax.set_ylabel(texts.intensity);
    ax.set_title(texts.spectral_title);
    ax.grid({.alpha = 0.3});
    ax.legend();
    return chart;
}

void plot_spectral_proxy(const Triple& mean_rgb_ref, const Triple& mean_rgb_test,
                         const std::filesystem::path& path) {
    // Only the builder's default texts are used on this path; a caller wanting other wording
    // builds the chart itself and passes it to save_chart.
    save_chart(spectral_proxy_chart(mean_rgb_ref, mean_rgb_test), path);
}

void plot_rgb_histogram(const cv::Mat& img_bgr, const std::filesystem::path& path,
                        const std::string& title) {
    ch::Figure fig(5.5, 3.2);
    draw_histograms(fig.axes(), img_bgr, title, 11);
    // No Chart is built here, so the resolution is given directly; 180 matches the side-by-side
    // version.
    save_fig(fig, path, 180);
}

Chart rgb_histograms_dual_chart(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr,
                                const std::string& ref_title, const std::string& sam_title,
                                const ChartTexts& texts) {
    Chart chart{ch::Figure(10, 3.5, 1, 2), 180};
    draw_histograms(chart.figure.axes(0, 0), ref_bgr, ref_title, 10, texts);
    draw_histograms(chart.figure.axes(0, 1), sample_bgr, sam_title, 10, texts);
    return chart;
}

void plot_rgb_histograms_dual(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr,
                              const std::filesystem::path& path, const std::string& ref_title,
                              const std::string& sam_title) {
    save_chart(rgb_histograms_dual_chart(ref_bgr, sample_bgr, ref_title, sam_title), path);
}

namespace {

// Finite entries of a one-channel matrix in element type T (float maps stay float: exact and
// half the memory).
template <typename T>
double percentile99_of(const cv::Mat& m) {
    // A working copy, because the selection below reorders its elements. Dropping NaN and
    // infinities first matters: NaN has no place in an ordering and would break the selection.
    std::vector<T> v;
    v.reserve(m.total());
    for (int r = 0; r < m.rows; ++r) {
        const T* p = m.ptr<T>(r);
        for (int c = 0; c < m.cols; ++c)
            if (std::isfinite(static_cast<double>(p[c]))) v.push_back(p[c]);
    }
    // With no finite value there is no rank to look up, and n − 1 would wrap around in unsigned
    // arithmetic.
    if (v.empty()) return 0.0;
    // Linear interpolation between the two order statistics around rank 0.99 · (n − 1).
    const double rank = 0.99 * static_cast<double>(v.size() - 1);
    // For the values 1 to 5 the rank is 0.99 · 4 = 3.96, so lo is 3 and the fraction 0.96: the
    // result is 4 + (5 − 4) · 0.96 = 4.96.
    const auto lo = static_cast<std::size_t>(std::floor(rank));
    const double frac = rank - static_cast<double>(lo);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    const double a = v[lo];
    if (frac == 0 || lo + 1 >= v.size()) return a;
    // After nth_element everything behind position lo is at least v[lo], so the smallest of that
    // tail is the next order statistic and no second selection is needed.
    const double b = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
    return a + (b - a) * frac;
}

// Float keys whose unsigned order is the order of the finite values.
inline std::uint32_t order_key(float v) {
    // Copying the bytes reads the float's bit pattern without breaking the aliasing rules.
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    // Setting the top bit puts positive values above negative ones; inverting a negative reverses
    // its order, since a larger magnitude means a smaller value. So −2, −1 and 1 become
    // 0x3FFFFFFF, 0x407FFFFF and 0xBF800000, in rising order.
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// The same order statistics of a float map without sorting a copy of it: the finite values are
// counted by the top 16 bits of their keys (row bands side by side), then only the values of
// the bucket holding rank `lo` (and of the next bucket when rank lo + 1 lies there) are selected.
double percentile99_float(const cv::Mat& m) {
    constexpr int kBuckets = 1 << 16;
    // Each band needs 65,536 four-byte counters, 256 KiB, so the cap of 64 bands also limits these
    // tables to 16 MiB.
    const int bands = std::clamp(m.rows / 16, 1, 64);
    std::vector<std::vector<std::uint32_t>> partial(bands);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            auto& counts = partial[band];
            counts.assign(kBuckets, 0);
            const int y0 = static_cast<int>(static_cast<long long>(m.rows) * band / bands);
            const int y1 = static_cast<int>(static_cast<long long>(m.rows) * (band + 1) / bands);
            for (int y = y0; y < y1; ++y) {
                const float* p = m.ptr<float>(y);
                for (int x = 0; x < m.cols; ++x)
                    if (std::isfinite(p[x])) ++counts[order_key(p[x]) >> 16];
            }
        }
    });
    std::vector<std::uint64_t> counts(kBuckets, 0);
    for (const auto& c : partial)
        for (int i = 0; i < kBuckets; ++i) counts[i] += c[i];
    // n counts finite values only, so the rank refers to those and not to the matrix size.
    std::uint64_t n = 0;
    for (auto c : counts) n += c;
    if (n == 0) return 0.0;
    const double rank = 0.99 * static_cast<double>(n - 1);
    const auto lo = static_cast<std::uint64_t>(std::floor(rank));
    const double frac = rank - static_cast<double>(lo);
    // The buckets of ranks lo and lo + 1, and the rank each starts at.
    auto bucket_of = [&](std::uint64_t k, std::uint64_t& start) {
        // Walks the buckets while the running total does not pass k, so empty ones are stepped
        // over. With counts 3, 0, 4 and k = 3 it stops at the third bucket with start 3. k must be
        // below n, or the walk would leave the table.
        int bucket = 0;
        start = 0;
        while (start + counts[bucket] <= k) start += counts[bucket++];
        return bucket;
    };
    // The next value is needed only when the rank falls between two values and a next one exists.
    const bool two = frac != 0 && lo + 1 < n;
    std::uint64_t start_a = 0, start_b = 0;
    const int bucket_a = bucket_of(lo, start_a);
    const int bucket_b = two ? bucket_of(lo + 1, start_b) : bucket_a;
    // The values of those buckets, gathered by row bands side by side.
    std::vector<std::vector<float>> found(bands);
    // The second pass must split and classify the values exactly as the first did, or the gathered
    // buckets would not hold the counts that the ranks were worked out from.
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            const int y0 = static_cast<int>(static_cast<long long>(m.rows) * band / bands);
            const int y1 = static_cast<int>(static_cast<long long>(m.rows) * (band + 1) / bands);
            for (int y = y0; y < y1; ++y) {
                const float* p = m.ptr<float>(y);
                for (int x = 0; x < m.cols; ++x) {
                    if (!std::isfinite(p[x])) continue;
                    const int b = static_cast<int>(order_key(p[x]) >> 16);
                    if (b == bucket_a || b == bucket_b) found[band].push_back(p[x]);
                }
            }
        }
    });
    // When both ranks fall in one bucket, b_values stays empty and both selections read a_values.
    std::vector<float> a_values, b_values;
    for (const auto& f : found)
        for (float v : f) (static_cast<int>(order_key(v) >> 16) == bucket_a ? a_values : b_values).push_back(v);
    // k is a rank inside the bucket, hence the subtraction of the bucket's start at the calls.
    // Selecting only reorders the vector, so a_values can be searched a second time.
    auto select = [](std::vector<float>& v, std::uint64_t k) {
        const auto at = v.begin() + static_cast<std::ptrdiff_t>(k);
        std::nth_element(v.begin(), at, v.end());
        return static_cast<double>(*at);
    };
    const double a = select(a_values, lo - start_a);
    if (!two) return a;
    const double b = bucket_b == bucket_a ? select(a_values, lo + 1 - start_a)
                                          : select(b_values, lo + 1 - start_b);
    return a + (b - a) * frac;
}

}  // namespace

double percentile99(const cv::Mat& values) {
    if (values.channels() != 1)
        throw std::invalid_argument("percentile needs a one-channel matrix");
    // Float maps take the bucket method; other depths are widened to double and go through the
    // copying one. Both interpolate alike and give 0 when nothing is finite.
    if (values.depth() == CV_32F) return percentile99_float(values);
    cv::Mat d;
    values.convertTo(d, CV_64F);
    return percentile99_of<double>(d);
}

Chart heatmap_chart(cv::Mat de_map, const std::string& title) {
    if (de_map.empty() || de_map.channels() != 1)
        throw std::invalid_argument("heat map needs a non-empty one-channel matrix");
    // The scale ends at the 99th percentile, so a few extreme pixels cannot squeeze the rest into
    // the dark end. The floor of 5 keeps small differences from looking dramatic: a percentile of
    // 2 gives a scale of 0 to 5, one of 12 gives 0 to 12. It must be computed before the map is
    // moved into the axes.
    const double vmax = std::max(5.0, percentile99(de_map));
    Chart chart{ch::Figure(6, 3), 300};
    auto& ax = chart.figure.axes();
    ax.imshow(std::move(de_map), {.cmap = ch::Colormap::Inferno, .vmin = 0.0, .vmax = vmax});
    ax.set_title(title);
    ax.set_axis_off();
    ax.colorbar({.fraction = 0.046, .pad = 0.04});
    return chart;
}

void plot_heatmap(const cv::Mat& de_map, const std::string& title,
                  const std::filesystem::path& path) {
    save_chart(heatmap_chart(de_map, title), path);
}

Chart lab_scatter_chart(const std::vector<RegionRecord>& reg_stats, const std::string& ref_label,
                        const std::string& sam_label, const std::string& title,
                        const LabAxisLabels& axis_labels) {
    // Each region adds one entry to all four vectors, so index i names the same region in each and
    // the arrows can join the pairs. Lightness is not plotted: regions differing only in L* have
    // both markers on one spot.
    if (reg_stats.empty()) throw std::invalid_argument("a*-b* scatter needs at least one region");
    std::vector<double> ra, rb, sa, sb;
    for (const auto& r : reg_stats) {
        ra.push_back(r.ref.lab[1]);
        rb.push_back(r.ref.lab[2]);
        sa.push_back(r.sam.lab[1]);
        sb.push_back(r.sam.lab[2]);
    }
    Chart chart{ch::Figure(5, 4.2), 300};
    auto& ax = chart.figure.axes();
    const ch::Color white = ch::Color::parse("white");
    ax.scatter(ra, rb,
               {.color = kRefBlue,
                .marker = ch::Marker::Circle,
                .size = 60,
                .edge_color = white,
                .edge_width = 0.6,
                .label = ref_label,
                .zorder = 3});
    ax.scatter(sa, sb,
               {.color = kSamRed,
                .marker = ch::Marker::Square,
                .size = 60,
                .edge_color = white,
                .edge_width = 0.6,
                .label = sam_label,
                .zorder = 3});
    for (std::size_t i = 0; i < ra.size(); ++i)
        ax.arrow(ra[i], rb[i], sa[i], sb[i],
                 {.color = ch::Color::hex("#95A5A6"), .width = 0.8, .style = "->"});
    const ch::RefLineOptions zero{
        .color = ch::Color::hex("#BDC3C7"), .width = 0.5, .style = ch::LineStyle::Dashed};
    ax.axhline(0, zero);
    ax.axvline(0, zero);
    // Each axis names the colour its values grow towards on the right (a*) and at the top (b*).
    ax.set_xlabel(axis_labels.a);
    ax.set_ylabel(axis_labels.b);
    ax.set_title(title, {.size = 11, .bold = true});
    ax.legend({.font_size = 8});
    ax.grid({.alpha = 0.2});
    return chart;
}

void plot_lab_scatter(const std::vector<RegionRecord>& reg_stats, const std::filesystem::path& path,
                      const std::string& ref_label, const std::string& sam_label,
                      const std::string& title, const LabAxisLabels& axis_labels) {
    save_chart(lab_scatter_chart(reg_stats, ref_label, sam_label, title, axis_labels), path);
}

Chart lab_bars_chart(const std::vector<RegionRecord>& reg_stats, const std::string& ref_label,
                     const std::string& sam_label, const std::string& title) {
    if (reg_stats.empty()) throw std::invalid_argument("Lab bars need at least one region");
    // Plain means over the regions, each counting equally whatever its size. Opposite shifts
    // cancel: a* differences of +4 and −4 leave equal bars. The check above keeps the division
    // from meeting zero regions.
    std::vector<double> ref(3, 0.0), sam(3, 0.0);
    for (const auto& r : reg_stats)
        for (int k = 0; k < 3; ++k) ref[k] += r.ref.lab[k], sam[k] += r.sam.lab[k];
    for (int k = 0; k < 3; ++k) ref[k] /= reg_stats.size(), sam[k] /= reg_stats.size();
    Chart chart{ch::Figure(5, 3.2), 300};
    auto& ax = chart.figure.axes();
    const ch::Color white = ch::Color::parse("white");
    // The offsets of 0.16 are half the bar width, so the two bars of a pair meet at their tick.
    ax.bar({-0.16, 0.84, 1.84}, ref,
           {.color = kRefBlue,
            .width = 0.32,
            .edge_color = white,
            .edge_width = 0.5,
            .label = ref_label});
    ax.bar({0.16, 1.16, 2.16}, sam,
           {.color = kSamRed,
            .width = 0.32,
            .edge_color = white,
            .edge_width = 0.5,
            .label = sam_label});
    ax.set_xticks({0, 1, 2}, {"L*", "a*", "b*"});
    ax.set_title(title, {.size = 11, .bold = true});
    ax.legend({.font_size = 8});
    ax.grid({.axis = ch::Which::Y, .alpha = 0.15});
    return chart;
}

// Draws the verdict as two panels. The left one places the standard at the origin and traces where
// the colour difference meets the pass and conditional limits; the right one shows the lightness,
// chroma and hue differences against their optional bounds.
Chart tolerance_chart(const Tolerance& tol, const ToleranceCheck& check,
                      const std::string& plane_title, const std::string& bars_title) {
    const Triple& s = check.standard_lab;
    // How far from the standard the difference reaches `limit` along a hue direction: ΔE
    // grows with distance, so halving the interval finds it.
    auto reach = [&](double da, double db, double limit) {
        // L* stays at the standard's value, so the curves hold for equal lightness. A sample with
        // a lightness difference can therefore lie inside a curve and still exceed its limit.
        auto at = [&](double r) {
            return check_tolerance(tol, s, {s[0], s[1] + r * da, s[2] + r * db}).delta_e;
        };
        // The upper end doubles until it reaches the limit, stopping at 512 at the latest. If
        // distance equalled ΔE, a limit of 3 would stop at 4, then narrow 0 to 4 through 2 and 3.
        // Forty halvings leave an interval below a billionth; a limit not met by 512 yields about
        // 512.
        double lo = 0, hi = 1;
        while (at(hi) < limit && hi < 400) hi *= 2;
        for (int i = 0; i < 40; ++i) (at((lo + hi) / 2) < limit ? lo : hi) = (lo + hi) / 2;
        return (lo + hi) / 2;
    };
    Chart chart{ch::Figure(6.4, 3.0, 1, 2), 300};
    auto& ax = chart.figure.axes(0, 0);
    // Starts with the sample's offset and grows with every curve point, so the final axis range
    // contains both.
    double extent = std::max({std::abs(check.sample_lab[1] - s[1]), std::abs(check.sample_lab[2] - s[2]), 0.0});
    const ch::Color pass = ch::Color::hex("#15803D"), cond = ch::Color::hex("#B45309");
    for (const auto& [limit, colour, style] : {std::tuple{tol.pass, pass, ch::LineStyle::Solid},
                                               {tol.conditional, cond, ch::LineStyle::Dashed}}) {
        std::vector<double> x, y;
        // Steps of 3 degrees; k = 120 repeats the direction of k = 0 so that the outline closes.
        for (int k = 0; k <= 120; ++k) {
            const double a = k * 3.0 * M_PI / 180.0;
            const double r = reach(std::cos(a), std::sin(a), limit);
            x.push_back(r * std::cos(a));
            y.push_back(r * std::sin(a));
            extent = std::max({extent, std::abs(x.back()), std::abs(y.back())});
        }
        ax.plot(x, y, {.color = colour, .width = 1.4, .style = style});
    }
    // A margin of 15 percent; the limits are symmetric, which keeps the standard in the centre.
    extent *= 1.15;
    ax.axhline(0, {.color = ch::Color::hex("#BDC3C7"), .width = 0.6});
    ax.axvline(0, {.color = ch::Color::hex("#BDC3C7"), .width = 0.6});
    ax.scatter({0.0}, {0.0}, {.color = ch::Color::hex("#34495E"), .size = 30, .label = "Standard"});
    ax.scatter({check.sample_lab[1] - s[1]}, {check.sample_lab[2] - s[2]},
               {.color = kSamRed, .size = 40, .label = "Sample"});
    ax.set_xlim(-extent, extent);
    ax.set_ylim(-extent, extent);
    ax.set_xlabel("Δa*");
    ax.set_ylabel("Δb*");
    ax.set_title(plane_title, {.size = 10, .bold = true});
    ax.legend({.font_size = 7});
    ax.grid({.alpha = 0.15});

    auto& bars = chart.figure.axes(0, 1);
    const std::array<double, 3> d = check.delta_lch;
    std::vector<ch::Color> colours;
    // Only an entry equal to false turns red; any other state stays blue.
    for (size_t i = 0; i < 3; ++i) colours.push_back(check.within[i] == false ? kSamRed : kRefBlue);
    bars.bar({0, 1, 2}, {d[0], d[1], d[2]}, {.colors = colours, .width = 0.5, .value_label_decimals = 2});
    // The floor of 0.5 keeps tiny differences from filling the panel. Bounds raise it too, so
    // their lines stay in view: a bound of 1.5 over smaller bars gives an axis of ±1.95.
    double top = std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2]), 0.5});
    for (size_t i = 0; i < 3; ++i) {
        // A difference without a bound gets no dashed lines.
        if (!tol.box[i]) continue;
        const double b = *tol.box[i];
        top = std::max(top, b);
        for (double sign : {1.0, -1.0})
            bars.plot({i - 0.4, i + 0.4}, {sign * b, sign * b}, {.color = ch::Color::hex("#34495E"), .width = 1.2, .style = ch::LineStyle::Dashed});
    }
    bars.axhline(0, {.color = ch::Color::hex("#7F8C8D"), .width = 0.6});
    bars.set_ylim(-top * 1.3, top * 1.3);
    bars.set_xticks({0, 1, 2}, {"ΔL*", "ΔC*", "ΔH*"});
    bars.set_title(bars_title, {.size = 10, .bold = true});
    bars.grid({.axis = ch::Which::Y, .alpha = 0.15});
    return chart;
}

void plot_lab_bars(const std::vector<RegionRecord>& reg_stats, const std::filesystem::path& path,
                   const std::string& ref_label, const std::string& sam_label,
                   const std::string& title) {
    save_chart(lab_bars_chart(reg_stats, ref_label, sam_label, title), path);
}

cv::Mat render_chart(Chart& chart) {
    // Changes the caller's figure, which is why the chart is not const. The returned pixels can go
    // to write_chart_png, separating drawing from encoding and writing.
    chart.figure.tight_layout();
    return chart.figure.render({.dpi = chart.dpi, .tight_bbox = true});
}

void write_chart_png(const cv::Mat& pixels, const std::filesystem::path& path) {
    const auto bytes = ch::Figure::encode_rendered(pixels);
    // The view only borrows the encoded bytes, so they must stay alive until the write returns.
    write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                             bytes.size()));
}

void save_chart(Chart chart, const std::filesystem::path& path) {
    // Callers in this unit pass a freshly built chart, so the layout step alters nothing they
    // keep.
    save_fig(chart.figure, path, chart.dpi);
}

}  // namespace tintora::color_unit
