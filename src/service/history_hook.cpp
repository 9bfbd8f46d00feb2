/*
 * Records finished analyses and batches in the history database and reports on that database's
 * state. UploadDigests starts the hashes of the uploaded images, and record_in_history collects
 * them, completes the entry and writes it to the target chosen by history_target. When the
 * connection to the database is lost, a record can go to a local queue database instead. Failures
 * while recording are logged and put into the outcome rather than thrown, and add_history_outcome
 * turns that outcome into part of the reply.
 */
#include "service/history_hook.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "common/sha256.hpp"
#include "common/stop_point.hpp"
#include "history/history.hpp"
#include "service/private_folder.hpp"
#include "storage/database_url.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

// The task holds a reference to the image, not a copy, so the input must outlive the future.
// Missing or empty bytes give a future without state, which take reads as an empty string.
std::future<std::string> digest_of(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty()) return {};
    return async_stoppable([&bytes] { return sha256_hex(*bytes); });
}

// get() leaves the future invalid, so a digest can be read once; a second call returns an empty
// string. An exception from the hashing is rethrown here.
std::string take(std::future<std::string>& f) { return f.valid() ? f.get() : std::string(); }

}  // namespace

UploadDigests::UploadDigests(const AnalysisInput& input, std::string reference) {
    if (!input.record_history) return;
    // A digest already known is wrapped in a ready future, so reference() reads both cases alike
    // and the reference image is not hashed again.
    if (!input.single_image_mode && !reference.empty()) {
        std::promise<std::string> known;
        known.set_value(std::move(reference));
        ref_ = known.get_future();
    } else if (!input.single_image_mode) {
        ref_ = digest_of(input.ref_image);
    }
    sample_ = digest_of(input.sample_image);
}

std::string UploadDigests::reference() { return take(ref_); }
std::string UploadDigests::sample() { return take(sample_); }

// A history folder given with the input takes precedence over the configured target.
storage::Target history_target(const AnalysisInput& input) {
    return input.history_folder.empty() ? storage::configured_target(history::default_folder())
                                        : storage::target_of("", input.history_folder);
}

// Always below the default folder, even when the input names a history folder of its own.
fs::path local_queue_folder() { return history::default_folder() / "queue"; }

// Prepares the entry, writes it to the target and falls back to the local queue only for a lost
// connection. Success leaves outcome.recorded at its initial value; only the failure paths set it.
HistoryOutcome record_in_history(const AnalysisInput& input, history::Entry e,
                                 const AnalysisFigures& figures, const fs::path& folder,
                                 UploadDigests& digests) {
    HistoryOutcome outcome;
    if (!input.record_history) return outcome;
    outcome.kept = true;
    std::optional<history::Entry> entry;
    storage::Target target;
    try {
        // Read inside the try, so a failed hash ends up in the outcome like any other error.
        const std::string ref = digests.reference();
        if (e.mode != "single") e.reference_sha256 = ref;
        e.sample_sha256 = digests.sample();
        e.batch_id = input.batch_id;
        // The reports that were written, kept under the names they are offered as. The colour
        // and pattern reports are kept as the pages they fill in the merged report (cut out
        // again when asked for); only one without pages there is kept whole.
        std::erase_if(e.reports, [](const history::KeptReport& r) {
            // With an error code the check does not throw; a file that cannot be examined counts
            // as absent and its report is dropped.
            std::error_code ec;
            return !fs::is_regular_file(r.path, ec);
        });
        const bool merged = std::any_of(e.reports.begin(), e.reports.end(),
                                        [](const history::KeptReport& r) { return r.kind == "merged"; });
        std::vector<MergedPart> parts;
        try {
            if (merged && e.mode != "single") parts = merged_parts(folder, e.session_id);
        } catch (const std::exception&) {
            parts.clear();  // the parts are then kept whole
        }
        // Reports whose kind matches no part keep their page fields untouched.
        for (history::KeptReport& kept : e.reports)
            for (const MergedPart& part : parts)
                if (part.kind == kept.kind) kept.first_page = part.first, kept.last_page = part.last;
        // Copied only once digests, batch and page numbers are filled in, so the queue gets the
        // complete entry. An empty entry below means preparation had not finished and there is
        // nothing to queue.
        entry = e;
        target = history_target(input);
        // Set before the database is opened, so the outcome tells a shared target even when
        // opening fails.
        outcome.shared = target.engine == storage::Engine::postgresql;
        history::Database db(target);
        std::function<void(storage::Connection&)> within;
        // Stays empty without a caller's hook. The lambda refers to input and figures, which
        // outlive the record call.
        if (input.record_within) within = [&](storage::Connection& c) { input.record_within(c, figures); };
        db.record(e, within);
        return outcome;
    } catch (const storage::DatabaseError& ex) {
        outcome.recorded = false;
        outcome.error = ex.what();
        log_line(std::string("Error recording the analysis in the history: ") + ex.what());
        // A queued piece's record belongs with the piece: another worker will make it.
        if (!ex.connection_lost() || !entry || input.record_within) return outcome;
    } catch (const std::exception& ex) {
        outcome.recorded = false;
        outcome.error = ex.what();
        log_line(std::string("Error recording the analysis in the history: ") + ex.what());
        return outcome;
    }
    // The server is out of reach: the record waits here, reports and all, until `db sync`.
    try {
        history::Database queue(local_queue_folder());
        queue.record(*entry);
        // recorded stays false beside this: the entry is kept locally but has not reached its
        // target.
        outcome.queued = true;
        log_line("WARNING: the database server is out of reach; the analysis waits in the local "
                 "queue for `tintora db sync`");
    } catch (const std::exception& ex) {
        // The outcome keeps the first error, from the target; the queue's own failure is only
        // logged.
        log_line(std::string("Error keeping the analysis in the local queue: ") + ex.what());
    }
    return outcome;
}

