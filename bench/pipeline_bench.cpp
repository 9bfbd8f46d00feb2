// The whole two-image request, post to reply, over real HTTP on 127.0.0.1 at 1 MP and 12 MP.
// The stage shares (colour, pattern, reports, images) are printed by the pipeline's step lines
// on the console.
#include <benchmark/benchmark.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.hpp"
#include "common/cli_args.hpp"
#include "common/json.hpp"
#include "service/service.hpp"

namespace {

/// A twill-like weave and a shifted copy with a slight cast, PNG-encoded.
std::pair<std::string, std::string> weave_pngs(cv::Size size) {
    cv::Mat tile(32, 32, CV_8UC3);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            tile.at<cv::Vec3b>(y, x) =
                ((x / 8 + y / 8) % 4) < 2 ? cv::Vec3b(150, 70, 40) : cv::Vec3b(60, 110, 190);
    cv::Mat big;
    cv::repeat(tile, size.height / 32 + 2, size.width / 32 + 2, big);
    cv::Mat noise(big.size(), CV_8UC3);
    cv::randu(noise, 0, 6);
    big += noise;
    cv::GaussianBlur(big, big, cv::Size(3, 3), 0.8);
    const cv::Mat ref = big(cv::Rect(0, 0, size.width, size.height));
    const cv::Mat sample = big(cv::Rect(2, 1, size.width, size.height)) + cv::Scalar(-2, 1, 4);
    std::vector<uchar> a, b;
    cv::imencode(".png", ref, a);
    cv::imencode(".png", sample, b);
    return {std::string(a.begin(), a.end()), std::string(b.begin(), b.end())};
}

void BM_AnalyzeRequest(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto [ref, sample] = weave_pngs(size);
    const int port = tintora::bench::free_port();
    std::promise<void> ready;
    std::thread service([&] {
        tintora::service::run_service({"127.0.0.1", port}, [&] { ready.set_value(); });
    });
    ready.get_future().wait();
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(600);
    const std::string settings =
        tintora::Json{{"thresholds", tintora::default_thresholds()}}.dump();
    const httplib::MultipartFormDataItems form = {
        {"ref_image", ref, "ref.png", "image/png"},
        {"sample_image", sample, "sample.png", "image/png"},
        {"settings", settings, "", ""},
        {"region_data", "{}", "", ""}};
    for (auto _ : state) {
        auto res = cli.Post("/api/analyze", form);
        if (!res || res->status != 200) {
            state.SkipWithError("the analysis failed");
            break;
        }
        const auto reply = tintora::Json::parse(res->body);
        if (!reply.value("success", false)) state.SkipWithError("no success");
    }
    tintora::service::stop_service();
    service.join();
    state.counters["megapixels"] = size.area() / 1e6;
}

}  // namespace

BENCHMARK(BM_AnalyzeRequest)
    ->Args({1152, 864})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
