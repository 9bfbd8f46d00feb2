/*
 * Times the analysis of a synthetic reference and sample together with the writing of the PDF
 * report, and measures how much peak memory that adds. The pictures are made first and the
 * process's high-water mark is reset after that, so the difference read behind the loop leaves
 * them out. Each pass parses the settings, writes to the same temporary path and checks the
 * result. The file is deleted only after its size has been recorded.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "color_unit/color_report.hpp"
#include "common/ids.hpp"
#include "common/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tintora;

// A woven-looking photograph: a checker of two yarn colours, soft edges and sensor noise.
cv::Mat fabric(cv::Size size, cv::Scalar warp, cv::Scalar weft, unsigned seed) {
    // Squares of 4 pixels, four to a side; the even number lets the checker continue without a
    // seam when the tile is repeated.
    cv::Mat tile(16, 16, CV_8UC3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            tile.at<cv::Vec3b>(y, x) = ((x / 4 + y / 4) % 2) ? cv::Vec3b(warp[0], warp[1], warp[2])
                                                             : cv::Vec3b(weft[0], weft[1], weft[2]);
    cv::Mat img;
    // The extra tile covers sizes that are no multiple of 16: a height of 800 gives 51 tiles or
    // 816 rows, cut back to 800. The clone lets go of the larger picture.
    cv::repeat(tile, size.height / 16 + 1, size.width / 16 + 1, img);
    img = img(cv::Rect(0, 0, size.width, size.height)).clone();
    cv::GaussianBlur(img, img, {5, 5}, 1.2);
    cv::Mat noise(size, CV_8UC3);
    // Setting the generator's state makes the noise the same in every run. Negative draws saturate
    // to 0 in the unsigned matrix, so the noise only brightens.
    cv::theRNG().state = seed;
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
    cv::add(img, noise, img, cv::noArray(), CV_8U);
    return img;
}

/// Resident-memory high-water mark of this process in MB, and a fresh start of it.
double peak_rss_mb() {
    // The line gives kB after some blanks, which `stod` skips, and it stops at the unit: 204800 kB
    // comes out as 200. Without such a line the result is 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}
void reset_peak_rss() {
    // Writing 5 makes Linux set the peak back to the current resident size. The temporary stream
    // is flushed and closed at the end of the statement, so the next reading already sees the
    // effect.
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_AnalyzeAndGenerate(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const cv::Mat ref = fabric(size, {150, 70, 40}, {60, 110, 190}, 1);
    const cv::Mat sample = fabric(size, {154, 67, 46}, {64, 107, 196}, 2);
    const Json settings = {{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}},
                           {"test_illuminants", {"D65", "D50", "TL84"}}};
    const fs::path out = temp_dir() / ("tintora_color_report_bench_" + uuid_v4() + ".pdf");
    reset_peak_rss();
    const double before = peak_rss_mb();  // the two pictures and what the process holds
    for (auto _ : state) {
        // Inside the loop, so reading the settings is timed along with the report.
        const AnalysisSettings typed = read_analysis_settings(settings);
        auto [path, res, summary] =
            color_unit::analyze_and_generate(ref, sample, typed, context_now(typed), out);
        benchmark::DoNotOptimize(res.csi_value);
        if (res.reg_stats.size() != 5 || fs::file_size(path) < 10000)
            state.SkipWithError("unexpected report");
    }
    // Has to come before the removal below, since this form of `file_size` throws when the file is
    // gone.
    state.counters["pdf_kB"] = static_cast<double>(fs::file_size(out)) / 1024.0;
    state.counters["added_peak_mb"] = peak_rss_mb() - before;  // the unit's own high-water mark
    fs::remove(out);
}
// VGA, 1 MP and the 12-megapixel photographs of the normal case.
BENCHMARK(BM_AnalyzeAndGenerate)
    ->Args({640, 480})
    ->Args({1280, 800})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
