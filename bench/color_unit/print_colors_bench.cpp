// Colour-by-colour judgement of a print and the shade map of a piece on photograph-sized
// pictures (1 MP, 12 MP): what `color_mode` "print" and the `uniformity` section add to an
// analysis.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "color_unit/print_colors.hpp"
#include "color_unit/uniformity.hpp"

namespace {

/// A four-colour print tiled from one 64 × 64 repeat with noise, and a copy with one colour
/// drifted.
std::pair<cv::Mat, cv::Mat> print_pair(cv::Size size) {
    // In BGR order. The highest channel value is 230, so the noise of at most 5 added later never
    // clips.
    const cv::Vec3b colours[] = {{110, 40, 30}, {40, 40, 200}, {60, 200, 230}, {70, 140, 40}};
    cv::Mat tile(64, 64, CV_8UC3), drifted(64, 64, CV_8UC3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Blocks of 16 pixels, in which every row and column of the tile holds each colour
            // once, so each covers a quarter of it. At x = 20, y = 40 the sum is 1·3 + 2·5 = 13,
            // which gives colour 1. The pattern repeats after four blocks, so tiles join without a
            // seam.
            const int k = ((x / 16) * 3 + (y / 16) * 5) % 4;
            tile.at<cv::Vec3b>(y, x) = colours[k];
            // Only the blue channel of colour 3 moves, from 70 to 88; the other three colours stay
            // equal in both pictures.
            drifted.at<cv::Vec3b>(y, x) = k == 3 ? cv::Vec3b(88, 140, 40) : colours[k];
        }
    cv::Mat ref, sample;
    cv::repeat(tile, size.height / 64 + 1, size.width / 64 + 1, ref);
    cv::repeat(drifted, size.height / 64 + 1, size.width / 64 + 1, sample);
    ref = ref(cv::Rect(0, 0, size.width, size.height)).clone();
    sample = sample(cv::Rect(0, 0, size.width, size.height)).clone();
    cv::Mat noise(size, CV_8UC3);
    cv::randu(noise, 0, 6);
    // Both pictures get the same noise, so the drifted colour is their only difference.
    ref += noise;
    sample += noise;
    return {ref, sample};
}

void BM_AnalyzePrint(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto [ref, sample] = print_pair(size);
    std::size_t colours = 0;
    tintora::Status status = tintora::Status::Pass;
    for (auto _ : state) {
        auto p = tintora::color_unit::analyze_print(ref, sample, {.enabled = true}, {}, {});
        colours = p.colors.size();
        status = p.status;
        benchmark::DoNotOptimize(p.index_map.data);
    }
    // Fails when colours were merged or split as well as when the drift went unnoticed. The
    // starting values, 0 colours and a pass, would fail too.
    if (colours != 4 || status == tintora::Status::Pass)
        state.SkipWithError("expected four colours, the drifted one not passing");
    state.counters["megapixels"] = size.area() / 1e6;
}

void BM_AnalyzeUniformity(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Only the drifted copy is examined; the drift is the same in each repeat, so it adds no
    // shading across the piece.
    const auto [ref, sample] = print_pair(size);
    double listing = -1;
    for (auto _ : state) {
        auto u = tintora::color_unit::analyze_uniformity(sample, {.enabled = true}, {true});
        listing = u.listing;
        benchmark::DoNotOptimize(u.cells.data());
    }
    // The start value of -1 and a NaN both fail this range test.
    if (!(listing >= 0.0 && listing < 1.0)) state.SkipWithError("a repeat print should be uniform");
    state.counters["megapixels"] = size.area() / 1e6;
}

}  // namespace

// CPU time is summed over all threads of the process, while wall-clock time decides how many
// iterations run; comparing the two shows how far the work is spread over cores.
BENCHMARK(BM_AnalyzePrint)
    ->Args({1152, 864})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK(BM_AnalyzeUniformity)
    ->Args({1152, 864})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
