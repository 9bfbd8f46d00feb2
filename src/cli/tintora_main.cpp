// The command-line program: thin dispatch to the service and the pipeline.
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>

#include "calibration/calibrate.hpp"
#include "cli/thesis_command.hpp"
#include "calibration/store.hpp"
#include "common/ids.hpp"
#include "common/cli_args.hpp"
#include "common/exit_cleanup.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/limits.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/untrusted.hpp"
#include "common/version.hpp"
#include "service/admission.hpp"
#include "service/batch_command.hpp"
#include "service/db_command.hpp"
#include "service/standard_command.hpp"
#include "service/outputs.hpp"
#include "service/pipeline.hpp"
#include "service/progress.hpp"
#include "service/queue_batches.hpp"
#include "service/service.hpp"
#include "service/worker.hpp"

namespace fs = std::filesystem;
using tintora::Json;

namespace {

/// A file named on the command line: a regular file of at most the size of one posted request.
std::string read_input(const std::string& path) {
    return tintora::read_input_file(path, tintora::limits::kMaxInputFileBytes);
}

/// Ctrl-C and SIGTERM call `on_signal` on a thread of its own (a signal handler may take no
/// lock); a second signal ends the process at once. The thread is joined when this ends, so it
/// never outlives main. Made before any other thread, which all inherit the blocked signals.
class SignalStop {
  public:
    explicit SignalStop(std::function<void()> on_signal) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this, on_signal = std::move(on_signal)] {
            int sig = 0;
            if (sigwait(&set_, &sig) != 0 || done_) return;
            on_signal();
            while (sigwait(&set_, &sig) == 0 && !done_) {
                tintora::remove_unfinished_work();
                std::fflush(nullptr);
                std::_Exit(128 + sig);
            }
        });
    }
    ~SignalStop() {
        done_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

  private:
    sigset_t set_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

/// Runs a command whose work stops at its next stage on Ctrl-C or SIGTERM, so its scratch
/// folders and half-made files are removed as it unwinds.
int stoppable(const std::function<int()>& command) {
    const SignalStop signals([] { tintora::service::stop_service(); });
    return command();
}

int usage(const std::string& command = "") {
    std::fputs(tintora::command_usage(command).c_str(), stderr);
    return 2;
}

/// The options after the command word; prints the fault and gives false when they don't parse.
bool parse_args(int argc, char** argv, std::map<std::string, std::string>& opts,
                const std::map<std::string, bool>& known) {
    try {
        opts = tintora::parse_options(std::vector<std::string>(argv + 2, argv + argc), known);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return false;
    }
    return true;
}

// The whole number `text` spells, when it lies in [lo, hi].
std::optional<int> whole_number(const std::string& text, long lo, long hi) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < lo || n > hi) return std::nullopt;
    return static_cast<int>(n);
}

int cmd_serve(int argc, char** argv) {
    std::map<std::string, std::string> o;
    if (!parse_args(argc, argv, o, {{"--host", true}, {"--port", true}, {"--workers", true}}))
        return usage("serve");
    int workers = 0;
    if (o.count("--workers")) {
        const auto n = whole_number(o["--workers"], 0, 64);
        if (!n) {
            std::fprintf(stderr, "tintora: --workers needs a number from 0 to 64\n");
            return usage("serve");
        }
        workers = *n;
        if (workers > 0 && !tintora::service::queue_available()) {
            std::fprintf(stderr, "tintora: --workers: %s\n", tintora::service::queue_unavailable_text().c_str());
            return 1;
        }
    }
    tintora::service::ServiceOptions opts;
    if (o.count("--host")) opts.host = o["--host"];
    if (o.count("--port")) {
        const auto port = whole_number(o["--port"], 1, 65535);
        if (!port) {
            std::fprintf(stderr, "tintora: --port needs a number from 1 to 65535\n");
            return usage("serve");
        }
        opts.port = *port;
    }
    // Analyses stop at their next stage and are answered "Service stopping"; one caught in a
    // long step is not waited for past the grace: its files are written under temporary names
    // until whole, so ending the process then leaves nothing torn under a final name, and the
    // next start sweeps what it left.
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    std::atomic<bool> stop_workers{false};
    const SignalStop signals([&] {
        stop_workers = true;
        tintora::service::stop_service();
        tintora::service::release_held_pieces();
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::milliseconds(1800), [&] { return finished; })) {
            tintora::remove_unfinished_work();
            std::fflush(nullptr);
            std::_Exit(0);
        }
    });
    // The service's own workers take pieces from the shared queue beside the routes.
    std::thread worker_thread;
    if (workers > 0)
        worker_thread = std::thread([&] {
            auto wo = tintora::service::worker_options_from_environment();
            wo.jobs = workers;
            try {
                tintora::service::run_workers(wo, stop_workers);
            } catch (const std::exception& e) {
                tintora::log_line(std::string("Error: the workers stopped: ") + e.what());
            }
        });
    const bool served = tintora::service::run_service(opts);
    stop_workers = true;
    if (worker_thread.joinable()) worker_thread.join();
    {
        std::lock_guard lock(mu);
        finished = true;
    }
    cv.notify_all();
    return served ? 0 : 1;
}

