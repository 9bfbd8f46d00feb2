// The shared batch queue: pieces per second of 1, 2, 4 and 8 worker processes (`tintora worker
// --jobs 1`) on 40 pieces of 2000×1500, from the batch written to the queue until its last row
// is in. Needs a server in TINTORA_BENCH_DATABASE_URL (e.g. one started with
// tests/support/pg_cluster.sh); its queue tables are emptied before each run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "common/cli_args.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "storage/engines.hpp"
#include "storage/queue_store.hpp"
#include "storage/schema.hpp"

using namespace tintora;
namespace fs = std::filesystem;

namespace {

// Both the batch size and the numerator of the rate. Shared evenly, 8 workers get 5 pieces each.
constexpr int kPieces = 40;

/// A twill-like cloth of two yarn colours with a little noise; `cast` shifts its colour.
std::string cloth_png(double cast, unsigned seed) {
    // OpenCV's channel order is blue, green, red, so index 2 below, where `cast` is added, is red.
    // The seed fixes the noise, so the same arguments draw the same picture.
    cv::Mat img(1500, 2000, CV_8UC3);
    cv::RNG rng(seed);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            // Squares of 8 pixels shift with both x and y, which gives diagonal bands repeating
            // every 32 pixels. In row 0, x = 0 to 15 is warp and x = 16 to 31 is not.
            const bool warp = ((x / 8 + y / 8) % 4) < 2;
            // The shade runs from 0.6 to 1.0 over a period of 16 pixels, along x on warp and along
            // y elsewhere.
            const double shade = 0.8 + 0.2 * std::sin((warp ? x : y) * M_PI / 8.0);
            const cv::Vec3d base = warp ? cv::Vec3d(150, 70, 40) : cv::Vec3d(60, 110, 190);
            cv::Vec3b& px = img.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c)
                px[c] = cv::saturate_cast<uchar>(base[c] * shade + (c == 2 ? cast : 0) + rng.gaussian(2.0));
        }
    std::vector<uchar> out;
    cv::imencode(".png", img, out);
    return {out.begin(), out.end()};
}

// Without the variable, the path is worked out from this executable's own: /b/bench/queue_bench
// gives /b/src/tintora.
std::string program() {
    if (const char* p = std::getenv("TINTORA_BENCH_PROGRAM")) return p;
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "tintora").string();
}

pid_t spawn_worker(const std::string& url, const fs::path& home, int n) {
    const std::string prog = program();
    std::vector<std::string> env = {"TINTORA_DATABASE_URL=" + url, "TINTORA_STATION=bench-" + std::to_string(n),
                                    "XDG_DATA_HOME=" + (home / "data").string(), "TINTORA_QUEUE_POLL_MS=50"};
    // Inherited TINTORA_ variables and XDG_DATA_HOME are dropped, so the values set above are the
    // only ones the worker sees and the caller's shell cannot change the run.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TINTORA_", 0) != 0 && std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0)
            env.push_back(*e);
    // These arrays point into the strings of `env` and `args`. Both vectors must be complete
    // before the pointers are taken and must outlive the spawn call, because growing them could
    // move the strings.
    std::vector<char*> envp, argv;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {prog, "worker", "--jobs", "1"};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (home / ("worker-" + std::to_string(n) + ".log")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: standard output is opened on the log first,
    // then standard error is made a copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void BM_QueueWorkers(benchmark::State& state) {
    const char* url = std::getenv("TINTORA_BENCH_DATABASE_URL");
    if (!url) {
        state.SkipWithError("TINTORA_BENCH_DATABASE_URL names no server");
        return;
    }
    // Static, so the two pictures are drawn and encoded once and shared by the runs for every
    // worker count.
    static const std::string ref = cloth_png(0, 1), sample = cloth_png(3, 2);
    const int workers = int(state.range(0));
    auto c = storage::open_postgresql(url);
    // Done before any worker starts, so the workers find the schema in place when they check it.
    storage::migrate(*c);
    const fs::path home = fs::temp_directory_path() / ("tintora-queue-bench-" + uuid_v4());
    fs::create_directories(home / "data");
    for (auto _ : state) {
        c->run({"DELETE FROM queue_batches"});
        std::vector<pid_t> pids;
        // The number gives each worker its own station name and log file; the data directory is
        // common to all of them.
        for (int i = 0; i < workers; ++i) pids.push_back(spawn_worker(url, home, i + 1));
        // The workers are up (connected, schema checked) before the clock starts.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        storage::QueuedBatch b;
        b.batch_id = uuid_v4();
        b.created_at = "2026-01-01 00:00:00";
        b.reference_name = "ref.png";
        b.reference = ref;
        // As `tintora batch` posts them: the default bounds and a seed.
        b.settings_json = Json{{"thresholds", default_thresholds()}, {"sampling_seed", 7}}.dump();
        // Every piece has the same bytes, so the work per piece does not vary with the worker that
        // takes it.
        const std::vector<storage::QueuedPiece> pieces(kPieces, {"piece.png", sample});
        const auto start = std::chrono::steady_clock::now();
        storage::enqueue(*c, b, pieces);
        for (;;) {
            int open = 0;
            // Any state other than waiting or running counts as finished, so a failed piece does
            // not hold up the loop. The 50 ms pause limits how finely the end is timed.
            for (const auto& p : storage::piece_states(*c, b.batch_id)) open += p.state == "waiting" || p.state == "running";
            if (open == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        // All workers are signalled before the first wait, so they shut down side by side. Waiting
        // for each one keeps it from taking pieces of the next run.
        for (pid_t p : pids) kill(p, SIGTERM);
        for (pid_t p : pids) waitpid(p, nullptr, 0);
        // The rate counts every piece, whatever its end, so it is only meaningful when this
        // counter is 0.
        int failed = 0;
        for (const auto& p : storage::piece_states(*c, b.batch_id)) failed += p.state != "done";
        state.counters["pieces_per_s"] = kPieces / seconds;
        state.counters["failed"] = failed;
    }
    c->run({"DELETE FROM queue_batches"});
    fs::remove_all(home);
}
// Manual time takes only the seconds passed to SetIterationTime, which leaves out the start-up
// sleep and the shutdown.
BENCHMARK(BM_QueueWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
