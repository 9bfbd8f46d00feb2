// Whole pattern unit (every section, texture analysis on) on photograph-sized pairs, and its
// heaviest steps on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "common/cli_args.hpp"
#include "../bench_support.hpp"
#include "pattern_unit/pattern_unit.hpp"

namespace {

using namespace tintora;
using namespace tintora::pattern_unit;

using bench::status_mb;

// Memory figures of one benchmark: the high-water mark is restarted from the resident size
// once the inputs exist, so `peak_extra_mb` is what the measured call itself adds.
class MemoryCounters {
  public:
    // The peak is reset before the resident size is read, so both figures start from the same
    // moment.
    MemoryCounters() {
        bench::reset_peak();
        base_ = status_mb("VmRSS:");
    }
    void report(benchmark::State& state) const {
        state.counters["peak_rss_mb"] = status_mb("VmHWM:");
        // With 500 MB resident at the start and a peak of 1300 MB, this gives 800 MB. Call it
        // straight after the loop, before other work can raise the peak.
        state.counters["peak_extra_mb"] = status_mb("VmHWM:") - base_;
    }

  private:
    double base_ = 0.0;
};

// A woven-looking photograph with sensor noise; the sample is shifted slightly and carries a flaw.
std::pair<cv::Mat, cv::Mat> fabric_pair(int width, int height) {
    cv::Mat base(height, width, CV_8UC3);
    // Each pixel depends on its own x and y alone, so the threads can take rows in any split and
    // still draw the same picture.
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            auto* p = base.ptr<cv::Vec3b>(y);
            for (int x = 0; x < width; ++x) {
                // The waves repeat every 14 columns and every 11 rows. `v` stays between 38 and
                // 218, which leaves room for the noise before 255.
                const double v = 128 + 50 * std::sin(2 * std::numbers::pi * x / 14.0) +
                                 40 * std::cos(2 * std::numbers::pi * y / 11.0);
                // OpenCV stores blue first, so the weave gets a warm tint: `v` = 200 gives blue
                // 140, green 180 and red 200.
                p[x] = {cv::saturate_cast<uchar>(v * 0.7), cv::saturate_cast<uchar>(v * 0.9),
                        cv::saturate_cast<uchar>(v)};
            }
        }
    });
    cv::Mat noise(base.size(), CV_8UC3);
    // The matrix is unsigned, so negative draws are stored as 0 and the noise can only brighten a
    // pixel.
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::Mat ref = base + noise;
    cv::Mat sample;
    // The picture moves 1.5 pixels right and 1 pixel up. The half pixel forces interpolation, so
    // the sample is no plain copy of the reference; the uncovered edges are filled by reflection.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 1.5, 0, 1, -1.0);
    cv::warpAffine(ref, sample, shift, ref.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    // The radius follows the width, 16 pixels at 640 and 100 at 4000, and never falls below 8, so
    // the flaw stays visible in small pictures.
    cv::circle(sample, {width / 3, height / 2}, std::max(8, width / 40), cv::Scalar(40, 40, 60),
               cv::FILLED);
    return {ref, sample};
}

Json all_sections() {
    Json s = Json::object();
    // Every method needs its bounds for the report.
    for (const char* k : {"ssim", "gradient", "phase", "structural", "fourier", "glcm",
                          "gradient_boundary", "phase_boundary", "recommendations_pattern"}) {
        // The checks in the benchmarks rely on these switches: without "fourier" or "glcm" the
        // matching result could be absent and the run would throw.
        s[k] = true;
    }
    return Json{{"sections", s}, {"thresholds", default_thresholds()}};
}

void BM_PatternUnit(benchmark::State& state) {
    const auto [ref, sample] =
        fabric_pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const AnalysisSettings settings = read_analysis_settings(all_sections());
    // Created after the pair and the settings, so neither counts as memory added by the analysis.
    const MemoryCounters memory;
    std::vector<StepTime> steps;
    for (auto _ : state) {
        PatternResults r = analyze_patterns(ref, sample, settings);
        // A run that silently dropped a section would look faster, so it stops with an error
        // instead of reporting a time.
        if (r.scores.size() != 4 || !r.fourier_results || !r.glcm_results) {
            throw std::runtime_error("pattern unit lost a section");
        }
        benchmark::DoNotOptimize(r.composite_score);
        // Each iteration replaces the list, which is why the step counters describe the last run
        // and not an average.
        steps = std::move(r.step_times);
    }
    memory.report(state);
    // The step clock of the last run, in milliseconds (steps side by side overlap).
    for (const StepTime& t : steps) state.counters["ms " + t.name] = t.seconds * 1000.0;
    // The text is cut to four characters, not rounded: 640 x 480 gives "0.30" and 4000 x 3000
    // gives "12.0".
    state.SetLabel(std::to_string(state.range(0) * state.range(1) / 1000000.0).substr(0, 4) +
                   " MP");
}
BENCHMARK(BM_PatternUnit)
    ->Args({640, 480})
    ->Args({1000, 1000})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// The same with the pattern PDF written (what the service calls).
