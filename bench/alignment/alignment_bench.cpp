// Alignment modes on photograph-sized pairs. The sample is the reference scene seen slightly
// shifted, turned and zoomed, as a second shot of the same fabric would be.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "alignment/alignment.hpp"
#include "alignment/image_ops.hpp"
#include "alignment/template_search.hpp"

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

// A keypoint-rich picture: densely packed small discs and squares (a 12-megapixel shot of a
// printed fabric gives AKAZE well over 100 000 keypoints).
cv::Mat busy_scene(cv::Size size, uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat img(size, CV_8UC3, cv::Scalar::all(128));
    const int shapes = size.area() / 60;
    const int r = std::max(2, size.width / 1300);
    for (int i = 0; i < shapes; ++i) {
        cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::Scalar col(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        const int ri = rng.uniform(r, 4 * r);
        if (i % 2) {
            cv::circle(img, c, ri, col, cv::FILLED);
        } else {
            cv::rectangle(img, c, c + cv::Point(ri, ri), col, cv::FILLED);
        }
    }
    return img;
}

struct Pair {
    cv::Mat ref, sample;
};

// The sample: the reference shifted by 1 % of its width, turned by 0.3° and zoomed by 2 %.
cv::Mat second_shot(const cv::Mat& ref) {
    const cv::Size size = ref.size();
    const double shift = size.width * 0.01;
    cv::Mat m = cv::getRotationMatrix2D({size.width / 2.0f, size.height / 2.0f}, 0.3, 1.02);
    m.at<double>(0, 2) += shift;
    m.at<double>(1, 2) += shift / 2;
    cv::Mat sample;
    cv::warpAffine(ref, sample, m, size, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return sample;
}

cv::Size size_for(int megapixels) {
    return megapixels == 12 ? cv::Size(4000, 3000) : cv::Size(1152, 864);
}

// Keypoint-rich pairs, built once.
const Pair& busy_pair_for(int megapixels) {
    static std::map<int, Pair> pairs;
    auto it = pairs.find(megapixels);
    if (it != pairs.end()) return it->second;
    Pair p;
    p.ref = busy_scene(size_for(megapixels), 17);
    p.sample = second_shot(p.ref);
    return pairs.emplace(megapixels, std::move(p)).first->second;
}

// A textureless pair: ramps at right angles, so that neither strategy finds anything and
// SmartMatch falls back to ECC registration.
const Pair& ramp_pair_for(int megapixels) {
    static std::map<int, Pair> pairs;
    auto it = pairs.find(megapixels);
    if (it != pairs.end()) return it->second;
    const cv::Size size = size_for(megapixels);
    cv::Mat rx(size, CV_8UC1), ry(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            rx.at<uchar>(y, x) = static_cast<uchar>(40 + 160 * x / size.width);
            ry.at<uchar>(y, x) = static_cast<uchar>(40 + 160 * y / size.height);
        }
    }
    Pair p;
    cv::cvtColor(rx, p.ref, cv::COLOR_GRAY2BGR);
    cv::cvtColor(ry, p.sample, cv::COLOR_GRAY2BGR);
    return pairs.emplace(megapixels, std::move(p)).first->second;
}

// A plain weave (threads 9 and 11 pixels apart at 1 MP, scaled with the picture) with yarn
// noise; its correlation has rows of near-equal peaks one repeat apart.
cv::Mat weave_scene(cv::Size size, uint64_t seed) {
    const double k = size.width / 1152.0;
    cv::Mat img(size, CV_32FC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const float wa = static_cast<float>(std::sin(x * 2 * CV_PI / (9.0 * k)) * 0.5 + 0.5);
            const float we = static_cast<float>(
                std::sin((y + x * 0.3) * 2 * CV_PI / (10.8 * k)) * 0.5 + 0.5);
            img.at<cv::Vec3f>(y, x) = cv::Vec3f(60 + 120 * wa * we, 90 + 80 * we, 150 + 60 * wa);
        }
    }
    cv::RNG rng(seed);
    cv::Mat noise(size, CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 25);
    cv::GaussianBlur(noise, noise, {0, 0}, 3 * k);
    cv::Mat out;
    cv::Mat(img + noise).convertTo(out, CV_8UC3);
    return out;
}

const Pair& weave_pair_for(int megapixels) {
    static std::map<int, Pair> pairs;
    auto it = pairs.find(megapixels);
    if (it != pairs.end()) return it->second;
    Pair p;
    p.ref = weave_scene(size_for(megapixels), 5);
    p.sample = second_shot(p.ref);
    return pairs.emplace(megapixels, std::move(p)).first->second;
}