int cmd_analyze(int argc, char** argv) {
    std::map<std::string, std::string> o;
    if (!parse_args(argc, argv, o,
                    {{"--ref", true},
                     {"--sample", true},
                     {"--settings", true},
                     {"--region", true},
                     {"--single", false},
                     {"--profile", true},
                     {"--seed", true},
                     {"--standard", true},
                     {"--out", true}}))
        return usage("analyze");
    if (!o.count("--sample") || !o.count("--out") ||
        (!o.count("--single") && !o.count("--ref") && !o.count("--standard")))
        return usage("analyze");

    tintora::service::AnalysisInput in;
    in.single_image_mode = o.count("--single") > 0;
    try {
        if (o.count("--ref")) in.ref_image = read_input(o["--ref"]);
        in.sample_image = read_input(o["--sample"]);
        // Without settings the front end's default bounds apply, so a plain command line gives a
        // verdict instead of a missing-threshold failure; a settings file holds what it changes
        // and is merged over them.
        const Json defaults = {{"thresholds", tintora::default_thresholds()}};
        in.settings_text = (o.count("--settings")
                                ? tintora::settings_file_over(o["--settings"], defaults)
                                : defaults)
                               .dump();
        if (o.count("--region")) in.region_text = tintora::region_file(o["--region"]).dump();
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }
    if (o.count("--ref")) in.ref_name = std::filesystem::path(o["--ref"]).filename().string();
    in.sample_name = std::filesystem::path(o["--sample"]).filename().string();
    in.output_folder = o["--out"];
    if (o.count("--standard")) in.standard = o["--standard"];
    if (o.count("--profile")) {
        // A file path names a profile file; anything else a stored profile.
        const std::string& p = o["--profile"];
        if (fs::is_regular_file(p)) {
            in.calibration_file = p;
        } else {
            try {
                Json s = tintora::parse_posted_json(in.settings_text);
                if (!s.is_object()) throw std::invalid_argument("settings are not a record");
                s["calibration_profile"] = p;
                in.settings_text = s.dump();
            } catch (const std::exception&) {
                std::fprintf(stderr, "tintora: --profile needs settings that are a JSON record\n");
                return 1;
            }
        }
    }

    if (o.count("--seed")) {
        // The sampling seed of an earlier analysis (its reply's `sampling_seed`) replays its points.
        const std::string& text = o["--seed"];
        unsigned long long seed = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
        Json s;
        try {
            s = tintora::parse_posted_json(in.settings_text);
        } catch (const std::exception&) {
        }
        if (ec != std::errc() || end != text.data() + text.size() ||
            seed > tintora::kMaxSamplingSeed || !s.is_object()) {
            std::fprintf(stderr,
                         "tintora: --seed needs an integer from 0 to %llu and settings that are a "
                         "JSON record\n",
                         tintora::kMaxSamplingSeed);
            return 1;
        }
        s["sampling_seed"] = seed;
        in.settings_text = s.dump();
    }

    // On a terminal a one-line bar follows the stages; piped output stays as it was.
    tintora::service::Progress progress([](const tintora::service::ProgressSnapshot& s) {
        tintora::set_status_line(s.finished ? "" : tintora::service::progress_bar_line(s));
    });
    in.progress = &progress;
    Json reply;
    const bool new_folder = !fs::exists(in.output_folder);
    try {
        fs::create_directories(in.output_folder);
        reply = tintora::service::run_analysis(in).reply;
        progress.finish(true);
    } catch (const std::exception& e) {
        progress.finish(false);
        std::fprintf(stderr, "tintora: analysis failed: %s\n", e.what());
        return 1;
    }
    try {
        // The reports asked for are the user's, as the user's umask says.
        if (new_folder) tintora::follow_user_umask(in.output_folder);
        for (const fs::path& f : tintora::service::file_outputs_by_report_names(in.output_folder, reply))
            tintora::follow_user_umask(f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }

    if (reply.contains("color_status")) {
        std::printf("Colour: %s  (%s score %s, mean dE2000 %s, CSI %s)\n",
                    reply["color_status"].get<std::string>().c_str(),
                    reply["color_method_label"].get<std::string>().c_str(),
                    tintora::fixed(reply["color_score"].get<double>(), 2).c_str(),
                    tintora::fixed(reply["mean_de00"].get<double>(), 4).c_str(),
                    tintora::fixed(reply["csi_value"].get<double>(), 2).c_str());
    }
    if (reply.contains("pattern_status")) {
        std::printf("Pattern: %s  (%s score %s)\n",
                    reply["pattern_status"].get<std::string>().c_str(),
                    reply["pattern_method_label"].get<std::string>().c_str(),
                    tintora::fixed(reply["pattern_score"].get<double>(), 2).c_str());
    }
    if (reply.contains("decision"))
        std::printf("Decision: %s\n", reply["decision"].get<std::string>().c_str());
    std::printf("Reply written to %s\n", (in.output_folder / "reply.json").string().c_str());
    return 0;
}

int cmd_calibrate(int argc, char** argv) {
    namespace cal = tintora::calibration;
    std::map<std::string, std::string> o;
    if (!parse_args(argc, argv, o, {{"--chart", true}, {"--name", true}, {"--out", true}}) ||
        !o.count("--chart"))
        return usage("calibrate");
    std::optional<std::string> photo;
    try {
        photo = read_input(o["--chart"]);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }
    try {
        const std::string name = o.count("--name") ? o["--name"] : cal::default_profile_name(3.0);
        const cal::CalibrationProfile p = cal::calibrate_photo(*photo, name, 3.0);
        fs::path file;
        if (o.count("--out")) {
            file = o["--out"];
            std::ofstream out(file);
            out << cal::profile_to_json(p).dump(2) << "\n";
            if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
            tintora::follow_user_umask(file);
        } else {
            file = cal::save_profile(p);
        }
        for (int i = 0; i < cal::kPatchCount; ++i)
            std::printf("%2d %-14s dE2000 %s\n", i + 1,
                        std::string(cal::reference_patches()[static_cast<size_t>(i)].name).c_str(),
                        tintora::fixed(p.patches[static_cast<size_t>(i)].de00, 2).c_str());
        std::printf("Profile \"%s\": mean residual dE2000 %s, max %s%s\n", p.name.c_str(),
                    tintora::fixed(p.mean_de00, 2).c_str(), tintora::fixed(p.max_de00, 2).c_str(),
                    p.poor ? " (poor)" : "");
        std::string reasons;
        for (const std::string& r : p.quality_reasons) reasons += (reasons.empty() ? ": " : ", ") + r;
        std::printf("Model %s, cross-validated dE2000 %s, quality %s%s\n",
                    cal::model_description(p.model).c_str(), tintora::fixed(p.cv_mean_de00, 2).c_str(),
                    p.quality.c_str(), reasons.c_str());
        std::printf("Written to %s\n", file.string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    tintora::service::tune_allocator();  // before any thread starts
    // Reports, scratch folders, profiles and the history are the user's alone.
    tintora::keep_files_private();
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(tintora::command_usage(argc > 2 ? argv[2] : "").c_str(), stdout);
        return 0;
    }
    if (cmd == "--version") {
        std::printf("tintora %s\n", tintora::kVersion);
        return 0;
    }
    // Asked for help anywhere after the command word: that command's usage, as asked.
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(tintora::command_usage(cmd).c_str(), stdout);
            return 0;
        }
    // The service's console is its log; a command's standard output holds its results.
    if (cmd != "serve") tintora::log_to_standard_error();
    if (cmd == "serve") return cmd_serve(argc, argv);
    if (cmd == "analyze") return stoppable([&] { return cmd_analyze(argc, argv); });
    if (cmd == "calibrate") return stoppable([&] { return cmd_calibrate(argc, argv); });
    if (cmd == "thesis") return stoppable([&] { return tintora::cli::thesis_main(argc, argv); });
    if (cmd == "batch") return stoppable([&] { return tintora::service::batch_main(argc, argv); });
    if (cmd == "db") return tintora::service::db_main(argc, argv);
    if (cmd == "worker") {
        // SIGTERM gives the pieces held back to the queue at once; a slot caught in a long
        // step is not waited for past the grace.
        std::atomic<bool> stop{false};
        std::mutex mu;
        std::condition_variable cv;
        bool finished = false;
        const SignalStop signals([&] {
            stop = true;
            tintora::service::set_stopping(true);
            tintora::service::release_held_pieces();
            std::unique_lock lock(mu);
            if (!cv.wait_for(lock, std::chrono::milliseconds(1800), [&] { return finished; })) {
                tintora::remove_unfinished_work();
                std::fflush(nullptr);
                std::_Exit(0);
            }
        });
        const int rc = tintora::service::worker_main(argc, argv, stop);
        {
            std::lock_guard lock(mu);
            finished = true;
        }
        cv.notify_all();
        return rc;
    }
    if (cmd == "standard") return tintora::service::standard_main(argc, argv);
    std::fprintf(stderr, "tintora: unknown command '%s'\n", argv[1]);
    return usage();
}
