#pragma once
/// The runner of the pattern unit's steps. A step is a name, whether it runs and its work; the
/// runner owns their order, which of them run side by side, their clock and the logging of the
/// failures that leave a section out. Steps hand their results to each other through the
/// caller's own record; the runner knows nothing of what they compute.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tintora::pattern_unit {

/// One step of the unit.
struct Step {
    const char* name = "";  ///< names the step in its time
    bool enabled = true;    ///< a step that is off is skipped and not timed
    std::function<void()> run;
    /// Peak memory the step holds while it runs, in bytes per pixel of the pictures it reads,
    /// beyond those pictures (measured at 12 MP); decides what may run beside it.
    double bytes_per_pixel = 0.0;
    /// An optional step: its failure is logged as `failure_headline` + the message, "Failed in
    /// `failure_where`", and the run goes on without its result. Without a headline the
    /// failure propagates (after the steps beside it have finished).
    const char* failure_headline = nullptr;
    const char* failure_where = nullptr;
};

/// Steps that run one after another, each reading what the earlier ones made.
using Lane = std::vector<Step>;

/// How long one step took (wall time).
struct StepTime {
    std::string name;
    double seconds = 0.0;
};

/// Lanes that may run side by side.
using Stage = std::vector<Lane>;

/// Runs the stages one after another on the shared worker pool, each lane's steps in order.
/// Within a stage, lanes start in the table's order, each as soon as its peak (its largest
/// step, × `pixels`) fits `budget_bytes` beside the peaks of the lanes running; a lane alone
/// always runs. Returns the times of the steps that ran, in the order of the table.
std::vector<StepTime> run_stages(const std::vector<Stage>& stages, double pixels,
                                 std::uint64_t budget_bytes);

}  // namespace tintora::pattern_unit
