// Whole requests, post to reply, over real HTTP on 127.0.0.1: two-image analyses at VGA and
// 12 MP and a single-image analysis at 12 MP with every section on (and at 12 MP again with the
// print judged colour by colour and the shade map, and with exact CIELAB over grid cells), each
// warm and beside its
// memory, and bursts of 10 and 25 12 MP analyses posted at once. The stage shares (colour,
// pattern, reports, images) are printed by the pipeline's step lines on the console.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "service/admission.hpp"
#include "service/service.hpp"

namespace {

// The allocator as `tintora` sets it, before the pictures below start OpenCV's threads (run_service
// sets it too, but threads that already have heaps of their own keep them).
const bool allocator_tuned = (tintora::service::tune_allocator(), true);

/// A twill-like weave and a shifted copy with a slight cast, PNG-encoded.
std::pair<std::string, std::string> weave_pngs(cv::Size size) {
    // OpenCV's own generator starts at this state, so the pictures stay what they were.
    const cv::Mat big = tintora::bench::weave(size, 0xffffffffu);
    const cv::Mat ref = big(cv::Rect(0, 0, size.width, size.height));
    const cv::Mat sample = big(cv::Rect(2, 1, size.width, size.height)) + cv::Scalar(-2, 1, 4);
    std::vector<uchar> a, b;
    cv::imencode(".png", ref, a);
    cv::imencode(".png", sample, b);
    return {std::string(a.begin(), a.end()), std::string(b.begin(), b.end())};
}

// Resident-memory figures of this process (the service runs inside it) and of a child.
using tintora::bench::reset_peak;
using tintora::bench::status_mb;
using tintora::bench::status_mb_of;

/// The service on a free port for one benchmark, with its upload folder (and every scratch
/// file) in a temporary folder of its own that goes when the benchmark ends.
class Service {
  public:
    Service()
        : port_(tintora::bench::free_port()),
          tmp_(std::filesystem::temp_directory_path() /
               ("tintora-bench-" + std::to_string(::getpid()))),
          old_tmp_(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
        std::filesystem::create_directories(tmp_);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        std::promise<void> ready;
        thread_ = std::thread([&] {
            tintora::service::run_service({"127.0.0.1", port_}, [&] { ready.set_value(); });
        });
        ready.get_future().wait();
    }
    ~Service() {
        tintora::service::stop_service();
        thread_.join();
        if (old_tmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_tmp_.c_str(), 1);
        std::filesystem::remove_all(tmp_);
    }
    httplib::Client client() const {
        httplib::Client cli("127.0.0.1", port_);
        cli.set_read_timeout(900);
        cli.set_write_timeout(900);
        return cli;
    }

  private:
    int port_;
    std::filesystem::path tmp_;
    std::string old_tmp_;
    std::thread thread_;
};

/// Every report section on, the texture analysis included, with the front end's bounds.
const std::string& all_sections() {
    static const std::string s =
        tintora::Json{{"thresholds", tintora::default_thresholds()}, {"sections", {{"glcm", true}}}}
            .dump();
    return s;
}

/// The same with the print judged colour by colour and the shade map of the sample.
const std::string& print_and_shade() {
    static const std::string s = [] {
        tintora::Json j = tintora::Json::parse(all_sections());
        j["color_mode"] = "print";
        j["sections"]["uniformity"] = true;
        return j.dump();
    }();
    return s;
}

httplib::MultipartFormDataItems pair_form(const std::pair<std::string, std::string>& pngs,
                                          bool single, const std::string& settings = all_sections()) {
    httplib::MultipartFormDataItems form = {{"sample_image", pngs.second, "sample.png", "image/png"},
                                            {"settings", settings, "", ""},
                                            {"region_data", "{}", "", ""}};
    if (single)
        form.push_back({"single_image_mode", "true", "", ""});
    else
        form.push_back({"ref_image", pngs.first, "ref.png", "image/png"});
    return form;
}

/// The same settings as `all_sections` (sections and bounds alike, so the two compare) with
/// exact CIELAB over 16 grid cells, as the window posts.
const std::string& exact_grid() {
    static const std::string s = [] {
        tintora::Json j = tintora::Json::parse(all_sections());
        j["lab_precision"] = "exact";
        j["sampling_mode"] = "grid";
        j["region_count"] = 16;
        return j.dump();
    }();
    return s;
}

/// One analysis after another (the first run of the program warms fonts and caches). Counters:
/// the service's resident high-water mark during the runs and what stays resident afterwards.
void analyze_requests(benchmark::State& state, bool single,
                      const std::string& settings = all_sections()) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto pngs = weave_pngs(size);
    Service service;
    auto cli = service.client();
    const auto form = pair_form(pngs, single, settings);
    cli.Post("/api/analyze", form);  // warm-up
    reset_peak();
    for (auto _ : state) {
        auto res = cli.Post("/api/analyze", form);
        if (!res || res->status != 200) {
            state.SkipWithError("the analysis failed");
            break;
        }
        const auto reply = tintora::Json::parse(res->body);
        if (!reply.value("success", false)) state.SkipWithError("no success");
    }
    state.counters["megapixels"] = size.area() / 1e6;
    state.counters["peak_rss_mb"] = status_mb("VmHWM:");
    state.counters["rss_after_mb"] = status_mb("VmRSS:");
}

