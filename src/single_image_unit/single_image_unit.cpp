// Single-image analysis: points, measurements, the spectral proxy and the entry point.
#include "single_image_unit/single_image_unit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "charts/charts.hpp"
#include "color_unit/color_charts.hpp"
#include "color_unit/colorimetry.hpp"
#include "color_unit/sampling.hpp"
#include "common/ids.hpp"
#include "common/settings.hpp"
#include "single_image_unit/work_dir.hpp"

namespace tintora::single_image_unit {

namespace fs = std::filesystem;
namespace cu = tintora::color_unit;

namespace {

// `region_count` converted to an integer: numbers and booleans truncated, integer text parsed.
long long read_count(const Json& settings) {
    const Json* v = find_key(settings, "region_count");
    if (!v) return 5;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number()) {
        const double d = v->get<double>();
        if (!std::isfinite(d)) throw std::invalid_argument("region_count must be a finite number");
        if (std::abs(d) >= 9223372036854775808.0)
            throw std::invalid_argument("region_count is out of range");
        return static_cast<long long>(std::trunc(d));
    }
    if (v->is_string()) {
        std::string s = v->get<std::string>();
        s.erase(0, s.find_first_not_of(" \t\r\n"));
        s.erase(s.find_last_not_of(" \t\r\n") + 1);
        long long n = 0;
        const auto* end = s.data() + s.size();
        const auto [ptr, ec] = std::from_chars(s.data() + (!s.empty() && s[0] == '+'), end, n);
        if (ec == std::errc() && ptr == end && !s.empty()) return n;
    }
    throw std::invalid_argument("region_count must be an integer");
}

int read_offset(const Json& settings, const char* key) {
    return static_cast<int>(std::trunc(read_number(settings, key, 0)));
}

}  // namespace

std::vector<SamplingPoint> choose_points(const Json& settings, int img_w, int img_h,
                                         std::optional<unsigned long long> seed) {
    const long long wanted = read_count(settings);
    const int full_w = static_cast<int>(read_number(settings, "original_width", img_w));
    const int full_h = static_cast<int>(read_number(settings, "original_height", img_h));
    const Json* geo = find_key(settings, "region_geometry");
    const Json* given = find_key(settings, "sampling_points");
    // Random points fill up in either mode, silently; a huge count is capped.
    cu::PointRules rules;
    rules.console = false;
    rules.max_random = 1'000'000;
    return cu::choose_points(given ? *given : Json(), geo ? *geo : Json(), wanted, full_w, full_h,
                             rules, seed);
}

std::vector<PointMeasurement> measure_points(const cv::Mat& sample,
                                             const std::vector<SamplingPoint>& points,
                                             const Json& settings) {
    if (sample.empty() || sample.depth() != CV_8U ||
        (sample.channels() != 3 && sample.channels() != 4))
        throw std::invalid_argument(
            "Invalid image input: needs an 8-bit picture with 3 or 4 channels");
    const int h = sample.rows, w = sample.cols;
    const int off_x = read_offset(settings, "crop_offset_x");
    const int off_y = read_offset(settings, "crop_offset_y");
    const std::string illuminant = read_string_any(settings, "primary_illuminant", "D65");
    const Triple* white = cu::find_white_point(illuminant);
    if (!white) white = cu::find_white_point("D65");
    const int r = cu::sampling_radius(h, w);
    const bool has_alpha = sample.channels() == 4;

    std::vector<PointMeasurement> out;
    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int cx = std::clamp(points[i].x - off_x, 0, w - 1);
        const int cy = std::clamp(points[i].y - off_y, 0, h - 1);
        // The disk is cut by the image edge; only its part inside the image is measured.
        double sum[3] = {0, 0, 0};
        long long n = 0;
        for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y) {
            const uchar* row = sample.ptr<uchar>(y);
            const int dy = y - cy;
            for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x) {
                const int dx = x - cx;
                if (dx * dx + dy * dy > r * r) continue;
                const uchar* px = row + x * sample.channels();
                if (has_alpha && px[3] == 0) continue;
                sum[0] += px[0], sum[1] += px[1], sum[2] += px[2];
                ++n;
            }
        }
        double bgr[3];
        if (n > 0) {
            for (int c = 0; c < 3; ++c) bgr[c] = sum[c] / static_cast<double>(n);
        } else {
            // A fully transparent disk takes its centre pixel (black in a circular crop).
            const uchar* px = sample.ptr<uchar>(cy) + cx * sample.channels();
            for (int c = 0; c < 3; ++c) bgr[c] = px[c];
        }
        PointMeasurement m;
        m.id = static_cast<int>(i) + 1;
        m.pos = {points[i].x, points[i].y};
        m.rgb = {bgr[2], bgr[1], bgr[0]};
        const Triple rgb01 = {m.rgb[0] / 255.0, m.rgb[1] / 255.0, m.rgb[2] / 255.0};
        m.xyz = cu::adapt_to_illuminant(cu::srgb_to_xyz(rgb01), illuminant);
        m.lab = cu::xyz_to_lab(m.xyz, *white);
        m.cmyk = cu::rgb_to_cmyk(rgb01);
        out.push_back(m);
    }
    return out;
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

SingleImageResult analyze_and_generate(const cv::Mat& sample_img_bgr, const Json& settings,
                                       const fs::path& output_path, const std::string& report_id,
                                       const LocalDateTime& timestamp,
                                       std::optional<unsigned long long> seed) {
    if (sample_img_bgr.empty() || sample_img_bgr.depth() != CV_8U ||
        (sample_img_bgr.channels() != 3 && sample_img_bgr.channels() != 4))
        throw std::invalid_argument(
            "Invalid image input: needs an 8-bit picture with 3 or 4 channels");
    SingleImageResult result;
    result.output_path = output_path;
    result.points = choose_points(settings, sample_img_bgr.cols, sample_img_bgr.rows, seed);
    result.measurements = measure_points(sample_img_bgr, result.points, settings);

    // The chart goes into a folder of this run only: the report ID alone is not unique.
    WorkDir run(run_dir_beside(output_path, report_id));
    std::optional<fs::path> spectral;
    if (!result.measurements.empty()) {
        Triple mean{0, 0, 0};
        for (const auto& m : result.measurements)
            for (int c = 0; c < 3; ++c) mean[c] += m.rgb[c];
        for (int c = 0; c < 3; ++c) mean[c] = mean[c] / result.measurements.size() / 255.0;
        spectral = run.path() / ("spectral_" + safe_name(report_id) + ".png");
        plot_single_spectral_proxy(mean, *spectral);
    }
    _generate_pdf(sample_img_bgr, result.measurements, result.points, output_path, settings,
                  timestamp, report_id, spectral);
    return result;
}

}  // namespace tintora::single_image_unit
