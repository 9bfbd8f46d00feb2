// Batches in this process: pieces per second of `run_batch` (what `tintora batch` runs) on 20
// VGA pieces and on 6 pieces of 12 MP, every section on with the front end's bounds and the
// jobs it picks itself; and the same pieces at those jobs with the reference analysed once for
// all of them or by every piece again (the `reuse` argument), to compare on one machine state.
// Real time and the whole process's CPU time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../bench_support.hpp"
#include "common/cli_args.hpp"
#include "common/json.hpp"
#include "service/batch.hpp"

namespace fs = std::filesystem;
using namespace tintora;

namespace {

/// A twill-like weave; piece `n` is shifted by n pixels and cast a little (the reference: 0).
std::string weave_png(cv::Size size, int n) {
    const cv::Mat big = tintora::bench::weave(size, 1234 + n);
    const cv::Mat piece = big(cv::Rect(n % 7, n % 5, size.width, size.height)) + cv::Scalar(-(n % 3), n % 2, n % 4);
    std::vector<uchar> out;
    cv::imencode(".png", piece, out);
    return {out.begin(), out.end()};
}

struct Pieces {
    fs::path dir;
    service::BatchRequest request;
    Pieces() = default;
    Pieces(Pieces&& o) noexcept : dir(std::move(o.dir)), request(std::move(o.request)) { o.dir.clear(); }
    ~Pieces() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

/// The request of `count` pieces of `width` × 3/4 width, made once per size.
const Pieces& pieces(int width, int count) {
    static std::map<std::pair<int, int>, Pieces> made;
    auto it = made.find({width, count});
    if (it != made.end()) return it->second;
    Pieces p;
    p.dir = fs::temp_directory_path() / ("tintora-batch-bench-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(width));
    fs::create_directories(p.dir);
    const cv::Size size(width, width * 3 / 4);
    p.request.reference_name = "reference.png";
    p.request.reference_bytes = weave_png(size, 0);
    for (int i = 1; i <= count; ++i) {
        const std::string name = "piece" + std::to_string(i) + ".png";
        p.request.samples.push_back({name, {}, weave_png(size, i)});
    }
    p.request.settings_text = Json{{"thresholds", default_thresholds()}, {"sections", {{"glcm", true}}}}.dump();
    p.request.seed = 7;
    p.request.record_history = false;
    return made.emplace(std::make_pair(width, count), std::move(p)).first->second;
}

void BM_RunBatch(benchmark::State& state) {
    const Pieces& p = pieces(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    service::BatchRequest req = p.request;
    state.counters["jobs"] = service::automatic_batch_jobs(req);
    int n = 0;
    for (auto _ : state) {
        req.out_dir = p.dir / ("out" + std::to_string(n++));
        const service::BatchResult r = service::run_batch(req);
        for (const auto& row : r.rows)
            if (!row.error.empty()) state.SkipWithError(row.error.c_str());
        fs::remove_all(req.out_dir);
    }
    state.counters["pieces/s"] = benchmark::Counter(static_cast<double>(state.iterations() * req.samples.size()),
                                                    benchmark::Counter::kIsRate);
}

void BM_BatchReference(benchmark::State& state) {
    const Pieces& p = pieces(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool reuse = state.range(2) != 0;
    const service::BatchRequest& req = p.request;
    const int jobs = service::automatic_batch_jobs(req);
    state.counters["jobs"] = jobs;
    int n = 0;
    for (auto _ : state) {
        service::BatchReference batch;
        batch.name = req.reference_name;
        batch.bytes = req.reference_bytes;
        batch.settings_text = service::settings_with_seed(req.settings_text, req.seed);
        batch.batch_id = "bench";
        if (reuse) batch.prepared = service::prepare_batch_reference(batch);
        const fs::path out = p.dir / ("pieces" + std::to_string(n++));
        std::atomic<int> next{0};
        auto worker = [&] {
            for (int i = next++; i < static_cast<int>(req.samples.size()); i = next++) {
                const fs::path dir = out / std::to_string(i);
                fs::create_directories(dir);
                service::AnalysisInput in = service::piece_input(batch, *req.samples[i].bytes, req.samples[i].name, dir);
                in.record_history = false;
                benchmark::DoNotOptimize(service::run_analysis(in).reply);
            }
        };
        std::vector<std::thread> pool;
        for (int j = 1; j < jobs; ++j) pool.emplace_back(worker);
        worker();
        for (auto& t : pool) t.join();
        fs::remove_all(out);
    }
    state.counters["pieces/s"] = benchmark::Counter(static_cast<double>(state.iterations() * req.samples.size()),
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RunBatch)->Args({640, 20})->Args({4000, 6})->Unit(benchmark::kSecond)->Iterations(1)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BatchReference)
    ->ArgsProduct({{640}, {20}, {0, 1}})
    ->Args({4000, 6, 0})
    ->Args({4000, 6, 1})
    ->ArgNames({"width", "pieces", "reuse"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