// 1 MP and 12 MP pairs, built once.
const Pair& pair_for(int megapixels) {
    static std::map<int, Pair> pairs;
    auto it = pairs.find(megapixels);
    if (it != pairs.end()) return it->second;
    Pair p;
    p.ref = scene(size_for(megapixels), 42);
    p.sample = second_shot(p.ref);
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
AlignmentResult run_mode(benchmark::State& state, const char* mode,
                         const Pair& (*pair)(int) = pair_for) {
    const Pair& p = pair(static_cast<int>(state.range(0)));
    AlignmentResult r;
    for (auto _ : state) r = apply_alignment(p.ref, p.sample, mode);
    return r;
}

void BM_SmartMatch(benchmark::State& state) {
    const AlignmentResult r = run_mode(state, "ai_smart_match");
    check(r.metrics.applied && r.metrics.alignment_quality > 0.8,
          "SmartMatch did not align the pair");
    state.SetLabel(r.metrics.strategy +
                   " q=" + std::to_string(r.metrics.alignment_quality));
}

void BM_SmartMatchKeypointRich(benchmark::State& state) {
    const AlignmentResult r = run_mode(state, "ai_smart_match", busy_pair_for);
    check(r.metrics.applied && r.metrics.alignment_quality > 0.8,
          "SmartMatch did not align the keypoint-rich pair");
    state.SetLabel(r.metrics.strategy +
                   " q=" + std::to_string(r.metrics.alignment_quality));
}

void BM_SmartMatchEccFallback(benchmark::State& state) {
    const AlignmentResult r = run_mode(state, "ai_smart_match", ramp_pair_for);
    check(r.metrics.ecc_fallback, "the textureless pair did not reach ECC");
    state.SetLabel(r.metrics.description);
}

void BM_Bestch(benchmark::State& state) {
    const AlignmentResult r = run_mode(state, "bestch");
    check(r.metrics.applied && r.metrics.raw_similarity > 0.3,
          "best-region crop did not match");
    state.SetLabel("sim=" + std::to_string(r.metrics.similarity));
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
    state.SetLabel("s=" + std::to_string(r->scale_factor) + " tx=" + std::to_string(r->translation_x) +
                   " ty=" + std::to_string(r->translation_y) +
                   " score=" + std::to_string(r->match_score.value_or(0.0)));
}

void BM_TemplateExhaustive(benchmark::State& s) {
    template_search(s, TemplateSearch::kExhaustive);
}
void BM_TemplateAuto(benchmark::State& s) {
    template_search(s, TemplateSearch::kAuto);
}

// Both searches on the pair; fails unless they agree on scale and location (whatever the
// score, so pairs below the strategy's 0.3 count too). The exhaustive search takes several
// seconds at 12 MP: this is the equality check, not a timing.
void template_equality(benchmark::State& state, const Pair& p) {
    const cv::Mat g_ref = detail::gray_of(p.ref), g_sam = detail::gray_of(p.sample);
    const std::vector<double> scales = detail::linspace(0.85, 1.15, 7);
    detail::TemplateMatch full, fast;
    for (auto _ : state) {
        full = detail::search_template_scales(g_ref, g_sam, scales, TemplateSearch::kExhaustive);
        fast = detail::search_template_scales(g_ref, g_sam, scales, TemplateSearch::kAuto);
    }
    auto text = [](const detail::TemplateMatch& m) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "s=%.2f at (%d,%d) score=%.6f", m.scale, m.location.x,
                      m.location.y, m.score);
        return std::string(buf);
    };
    state.SetLabel("exhaustive " + text(full) + " | auto " + text(fast));
    check(full.scale == fast.scale && full.location == fast.location, "the searches disagree");
}

void BM_TemplateEquality(benchmark::State& state) {
    template_equality(state, pair_for(static_cast<int>(state.range(0))));
}
void BM_TemplateEqualityWeave(benchmark::State& state) {
    template_equality(state, weave_pair_for(static_cast<int>(state.range(0))));
}
void BM_TemplateEqualityKeypointRich(benchmark::State& state) {
    template_equality(state, busy_pair_for(static_cast<int>(state.range(0))));
}

// The two pictures named by ALIGN_BENCH_REF and ALIGN_BENCH_SAMPLE (for example the weave
// photographs resized to 4000 × 3000); skipped when they are not set.
void BM_TemplateEqualityFiles(benchmark::State& state) {
    const char* ref = std::getenv("ALIGN_BENCH_REF");
    const char* sam = std::getenv("ALIGN_BENCH_SAMPLE");
    if (!ref || !sam) {
        state.SkipWithError("set ALIGN_BENCH_REF and ALIGN_BENCH_SAMPLE");
        for (auto _ : state) {
        }
        return;
    }
    Pair p{cv::imread(ref, cv::IMREAD_COLOR), cv::imread(sam, cv::IMREAD_COLOR)};
    check(!p.ref.empty() && !p.sample.empty(), "cannot read the pictures");
    template_equality(state, p);
}

void BM_FeatureStrategyKeypointRich(benchmark::State& state) {
    const Pair& p = busy_pair_for(static_cast<int>(state.range(0)));
    std::optional<StrategyResult> r;
    for (auto _ : state) r = feature_guided_alignment(p.ref, p.sample);
    check(r.has_value(), "feature strategy found nothing");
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
BENCHMARK(BM_SmartMatchKeypointRich)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SmartMatchEccFallback)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Bestch)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TemplateExhaustive)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TemplateAuto)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FeatureStrategyKeypointRich)
    ->Arg(1)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_FeatureStrategy)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EccRegistration)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
// Equality checks of the template search (slow: the exhaustive search runs too). Run with
// --benchmark_filter=TemplateEquality.
BENCHMARK(BM_TemplateEquality)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TemplateEqualityWeave)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TemplateEqualityKeypointRich)
    ->Arg(1)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_TemplateEqualityFiles)->Unit(benchmark::kMillisecond)->Iterations(1);
