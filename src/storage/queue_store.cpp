/*
 * Runs the batch queue as SQL on two tables, with each piece's progress kept in its row. enqueue
 * writes a piece as waiting, claim turns it running under a fresh token, and renew and finish
 * succeed only while that token is still in the row. A piece leaves running without a result
 * through release or expire_leases. Since claim takes waiting pieces only, expire_leases has to
 * run before a lapsed piece can be handed out again.
 */
#include "storage/queue_store.hpp"

#include "common/ids.hpp"

namespace tintora::storage {

namespace {

// The queue's statements are PostgreSQL's alone (SKIP LOCKED, RETURNING over a CTE); times are
// the server's clock in milliseconds, so stations' clocks need not agree.
#define NOW_MS "(extract(epoch from clock_timestamp()) * 1000)::bigint"

// Called first in each function that touches the queue, so a SQLite station gets this message
// before a queue row is read or written.
void require_server(Connection& c) {
    if (c.engine() != Engine::postgresql)
        throw DatabaseError("The batch queue needs a shared PostgreSQL database (TINTORA_DATABASE_URL); "
                            "this station uses SQLite");
}

}  // namespace

// The match is exact: "Urgent" or an empty text gives nullopt, and the caller decides what that
// means.
std::optional<QueuePriority> queue_priority(const std::string& text) {
    if (text == "normal") return QueuePriority::normal;
    if (text == "urgent") return QueuePriority::urgent;
    return std::nullopt;
}

void enqueue(Connection& c, const QueuedBatch& b, const std::vector<QueuedPiece>& pieces) {
    require_server(c);
    Transaction tx(c);
    c.run({"INSERT INTO queue_batches (batch_id, created_at, created_utc, station, priority, state, "
           "reference_name, reference, standard, settings_json, region_json, pieces) "
           "VALUES (?, ?, ?, ?, ?, 'queued', ?, ?, ?, ?, ?, ?)"},
          {b.batch_id, b.created_at, b.created_utc, b.station, (long long)b.priority, b.reference_name,
           Blob{b.reference}, b.standard, b.settings_json, b.region_json, (long long)pieces.size()});
    // Numbers start at 1: pieces[0] is stored as piece 1. claim orders by this number.
    for (size_t i = 0; i < pieces.size(); ++i)
        c.run({"INSERT INTO queue_pieces (batch_id, piece, file_name, picture) VALUES (?, ?, ?, ?)"},
              {b.batch_id, (long long)(i + 1), pieces[i].file_name, Blob{pieces[i].picture}});
    tx.commit();
}

// The attempt limit is tested before the batch's state: a lapsed piece at 3 attempts waits again,
// or is cancelled with its batch, while one at 4 fails in either case. Clearing the token makes a
// late renew or finish by the old worker return false.
int expire_leases(Connection& c) {
    require_server(c);
    // Rows another worker is changing right now are left to it.
    const Rows r = c.run(
        {"UPDATE queue_pieces q SET "
         "state = CASE WHEN q.attempts >= ?1 THEN 'failed' "
         "WHEN b.state = 'cancelled' THEN 'cancelled' ELSE 'waiting' END, "
         "error = CASE WHEN q.attempts >= ?1 THEN ?2 ELSE q.error END, "
         "worker = '', lease_token = '', lease_until = 0 "
         "FROM queue_batches b WHERE b.batch_id = q.batch_id AND (q.batch_id, q.piece) IN ("
         "SELECT batch_id, piece FROM queue_pieces WHERE state = 'running' AND lease_until < " NOW_MS
         " FOR UPDATE SKIP LOCKED) RETURNING q.piece"},
        {(long long)kQueueAttempts,
         "Worker lost " + std::to_string(kQueueAttempts) + " times (its lease ran out)"});
    return int(r.size());
}

std::optional<ClaimedPiece> claim(Connection& c, const std::string& worker, long long lease_ms) {
    require_server(c);
    // A new token for each claim, so a worker that lost a piece and claims it again is not
    // mistaken for its earlier holder.
    const std::string token = uuid_v4();
    // Choosing and marking are one statement, so two workers cannot take the same piece. With
    // equal priority, an older batch A of three pieces and a batch B of one go out as A1, B1, A2,
    // A3. Only the piece's row is locked (OF p), so others can claim from the same batch
    // meanwhile. attempts rises here, not at the end, so a run whose worker dies is counted too.
    const Rows r = c.run(
        {"WITH next AS (SELECT p.batch_id, p.piece FROM queue_pieces p "
         "JOIN queue_batches b ON b.batch_id = p.batch_id "
         "WHERE p.state = 'waiting' AND b.state = 'queued' "
         "ORDER BY b.priority DESC, p.piece, b.created_utc, b.batch_id "
         "LIMIT 1 FOR UPDATE OF p SKIP LOCKED) "
         "UPDATE queue_pieces q SET state = 'running', worker = ?1, lease_token = ?2, "
         "lease_until = " NOW_MS " + ?3, attempts = q.attempts + 1 "
         "FROM next WHERE q.batch_id = next.batch_id AND q.piece = next.piece "
         "RETURNING q.batch_id, q.piece, q.file_name, q.picture, q.attempts"},
        {worker, token, lease_ms});
    // Also empty when other workers hold locks on the waiting pieces at this moment, so nullopt
    // does not prove that the queue is drained.
    if (r.empty()) return std::nullopt;
    ClaimedPiece p;
    p.batch_id = r.text(0, 0);
    p.piece = int(r.integer(0, 1));
    p.file_name = r.text(0, 2);
    p.picture = r.text(0, 3);
    p.attempts = int(r.integer(0, 4));
    p.token = token;
    return p;
}

// Without the reference its column is left out of the SELECT, which spares sending the picture,
// and b.reference stays empty. The column comes last so that 0 to 10 mean the same in both
// queries.
std::optional<QueuedBatch> queued_batch(Connection& c, const std::string& batch_id, bool with_reference) {
    require_server(c);
    const Rows r = c.run({with_reference
                              ? "SELECT batch_id, created_at, created_utc, station, priority, state, "
                                "reference_name, standard, settings_json, region_json, pieces, reference "
                                "FROM queue_batches WHERE batch_id = ?"
                              : "SELECT batch_id, created_at, created_utc, station, priority, state, "
                                "reference_name, standard, settings_json, region_json, pieces "
                                "FROM queue_batches WHERE batch_id = ?"},
                         {batch_id});
    if (r.empty()) return std::nullopt;
    QueuedBatch b;
    b.batch_id = r.text(0, 0);
    b.created_at = r.text(0, 1);
    b.created_utc = r.integer(0, 2);
    b.station = r.text(0, 3);
    b.priority = r.integer(0, 4) > 0 ? QueuePriority::urgent : QueuePriority::normal;
    b.state = r.text(0, 5);
    b.reference_name = r.text(0, 6);
    b.standard = r.text(0, 7);
    b.settings_json = r.text(0, 8);
    b.region_json = r.text(0, 9);
    b.pieces = int(r.integer(0, 10));
    if (with_reference) b.reference = r.text(0, 11);
    return b;
}

// The token and the running state decide, not the old lease_until: a lapsed lease can still be
// renewed until expire_leases takes it. The new end counts from the server's present time, not
// from the old end.
bool renew(Connection& c, const ClaimedPiece& p, long long lease_ms) {
    require_server(c);
    return !c.run({"UPDATE queue_pieces SET lease_until = " NOW_MS " + ?1 "
                   "WHERE batch_id = ?2 AND piece = ?3 AND lease_token = ?4 AND state = 'running' "
                   "RETURNING piece"},
                  {lease_ms, p.batch_id, (long long)p.piece, p.token})
                .empty();
}

// An empty error means done. The token is cleared, so a second finish for the same claim returns
// false; worker is kept, so piece_states still shows who ran the piece.
bool finish(Connection& c, const ClaimedPiece& p, const std::string& error, const std::string& row_json) {
    require_server(c);
    return !c.run({"UPDATE queue_pieces SET state = ?1, error = ?2, row_json = ?3, lease_token = '', "
                   "lease_until = 0 "
                   "WHERE batch_id = ?4 AND piece = ?5 AND lease_token = ?6 AND state = 'running' "
                   "RETURNING piece"},
                  {std::string(error.empty() ? "done" : "failed"), error, row_json, p.batch_id,
                   (long long)p.piece, p.token})
                .empty();
}

// Takes back the increment made by claim: a piece on its second run goes from 2 to 1 attempts. If
// the batch was cancelled during the run, the piece becomes cancelled instead of waiting. A token
// that matches no running piece changes nothing.
void release(Connection& c, const std::string& token) {
    require_server(c);
    c.run({"UPDATE queue_pieces q SET "
           "state = CASE WHEN b.state = 'cancelled' THEN 'cancelled' ELSE 'waiting' END, "
           "worker = '', lease_token = '', lease_until = 0, attempts = greatest(q.attempts - 1, 0) "
           "FROM queue_batches b WHERE b.batch_id = q.batch_id AND q.lease_token = ?1 "
           "AND q.state = 'running'"},
          {token});
}

// Running pieces are not interrupted: their holder can still finish them, and release or
// expire_leases turns them cancelled rather than waiting. Cancelling a batch twice returns true
// both times, because the row is still found.
bool cancel(Connection& c, const std::string& batch_id) {
    require_server(c);
    Transaction tx(c);
    const bool known = !c.run({"UPDATE queue_batches SET state = 'cancelled' WHERE batch_id = ? RETURNING batch_id"},
                              {batch_id})
                            .empty();
    c.run({"UPDATE queue_pieces SET state = 'cancelled', error = 'Analysis cancelled' "
           "WHERE batch_id = ? AND state = 'waiting'"},
          {batch_id});
    tx.commit();
    return known;
}

std::vector<PieceState> piece_states(Connection& c, const std::string& batch_id) {
    require_server(c);
    const Rows r = c.run({"SELECT piece, file_name, state, worker, error, row_json, attempts "
                          "FROM queue_pieces WHERE batch_id = ? ORDER BY piece"},
                         {batch_id});
    std::vector<PieceState> out(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
        out[i].piece = int(r.integer(i, 0));
        out[i].file_name = r.text(i, 1);
        out[i].state = r.text(i, 2);
        out[i].worker = r.text(i, 3);
        out[i].error = r.text(i, 4);
        out[i].row_json = r.text(i, 5);
        out[i].attempts = int(r.integer(i, 6));
    }
    return out;
}

std::optional<std::string> piece_picture(Connection& c, const std::string& batch_id, int piece) {
    require_server(c);
    const Rows r = c.run({"SELECT picture FROM queue_pieces WHERE batch_id = ? AND piece = ?"},
                         {batch_id, (long long)piece});
    if (r.empty()) return std::nullopt;
    return r.text(0, 0);
}

}  // namespace tintora::storage
