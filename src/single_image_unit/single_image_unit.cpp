// Single-image analysis: points, measurements, the spectral proxy and the entry point.
#include "single_image_unit/single_image_unit.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "charts/charts.hpp"
#include "color_unit/color_charts.hpp"
#include "color_unit/colorimetry.hpp"
#include "color_unit/grid_sampling.hpp"
#include "color_unit/sampling.hpp"
#include "color_unit/shade_difference.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "common/ids.hpp"
#include "single_image_unit/work_dir.hpp"

namespace tintora::single_image_unit {

namespace fs = std::filesystem;
namespace cu = tintora::color_unit;

namespace {

// A posted picture size beyond the int range is no picture's: the sample's own size is taken.
int side_of(const Setting<double>& posted, int own) {
    const double v = posted.get();
    // The range is tested before the cast because converting a double that int cannot hold is
    // undefined in C++; NaN and infinity also end up with the sample's own size. What passes is
    // cut toward zero, so 640.9 gives 640, and zero or a negative size goes through as posted.
    return std::isfinite(v) && std::abs(v) <= 2147483647.0 ? static_cast<int>(v) : own;
}

// Cuts toward zero, so 12.7 gives 12 and -3.9 gives -3. Points and grid cells both go through
// this, which keeps their shift between crop and full-image pixels the same.
int offset_of(const Setting<double>& offset) {
    return static_cast<int>(std::trunc(offset.get()));
}

}  // namespace

std::vector<SamplingPoint> choose_points(const AnalysisSettings& settings, int img_w, int img_h) {
    const SamplingOptions& s = settings.sampling;
    const long long wanted = s.single_region_count.get();
    // The sizes and the points are in full-image pixels; measure_points takes the crop offset off
    // later, so it must not be subtracted here as well.
    const int full_w = side_of(s.original_width, img_w);
    const int full_h = side_of(s.original_height, img_h);
    // Random points fill up in either mode, silently; a huge count is capped.
    cu::PointRules rules;
    rules.console = false;
    rules.max_random = 1'000'000;
    return cu::choose_points(s.points.value, s.region_geometry, wanted,
                             full_w, full_h, rules, s.draw_seed);
}

namespace {

// XYZ, CIELAB and CMYK of a measurement's mean colour under the primary illuminant.
void convert(PointMeasurement& m, const std::string& illuminant) {
    // An unknown name gives null, and the D65 entry then stands in, so the dereference below
    // relies on the table holding that name.
    const Triple* white = cu::find_white_point(illuminant);
    if (!white) white = cu::find_white_point("D65");
    const Triple rgb01 = {m.rgb[0] / 255.0, m.rgb[1] / 255.0, m.rgb[2] / 255.0};
    // The adaptation comes before the CIELAB step: XYZ and the white it is divided by must belong
    // to the same illuminant.
    m.xyz = cu::adapt_to_illuminant(cu::srgb_to_xyz(rgb01), illuminant);
    m.lab = cu::xyz_to_lab(m.xyz, *white);
    m.cmyk = cu::rgb_to_cmyk(rgb01);
}

// Guards the pixel access in disk_mean, which picks its element type by depth and reads three
// colour values, plus alpha when there are four channels.
bool measurable(const cv::Mat& img) {
    return !img.empty() && (img.depth() == CV_8U || img.depth() == CV_16U) &&
           (img.channels() == 3 || img.channels() == 4);
}

// The mean B, G, R (0..255 scale) of the disk around (cx, cy), cut by the picture's edge.
template <class Px>
std::array<double, 3> disk_mean(const cv::Mat& sample, int cx, int cy, int r) {
    const int h = sample.rows, w = sample.cols, ch = sample.channels();
    // 65535 / 257 is exactly 255, so 16-bit values land on the same 0..255 scale as 8-bit ones.
    const double scale = sizeof(Px) == 1 ? 1.0 : 257.0;
    double sum[3] = {0, 0, 0};
    long long n = 0;
    // The bounds cut the disk's box at the border: with cy = 2 and r = 12 the rows run from 0 to
    // 14, and n counts just the pixels really read.
    for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y) {
        const Px* row = sample.ptr<Px>(y);
        const int dy = y - cy;
        for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x) {
            const int dx = x - cx;
            // The rim belongs to the disk: with r = 12, an offset of (12, 0) gives 144 and stays,
            // while (9, 8) gives 145 and is skipped.
            if (dx * dx + dy * dy > r * r) continue;
            const Px* px = row + x * ch;
            // Only alpha 0 is left out; a partly transparent pixel counts in full, with no
            // weighting by its alpha.
            if (ch == 4 && px[3] == 0) continue;
            sum[0] += px[0], sum[1] += px[1], sum[2] += px[2];
            ++n;
        }
    }
    std::array<double, 3> bgr{};
    if (n > 0) {
        for (int c = 0; c < 3; ++c) bgr[c] = sum[c] / static_cast<double>(n) / scale;
    } else {
        // A fully transparent disk takes its centre pixel (black in a circular crop).
        const Px* px = sample.ptr<Px>(cy) + cx * ch;
        for (int c = 0; c < 3; ++c) bgr[c] = px[c] / scale;
    }
    return bgr;
}

