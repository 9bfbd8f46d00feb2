// One 12-megapixel result picture to PNG: OpenCV's encoder against the striped writer.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "service/png_writer.hpp"

namespace {

/// A colour-mapped difference picture like the pattern unit's (smooth areas and noise).
const cv::Mat& picture() {
    static const cv::Mat pic = [] {
        cv::Mat gray(3000, 4000, CV_8U);
        cv::randu(gray, 0, 60);
        cv::GaussianBlur(gray, gray, cv::Size(5, 5), 2.0);
        cv::Mat out;
        cv::applyColorMap(gray, out, cv::COLORMAP_JET);
        return out;
    }();
    return pic;
}

void BM_PngOpenCv(benchmark::State& state) {
    std::vector<uchar> buf;
    for (auto _ : state) cv::imencode(".png", picture(), buf);
    state.counters["mb"] = buf.size() / 1e6;
}

void BM_PngStriped(benchmark::State& state) {
    std::vector<std::uint8_t> buf;
    for (auto _ : state) buf = tintora::service::encode_png_parallel(picture());
    state.counters["mb"] = buf.size() / 1e6;
}

}  // namespace

BENCHMARK(BM_PngOpenCv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngStriped)->Unit(benchmark::kMillisecond)->UseRealTime();
