// Each colour chart at its own size and resolution, written to a temporary file; every run
// checks that a non-empty PNG came out.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "color_unit/color_charts.hpp"
#include "common/ids.hpp"
#include "common/paths.hpp"

namespace fs = std::filesystem;
using namespace tintora::color_unit;

namespace {

// The fresh UUID keeps benchmark processes that run at the same time from writing to one another's
// files.
fs::path out_file(const char* stem) {
    return tintora::temp_dir() / (std::string("bench_") + stem + "_" + tintora::uuid_v4() + ".png");
}

// Called once after the timed loop, so it sees the file the last pass left behind.
void check_and_remove(benchmark::State& state, const fs::path& p) {
    std::error_code ec;
    // For a missing file `file_size` sets `ec` and returns the largest value, not 0, so both tests
    // are needed: the first finds an empty file, the second a missing one. `||` makes sure `ec` is
    // read after the call.
    if (fs::file_size(p, ec) == 0 || ec) state.SkipWithError("no chart written");
    fs::remove(p, ec);
}

// Takes width before height, while `cv::Mat` takes rows first. The channels get different ranges,
// blue 40 to 119, green 80 to 159 and red 120 to 219, so their histograms overlap without
// coinciding.
cv::Mat picture(int w, int h) {
    cv::Mat img(h, w, CV_8UC3);
    cv::randu(img, cv::Scalar(40, 80, 120), cv::Scalar(120, 160, 220));
    return img;
}

std::vector<RegionRecord> regions(int n) {
    std::vector<RegionRecord> out(n);
    for (int i = 0; i < n; ++i) {
        // Both points move with `i` but keep the same offset of (-1, 1, 1): region 2 has (52, 12,
        // -1) against (51, 13, 0), a distance of about 1.73.
        out[i].ref.lab = {50.0 + i, 10.0 + i, -5.0 + 2 * i};
        out[i].sam.lab = {49.0 + i, 11.0 + i, -4.0 + 2 * i};
    }
    return out;
}

void BM_SpectralProxy_300dpi(benchmark::State& state) {
    const fs::path p = out_file("spectral");
    for (auto _ : state) plot_spectral_proxy({0.6, 0.4, 0.3}, {0.62, 0.41, 0.28}, p);
    check_and_remove(state, p);
}

void BM_RgbHistogram_180dpi_12MP(benchmark::State& state) {
    const cv::Mat img = picture(4000, 3000);
    const fs::path p = out_file("hist");
    for (auto _ : state) plot_rgb_histogram(img, p, "Sample RGB Histogram");
    check_and_remove(state, p);
}

void BM_RgbHistogramsDual_180dpi_12MP(benchmark::State& state) {
    // Successive draws from the same generator: the pictures differ pixel by pixel but have the
    // same value ranges.
    const cv::Mat ref = picture(4000, 3000), sam = picture(4000, 3000);
    const fs::path p = out_file("hist_dual");
    for (auto _ : state) plot_rgb_histograms_dual(ref, sam, p);
    check_and_remove(state, p);
}

void BM_Heatmap_300dpi(benchmark::State& state) {
    // The service draws the map at a width of at most 640 pixels.
    cv::Mat de(480, 640, CV_32F);
    // Values from 0 up to but not including 12, spread evenly, so the map has no flat areas.
    cv::randu(de, 0, 12);
    const fs::path p = out_file("heat");
    for (auto _ : state) plot_heatmap(de, "\u0394E Heatmap", p);
    check_and_remove(state, p);
}

void BM_LabScatter_300dpi(benchmark::State& state) {
    const auto regs = regions(5);
    const fs::path p = out_file("scatter");
    for (auto _ : state) plot_lab_scatter(regs, p);
    check_and_remove(state, p);
}

void BM_LabBars_300dpi(benchmark::State& state) {
    const auto regs = regions(5);
    const fs::path p = out_file("bars");
    for (auto _ : state) plot_lab_bars(regs, p);
    check_and_remove(state, p);
}

}  // namespace

// No iteration count is set here or below, so the library repeats each chart until its timing is
// long enough.
BENCHMARK(BM_SpectralProxy_300dpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbHistogram_180dpi_12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbHistogramsDual_180dpi_12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Heatmap_300dpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabScatter_300dpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabBars_300dpi)->Unit(benchmark::kMillisecond);
