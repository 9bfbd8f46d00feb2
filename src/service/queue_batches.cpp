/*
 * Puts a batch of sample pictures on the shared PostgreSQL queue and builds its result and
 * progress from what the database holds. enqueue_batch settles and checks whatever the pieces have
 * in common before it stores them together. queued_batch_result turns the stored piece records
 * back into rows and groups them by shade anew on each call, and queued_batch_progress adds the
 * counts and states around those rows. Each function that works on the queue opens the database
 * for itself, so nothing is kept here between calls.
 */
#include "service/queue_batches.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "common/analysis_settings.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/limits.hpp"
#include "common/local_time.hpp"
#include "common/untrusted.hpp"
#include "history/history.hpp"
#include "service/pipeline.hpp"
#include "storage/database_url.hpp"

namespace tintora::service {

namespace {

std::unique_ptr<history::Database> open_queue() {
    const storage::Target target = storage::configured_target(history::default_folder());
    // Checked before opening, so a station on another engine gets the explanation instead of an
    // error from a queue query.
    if (target.engine != storage::Engine::postgresql) throw storage::DatabaseError(queue_unavailable_text());
    return std::make_unique<history::Database>(target);
}

AnalysisSettings settings_of(const std::string& text) {
    const Json posted = parse_posted_json_or_discarded(text);
    // Stored text that is not a JSON object is read as an empty one, so a batch can still be
    // shown.
    return read_analysis_settings(posted.is_object() ? posted : Json::object());
}

}  // namespace

// Looks only at the configured engine and does not open the database; a configuration that throws
// counts as no queue.
bool queue_available() {
    try {
        return storage::configured_target(history::default_folder()).engine == storage::Engine::postgresql;
    } catch (const std::exception&) {
        return false;
    }
}

std::string queue_unavailable_text() {
    return "The batch queue needs a shared PostgreSQL database (TINTORA_DATABASE_URL); this station "
           "uses SQLite";
}

std::string enqueue_batch(const BatchRequest& req, storage::QueuePriority priority) {
    auto db = open_queue();
    storage::QueuedBatch b;
    b.batch_id = req.batch_id.empty() ? uuid_v4() : req.batch_id;
    b.reference_name = req.reference_name;
    b.reference = req.reference_bytes;
    b.region_json = req.region_text;
    std::string settings = req.settings_text;
    // A picture sent with the request takes precedence: the standard is then not resolved and
    // b.standard stays unset.
    if (!req.standard.empty() && req.reference_bytes.empty()) {
        // The standard's picture, region and bounds, resolved once for every piece.
        AnalysisInput standard;
        standard.standard = req.standard;
        standard.settings_text = req.settings_text;
        resolve_standard(standard);
        // A missing picture becomes an empty string here and is left to the thumbnail check below.
        b.reference = standard.ref_image.value_or("");
        b.reference_name = standard.ref_name;
        b.region_json = standard.region_text;
        // From here on the standard's settings text replaces the posted one, for the checks as
        // well as for what is stored.
        settings = standard.settings_text;
        b.standard = req.standard;
    }
    // What would fail every piece alike is refused before the batch is queued.
    if (batch_thumbnail(b.reference).empty()) throw std::invalid_argument("Invalid reference image format");
    const Json posted = parse_posted_json_or_discarded(settings);
    if (posted.is_discarded() || parse_posted_json_or_discarded(b.region_json).is_discarded())
        throw std::invalid_argument("Invalid JSON data");
    const AnalysisSettings parsed = read_analysis_settings(posted);
    const double tolerance = parsed.lot.shade_group_tolerance.value;
    // Written as a negated comparison so that NaN is refused too: NaN > 0 is false. Infinity
    // passes that test and is caught by isfinite.
    if (!(tolerance > 0) || !std::isfinite(tolerance))
        throw std::invalid_argument("shade_group_tolerance must be above 0");
    b.settings_json = settings_with_seed(settings, req.seed);

    // Every picture is in memory before enqueue is called, so an exception while reading a file
    // leaves the queue untouched. Bytes already held by a sample are used before its path.
    std::vector<storage::QueuedPiece> pieces;
    for (const BatchSample& s : req.samples)
        pieces.push_back({s.name, s.bytes ? *s.bytes : read_input_file(s.path, limits::kMaxInputFileBytes)});
    // The offset shapes only the readable time, with 0 standing in for a value that is not finite;
    // created_utc counts milliseconds from the system clock and does not depend on it.
    const double offset = parsed.report.timezone_offset.value;
    b.created_at = format_time(local_now(std::isfinite(offset) ? offset : 0), "%Y-%m-%d %H:%M:%S");
    b.created_utc = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    b.station = storage::station_name();
    b.priority = priority;
    storage::enqueue(db->connection(), b, pieces);
    return b.batch_id;
}

std::optional<QueuedResult> queued_batch_result(const std::string& batch_id, bool with_thumbnails) {
    auto db = open_queue();
    const auto batch = storage::queued_batch(db->connection(), batch_id, with_thumbnails);
    if (!batch) return std::nullopt;
    QueuedResult out;
    // Language, offset, tolerance and sections come from the settings stored with the batch, so
    // the result follows what was queued and not a later request.
    const AnalysisSettings settings = settings_of(batch->settings_json);
    out.lang = settings.report.turkish() ? "tr" : "en";
    out.offset = settings.report.timezone_offset.value;
    out.result.batch_id = batch->batch_id;
    out.result.reference = batch->reference_name;
    out.result.shade_tolerance = settings.lot.shade_group_tolerance.value;
    out.result.uniformity = settings.report.sections.on("uniformity", false);
    if (with_thumbnails) out.result.reference_thumbnail = batch_thumbnail(batch->reference);
    // Assumed until a waiting or running piece shows otherwise, so a batch without pieces counts
    // as finished.
    out.finished = true;
    for (const storage::PieceState& p : storage::piece_states(db->connection(), batch_id)) {
        // Open pieces get no row. The list can therefore be shorter than the batch, and row.piece,
        // not the position, tells which piece a row belongs to.
        if (p.state == "waiting" || p.state == "running") {
            out.finished = false;
            continue;
        }
        BatchRow row = p.row_json.empty() ? BatchRow{} : batch_row_from_record(parse_posted_json_or_discarded(p.row_json));
        // The number and file name come from the queue's own record and replace whatever the
        // stored row carried.
        row.piece = p.piece;
        row.file = p.file_name;
        // For a piece that is not done, the row's own error comes first, then the queue's, then
        // the cancel text; the row of a failed or cancelled piece thus always carries an error.
        if (p.state != "done" && row.error.empty()) row.error = p.error.empty() ? "Analysis cancelled" : p.error;
        // Pictures are fetched one piece at a time and only on request, because the progress route
        // calls this often enough without needing them.
        if (with_thumbnails)
            if (const auto picture = storage::piece_picture(db->connection(), batch_id, p.piece))
                row.thumbnail = batch_thumbnail(*picture);
        out.result.rows.push_back(std::move(row));
    }
    // Runs over the rows present now, so a piece's shade group may change as further pieces
    // arrive.
    assign_shade_groups(out.result);
    return out;
}

std::optional<Json> queued_batch_progress(const std::string& batch_id) {
    auto db = open_queue();
    const auto batch = storage::queued_batch(db->connection(), batch_id, false);
    if (!batch) return std::nullopt;
    const auto pieces = storage::piece_states(db->connection(), batch_id);
    int waiting = 0, running = 0, done = 0, failed = 0, cancelled = 0;
    Json workers = Json::array();
    for (const auto& p : pieces) {
        // The chain names four states; a piece in any other state is counted as cancelled.
        if (p.state == "waiting") ++waiting;
        else if (p.state == "running") {
            ++running;
            workers.push_back({{"piece", p.piece}, {"file", p.file_name}, {"worker", p.worker},
                               {"attempt", p.attempts}});
        } else if (p.state == "done") ++done;
        else if (p.state == "failed") ++failed;
        else ++cancelled;
    }
    // The rows as they arrive, shade groups over the pieces measured so far.
    Json rows = Json::array();
    // One null for each piece keeps the positions fixed: with three pieces and only the second
    // measured, the list is null, row, null.
    for (size_t i = 0; i < pieces.size(); ++i) rows.push_back(nullptr);
    const auto result = queued_batch_result(batch_id, false);
    if (result)
        for (const BatchRow& r : result->result.rows)
            if (r.piece >= 1 && size_t(r.piece) <= pieces.size()) rows[size_t(r.piece - 1)] = batch_row_json(r);
    // A single open piece keeps the state at "running", even when the batch is already marked
    // cancelled; "cancelled" appears once no piece is waiting or running.
    const bool open = waiting + running > 0;
    const std::string state = open ? "running" : batch->state == "cancelled" ? "cancelled" : "finished";
    // The outer "done" counts every piece that has ended: 5 done, 1 failed and 2 cancelled give 8
    // of 8, while "done" inside "queue" stays 5.
    Json j = {{"batch_id", batch->batch_id},
              {"state", state},
              {"done", done + failed + cancelled},
              {"total", int(pieces.size())},
              {"queued", true},
              {"priority", batch->priority == storage::QueuePriority::urgent ? "urgent" : "normal"},
              {"station", batch->station},
              {"created_at", batch->created_at},
              {"reference", batch->reference_name},
              {"queue", {{"waiting", waiting}, {"running", running}, {"done", done}, {"failed", failed},
                         {"cancelled", cancelled}, {"workers", workers}}},
              {"rows", rows}};
    // The download links appear only when no piece is open, so a client can take their presence as
    // the sign that the rows are final.
    if (!open) {
        j["csv_url"] = "/api/batch/" + batch->batch_id + "/csv";
        j["summary_url"] = "/api/batch/" + batch->batch_id + "/summary";
    }
    return j;
}

bool cancel_queued_batch(const std::string& batch_id) {
    auto db = open_queue();
    return storage::cancel(db->connection(), batch_id);
}

}  // namespace tintora::service
