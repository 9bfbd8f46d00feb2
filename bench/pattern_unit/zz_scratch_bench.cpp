// SCRATCH - not committed
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <cstdio>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include "pattern_unit/pattern_unit.hpp"
#include "pattern_unit/image_ops.hpp"
using namespace tintora::pattern_unit;
namespace {
// Prints step times and exact results of the pattern analyses, for reading side by side between
// runs. `pair12` supplies a synthetic weave and a shifted copy with a dark spot. BM_Scratch runs
// the steps one by one, passing the structure images and difference records on to later steps, and
// writes a lap time after each to stderr. BM_Dump sends pictures of several sizes and channel
// counts through the whole analysis, and `dump` writes scores and hashes to stdout. The figures
// that matter are this printed text, more than the benchmark's own timing.
std::pair<cv::Mat, cv::Mat> pair12(int width, int height) {
    cv::Mat base(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) { auto* p = base.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) { const double v = 128 + 50 * std::sin(2 * std::numbers::pi * x / 14.0) + 40 * std::cos(2 * std::numbers::pi * y / 11.0);
            p[x] = {cv::saturate_cast<uchar>(v * 0.7), cv::saturate_cast<uchar>(v * 0.9), cv::saturate_cast<uchar>(v)}; } }
    cv::Mat noise(base.size(), CV_8UC3); cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::Mat ref = base + noise, sample;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 1.5, 0, 1, -1.0);
    cv::warpAffine(ref, sample, shift, ref.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::circle(sample, {width / 3, height / 2}, std::max(8, width / 40), cv::Scalar(40, 40, 60), cv::FILLED);
    return {ref, sample};
}
// The clock starts when the object is made, so create it right before the first step.
struct T { std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
  // Each lap prints the time since the previous one and restarts from `now`, which was read before
  // printing. The cost of the print therefore falls into the next lap.
  void lap(const char* n) { auto now = std::chrono::steady_clock::now(); std::fprintf(stderr, "  %-28s %7.1f ms\n", n, std::chrono::duration<double, std::milli>(now - t).count()); t = now; } };
