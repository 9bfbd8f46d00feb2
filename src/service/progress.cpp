/*
 * Keeps the stage, fraction and cancel state of running work, and a process-wide table of these
 * records by id. The work calls stage at its boundaries, where a stop or cancel request turns into
 * an exception, and headway in between to creep the fraction forward. ProgressRegistration adds
 * the record and finishes it when the scope ends, while other threads use find, snapshot and
 * cancel. The table and each record have a mutex of their own; a record releases its lock before
 * it calls the registry or its observer, since either may come back to it.
 */
#include "service/progress.hpp"

#include <atomic>

#include "common/progress_bar.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tintora::service {

namespace {

// Scales, rounds and scales back: 0.12345 with 3 places goes through 123.45 and 123 to 0.123.
double round_places(double v, int places) {
    const double f = std::pow(10.0, places);
    return std::round(v * f) / f;
}

}  // namespace

Progress::Progress(Observer observer) : observer_(std::move(observer)) {}

namespace {
std::atomic<bool> stopping_now{false};
}  // namespace

// One atomic flag for the whole process, so every record sees a stop without taking its mutex.
void set_stopping(bool stopping) { stopping_now = stopping; }
bool stopping() { return stopping_now; }

void Progress::stage(const std::string& name, double fraction) {
    stage(name, fraction, 0, 0);
}

void Progress::stage_within(const std::string& name, double fraction, double until) {
    // Must come before until_ is set, because stage resets until_ to the current fraction.
    stage(name, fraction);
    std::lock_guard lock(mu_);
    // An `until` behind the current fraction is raised to it, which leaves headway nothing to do.
    until_ = std::clamp(until, fraction_, 1.0);
}

void Progress::stage(const std::string& name, double fraction, int step, int steps) {
    {
        std::lock_guard lock(mu_);
        // Tested before the cancel, so work that is both cancelled and stopping ends with
        // ServiceStopping. Either throw leaves the record as it was and the observer uncalled.
        if (stopping()) throw ServiceStopping();
        if (cancel_) throw AnalysisCancelled();
        stage_ = name;
        fraction_ = std::max(fraction_, std::clamp(fraction, 0.0, 1.0));
        // Closes the creeping span: headway does nothing until stage_within opens a new one.
        until_ = fraction_;
        stage_from_ = fraction_;
        stage_start_ = std::chrono::steady_clock::now();
        step_ = step;
        steps_ = steps;
        // A new stage ends the following of a child, so follow has to be called after the stage it
        // belongs to.
        child_.clear();
    }
    // Called without the lock, because snapshot takes the same non-recursive mutex.
    if (observer_) observer_(snapshot());
}

void Progress::follow(const std::string& child_id, double from, double to) {
    std::lock_guard lock(mu_);
    child_ = child_id;
    child_from_ = from;
    child_to_ = to;
}

void Progress::cancel() {
    std::string child;
    {
        std::lock_guard lock(mu_);
        // A cancel that comes after the end is ignored and leaves the finished record unchanged.
        if (finished_) return;
        cancel_ = true;
        child = child_;
    }
    // Outside the lock: the registry locks itself, and may be the caller.
    if (!child.empty()) ProgressRegistry::instance().cancel(child);
}

bool Progress::cancel_requested() const {
    return cancel_;
}

bool Progress::stop_requested() const {
    return cancel_ || stopping();
}

void Progress::headway() const {
    std::lock_guard lock(mu_);
    if (until_ <= fraction_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stage_start_).count();
    const double span = until_ - stage_from_;
    // Going from 0.2 to 0.6, after 1.5 s the factor is 1 - 1/e, about 0.632, and the target about
    // 0.453. The cap of 0.999 holds the fraction at 0.5996 at most, however long the step takes.
    const double target = stage_from_ + span * std::min(1.0 - std::exp(-seconds / kCreepSeconds), 0.999);
    fraction_ = std::max(fraction_, target);
}

void Progress::finish(bool succeeded) {
    {
        std::lock_guard lock(mu_);
        // The first call decides the outcome; a later one neither changes the fraction nor calls
        // the observer.
        if (finished_) return;
        finished_ = true;
        if (succeeded) fraction_ = 1.0;
    }
    if (observer_) observer_(snapshot());
}

ProgressSnapshot Progress::snapshot() const {
    std::unique_lock lock(mu_);
    ProgressSnapshot s;
    s.stage = stage_;
    s.fraction = fraction_;
    s.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    s.cancel_requested = cancel_;
    s.finished = finished_;
    s.step = step_;
    s.steps = steps_;
    // Once finished, the record speaks for itself and its child is no longer asked.
    const std::string child = finished_ ? std::string() : child_;
    const double from = child_from_, to = child_to_;
    // find takes the registry's lock and the child's snapshot takes the child's, so this record's
    // lock is released first.
    lock.unlock();
    if (child.empty()) return s;
    if (auto c = ProgressRegistry::instance().find(child)) {
        const ProgressSnapshot part = c->snapshot();
        if (!part.stage.empty()) s.stage = part.stage;
        // A child at 0.5 mapped onto 0.2..0.6 gives 0.4. The larger value wins, and if the child's
        // record is gone the record's own stage and fraction stand.
        s.fraction = std::max(s.fraction, from + part.fraction * (to - from));
    }
    return s;
}

