#pragma once
/// Stopping long work part-way through a step. The thread doing a piece of work that may be
/// stopped (an analysis asked for by a client) installs a StopCheck; the long loops (every
/// parallel loop of the shared pool among them) call stop_point(), which throws WorkStopped once
/// the check says so. Threads started for the work carry the check over with carry_stop_check.
#include <functional>
#include <future>
#include <utility>

namespace tintora {

/// Thrown by stop_point(). Deliberately not a std::exception, so the steps that log a failed
/// method and go on do not swallow it; the runner that installed the check turns it into its
/// own answer.
struct WorkStopped {};

/// Asked by the stop points of one piece of work.
class StopCheck {
  public:
    virtual ~StopCheck() = default;
    /// True once the work is to stop.
    virtual bool stop_requested() const = 0;
    /// Told at the start of each parallel loop (headway within a step); default: nothing.
    virtual void headway() const {}
};

/// Installs `check` (nullptr: none) for the calling thread until the scope ends.
class StopScope {
  public:
    explicit StopScope(const StopCheck* check);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

  private:
    const StopCheck* previous_;
};

/// The check installed for the calling thread (nullptr when none).
const StopCheck* current_stop_check();

/// Throws WorkStopped when the calling thread's work is to stop.
void stop_point();

/// `work` wrapped to run under the calling thread's check, for a thread started by the work.
template <class F>
auto carry_stop_check(F work) {
    return [check = current_stop_check(), work = std::move(work)]() mutable {
        const StopScope scope(check);
        return work();
    };
}

/// `work` on a thread of its own under the calling thread's check: the program's one way to start
/// a side task whose result is taken later (tasks run and waited for together: run_together).
template <class F>
auto async_stoppable(F work) {
    return std::async(std::launch::async, carry_stop_check(std::move(work)));
}

}  // namespace tintora
