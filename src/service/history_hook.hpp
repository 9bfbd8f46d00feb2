#pragma once
/// Keeps every completed analysis in the user's history database.
#include <filesystem>
#include <future>
#include <string>

#include "common/json.hpp"
#include "history/history.hpp"
#include "service/pipeline.hpp"
#include "storage/database_url.hpp"

namespace tintora::service {

/// The SHA-256 digests of the posted pictures that the history keeps, computed beside the
/// analysis (on pictures of many megabytes they take a tenth of a second) when the analysis is
/// to be kept. `input` must outlive it; the destructor waits for the digests.
class UploadDigests {
  public:
    /// `reference`: the reference's digest when already known.
    explicit UploadDigests(const AnalysisInput& input, std::string reference = {});
    UploadDigests(const UploadDigests&) = delete;
    UploadDigests& operator=(const UploadDigests&) = delete;
    std::string reference();
    std::string sample();

  private:
    std::future<std::string> ref_, sample_;
};

/// The database an analysis is kept in: its `history_folder` as a SQLite history of its own
/// when given (tests, thesis runs), else the configured one.
storage::Target history_target(const AnalysisInput& input);

/// What became of an analysis's record.
struct HistoryOutcome {
    bool kept = false;       ///< the analysis is to be kept in the history
    bool recorded = true;    ///< stored in the configured database (or not to be kept)
    bool shared = false;     ///< the database is a server shared by stations
    bool queued = false;     ///< the server was out of reach: kept in the local queue
    std::string error;       ///< why it was not recorded
};

/// Records a completed analysis in the history: `entry` as the analysis made it (see
/// history::entry_for), with the pictures' digests and the reports of `entry.reports` that were
/// written in `folder`. `figures` only go to `input.record_within`. A failure prints one line beginning
/// with "Error" and is not passed on: the analysis itself succeeded. When a server cannot be
/// reached, the record and its reports wait in the local queue (local_queue_folder) for
/// `tintora db sync`.
HistoryOutcome record_in_history(const AnalysisInput& input, history::Entry entry,
                                 const AnalysisFigures& figures, const std::filesystem::path& folder,
                                 UploadDigests& digests);

/// The reply says whether its record was stored: `"history": {"recorded": true}`, or
/// `{"recorded": false, "error": "…"}` (with `"queued": true` when it waits in the local queue
/// of a shared database), so a failure is never silent. Nothing when it is not to be kept.
void add_history_outcome(Json& reply, const HistoryOutcome& outcome);

/// Keeps the record of a finished batch in the history of `history_folder` (empty: the
/// configured database); a failure prints one line beginning with "Error".
void record_batch_in_history(const std::filesystem::path& history_folder, const history::BatchRecord& batch);

/// Opens the configured database once as the service starts and says which it is. False (with
/// a "CRITICAL:" line) when it refuses this program, e.g. a schema version newer than this
/// program knows; a server out of reach only warns: analyses then wait in the local queue.
bool check_database_at_start();

/// The configured database for the page: engine, where (password masked), station, schema
/// version, whether it answers, and the records waiting in the local queue.
Json database_state();

/// Where records wait while the server is out of reach: a SQLite history of its own in the
/// user's data folder.
std::filesystem::path local_queue_folder();

}  // namespace tintora::service