// The picture the colour is read from: with exact CIELAB the 16-bit twin where there is one.
const cv::Mat& measured_picture(const cv::Mat& sample, const cv::Mat& fine,
                                const AnalysisSettings& settings) {
    const bool exact = settings.color.exact_lab();
    // The sizes must agree because one set of points and offsets serves both pictures. Any
    // mismatch falls back to the 8-bit sample without a message. The result refers to one of the
    // arguments, so both must outlive its use.
    return exact && measurable(fine) && fine.size() == sample.size() ? fine : sample;
}

}  // namespace

std::vector<PointMeasurement> measure_points(const cv::Mat& sample,
                                             const std::vector<SamplingPoint>& points,
                                             const AnalysisSettings& settings) {
    if (!measurable(sample))
        throw std::invalid_argument(
            "Invalid image input: needs an 8- or 16-bit picture with 3 or 4 channels");
    const int h = sample.rows, w = sample.cols;
    const int off_x = offset_of(settings.sampling.crop_offset_x);
    const int off_y = offset_of(settings.sampling.crop_offset_y);
    const std::string& illuminant = settings.report.primary_illuminant.value;
    const int r = cu::sampling_radius(h, w);

    std::vector<PointMeasurement> out;
    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // With offset 450 and a crop 40 wide, x = 500 becomes 50 and is clamped to 39. The upper
        // bound is never below 0, since an empty picture was refused above.
        const int cx = std::clamp(points[i].x - off_x, 0, w - 1);
        const int cy = std::clamp(points[i].y - off_y, 0, h - 1);
        const std::array<double, 3> bgr = sample.depth() == CV_16U
                                              ? disk_mean<ushort>(sample, cx, cy, r)
                                              : disk_mean<uchar>(sample, cx, cy, r);
        PointMeasurement m;
        m.id = static_cast<int>(i) + 1;
        // The position stays as chosen, even where clamping moved the measured disk.
        m.pos = {points[i].x, points[i].y};
        m.rgb = {bgr[2], bgr[1], bgr[0]};
        convert(m, illuminant);
        out.push_back(m);
    }
    return out;
}

GridMeasurement measure_grid(const cv::Mat& sample, const AnalysisSettings& settings) {
    if (!measurable(sample))
        throw std::invalid_argument(
            "Invalid image input: needs an 8- or 16-bit picture with 3 or 4 channels");
    const SamplingOptions& s = settings.sampling;
    const int off_x = offset_of(s.crop_offset_x), off_y = offset_of(s.crop_offset_y);
    const long long wanted = s.single_region_count.get();
    GridMeasurement out;
    // The count is clamped while still a long long, so narrowing to int cannot change it: -5
    // becomes 0 and 100000 becomes 65535.
    out.grid = std::make_shared<cu::SamplingGrid>(cu::make_sampling_grid(
        cu::region_mask(sample, s.region_geometry, off_x, off_y),
        static_cast<int>(std::clamp<long long>(wanted, 0, 65535))));
    out.grid->offset = {off_x, off_y};
    // Each cell's mean colour is the floating-point mean of its pixels, as a disk's is.
    const std::vector<cu::RegionStats> cells =
        cu::measure_cells(sample, *out.grid, cu::LabPrecision::Exact);
    const std::string& illuminant = settings.report.primary_illuminant.value;
    // Statistics and cells are paired by index, so measure_cells must return one entry per grid
    // cell, in the grid's order.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const cu::GridCell& c = out.grid->cells[i];
        // Cell centres are in crop pixels; rounding comes first, then the shift to full-image
        // pixels: a centre at 100.5 with offset 20 gives 121.
        const SamplingPoint p{static_cast<int>(std::lround(c.cx)) + off_x,
                              static_cast<int>(std::lround(c.cy)) + off_y, false};
        out.points.push_back(p);
        PointMeasurement m;
        m.id = static_cast<int>(i) + 1;
        m.pos = {p.x, p.y};
        m.rgb = cells[i].rgb255;
        convert(m, illuminant);
        out.measurements.push_back(m);
    }
    return out;
}

