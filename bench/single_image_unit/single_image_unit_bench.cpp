// The whole single-image analysis (points, measurements, report with its charts), the
// service's three result images, and the whole mode with both, on the shared picture sizes.
// Each run checks its output.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "common/ids.hpp"
#include "common/paths.hpp"
#include "single_image_unit/single_image_unit.hpp"

namespace fs = std::filesystem;
namespace si = tintora::single_image_unit;

namespace {

// Uniform noise with separate bounds per channel: blue 40 to 119, green 80 to 159, red 120 to 219,
// as the upper bound is exclusive.
cv::Mat picture(int w, int h) {
    cv::Mat img(h, w, CV_8UC3);
    cv::randu(img, cv::Scalar(40, 80, 120), cv::Scalar(120, 160, 220));
    return img;
}

// A fixed time, so the context does not depend on the clock.
const tintora::LocalDateTime kStamp{2026, 12, 20, 14, 5, 9, 0};

// The benchmark library may call this function several times while it settles the iteration count.
// Each call makes its own picture and a directory with a fresh id, outside the timed loop.
void BM_AnalyzeAndGenerate(benchmark::State& state) {
    const cv::Mat img = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const fs::path dir = tintora::temp_dir() / ("bench_single_" + tintora::uuid_v4());
    fs::create_directories(dir);
    const fs::path pdf = dir / "r_report.pdf";
    const auto settings = tintora::read_analysis_settings({{"region_count", 5}});
    const tintora::AnalysisContext context = tintora::context_at(settings, kStamp, "TNTR_B");
    for (auto _ : state) si::analyze_and_generate(img, settings, context, pdf);
    // Checked after the loop, so the file system queries add nothing to the measured time.
    if (!fs::exists(pdf) || fs::file_size(pdf) == 0) state.SkipWithError("no report written");
    fs::remove_all(dir);
}

// Times the images alone, with default settings and no report or context.
void BM_ResultImages(benchmark::State& state) {
    const cv::Mat img = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const fs::path dir = tintora::temp_dir() / ("bench_single_img_" + tintora::uuid_v4());
    fs::create_directories(dir);
    tintora::Json images;
    const tintora::AnalysisSettings settings;
    // Every iteration saves under the same prefix and directory; the reply of the last one is kept
    // for the check below.
    for (auto _ : state) images = si::save_single_image_visualizations("s", img, settings, dir);
    if (images.size() != 3) state.SkipWithError("an image is missing");
    fs::remove_all(dir);
}

// The whole mode as the service runs it: the report with the receipt and the result images
// beside it, sharing its charts.
void BM_WholeMode(benchmark::State& state) {
    const cv::Mat img = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const fs::path dir = tintora::temp_dir() / ("bench_single_mode_" + tintora::uuid_v4());
    fs::create_directories(dir);
    const auto settings = tintora::read_analysis_settings({{"region_count", 5}});
    // The directory is given to the context here, and the session id and file set below use the
    // same "s". The check after the loop relies on that prefix when it looks for s_receipt.pdf.
    tintora::AnalysisContext context = tintora::context_at(settings, kStamp, "TNTR_B", dir);
    context.session_id = "s";
    context.files = tintora::analysis_files(dir, "s");
    tintora::Json reply;
    for (auto _ : state) reply = si::run_single_image_mode(img, settings, context);
    // Both kinds of output are checked: the three result images by their entries in the reply, the
    // receipt by its file on disk.
    if (reply["images"].size() != 3 || !fs::exists(dir / "s_receipt.pdf"))
        state.SkipWithError("an output is missing");
    fs::remove_all(dir);
}

}  // namespace

// Comparing this with the two benchmarks below at the same size shows what the parts cost
// separately and together.
BENCHMARK(BM_WholeMode)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeAndGenerate)
    ->Args({640, 480})
    ->Args({1280, 800})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultImages)
    ->Args({640, 480})
    ->Args({1280, 800})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);
