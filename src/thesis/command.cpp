// `tintora thesis`: the automation from the command line, against a running service or one
// started here for the run.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/limits.hpp"
#include "common/net.hpp"
#include "common/log.hpp"
#include "common/stop_point.hpp"
#include "common/untrusted.hpp"
#include "common/progress_bar.hpp"
#include "thesis/http.hpp"
#include "thesis/thesis.hpp"

namespace tintora::thesis {

namespace {

// Returns 2, the exit code for a wrong command line; a run that fails returns 1.
int usage() {
    std::fputs(command_usage("thesis").c_str(), stderr);
    return 2;
}

/// The run with a one-line bar on a terminal (nothing extra when piped): each technique's
/// analysis reports under an id of its own, read back from the service while it runs.
Json run_with_bar(int port, const Json& settings, const Json& region, const Json& ref_info,
                  const Json& sample_info) {
    if (!status_line_enabled())
        return run_thesis_tests(port, settings, region, ref_info, sample_info);
    // Written by the thread that runs the techniques and read by the poller, under mu. The poller
    // is joined before this goes out of scope.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::string id;
        size_t index = 0;
        bool done = false;
    } shared;
    const auto start = std::chrono::steady_clock::now();
    std::thread poller([&] {
        std::unique_lock lock(shared.mu);
        while (!shared.done) {
            // Wakes four times a second to redraw, or at once when the run ends. A spurious
            // wake-up only redraws early, as the state is checked again below.
            shared.cv.wait_for(lock, std::chrono::milliseconds(250));
            if (shared.done || shared.id.empty()) continue;
            const std::string id = shared.id;
            const size_t index = shared.index;
            // The id and index are copied and the lock released before the fetch, so a slow reply
            // cannot hold up before_technique or the end of the run.
            lock.unlock();
            // Each technique is an equal share of the bar. With 3 techniques, index 1 and a
            // reported fraction of 0.5 give 1/3 + 0.5/3 = 0.5.
            double fraction = static_cast<double>(index) / TECHNIQUES.size();
            std::string stage;
            try {
                const Json p = parse_posted_json(fetch(port, "/api/progress/" + id, 5));
                fraction += p.value("fraction", 0.0) / TECHNIQUES.size();
                stage = p.value("stage", "");
            } catch (const std::exception&) {
                // Not registered yet, or an older service: the technique alone is shown.
            }
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            set_status_line(progress_bar_text(fraction,
                                              "technique " + std::to_string(index + 1) + " of " +
                                                  std::to_string(TECHNIQUES.size()) +
                                                  (stage.empty() ? "" : "  " + stage),
                                              elapsed));
            // The loop condition reads done and wait_for needs a held lock, so it is taken back
            // before the next round.
            lock.lock();
        }
    });
    RunHooks hooks;
    // Called before each technique's request; the id returned here is posted with the analysis as
    // progress_id, and the poller asks for progress under that same id.
    hooks.before_technique = [&](size_t index) {
        std::lock_guard lock(shared.mu);
        shared.index = index;
        shared.id = uuid_v4();
        return shared.id;
    };
    Json reply =
        run_thesis_tests(port, settings, region, ref_info, sample_info, project_dir(), hooks);
    {
        // Set under the lock, so the change cannot slip in between the poller's check of done and
        // its wait.
        std::lock_guard lock(shared.mu);
        shared.done = true;
    }
    shared.cv.notify_all();
    poller.join();
    set_status_line("");
    return reply;
}

}  // namespace

// Checks the arguments and files first, then finds or starts a service, runs the techniques and
// prints the result. Returns 0 for a finished run, 1 for a failure and 2 for a wrong command line.
int thesis_command(const std::vector<std::string>& args, const LocalService& local) {
    std::map<std::string, std::string> o;
    try {
        o = parse_options(args, {{"--ref", true},
                                 {"--sample", true},
                                 {"--settings", true},
                                 {"--region", true},
                                 {"--port", true},
                                 {"--json", false}});
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return usage();
    }
    if (!o.count("--ref") || !o.count("--sample")) return usage();

    Json settings, region = Json::object();
    try {
        // Checked here because choose_images falls back to the ready-made pair when a path is not
        // a file, which would test other images than the ones named.
        for (const char* key : {"--ref", "--sample"}) {
            if (!fs::is_regular_file(o[key])) throw std::runtime_error("cannot read " + o[key]);
        }
        // Without --settings the front end's default bounds are posted, so a plain command line
        // gives verdicts instead of missing-threshold failures.
        // A settings file holds what it changes: it is merged over the defaults.
        Json defaults = {{"report_lang", "en"}};
        defaults["thresholds"] = default_thresholds();
        settings = o.count("--settings") ? settings_file_over(o["--settings"], defaults) : defaults;
        if (o.count("--region")) region = region_file(o["--region"]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }
    const Json ref_info = {{"path", fs::absolute(o["--ref"]).string()},
                           {"name", fs::path(o["--ref"]).filename().string()}};
    const Json sample_info = {{"path", fs::absolute(o["--sample"]).string()},
                              {"name", fs::path(o["--sample"]).filename().string()}};

    int port = 0;
    std::future<bool> service;
    if (o.count("--port")) {
        try {
            port = std::stoi(o["--port"]);
        } catch (const std::exception&) {
            // Text that is no number, or one too large for an int, ends as 0 and is refused by the
            // range check below.
            port = 0;
        }
        if (port <= 0 || port > 65535) {
            std::fprintf(stderr, "tintora: --port needs a port number, not '%s'\n",
                         o["--port"].c_str());
            return 2;
        }
    } else {
        try {
            port = unused_loopback_port();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tintora: %s\n", e.what());
            return 1;
        }
        // Shared with the callback, so the promise lives as long as either side may still use it.
        auto listening = std::make_shared<std::promise<void>>();
        std::future<void> up = listening->get_future();
        // The task holds `local` by reference, so the normal path below stops it and waits for it
        // before returning.
        service = async_stoppable([&local, port, listening] {
            return local.run(port, [listening] { listening->set_value(); });
        });
        // Either the service listens, or it ended (could not bind) and there is nothing to run.
        while (up.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            // Without this check a service that ended before listening would leave the loop
            // waiting for a promise nobody fulfils.
            if (service.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                std::fprintf(stderr, "tintora: the service did not start on port %d\n", port);
                return 1;
            }
        }
    }

    const Json reply = run_with_bar(port, settings, region, ref_info, sample_info);
    // Only a service started here has a valid future; one reached through --port is left running.
    if (service.valid()) {
        local.stop();
        service.wait();
    }
    // With --json the whole reply goes to standard output, failed runs included, and only the exit
    // code tells them apart outside the record. Invalid UTF-8 is replaced, where dump would
    // otherwise throw.
    if (o.count("--json")) {
        std::printf("%s\n", reply.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    } else if (reply.value("success", false)) {
        std::printf("%s\nRun folder: %s\n", reply.value("message", std::string()).c_str(),
                    reply.value("thesis_folder", std::string()).c_str());
    } else {
        std::fprintf(stderr, "tintora: thesis run failed: %s\n",
                     reply.value("error", std::string("unknown error")).c_str());
    }
    return reply.value("success", false) ? 0 : 1;
}

}  // namespace tintora::thesis
