// The six colour charts drawn into the gallery folder and checked by pixels.
#include "color_unit/color_charts.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "charts/charts.hpp"

namespace fs = std::filesystem;
using namespace tintora::color_unit;
namespace ch = tintora::charts;

namespace {

fs::path gallery(const std::string& name) {
    const fs::path dir = fs::path(TINTORA_BINARY_DIR) / "chart_gallery";
    fs::create_directories(dir);
    return dir / name;
}

cv::Mat mask_of(const cv::Mat& img, const ch::Color& c, int tol) {
    cv::Mat mask;
    cv::inRange(img, cv::Scalar(c.b * 255 - tol, c.g * 255 - tol, c.r * 255 - tol),
                cv::Scalar(c.b * 255 + tol, c.g * 255 + tol, c.r * 255 + tol), mask);
    return mask;
}

RegionRecord region(double ref_l, double ref_a, double ref_b, double sam_l, double sam_a,
                    double sam_b) {
    RegionRecord r;
    r.ref.lab = {ref_l, ref_a, ref_b};
    r.sam.lab = {sam_l, sam_a, sam_b};
    return r;
}

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fabric-like picture: woven stripes with noise.
cv::Mat fabric(int w, int h) {
    cv::Mat img(h, w, CV_8UC3);
    cv::RNG rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int weave = ((x / 6) + (y / 6)) % 2 ? 30 : 0;
            img.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(60 + weave + rng.gaussian(8)),
                          cv::saturate_cast<uchar>(110 + weave + rng.gaussian(8)),
                          cv::saturate_cast<uchar>(170 + weave + rng.gaussian(8)));
        }
    return img;
}

}  // namespace

TEST(SpectralProxy, CurvesPeakAtTheirBands) {
    const auto wl = spectral_wavelengths();
    ASSERT_EQ(wl.size(), 161u);
    EXPECT_DOUBLE_EQ(wl.front(), 380);
    EXPECT_DOUBLE_EQ(wl.back(), 700);
    const auto red = spectral_proxy_curve({1, 0, 0});
    const auto peak = std::max_element(red.begin(), red.end()) - red.begin();
    EXPECT_DOUBLE_EQ(wl[peak], 610);
    EXPECT_NEAR(red[peak], 1.0, 1e-7);
    for (double v : spectral_proxy_curve({0, 0, 0})) EXPECT_EQ(v, 0.0);
}

TEST(SpectralProxy, RedPeakLandsAt610nm) {
    // Pure red against black: the dashed red curve's highest point is at 610 nm, and the green
    // reference is a flat zero line.
    const fs::path path = gallery("spectral_proxy.png");
    plot_spectral_proxy({0, 0, 0}, {1, 0, 0}, path);
    const cv::Mat img = cv::imread(path.string());
    ASSERT_FALSE(img.empty());
    const cv::Mat red = mask_of(img, ch::Color::parse("red"), 40);
    const cv::Mat green = mask_of(img, ch::Color::parse("green"), 40);
    // The top of the red curve: first row with red pixels, inside the plot (below the legend's
    // handle, which sits in a corner away from the peak).
    cv::Rect green_box = cv::boundingRect(green);
    cv::Rect red_box = cv::boundingRect(red);
    ASSERT_GT(green_box.width, 0);
    // The reference line runs the whole x range: 380 nm at its left end, 700 nm at its right.
    // (The legend handle is green too but lies inside that span.)
    const double px_per_nm = (green_box.width - 1) / 320.0;
    int top_row = -1;
    for (int y = 0; y < red.rows && top_row < 0; ++y)
        for (int x = green_box.x; x < green_box.br().x; ++x)
            if (red.at<uchar>(y, x) && y < red_box.y + 10) {
                top_row = y;
                break;
            }
    ASSERT_GE(top_row, 0);
    std::vector<int> xs;
    for (int x = green_box.x; x < green_box.br().x; ++x)
        if (red.at<uchar>(top_row, x) || red.at<uchar>(top_row + 1, x)) xs.push_back(x);
    ASSERT_FALSE(xs.empty());
    const double centre = (xs.front() + xs.back()) / 2.0;
    const double nm = 380 + (centre - green_box.x) / px_per_nm;
    EXPECT_NEAR(nm, 610, 3);
}

TEST(Histogram, CountsMatchOpenCvPerChannel) {
    cv::Mat img(517, 389, CV_8UC4);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(256));
    const auto h = channel_histograms(img(cv::Rect(3, 5, 300, 400)));  // a view with a stride
    const cv::Mat view = img(cv::Rect(3, 5, 300, 400));
    for (int c = 0; c < 3; ++c) {
        cv::Mat expected;
        const int channels[] = {c};
        const int bins[] = {256};
        const float range[] = {0, 256};
        const float* ranges[] = {range};
        cv::calcHist(&view, 1, channels, cv::Mat(), expected, 1, bins, ranges);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(h[c][i], expected.at<float>(i)) << c << " " << i;
    }
    EXPECT_THROW(channel_histograms(cv::Mat(4, 4, CV_8UC1)), std::invalid_argument);
}