void BM_Scratch(benchmark::State& state) {
    auto [r, s] = pair12(4000, 3000);
    for (auto _ : state) {
        T t;
        // This lap covers the preparation of both pictures.
        cv::Mat a = preprocess_to_structure(r), b = preprocess_to_structure(s); t.lap("structure");
        auto m1 = ssim_from_structure(a, b); t.lap("ssim");
        auto g = gradient_from_structure(a, b); t.lap("gradient");
        auto gb = create_gradient_red_boundaries(s, g.record, 8); t.lap("grad boundaries");
        auto p = phase_difference(a, b); t.lap("phase diff");
        auto pb = create_phase_red_boundaries(s, p.record, 8); t.lap("phase boundaries");
        // The comparison turns the mask into 8-bit values, 255 where it is above zero and 0
        // elsewhere. Its cost is part of the "percentile" lap.
        cv::Mat valid; cv::compare(p.record.valid_mask, 0, valid, cv::CMP_GT);
        benchmark::DoNotOptimize(masked_percentile(p.record.diff, valid, 62.7)); t.lap("percentile");
        auto sd = structural_difference_analysis(r, s); t.lap("structural");
        StructuralOptions o; o.render_pictures = false;
        // The same analysis again without pictures, so the gap between this lap and the one before
        // shows what rendering costs.
        auto sd2 = structural_difference_analysis(r, s, o); t.lap("structural no pics");
        auto f = fourier_domain_analysis(s); t.lap("fourier");
        plot_fft_spectrum(f, "/tmp/pattern_prof/x.png"); t.lap("fft plot");
        benchmark::DoNotOptimize(phase_correlation_score(a, b)); t.lap("phase score");
    }
}
// Two iterations print two sets of laps, which lets the first, with cold caches, be told from the
// second.
BENCHMARK(BM_Scratch)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}
namespace {
// Mixes every pixel byte into a 64-bit number by XOR and multiplication with wraparound, so the
// order of bytes matters. Size and type are not mixed in: two matrices with the same bytes in the
// same order get the same value.
unsigned long long hash_mat(const cv::Mat& m) {
    unsigned long long h = 1469598103934665603ULL;
    if (m.empty()) return 0;
    // Going row by row leaves out any padding between rows, which could differ between equal
    // pictures. A row 4000 pixels wide with three 8-bit channels gives 12 000 bytes.
    for (int y = 0; y < m.rows; ++y) { const uchar* p = m.ptr<uchar>(y); size_t n = m.cols * m.elemSize();
        for (size_t i = 0; i < n; ++i) { h ^= p[i]; h *= 1099511628211ULL; } }
    return h;
}
// Uses the same mixing as `hash_mat`, but empty input returns the starting value instead of 0.
unsigned long long hash_bytes(const std::vector<std::uint8_t>& b) { unsigned long long h = 1469598103934665603ULL; for (auto c : b) { h ^= c; h *= 1099511628211ULL; } return h; }
// Doubles are printed with 17 significant digits, enough to tell any two different values apart,
// so comparing two outputs as text reveals even a change in the last bit.
void dump(const char* name, const cv::Mat& r, const cv::Mat& s) {
    tintora::Json st = DEFAULT_CONFIG;
    auto res = analyze_patterns(r, s, st);
    std::printf("== %s %dx%d\n", name, r.cols, r.rows);
    for (auto& [k, v] : res.scores) std::printf("score %s %.17g\n", k.c_str(), v);
    std::printf("composite %.17g %s\n", res.composite_score, tintora::status_word(res.final_status).c_str());
    for (auto& [k, v] : res.diff_images) std::printf("diff %s %llx\n", k.c_str(), hash_mat(v));
    // A boundary result that is absent prints no line, so a missing section shows up as a missing
    // line.
    for (auto* b : {&res.grad_boundary, &res.phase_boundary}) if (*b) std::printf("boundary %.17g %.17g %d %llx %llx\n", (*b)->binary_similarity, (*b)->weighted_similarity, (*b)->region_count, hash_mat((*b)->contoured), hash_mat((*b)->filled));
    if (res.structural_results) { auto& q = *res.structural_results; std::printf("structural %lld %lld %.17g %s %llx %llx %llx\n", q.total_pixels, q.changed_pixels, q.similarity_score, q.verdict.c_str(), hash_mat(q.changed_mask), hash_bytes(q.subplot_raw), hash_bytes(q.diff_raw)); }
    if (res.fourier_results) { auto& f = *res.fourier_results;
        for (auto* a : {&f.sample, &*f.ref}) { std::printf("fourier %.17g %.17g %.17g\n", a->fundamental_period, a->dominant_orientation, a->anisotropy);
            for (auto& p : a->peaks) std::printf("  peak %.17g %.17g %.17g %d %d\n", p.radius, p.angle, p.magnitude, p.px, p.py); }
        // The spectrum is hashed from the bytes of the PNG file, so a change in its encoding shows
        // even when the pixels are equal.
        std::ifstream in(f.spectrum_img_path, std::ios::binary); std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {}); std::printf("spectrum png %llx\n", hash_bytes(b)); }
    if (res.glcm_results) { for (auto* g : {&res.glcm_results->ref, &res.glcm_results->sample}) { for (auto& [k, v] : (*g)->properties.items()) std::printf("glcm %s %.17g\n", k, v); } }
}
void BM_Dump(benchmark::State& state) {
    for (auto _ : state) {
        // The noise comes from OpenCV's shared generator, whose state moves on with each use. The
        // hashes therefore depend on what ran earlier in the process, so compare outputs made with
        // the same benchmark filter.
        auto [r, s] = pair12(4000, 3000); dump("bench12", r, s);
        for (const char* f : {"1", "2"}) (void)f;
        // `imread` returns an empty matrix when a file cannot be read, and `resize` throws on one,
        // so both pictures must be in place.
        cv::Mat a = cv::imread("/work/wt/pattern/static/READYTOTEST/1.png"), b = cv::imread("/work/wt/pattern/static/READYTOTEST/2.png");
        dump("ready-native", a, b);
        // The sizes mix round and odd dimensions, and the resize does not keep the pictures'
        // proportions.
        for (auto sz : {cv::Size(640, 480), cv::Size(1237, 911), cv::Size(4000, 3000), cv::Size(301, 257)}) {
            cv::Mat ra, sb; cv::resize(a, ra, sz); cv::resize(b, sb, sz); dump("ready", ra, sb);
        }
        // Reference and sample differ in size here, 900 x 700 against 880 x 720, to cover pairs
        // that do not match.
        cv::Mat ra, sb; cv::resize(a, ra, {900, 700}); cv::resize(b, sb, {880, 720}); dump("ready-mixed", ra, sb);
        // The sample is resized again to 900 x 700, so both four-channel pictures have the same
        // size as the mask made next.
        cv::Mat c4, s4; cv::cvtColor(ra, c4, cv::COLOR_BGR2BGRA); cv::resize(b, sb, {900, 700}); cv::cvtColor(sb, s4, cv::COLOR_BGR2BGRA);
        cv::Mat m = cv::Mat::zeros(c4.size(), CV_8U); cv::circle(m, {450, 350}, 300, 255, cv::FILLED);
        std::vector<cv::Mat> ch; cv::split(c4, ch); ch[3] = m; cv::merge(ch, c4); cv::split(s4, ch); ch[3] = m; cv::merge(ch, s4);
        c4.setTo(0, m == 0); s4.setTo(0, m == 0); dump("circle", c4, s4);
        auto [r2, s2] = pair12(1023, 769); dump("bench-odd", r2, s2);
    }
}
// A single iteration keeps the output from being printed several times.
BENCHMARK(BM_Dump)->Iterations(1);
}
