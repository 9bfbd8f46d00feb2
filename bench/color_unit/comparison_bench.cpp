// analyze_color on photograph-sized pairs (VGA, 1 MP, 12 MP): sampling, ten patches, the CSI;
// the third argument 1 measures exact CIELAB over a grid of 16 cells instead (each cell all of
// its pixels), which must cost little more than the ten random 8-bit patches.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "color_unit/comparison.hpp"

namespace {

/// A twill-like weave tiled from one 32 × 32 repeat, and a copy with a slight cast.
std::pair<cv::Mat, cv::Mat> weave_pair(cv::Size size) {
    cv::Mat tile(32, 32, CV_8UC3);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool warp = ((x / 8 + y / 8) % 4) < 2;
            tile.at<cv::Vec3b>(y, x) = warp ? cv::Vec3b(150, 70, 40) : cv::Vec3b(60, 110, 190);
        }
    cv::Mat ref;
    cv::repeat(tile, size.height / 32 + 1, size.width / 32 + 1, ref);
    ref = ref(cv::Rect(0, 0, size.width, size.height)).clone();
    cv::Mat noise(size, CV_8UC3);
    cv::randu(noise, 0, 6);
    ref += noise;
    cv::Mat sample = ref + cv::Scalar(0, 1, 4);
    return {ref, sample};
}

void BM_AnalyzeColor(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto [ref, sample] = weave_pair(size);
    tintora::Json settings = {{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}},
                              {"region_count", 10}};
    if (state.range(2) == 1) {
        settings["sampling_mode"] = "grid";
        settings["region_count"] = 16;
        settings["lab_precision"] = "exact";
    }
    double mean = 0;
    for (auto _ : state) {
        auto res = tintora::color_unit::analyze_color(ref, sample, tintora::read_analysis_settings(settings));
        mean = res.mean_de00;
        benchmark::DoNotOptimize(res.csi_value);
    }
    if (!(mean > 0.0 && mean < 5.0)) state.SkipWithError("unexpected mean ΔE2000");
    state.counters["megapixels"] = size.area() / 1e6;
}

// The per-pixel Lab distance map (the ΔE heatmap and the service's difference image).
void BM_LabDistanceMap(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto [ref, sample] = weave_pair(size);
    for (auto _ : state) {
        cv::Mat d = tintora::color_unit::lab_distance_map(ref, sample);
        benchmark::DoNotOptimize(d.data);
    }
    state.counters["megapixels"] = size.area() / 1e6;
}

}  // namespace

BENCHMARK(BM_LabDistanceMap)
    ->Args({1152, 864})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_AnalyzeColor)
    ->Args({640, 480, 0})
    ->Args({1152, 864, 0})
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
