#pragma once
/// Progress of long work (an analysis, a thesis technique) under a client-chosen id: the work
/// reports its stage and fraction, anyone may read it back or ask it to stop. The work stops at
/// its stage boundaries and at the stop points inside its steps (common/stop_point.hpp); the
/// runner removes the files of work stopped part-way.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/stop_point.hpp"
#include "service/pipeline.hpp"

namespace tintora::service {

/// Thrown at a stage boundary once a cancel was asked for. The analysis route answers it like
/// any refusal: status 409 and its text.
class AnalysisCancelled : public AnalysisRejected {
  public:
    AnalysisCancelled() : AnalysisRejected(409, "Analysis cancelled") {}
};

/// Thrown at a stage boundary once the program is stopping (SIGTERM, SIGINT): the routes answer
/// it with status 503 and its text.
class ServiceStopping : public AnalysisRejected {
  public:
    ServiceStopping() : AnalysisRejected(503, "Service stopping") {}
};

/// Marks all work of this process as stopping (at shutdown; cleared again when a service
/// starts): every analysis ends at its next stage boundary with ServiceStopping.
void set_stopping(bool stopping);
bool stopping();

/// A copy of one progress record at one moment.
struct ProgressSnapshot {
    std::string stage;    ///< the stage being worked on ("" before the first stage)
    double fraction = 0;  ///< 0 to 1
    double elapsed = 0;   ///< seconds since the record was made
    bool cancel_requested = false;
    bool finished = false;
    int step = 0, steps = 0;  ///< "step n of m" of work made of parts (0 of 0: none)
};

/// The progress of one piece of work. Thread-safe. As the stop check of its work, it also moves
/// the fraction a little at each headway inside a step.
class Progress : public StopCheck {
  public:
    using Observer = std::function<void(const ProgressSnapshot&)>;
    explicit Progress(Observer observer = {});

    /// A stage boundary: throws AnalysisCancelled when a cancel was asked for, else records the
    /// stage and fraction (the fraction never goes back) and tells the observer.
    void stage(const std::string& name, double fraction);
    /// The same for a long step that ends at fraction `until`: its headway moves the fraction
    /// toward `until` by the time spent in the step (63 % of the way after kCreepSeconds),
    /// never reaching it. By time, not by the number of loops: a step of many short loops
    /// would otherwise run the bar to its end at once and leave it standing there.
    void stage_within(const std::string& name, double fraction, double until);
    /// The same for work made of `steps` parts, now at part `step` (1-based).
    void stage(const std::string& name, double fraction, int step, int steps);
    /// From now on the record of `child_id` (registered by the part being worked on) supplies
    /// the stage, and its fraction maps onto `from`..`to`; a cancel is passed on to it.
    void follow(const std::string& child_id, double from, double to);
    /// Asks the work to stop at its next stage boundary.
    void cancel();
    bool cancel_requested() const;
    /// A cancel, or the program stopping.
    bool stop_requested() const override;
    void headway() const override;
    /// Marks the work done (fraction 1 when it succeeded).
    void finish(bool succeeded);
    ProgressSnapshot snapshot() const;

    static constexpr double kCreepSeconds = 1.5;

  private:
    mutable std::mutex mu_;
    Observer observer_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::string stage_;
    mutable double fraction_ = 0;
    double until_ = 0;
    std::chrono::steady_clock::time_point stage_start_ = start_;
    double stage_from_ = 0;
    std::atomic<bool> cancel_{false};
    bool finished_ = false;
    int step_ = 0, steps_ = 0;
    std::string child_;
    double child_from_ = 0, child_to_ = 0;
};

/// True for the 36-character UUID text form (hex digits and four dashes at 8, 13, 18, 23).
bool is_progress_id(const std::string& id);

/// The process-wide table of progress records by id. Bounded: finished records are dropped
/// after a while or when room is needed; when every slot holds running work, a new record is
/// refused and that work simply runs without one.
class ProgressRegistry {
  public:
    static constexpr std::size_t kMaxEntries = 256;
    static constexpr std::chrono::seconds kKeepFinished{120};

    static ProgressRegistry& instance();

    /// Makes the record for `id`. nullptr when the id is not a UUID, is already in use by
    /// running work, or the table is full. A cancel asked for before the work began is kept.
    std::shared_ptr<Progress> add(const std::string& id, Progress::Observer observer = {});
    std::shared_ptr<Progress> find(const std::string& id) const;
    /// Asks the work under `id` to stop. For an id not (yet) known, a cancelled placeholder is
    /// kept so work that registers it later stops at once. False for a malformed id or a full
    /// table.
    bool cancel(const std::string& id);
    /// Asks every running piece of work to stop (used at shutdown).
    void cancel_all();
    /// Marks the record finished; it stays readable for kKeepFinished.
    void finish(const std::string& id, bool succeeded);
    std::size_t size() const;

  private:
    struct Entry {
        std::shared_ptr<Progress> progress;
        bool placeholder = false;  ///< made by a cancel before the work registered
        bool done = false;
        std::chrono::steady_clock::time_point since;  ///< made, or finished when done
    };
    void prune_locked(std::chrono::steady_clock::time_point now);

    mutable std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

/// Registers `id` for the scope of one piece of work and marks it finished on leaving. An empty
/// or refused id gives a registration without a record (get() is nullptr).
class ProgressRegistration {
  public:
    ProgressRegistration(std::string id, Progress::Observer observer = {});
    ~ProgressRegistration();
    ProgressRegistration(const ProgressRegistration&) = delete;
    ProgressRegistration& operator=(const ProgressRegistration&) = delete;

    Progress* get() const { return progress_.get(); }
    void succeeded() { succeeded_ = true; }

  private:
    std::string id_;
    std::shared_ptr<Progress> progress_;
    bool succeeded_ = false;
};

/// One terminal line for a snapshot: "[#########...........]  45 %  colour  3.2 s", with
/// `label` (such as "technique 2 of 3") before the stage when given.
std::string progress_bar_line(const ProgressSnapshot& s, const std::string& label = "");

/// The record as the progress route answers it: `stage`, `fraction` (0 to 1, 3 decimals),
/// `percent`, `elapsed` (seconds, 1 decimal), `cancelled`, `finished`, and `step` / `steps` for
/// work made of parts.
Json progress_json(const ProgressSnapshot& s);

}  // namespace tintora::service