void BM_AnalyzeRequest(benchmark::State& state) { analyze_requests(state, false); }
void BM_SingleImageRequest(benchmark::State& state) { analyze_requests(state, true); }
// What exact CIELAB over grid cells adds to the two analyses above.
void BM_AnalyzeExactGridRequest(benchmark::State& state) {
    analyze_requests(state, false, exact_grid());
}
void BM_SingleImageExactGridRequest(benchmark::State& state) {
    analyze_requests(state, true, exact_grid());
}
// What `color_mode` "print" and the `uniformity` section add to the two analyses above.
void BM_AnalyzePrintRequest(benchmark::State& state) {
    analyze_requests(state, false, print_and_shade());
}
void BM_SingleImageShadeRequest(benchmark::State& state) {
    analyze_requests(state, true, print_and_shade());
}

/// A burst of analyses (the third argument: how many) posted at once to a `tintora serve`
/// process of its own (built beside this program), so that its figures are the service's
/// alone. A client turned away with "Service busy" posts again after the Retry-After it was
/// given, as the page does; every analysis must succeed. The counters are the service's
/// high-water mark and what it keeps resident a moment after the burst.
void BM_BurstAtOnce(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int burst = static_cast<int>(state.range(2));
    const auto pngs = weave_pngs(size);
    const auto exe = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                     "src" / "tintora";
    const int port = tintora::bench::free_port();
    const std::string port_text = std::to_string(port);
    const char* args[] = {exe.c_str(), "serve", "--port", port_text.c_str(), nullptr};
    // Its upload folder in a temporary folder of its own, removed afterwards.
    const auto tmp = std::filesystem::temp_directory_path() /
                     ("tintora-burst-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, const_cast<char**>(args), environ);
    if (old_tmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old_tmp.c_str(), 1);
    if (spawned != 0) {
        state.SkipWithError("cannot start the service");
        return;
    }
    httplib::Client probe("127.0.0.1", port);
    for (int i = 0; i < 300 && !probe.Get("/"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto form = pair_form(pngs, false);
    int failed = 0, turned_away = 0;
    for (auto _ : state) {
        std::vector<std::future<std::pair<int, int>>> posts;  // status, times turned away
        for (int i = 0; i < burst; ++i)
            posts.push_back(std::async(std::launch::async, [&] {
                httplib::Client cli("127.0.0.1", port);
                cli.set_read_timeout(900);
                cli.set_write_timeout(900);
                for (int busy = 0;; ++busy) {
                    auto res = cli.Post("/api/analyze", form);
                    if (!res || res->status != 503 || busy == 1000)
                        return std::pair{res ? res->status : -1, busy};
                    const std::string wait = res->get_header_value("Retry-After");
                    std::this_thread::sleep_for(std::chrono::seconds(wait.empty() ? 1 : std::stoi(wait)));
                }
            }));
        for (auto& p : posts) {
            const auto [status, busy] = p.get();
            failed += status != 200;
            turned_away += busy;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["failed"] = failed;
    state.counters["turned_away"] = turned_away;
    state.counters["service_peak_mb"] = status_mb_of(pid, "VmHWM:");
    state.counters["service_after_mb"] = status_mb_of(pid, "VmRSS:");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(tmp);
    if (failed) state.SkipWithError("an analysis of the burst failed");
}

}  // namespace

BENCHMARK(BM_AnalyzeRequest)
    ->Args({640, 480})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_AnalyzeExactGridRequest)
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SingleImageExactGridRequest)
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SingleImageRequest)
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_AnalyzePrintRequest)
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SingleImageShadeRequest)
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_BurstAtOnce)
    ->Args({4000, 3000, 10})
    ->Args({4000, 3000, 25})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