namespace {

// Counts waiting analyses, not batches. A queue that cannot be read also gives 0, so 0 does not
// prove that nothing waits.
long long records_waiting() {
    std::error_code ec;
    if (!fs::exists(local_queue_folder() / "history.sqlite", ec)) return 0;
    try {
        return history::Database(local_queue_folder()).counts().analyses;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

// False is meant for errors that waiting will not cure, such as a refusal by the database. A lost
// connection still gives true, because analyses can be queued meanwhile.
bool check_database_at_start() {
    try {
        const storage::Target target = storage::configured_target(history::default_folder());
        history::Database db(target);
        // The embedded default is not named in the reply; a shared server is.
        if (target.engine != storage::Engine::postgresql) return true;
        log_line("Database: postgresql " + db.location() + " (schema " +
                 std::to_string(db.schema_version()) + "), station " + storage::station_name());
        if (const long long n = records_waiting())
            log_line("WARNING: " + std::to_string(n) + " records wait in the local queue: run `tintora db sync`");
        return true;
    } catch (const storage::DatabaseError& e) {
        if (e.connection_lost()) {
            log_line(std::string("WARNING: ") + e.what() +
                     "; analyses wait in the local queue until it is back");
            return true;
        }
        log_line(std::string("CRITICAL: ") + e.what());
        return false;
    } catch (const std::exception& e) {
        log_line(std::string("CRITICAL: ") + e.what());
        return false;
    }
}

// The fields are filled in step by step, so a failure leaves those already set. If only opening
// the database fails, engine, location and waiting are still in the reply beside reachable false.
Json database_state() {
    Json j = {{"engine", "sqlite"}, {"station", storage::station_name()}};
    try {
        const storage::Target target = storage::configured_target(history::default_folder());
        j["engine"] = storage::engine_name(target.engine);
        j["location"] = target.engine == storage::Engine::postgresql ? storage::masked_url(target.url)
                                                                     : std::string("local");
        j["waiting"] = target.engine == storage::Engine::postgresql ? records_waiting() : 0;
        history::Database db(target);
        j["reachable"] = true;
        j["schema_version"] = db.schema_version();
    } catch (const std::exception& e) {
        j["reachable"] = false;
        j["error"] = e.what();
    }
    return j;
}

void record_batch_in_history(const fs::path& history_folder, const history::BatchRecord& batch) {
    // Only carries the folder, so that history_target picks the same target as for analyses.
    AnalysisInput where;
    where.history_folder = history_folder;
    try {
        history::Database(history_target(where)).record_batch(batch);
        return;
    } catch (const storage::DatabaseError& e) {
        log_line(std::string("Error recording the batch in the history: ") + e.what());
        // An error with the connection intact would not be helped by waiting, so the batch is not
        // queued.
        if (!e.connection_lost()) return;
    } catch (const std::exception& e) {
        log_line(std::string("Error recording the batch in the history: ") + e.what());
        return;
    }
    // As its pieces, the batch waits for `db sync`.
    try {
        history::Database(local_queue_folder()).record_batch(batch);
    } catch (const std::exception& e) {
        log_line(std::string("Error keeping the batch in the local queue: ") + e.what());
    }
}

void add_history_outcome(Json& reply, const HistoryOutcome& outcome) {
    // kept is false when no recording was asked for, and the reply then has no history field at
    // all.
    if (!outcome.kept) return;
    Json h = {{"recorded", outcome.recorded}};
    if (!outcome.recorded) h["error"] = without_paths(outcome.error);
    if (outcome.queued) h["queued"] = true;
    reply["history"] = std::move(h);
}

}  // namespace tintora::service
