#pragma once
/// The shared queue of batch pieces on a PostgreSQL server: a batch and its pictures are rows,
/// workers on any station claim one piece at a time (FOR UPDATE SKIP LOCKED) and hold it by a
/// lease on the server's clock; a lease that runs out gives the piece to another worker.
#include <optional>
#include <string>
#include <vector>

#include "storage/sql.hpp"

namespace tintora::storage {

/// A batch's priorities: urgent pieces are handed out before any normal one.
enum class QueuePriority { normal = 0, urgent = 1 };

/// "normal" or "urgent"; nullopt for any other text.
std::optional<QueuePriority> queue_priority(const std::string& text);

/// A lease that ran out this many times fails its piece (the first run and three retries).
constexpr int kQueueAttempts = 4;

struct QueuedPiece {
    std::string file_name;
    std::string picture;  ///< the encoded file
};

/// What every piece of a batch is analysed with.
struct QueuedBatch {
    std::string batch_id, created_at, station;
    long long created_utc = 0;
    QueuePriority priority = QueuePriority::normal;
    std::string state = "queued";  ///< queued or cancelled
    std::string reference_name, reference;  ///< `reference`: the encoded picture
    std::string standard;                   ///< the standard judged against, if any
    std::string settings_json = "{}", region_json = "{}";
    int pieces = 0;
};

/// A piece a worker holds.
struct ClaimedPiece {
    std::string batch_id;
    int piece = 0;
    std::string file_name, picture, token;
    int attempts = 0;  ///< including this one
};

/// One piece as the progress shows it.
struct PieceState {
    int piece = 0;
    std::string file_name;
    std::string state;  ///< waiting, running, done, failed, cancelled
    std::string worker, error, row_json;
    int attempts = 0;
};

/// Writes the batch and its pieces in one transaction. The connection must be PostgreSQL's.
void enqueue(Connection& c, const QueuedBatch& batch, const std::vector<QueuedPiece>& pieces);

/// Puts the running pieces whose lease ran out back in the queue, or fails those that ran out
/// kQueueAttempts times. Returns the pieces changed.
int expire_leases(Connection& c);

/// Claims the next piece for `worker` with a lease of `lease_ms`: urgent batches first, then the
/// lowest piece number across the batches (batches interleave, so a small one is not starved by
/// a big one), then the oldest batch. Nullopt when no piece waits.
std::optional<ClaimedPiece> claim(Connection& c, const std::string& worker, long long lease_ms);

/// The batch's record (with its reference picture when `with_reference`).
std::optional<QueuedBatch> queued_batch(Connection& c, const std::string& batch_id, bool with_reference);

/// Extends the lease; false when it is no longer this holder's.
bool renew(Connection& c, const ClaimedPiece& piece, long long lease_ms);

/// Marks the piece done (or failed with `error`) with its row, within the caller's
/// transaction; false when the lease was lost (the caller discards its result).
bool finish(Connection& c, const ClaimedPiece& piece, const std::string& error, const std::string& row_json);

/// Gives a held piece back to the queue at once (a worker stopping); the attempt is not counted.
void release(Connection& c, const std::string& token);

/// Marks the batch cancelled and its waiting pieces cancelled; false for an unknown batch.
bool cancel(Connection& c, const std::string& batch_id);

/// Every piece of the batch in order (empty for an unknown batch).
std::vector<PieceState> piece_states(Connection& c, const std::string& batch_id);

/// The picture of one piece (for the summary's thumbnails).
std::optional<std::string> piece_picture(Connection& c, const std::string& batch_id, int piece);

}  // namespace tintora::storage