TEST(Histogram, TransparentOutsideGivesTallBarAtZero) {
    // A circular crop: outside the circle black and transparent.
    cv::Mat img(200, 200, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::Mat disk(200, 200, CV_8UC1, cv::Scalar(0));
    cv::circle(disk, {100, 100}, 60, 255, -1);
    cv::Mat colour(200, 200, CV_8UC4, cv::Scalar(90, 140, 200, 255));
    colour.copyTo(img, disk);
    const fs::path path = gallery("histogram_circular.png");
    plot_rgb_histogram(img, path, "Sample RGB Histogram");
    const cv::Mat out = cv::imread(path.string());
    ASSERT_FALSE(out.empty());
    // The tallest bar is the overlap of all three channels at 0 (about 71 % of the pixels)
    // against a disk of 29 %: the bars at 0 rise more than twice as high as any other.
    cv::Mat any_bar;
    cv::Mat bgr_sum;
    cv::inRange(out, cv::Scalar(0, 0, 0), cv::Scalar(250, 250, 250), any_bar);
    // Every histogram colour (blue, green and red with opacity) is far from grey; count tinted
    // columns per x.
    cv::Mat hsv;
    cv::cvtColor(out, hsv, cv::COLOR_BGR2HSV);
    cv::Mat tinted;
    cv::inRange(hsv, cv::Scalar(0, 60, 60), cv::Scalar(180, 255, 255), tinted);
    std::vector<int> height(out.cols, 0);
    for (int x = 0; x < out.cols; ++x) height[x] = cv::countNonZero(tinted.col(x));
    const auto tallest = std::max_element(height.begin(), height.end()) - height.begin();
    // The tall bar sits at the left end of the x axis (value 0).
    const cv::Rect plot = cv::boundingRect(tinted);
    EXPECT_LT(tallest - plot.x, 6);
    int second = 0;
    for (int x = static_cast<int>(tallest) + 8; x < out.cols; ++x)
        second = std::max(second, height[x]);
    EXPECT_GT(height[tallest], 2 * second);
}

TEST(Heatmap, RangeIsNinetyNinthPercentileAtLeastFive) {
    EXPECT_DOUBLE_EQ(percentile99(cv::Mat::zeros(10, 10, CV_32F)), 0.0);
    cv::Mat m(1, 101, CV_64F);
    for (int i = 0; i <= 100; ++i) m.at<double>(0, i) = i;
    EXPECT_NEAR(percentile99(m), 99.0, 1e-12);
    cv::Mat two = (cv::Mat_<double>(1, 2) << 0.0, 10.0);
    EXPECT_NEAR(percentile99(two), 9.9, 1e-12);
    // Float maps (counted, not sorted) give exactly the interpolated order statistics, with
    // negative values, repeats, non-finite cells and the two ranks in different value ranges.
    cv::RNG rng(7);
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 1), cv::Size(640, 480)}) {
        for (int spread : {1, 1000}) {
            cv::Mat f(size, CV_32F);
            for (int i = 0; i < f.rows * f.cols; ++i)
                f.at<float>(i) = static_cast<float>(rng.uniform(-spread, spread) * 0.37);
            if (f.total() > 10) {
                f.at<float>(3) = std::numeric_limits<float>::quiet_NaN();
                f.at<float>(5) = std::numeric_limits<float>::infinity();
                f.at<float>(8) = 1e30f;
            }
            std::vector<double> v;
            for (int i = 0; i < f.rows * f.cols; ++i)
                if (std::isfinite(f.at<float>(i))) v.push_back(f.at<float>(i));
            std::sort(v.begin(), v.end());
            const double rank = 0.99 * static_cast<double>(v.size() - 1);
            const auto lo = static_cast<size_t>(rank);
            const double want =
                lo + 1 < v.size() ? v[lo] + (v[lo + 1] - v[lo]) * (rank - lo) : v[lo];
            EXPECT_DOUBLE_EQ(percentile99(f), want) << size << " " << spread;
        }
    }
}

TEST(Heatmap, AllZeroIsTheLowColourAndLargeValuesSaturate) {
    const ch::Color low = ch::colormap_color(ch::Colormap::Inferno, 0.0);
    const ch::Color top = ch::colormap_color(ch::Colormap::Inferno, 1.0);
    {
        const fs::path path = gallery("heatmap_zero.png");
        plot_heatmap(cv::Mat::zeros(120, 240, CV_32F), "\u0394E Heatmap", path);
        const cv::Mat img = cv::imread(path.string());
        EXPECT_GT(cv::countNonZero(mask_of(img, low, 3)), 20000);
    }
    {
        // 99.5 % of the cells at most 40 and one column (0.5 %) at 400: the 99th percentile is 40,
        // so 40 and 400 both show the top colour, and 20 the middle one.
        cv::Mat m(100, 200, CV_32F, cv::Scalar(40));
        m.colRange(0, 50).setTo(20);
        m.colRange(199, 200).setTo(400);
        ASSERT_DOUBLE_EQ(percentile99(m), 40.0);
        const fs::path path = gallery("heatmap_saturated.png");
        plot_heatmap(m, "\u0394E Heatmap", path);
        const cv::Mat img = cv::imread(path.string());
        const cv::Mat saturated = mask_of(img, top, 3);
        const int top_pixels = cv::countNonZero(saturated);
        const int mid_pixels =
            cv::countNonZero(mask_of(img, ch::colormap_color(ch::Colormap::Inferno, 0.5), 3));
        EXPECT_GT(top_pixels, 2 * mid_pixels);  // 150 columns saturated against 50 at mid
        EXPECT_GT(mid_pixels, 2000);
    }
}

