#include "pattern_unit/steps.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>

#include "common/log.hpp"
#include "common/worker_pool.hpp"

namespace tintora::pattern_unit {

namespace {

double lane_peak(const Lane& lane, double pixels) {
    double peak = 0.0;
    for (const Step& s : lane) {
        if (s.enabled) peak = std::max(peak, s.bytes_per_pixel * pixels);
    }
    return peak;
}

bool lane_runs(const Lane& lane) {
    return std::any_of(lane.begin(), lane.end(), [](const Step& s) { return s.enabled; });
}

// Runs the lane's steps in order, writing each one's time into `times` (one slot per step).
void run_lane(const Lane& lane, std::vector<StepTime>& times) {
    for (std::size_t i = 0; i < lane.size(); ++i) {
        const Step& step = lane[i];
        if (!step.enabled) continue;
        const auto start = std::chrono::steady_clock::now();
        try {
            step.run();
        } catch (const std::exception& e) {
            if (!step.failure_headline) throw;
            log_trace(std::string(step.failure_headline) + e.what(),
                      step.failure_where ? step.failure_where : step.name, e.what());
        }
        times[i] = {step.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }
}

}  // namespace

namespace {

// Runs the lanes of one stage: each starts, in the table's order, as soon as its peak fits
// beside the peaks of the lanes running (or when none runs), so a lane waits for memory to
// free rather than for a whole group before it to end. After a failure that propagates, no
// further lane starts; the first such failure in the table's order comes back once the
// running lanes have ended.
void run_stage(const Stage& stage, std::vector<std::vector<StepTime>>& times, double pixels,
               std::uint64_t budget_bytes) {
    struct Waiting {
        std::size_t lane;
        double peak;
    };
    std::deque<Waiting> waiting;
    for (std::size_t i = 0; i < stage.size(); ++i)
        if (lane_runs(stage[i])) waiting.push_back({i, lane_peak(stage[i], pixels)});
    if (waiting.size() == 1) return run_lane(stage[waiting.front().lane], times[waiting.front().lane]);

    std::vector<std::exception_ptr> failures(stage.size());
    std::mutex mu;
    double held = 0.0;
    std::size_t running = 0;
    TaskGroup group;
    std::function<void()> start_what_fits;  // called with `mu` held
    start_what_fits = [&] {
        while (!waiting.empty() &&
               (running == 0 || held + waiting.front().peak <= static_cast<double>(budget_bytes))) {
            const Waiting w = waiting.front();
            waiting.pop_front();
            held += w.peak;
            ++running;
            group.run([&, w] {
                try {
                    run_lane(stage[w.lane], times[w.lane]);
                } catch (...) {
                    failures[w.lane] = std::current_exception();
                }
                std::lock_guard lock(mu);
                held -= w.peak;
                --running;
                if (failures[w.lane]) waiting.clear();
                start_what_fits();
            });
        }
    };
    {
        std::lock_guard lock(mu);
        start_what_fits();
    }
    group.wait();
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
}

}  // namespace

std::vector<StepTime> run_stages(const std::vector<Stage>& stages, double pixels,
                                 std::uint64_t budget_bytes) {
    std::vector<StepTime> out;
    for (const Stage& stage : stages) {
        std::vector<std::vector<StepTime>> times(stage.size());
        for (std::size_t i = 0; i < stage.size(); ++i) times[i].resize(stage[i].size());
        run_stage(stage, times, pixels, budget_bytes);
        for (std::size_t i = 0; i < stage.size(); ++i) {
            for (std::size_t j = 0; j < stage[i].size(); ++j) {
                if (stage[i][j].enabled) out.push_back(std::move(times[i][j]));
            }
        }
    }
    return out;
}

}  // namespace tintora::pattern_unit
