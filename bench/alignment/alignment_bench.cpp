// Alignment modes on photograph-sized pairs. The sample is the reference scene seen slightly
// shifted, turned and zoomed, as a second shot of the same fabric would be.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "alignment/alignment.hpp"
#include "alignment/image_ops.hpp"

namespace {

using namespace tintora::alignment;

// A non-repeating texture: smoothed noise at two scales plus discs and bars.
cv::Mat scene(cv::Size size, uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat noise(size, CV_8UC3), coarse(size.height / 16 + 1, size.width / 16 + 1, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    // Fine structure scales with the picture, as the weave does between a small and a large shot.
    cv::GaussianBlur(noise, noise, {0, 0}, 2.0 * size.width / 1152.0);
    cv::resize(coarse, coarse, size, 0, 0, cv::INTER_CUBIC);
    cv::Mat img;
    cv::addWeighted(noise, 0.6, coarse, 0.4, 0, img);
    cv::normalize(img, img, 20, 230, cv::NORM_MINMAX);
    const int shapes = size.area() / 2000;
    const int r = std::max(3, size.width / 100);
    for (int i = 0; i < shapes; ++i) {
        cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::Scalar col(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        if (i % 2) {
            cv::circle(img, c, rng.uniform(r / 2, r), col, cv::FILLED);
        } else {
            cv::rectangle(img, c,
                          c + cv::Point(rng.uniform(r / 2, 2 * r), rng.uniform(r / 2, 2 * r)), col,
                          cv::FILLED);
        }
    }
    return img;
}

struct Pair {
    cv::Mat ref, sample;
};

// 1 MP and 12 MP pairs, built once.
const Pair& pair_for(int megapixels) {
    static std::map<int, Pair> pairs;
    auto it = pairs.find(megapixels);
    if (it != pairs.end()) return it->second;
    const cv::Size size = megapixels == 12 ? cv::Size(4000, 3000) : cv::Size(1152, 864);
    Pair p;
    p.ref = scene(size, 42);
    const double shift = size.width * 0.01;
    cv::Mat m = cv::getRotationMatrix2D({size.width / 2.0f, size.height / 2.0f}, 0.3, 1.02);
    m.at<double>(0, 2) += shift;
    m.at<double>(1, 2) += shift / 2;
    cv::warpAffine(p.ref, p.sample, m, size, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return pairs.emplace(megapixels, std::move(p)).first->second;
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void BM_Direct(benchmark::State& state) {
    const Pair& p = pair_for(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(apply_alignment(p.ref, p.sample, "direct"));
}

// The mode run on the pair the benchmark's argument names; the last result, for its checks.
AlignmentResult run_mode(benchmark::State& state, const char* mode) {
    const Pair& p = pair_for(static_cast<int>(state.range(0)));
    AlignmentResult r;
    for (auto _ : state) r = apply_alignment(p.ref, p.sample, mode);
    return r;
}

void BM_SmartMatch(benchmark::State& state) {
    const AlignmentResult r = run_mode(state, "ai_smart_match");
    check(r.metrics["applied"] == true && r.metrics["alignment_quality"].get<double>() > 0.8,
          "SmartMatch did not align the pair");
    state.SetLabel(r.metrics["strategy"].get<std::string>() +
                   " q=" + std::to_string(r.metrics["alignment_quality"].get<double>()));
}

void BM_Bestch(benchmark::State& state) {
    const AlignmentResult r = run_mode(state, "bestch");
    check(r.metrics["applied"] == true && r.metrics["raw_similarity"].get<double>() > 0.3,
          "best-region crop did not match");
    state.SetLabel("sim=" + std::to_string(r.metrics["similarity"].get<double>()));
}

void template_search(benchmark::State& state, TemplateSearch mode) {
    const Pair& p = pair_for(static_cast<int>(state.range(0)));
    const cv::Mat g_ref = detail::gray_of(p.ref), g_sam = detail::gray_of(p.sample);
    std::optional<StrategyResult> r;
    for (auto _ : state) {
        r = multi_scale_template_match(g_ref, g_sam, 0.85, 1.15, 7, p.sample, p.ref.size(), mode);
    }
    if (!r) {
        state.SetLabel("no match");
        return;
    }
    const auto& m = r->metrics;
    state.SetLabel("s=" + std::to_string(m["scale_factor"].get<double>()) +
                   " tx=" + std::to_string(m["translation_x"].get<double>()) +
                   " ty=" + std::to_string(m["translation_y"].get<double>()) +
                   " score=" + std::to_string(m["match_score"].get<double>()));
}

void BM_TemplateExhaustive(benchmark::State& s) {
    template_search(s, TemplateSearch::kExhaustive);
}
void BM_TemplateAuto(benchmark::State& s) {
    template_search(s, TemplateSearch::kAuto);
}

void BM_FeatureStrategy(benchmark::State& state) {
    const Pair& p = pair_for(static_cast<int>(state.range(0)));
    std::optional<StrategyResult> r;
    for (auto _ : state) r = feature_guided_alignment(p.ref, p.sample);
    check(r.has_value(), "feature strategy found nothing");
}

void BM_EccRegistration(benchmark::State& state) {
    const Pair& p = pair_for(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(align_ecc(p.ref, p.sample, "euclidean"));
}

}  // namespace

BENCHMARK(BM_Direct)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartMatch)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Bestch)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TemplateExhaustive)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TemplateAuto)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FeatureStrategy)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EccRegistration)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