void BM_PatternUnitWithReport(benchmark::State& state) {
    const auto [ref, sample] =
        fabric_pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const AnalysisSettings settings = read_analysis_settings(all_sections());
    const TempFolder dir("tintora_bench_");
    const MemoryCounters memory;
    for (auto _ : state) {
        // Each iteration writes to the same path, so the folder holds one report however many
        // iterations run.
        const auto [pdf, r, summary] = analyze_and_generate(
            ref, sample, settings, context_now(settings, "TNTR_BENCH"), dir.path() / "p.pdf", true);
        // The size floor catches a PDF that was created but is nearly empty, which the score count
        // would not show.
        if (r.scores.size() != 4 || std::filesystem::file_size(pdf) < 10000) {
            throw std::runtime_error("pattern unit lost a section or its report");
        }
    }
    memory.report(state);
}
BENCHMARK(BM_PatternUnitWithReport)
    ->Args({640, 480})
    ->Args({1000, 1000})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// An awkward size (prime sides) must cost about what its neighbour does.
BENCHMARK(BM_PatternUnit)
    ->Args({3001, 2999})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Builds the 12-megapixel pair and the memory baseline before the loop, so only `f` is timed. `f`
// gets the reference first and the sample second, and should pass its result to DoNotOptimize, or
// the compiler may drop the work.
template <class F>
void step(benchmark::State& state, F f) {
    const auto [ref, sample] = fabric_pair(4000, 3000);
    const MemoryCounters memory;
    for (auto _ : state) f(ref, sample);
    memory.report(state);
}

// One iteration prepares both pictures, so the time covers two calls.
void BM_Structure12MP(benchmark::State& state) {
    step(state, [](const cv::Mat& r, const cv::Mat& s) {
        benchmark::DoNotOptimize(preprocess_to_structure(r));
        benchmark::DoNotOptimize(preprocess_to_structure(s));
    });
}
void BM_StructuralDifference12MP(benchmark::State& state) {
    step(state, [](const cv::Mat& r, const cv::Mat& s) {
        benchmark::DoNotOptimize(structural_difference_analysis(r, s).similarity_score);
    });
}
// Only the sample is analysed, so the time is for one picture, whereas a full comparison may need
// two.
void BM_Fourier12MP(benchmark::State& state) {
    step(state, [](const cv::Mat&, const cv::Mat& s) {
        benchmark::DoNotOptimize(fourier_domain_analysis(s).fundamental_period);
    });
}
void BM_Glcm12MP(benchmark::State& state) {
    step(state, [](const cv::Mat&, const cv::Mat& s) {
        benchmark::DoNotOptimize(glcm_texture_analysis(s).properties.contrast);
    });
}
void BM_PhaseScore12MP(benchmark::State& state) {
    step(state, [](const cv::Mat& r, const cv::Mat& s) {
        // The preparation runs inside the timed call. Subtracting the time of BM_Structure12MP,
        // which does the same two calls, leaves roughly the phase score itself.
        const cv::Mat a = preprocess_to_structure(r), b = preprocess_to_structure(s);
        benchmark::DoNotOptimize(phase_correlation_score(a, b));
    });
}
// SSIM, gradient and phase difference with both boundary pictures, on prepared structure images.
void BM_Similarity12MP(benchmark::State& state) {
    step(state, [](const cv::Mat& r, const cv::Mat& s) {
        // Both structure images are made anew in each iteration and count in the time.
        const cv::Mat a = preprocess_to_structure(r), b = preprocess_to_structure(s);
        benchmark::DoNotOptimize(ssim_from_structure(a, b).score);
        const MethodResult g = gradient_from_structure(a, b);
        // The boundaries are found from the record of the gradient step but drawn for the colour
        // sample `s`, not for its structure image `b`. The phase step below follows the same
        // pattern.
        benchmark::DoNotOptimize(create_gradient_red_boundaries(s, g.record, 8).binary_similarity);
        const MethodResult p = phase_difference(a, b);
        benchmark::DoNotOptimize(create_phase_red_boundaries(s, p.record, 8).binary_similarity);
    });
}
BENCHMARK(BM_PhaseScore12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Similarity12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Structure12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StructuralDifference12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fourier12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Glcm12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
