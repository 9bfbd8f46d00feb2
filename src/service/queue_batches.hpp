#pragma once
/// Batches in the shared queue as the command line and the routes see them: written in one
/// transaction, read back by any station (progress, rows, CSV, summary), cancelled.
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "service/batch.hpp"
#include "storage/queue_store.hpp"

namespace tintora::service {

/// Whether the configured database is a server (the queue exists only there).
bool queue_available();

/// The error text for a queue asked of a station on SQLite.
std::string queue_unavailable_text();

/// Writes the batch (pictures, reference or standard, settings with its seed, region) into the
/// queue and returns its id at once. Throws std::invalid_argument for a batch no piece could be
/// analysed in (as run_batch), storage::DatabaseError for a database that is not a server.
std::string enqueue_batch(const BatchRequest& request, storage::QueuePriority priority);

/// The progress of a queued batch (pieces waiting, running and by which worker, done, failed,
/// cancelled, and the rows so far); nullopt when the queue holds no such batch.
std::optional<Json> queued_batch_progress(const std::string& batch_id);

/// Cancels the queued batch's remaining pieces; false when there is none.
bool cancel_queued_batch(const std::string& batch_id);

/// The finished rows of a queued batch with their shade groups (and thumbnails when
/// `with_thumbnails`), its summary's language and time zone.
struct QueuedResult {
    BatchResult result;
    std::string lang = "en";
    double offset = 0;
    bool finished = false;  ///< no piece waits or runs
};
std::optional<QueuedResult> queued_batch_result(const std::string& batch_id, bool with_thumbnails);

}  // namespace tintora::service