TEST(LabCharts, SingleRegionAndMany) {
    const std::vector<RegionRecord> one = {region(52, 10, -4, 50, 14, 2)};
    plot_lab_scatter(one, gallery("lab_scatter_single.png"));
    plot_lab_bars(one, gallery("lab_bars_single.png"));
    const cv::Mat scatter = cv::imread(gallery("lab_scatter_single.png").string());
    EXPECT_GT(cv::countNonZero(mask_of(scatter, ch::Color::hex("#2980B9"), 6)), 200);
    EXPECT_GT(cv::countNonZero(mask_of(scatter, ch::Color::hex("#95A5A6"), 6)), 50);  // the arrow
    const cv::Mat bars = cv::imread(gallery("lab_bars_single.png").string());
    EXPECT_GT(cv::countNonZero(mask_of(bars, ch::Color::hex("#E74C3C"), 6)), 1000);

    std::vector<RegionRecord> many;
    for (int i = 0; i < 5; ++i)
        many.push_back(region(48 + i, 8 + 2 * i, -6 + 3 * i, 47 + i, 9 + 2.5 * i, -5 + 3.2 * i));
    plot_lab_scatter(many, gallery("lab_scatter.png"));
    plot_lab_bars(many, gallery("lab_bars.png"));
    EXPECT_THROW(plot_lab_scatter({}, gallery("x.png")), std::invalid_argument);
    EXPECT_THROW(plot_lab_bars({}, gallery("x.png")), std::invalid_argument);
}

TEST(Charts, SizesBeforeTrimmingAndGallery) {
    const cv::Mat ref = fabric(320, 240);
    cv::Mat sample = fabric(320, 240);
    sample += cv::Scalar(10, 0, -12);
    plot_rgb_histograms_dual(ref, sample, gallery("histograms_dual.png"));
    plot_rgb_histogram(sample, gallery("histogram.png"), "Sample RGB Histogram");
    plot_spectral_proxy({0.62, 0.45, 0.30}, {0.66, 0.44, 0.27}, gallery("spectral.png"));
    cv::Mat de(180, 240, CV_32F);
    cv::randu(de, 0, 6);
    cv::circle(de, {160, 90}, 30, cv::Scalar(18), -1);
    plot_heatmap(de, "\u0394E Heatmap", gallery("heatmap.png"));
    // Trimmed output is never larger than inches × dpi by much and keeps the figure's shape.
    const cv::Mat dual = cv::imread(gallery("histograms_dual.png").string());
    EXPECT_LE(dual.cols, 10 * 180 + 2);
    EXPECT_GT(dual.cols, 10 * 180 * 0.85);
    const cv::Mat spectral = cv::imread(gallery("spectral.png").string());
    EXPECT_LE(spectral.cols, 7 * 300 + 2);
    EXPECT_GT(spectral.cols, 7 * 300 * 0.85);
}

TEST(Charts, EightThreadsWriteByteIdenticalFiles) {
    const cv::Mat img = fabric(200, 150);
    cv::Mat de(90, 120, CV_32F);
    cv::randu(de, 0, 9);
    const std::vector<RegionRecord> regs = {region(52, 10, -4, 50, 14, 2),
                                            region(60, -3, 8, 61, -1, 9)};
    auto draw_all = [&](const std::string& tag) {
        plot_spectral_proxy({0.6, 0.4, 0.3}, {0.5, 0.45, 0.35}, gallery("t_spec_" + tag + ".png"));
        plot_rgb_histogram(img, gallery("t_hist_" + tag + ".png"));
        plot_heatmap(de, "\u0394E Heatmap", gallery("t_heat_" + tag + ".png"));
        plot_lab_scatter(regs, gallery("t_scat_" + tag + ".png"));
        plot_lab_bars(regs, gallery("t_bars_" + tag + ".png"));
    };
    draw_all("seq");
    std::vector<std::future<void>> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::async(std::launch::async, draw_all, std::to_string(i)));
    for (auto& r : runs) r.get();
    for (const char* kind : {"spec", "hist", "heat", "scat", "bars"}) {
        const auto expected = file_bytes(gallery(std::string("t_") + kind + "_seq.png"));
        ASSERT_FALSE(expected.empty());
        for (int i = 0; i < 8; ++i) {
            const fs::path p = gallery(std::string("t_") + kind + "_" + std::to_string(i) + ".png");
            EXPECT_EQ(file_bytes(p), expected) << p;
            fs::remove(p);
        }
        fs::remove(gallery(std::string("t_") + kind + "_seq.png"));
    }
}