GridRepeatability grid_repeatability(const std::vector<PointMeasurement>& cells) {
    if (cells.empty()) throw std::invalid_argument("repeatability needs at least one cell");
    GridRepeatability r;
    const double n = static_cast<double>(cells.size());
    for (const auto& m : cells)
        for (int k = 0; k < 3; ++k) r.mean_lab[k] += m.lab[k] / n;
    // This needs a pass of its own, because the differences are taken from the finished mean.
    for (const auto& m : cells) r.cell_de00.push_back(cu::deltaE2000(r.mean_lab, m.lab));
    r.de00 = cu::repeatability_of(r.cell_de00);
    // With a single cell the interval collapses onto the mean and the deviations stay 0; returning
    // here also avoids dividing by n - 1 = 0.
    r.ci_low = r.ci_high = r.mean_lab;
    if (cells.size() < 2) return r;
    // The part of the half-width shared by L*, a* and b*: for 4 cells t is about 3.182, so half is
    // about 1.591, and a deviation of 0.5 gives about ±0.80.
    const double half = cu::student_t_975(static_cast<int>(cells.size()) - 1) / std::sqrt(n);
    for (int k = 0; k < 3; ++k) {
        double ss = 0.0;
        for (const auto& m : cells) ss += (m.lab[k] - r.mean_lab[k]) * (m.lab[k] - r.mean_lab[k]);
        r.sd_lab[k] = std::sqrt(ss / (n - 1.0));
        r.ci_low[k] = r.mean_lab[k] - half * r.sd_lab[k];
        r.ci_high[k] = r.mean_lab[k] + half * r.sd_lab[k];
    }
    return r;
}

void plot_single_spectral_proxy(const Triple& mean_rgb, const fs::path& path) {
    namespace ch = tintora::charts;
    ch::Figure fig(7, 3);
    auto& ax = fig.axes();
    ax.plot(cu::spectral_wavelengths(), cu::spectral_proxy_curve(mean_rgb),
            {.color = ch::Color::parse("red"), .label = "Sample"});
    ax.set_xlabel("Wavelength (nm)");
    ax.set_ylabel("Relative Intensity");
    ax.set_title("Spectral Distribution (Proxy)");
    ax.grid({.alpha = 0.3});
    ax.legend();
    fig.tight_layout();
    fig.save_png(path, {.dpi = 300, .tight_bbox = true});
}

SingleImageResult analyze_and_generate(const cv::Mat& sample_img_bgr,
                                       const AnalysisSettings& settings,
                                       const AnalysisContext& context,
                                       const fs::path& output_path, SharedCharts* charts,
                                       const cv::Mat& fine_sample) {
    const std::string& report_id = context.report_id;
    // Stricter than measure_points: the report and the shared charts work on the 8-bit picture,
    // and 16-bit data comes in through fine_sample.
    if (sample_img_bgr.empty() || sample_img_bgr.depth() != CV_8U ||
        (sample_img_bgr.channels() != 3 && sample_img_bgr.channels() != 4))
        throw std::invalid_argument(
            "Invalid image input: needs an 8-bit picture with 3 or 4 channels");
    // The report's slow charts start at once, beside everything below.
    std::optional<SharedCharts> own;
    // The object made here lives in this function's scope, so it outlasts the report that draws on
    // it, and it is cleaned up on an exception too.
    if (!charts) charts = &own.emplace(sample_img_bgr, settings, false);
    SingleImageResult result;
    result.output_path = output_path;
    const cv::Mat& picture = measured_picture(sample_img_bgr, fine_sample, settings);
    if (settings.sampling.mode.value == "grid") {
        GridMeasurement grid = measure_grid(picture, settings);
        result.points = std::move(grid.points);
        result.measurements = std::move(grid.measurements);
        result.grid = std::move(grid.grid);
        // A grid without cells is allowed and leaves repeatability unset; grid_repeatability would
        // throw on an empty list.
        if (!result.measurements.empty())
            result.repeatability = grid_repeatability(result.measurements);
    } else {
        result.points = choose_points(settings, sample_img_bgr.cols, sample_img_bgr.rows);
        result.measurements = measure_points(picture, result.points, settings);
    }

    // The chart goes into a folder of this run only: the report ID alone is not unique.
    WorkDir run(run_dir_beside(output_path, report_id));
    std::optional<fs::path> spectral;
    if (!result.measurements.empty()) {
        Triple mean{0, 0, 0};
        for (const auto& m : result.measurements)
            for (int c = 0; c < 3; ++c) mean[c] += m.rgb[c];
        // Each point or cell weighs the same, whatever its pixel count: reds of 100 and 200 give
        // 300 / 2 / 255, about 0.588, on the 0..1 scale the plot expects.
        for (int c = 0; c < 3; ++c) mean[c] = mean[c] / result.measurements.size() / 255.0;
        spectral = run.path() / ("spectral_" + safe_name(report_id) + ".png");
        plot_single_spectral_proxy(mean, *spectral);
    }
    const color_unit::UniformityOptions uniformity = color_unit::read_uniformity_options(settings);
    // Uniformity is read from the 8-bit sample even when the points were measured on the 16-bit
    // twin.
    if (uniformity.enabled)
        result.uniformity = color_unit::analyze_uniformity(
            sample_img_bgr, uniformity,
            color_unit::uniformity_difference(settings.color,
                                              color_unit::read_textile_options(settings.color)));
    // The optional parts are passed as borrowed pointers into result, null where a part was not
    // made, so result must stay in place during the call.
    write_single_report(sample_img_bgr, result.measurements, result.points, output_path, settings,
                  context, spectral, charts,
                  result.uniformity ? &*result.uniformity : nullptr, result.grid.get(),
                  result.repeatability ? &*result.repeatability : nullptr);
    return result;
}

}  // namespace tintora::single_image_unit