bool is_progress_id(const std::string& id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Upper-case digits pass here, unlike in is_session_id. The cast is needed because
        // isxdigit is undefined for negative char values.
        if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    }
    return true;
}

ProgressRegistry& ProgressRegistry::instance() {
    static ProgressRegistry r;
    return r;
}

// The caller must hold mu_. The second pass removes in id order, not by age, and stops as soon as
// one slot is free.
void ProgressRegistry::prune_locked(std::chrono::steady_clock::time_point now) {
    // Finished records and placeholders nobody claimed expire after kKeepFinished.
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& e = it->second;
        if ((e.done || e.placeholder) && now - e.since > kKeepFinished)
            it = entries_.erase(it);
        else
            ++it;
    }
    // Still full: the finished records and placeholders make room, running work never does.
    for (auto it = entries_.begin(); it != entries_.end() && entries_.size() >= kMaxEntries;) {
        if (it->second.done || it->second.placeholder)
            it = entries_.erase(it);
        else
            ++it;
    }
}

std::shared_ptr<Progress> ProgressRegistry::add(const std::string& id,
                                                Progress::Observer observer) {
    if (!is_progress_id(id)) return nullptr;
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    auto it = entries_.find(id);
    bool cancelled_before = false;
    if (it != entries_.end()) {
        if (!it->second.done && !it->second.placeholder) return nullptr;  // running work holds it
        // Only a placeholder passes its cancel on; a finished record under the same id is simply
        // replaced.
        cancelled_before = it->second.placeholder;
        entries_.erase(it);
    }
    prune_locked(now);
    if (entries_.size() >= kMaxEntries) return nullptr;
    auto progress = std::make_shared<Progress>(std::move(observer));
    // Can run under the registry's lock because a new record has no child, so the cancel does not
    // call back into the registry.
    if (cancelled_before) progress->cancel();
    entries_[id] = Entry{progress, false, false, now};
    return progress;
}

std::shared_ptr<Progress> ProgressRegistry::find(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    // A placeholder is reported like an unknown id, since no work stands behind it yet.
    if (it == entries_.end() || it->second.placeholder) return nullptr;
    return it->second.progress;
}

bool ProgressRegistry::cancel(const std::string& id) {
    if (!is_progress_id(id)) return false;
    std::unique_lock lock(mu_);
    auto it = entries_.find(id);
    if (it != entries_.end()) {
        // The shared pointer keeps the record alive after the unlock, even if another thread
        // prunes its entry.
        auto p = it->second.progress;
        lock.unlock();
        p->cancel();
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    prune_locked(now);
    if (entries_.size() >= kMaxEntries) return false;
    auto placeholder = std::make_shared<Progress>();
    placeholder->cancel();
    entries_[id] = Entry{placeholder, true, false, now};
    return true;
}

void ProgressRegistry::cancel_all() {
    std::vector<std::shared_ptr<Progress>> all;
    {
        std::lock_guard lock(mu_);
        for (auto& [id, e] : entries_) all.push_back(e.progress);
    }
    // Outside the lock: a cancel passes itself on through the registry.
    for (auto& p : all) p->cancel();
}

void ProgressRegistry::finish(const std::string& id, bool succeeded) {
    std::unique_lock lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.placeholder) return;
    auto p = it->second.progress;
    it->second.done = true;
    it->second.since = std::chrono::steady_clock::now();
    lock.unlock();
    p->finish(succeeded);  // its observer may look into the registry
}

std::size_t ProgressRegistry::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

ProgressRegistration::ProgressRegistration(std::string id, Progress::Observer observer)
    : id_(std::move(id)) {
    if (!id_.empty()) progress_ = ProgressRegistry::instance().add(id_, std::move(observer));
}

ProgressRegistration::~ProgressRegistration() {
    // Without a call to succeeded(), as when an exception leaves the scope, the record finishes
    // with its fraction where it stood.
    if (progress_) ProgressRegistry::instance().finish(id_, succeeded_);
}

std::string progress_bar_line(const ProgressSnapshot& s, const std::string& label) {
    return progress_bar_text(s.fraction, label.empty() ? s.stage : label + "  " + s.stage,
                             s.elapsed);
}

Json progress_json(const ProgressSnapshot& s) {
    // The percent is rounded down, so 0.996 shows 99. The tiny addition makes up for binary
    // fractions: 0.29 * 100 comes out just under 29 and would otherwise show 28.
    Json j = {{"stage", s.stage},
              {"fraction", round_places(s.fraction, 3)},
              {"percent", static_cast<int>(std::floor(s.fraction * 100.0 + 1e-9))},
              {"elapsed", round_places(s.elapsed, 1)},
              {"cancelled", s.cancel_requested},
              {"finished", s.finished}};
    if (s.steps > 0) {
        j["step"] = s.step;
        j["steps"] = s.steps;
    }
    return j;
}

}  // namespace tintora::service
