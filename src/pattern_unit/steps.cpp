#include "pattern_unit/steps.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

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

std::vector<std::vector<std::size_t>> plan_waves(const Stage& stage, double pixels,
                                                 std::uint64_t budget_bytes) {
    std::vector<std::vector<std::size_t>> waves;
    double held = 0.0;
    for (std::size_t i = 0; i < stage.size(); ++i) {
        if (!lane_runs(stage[i])) continue;
        const double peak = lane_peak(stage[i], pixels);
        if (waves.empty() || held + peak > static_cast<double>(budget_bytes)) {
            waves.emplace_back();
            held = 0.0;
        }
        waves.back().push_back(i);
        held += peak;
    }
    return waves;
}

std::vector<StepTime> run_stages(const std::vector<Stage>& stages, double pixels,
                                 std::uint64_t budget_bytes) {
    std::vector<StepTime> out;
    for (const Stage& stage : stages) {
        std::vector<std::vector<StepTime>> times(stage.size());
        for (std::size_t i = 0; i < stage.size(); ++i) times[i].resize(stage[i].size());
        for (const auto& wave : plan_waves(stage, pixels, budget_bytes)) {
            std::vector<std::function<void()>> tasks;
            for (const std::size_t i : wave)
                tasks.push_back([&, i] { run_lane(stage[i], times[i]); });
            if (tasks.size() == 1) {
                tasks.front()();
            } else {
                run_together(tasks);
            }
        }
        for (std::size_t i = 0; i < stage.size(); ++i) {
            for (std::size_t j = 0; j < stage[i].size(); ++j) {
                if (stage[i][j].enabled) out.push_back(std::move(times[i][j]));
            }
        }
    }
    return out;
}

}  // namespace tintora::pattern_unit
