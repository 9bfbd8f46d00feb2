#pragma once
/// The one worker pool of the process: TBB's workers, one per core, shared by every analysis.
///
/// OpenCV's own parallel_for_ lets only one loop of the whole process run in parallel at a
/// time (a process-wide flag): a loop started while another runs anywhere (the colour unit
/// beside the pattern unit, two analyses at once) ran on its calling thread alone. This file
/// defines cv::parallel_for_ for the program, so that every loop, OpenCV's included, is split
/// into OpenCV's own stripes and runs on the shared pool, nested or side by side.
#include <functional>
#include <memory>
#include <vector>

namespace tintora {

/// Workers of the shared pool (the machine's cores; 1 when OpenCV is told to run serially).
int worker_count();

/// True when cv::parallel_for_ of this program is the shared pool's (the definition took).
bool shared_pool_active();

/// Runs the tasks side by side on the shared pool (the calling thread takes part) and returns
/// when all are done; the first failure, if any, is rethrown after the others finished.
void run_together(const std::vector<std::function<void()>>& tasks);

/// Tasks started on the shared pool one by one, as they become ready (a task may start more),
/// and waited for together. A task must not throw; it runs under the check of the thread that
/// made the group.
class TaskGroup {
  public:
    TaskGroup();
    ~TaskGroup();  ///< waits
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    void run(std::function<void()> task);
    /// Returns once every task started, those started meanwhile included, has ended; the
    /// calling thread takes part.
    void wait();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tintora
