#pragma once
/// Workers of the shared batch queue (`tintora worker`, `serve --workers N`): each job slot
/// claims one piece at a time, holds its lease while it runs, analyses it exactly as a batch
/// does and commits its row with its history record and reports in one transaction.
#include <atomic>
#include <string>

namespace tintora::service {

struct WorkerOptions {
    int jobs = 1;          ///< pieces analysed at once
    std::string station;   ///< the name the progress shows (with the process and slot)
    /// The lease a piece is held by, renewed every quarter of it; how long an idle slot waits
    /// before it asks again. TINTORA_QUEUE_LEASE_MS and TINTORA_QUEUE_POLL_MS change them.
    long long lease_ms = 60000;
    long long poll_ms = 1000;
};

/// The options with the timings from the environment.
WorkerOptions worker_options_from_environment();

/// Runs the job slots against the configured database until `stop`; a piece caught by the stop
/// is given back to the queue. Throws storage::DatabaseError when the configured database is
/// not a server.
void run_workers(const WorkerOptions& options, const std::atomic<bool>& stop);

/// Gives every piece this process holds back to the queue at once (on SIGTERM, before the
/// slots wind down).
void release_held_pieces();

/// `tintora worker [--jobs N] [--station NAME]`, until `stop`.
int worker_main(int argc, char** argv, const std::atomic<bool>& stop);

}  // namespace tintora::service
