/*
 * Checks, runs, tracks and cancels batches of samples measured against one reference, and serves
 * their files. start_batch validates the posted form, then hands it to the shared queue or
 * registers a BatchJob and runs it on its own thread. That thread writes rows and state into the
 * job under the job's mutex, and the progress and file routes read them there. Ids missing from
 * the in-memory table are looked up in the queue and, for progress, then in the history. Jobs and
 * threads sit in separate tables with separate mutexes. At shutdown stop_batches cancels and joins
 * what is left.
 */
#include "service/batch_routes.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>

#include "common/analysis_settings.hpp"
#include "common/exit_cleanup.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/untrusted.hpp"
#include "common/paths.hpp"
#include "history/history.hpp"
#include "service/batch.hpp"
#include "service/file_reply.hpp"
#include "service/form_fields.hpp"
#include "service/picture_gate.hpp"
#include "service/private_folder.hpp"
#include "service/progress.hpp"
#include "service/queue_batches.hpp"
#include "service/replies.hpp"
#include "service/request_limits.hpp"
#include "service/routes.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

/// Pieces one batch may hold, and batches kept at once (running or finished).
constexpr size_t kMaxPieces = 500;
constexpr size_t kMaxBatches = 32;
/// Pieces of one posted batch analysed at once.
/// Batch folders older than this are removed when a new batch starts.
constexpr auto kKeepBatchFolders = std::chrono::hours(24);

/// A batch running on its own thread, read by the progress route.
struct BatchJob {
    // Key in the jobs table and name of the batch's folder; it does not change once the job is
    // registered.
    std::string id;
    fs::path folder;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Atomic because the DELETE route and stop_batches set it without taking mu while the batch
    // thread reads it.
    std::atomic<bool> cancel{false};
    // Guards the progress fields below, which the batch thread writes while routes read them.
    // Mutable so that job_json can lock a const job.
    mutable std::mutex mu;
    int total = 0, done = 0;
    std::string state = "running";  ///< running, finished, cancelled, failed
    std::string error, summary_pdf;
    std::vector<Json> rows;         ///< null until the piece is done
    std::optional<BatchResult> result;  ///< the finished batch (its spreadsheet CSV)
};

// Guards the jobs table. Where both are needed it is taken before a job's own mu, as
// make_room_locked does; taking them the other way round could deadlock.
std::mutex jobs_mu;
std::map<std::string, std::shared_ptr<BatchJob>> jobs;

/// The threads of the batches started, joined once done (or at shutdown): none outlives the
/// service.
struct BatchThread {
    std::shared_ptr<BatchJob> job;
    // Set as the thread's very last act. The job's state changes earlier, while cleanup may still
    // be running, so it cannot tell whether a join would return at once.
    std::shared_ptr<std::atomic<bool>> ended;
    std::thread thread;
};
// Guards the list of threads. The batch threads do not take it, which is what lets stop_batches
// hold it while joining them.
std::mutex threads_mu;
std::list<BatchThread> threads;

/// Joins the threads whose batch has ended.
void reap_threads_locked() {
    // Needs threads_mu held. Batches still running are stepped over, so the caller does not wait
    // for them.
    for (auto it = threads.begin(); it != threads.end();) {
        if (!it->ended->load()) {
            ++it;
            continue;
        }
        // The join must come before the erase: destroying a std::thread that is still joinable
        // terminates the program.
        it->thread.join();
        it = threads.erase(it);
    }
}

// Gives a shared pointer, so a route can go on using the job even if make_room_locked drops it
// from the table meanwhile. Null when the id is unknown.
std::shared_ptr<BatchJob> find_job(const std::string& id) {
    std::lock_guard lock(jobs_mu);
    const auto it = jobs.find(id);
    return it == jobs.end() ? nullptr : it->second;
}

/// Keeps room for a new batch by forgetting the oldest finished ones; false when every slot
/// holds a running batch.
bool make_room_locked() {
    // Needs jobs_mu held. With 32 jobs, one of them finished, that one is erased and the size
    // falls to 31, which ends the loop and leaves one slot.
    while (jobs.size() >= kMaxBatches) {
        auto oldest = jobs.end();
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            // Held for one turn of the loop only, so no job's mutex is locked when the erase below
            // may destroy that job.
            std::lock_guard lock(it->second->mu);
            // A running batch is not forgotten, since its id must keep answering progress and
            // cancel requests.
            if (it->second->state == "running") continue;
            if (oldest == jobs.end() || it->second->started < oldest->second->started) oldest = it;
        }
        if (oldest == jobs.end()) return false;
        jobs.erase(oldest);
    }
    return true;
}

/// The folder of the posted batches: private to this user, never one planted in its place.
fs::path batches_root() { return make_private_folder(temp_dir() / "tintora_batches"); }

// Removes leftovers by the folder's last write time: one written 25 hours ago goes, one written 23
// hours ago stays. An error while listing ends the sweep quietly, and the new batch starts anyway.
void sweep_old_batch_folders(const fs::path& root) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which the loop condition tests, so that trouble with one entry does
        // not stop the sweep of the others.
        std::error_code ec2;
        // A link is not followed (its target is someone else's business); folders are ours.
        if (it->symlink_status(ec2).type() == fs::file_type::directory &&
            now - it->last_write_time(ec2) > kKeepBatchFolders)
            fs::remove_all(it->path(), ec2);
    }
}

// The lock covers the whole copy, so done, state and rows in one reply belong to the same moment.
// Pieces not yet done appear as null rows.
Json job_json(const BatchJob& job) {
    std::lock_guard lock(job.mu);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
    Json j = {{"batch_id", job.id}, {"state", job.state},
              {"done", job.done},   {"total", job.total},
              {"elapsed", round_to(elapsed, 1)}, {"rows", job.rows}};
    // Only a failed batch carries an error text: clients treat an "error" key as a failure.
    if (!job.error.empty()) j["failure"] = job.error;
    // File links are given for finished and cancelled batches alike. The summary link also needs a
    // file name, because a batch can end without a summary.
    if (job.state != "running" && job.state != "failed") {
        j["csv_url"] = "/api/batch/" + job.id + "/csv";
        if (!job.summary_pdf.empty()) j["summary_url"] = "/api/batch/" + job.id + "/summary";
    }
    return j;
}

/// Whether the batch goes to the shared queue: the `queue` field "true", else the settings'
/// `batch_queue`.
bool queued_batch_asked(const httplib::Request& req, const std::string& settings_text) {
    // A queue field that is present decides alone: any value but "true" keeps the batch on this
    // service, even if the settings ask for the queue.
    if (req.has_file("queue")) return form_field(req, "queue") == "true";
    const Json posted = parse_posted_json_or_discarded(settings_text);
    return posted.is_object() && read_analysis_settings(posted).lot.batch_queue.value;
}

// Answers the request itself in every branch: 202 with the queued id, 400 for a missing queue, a
// bad priority or a refused batch, and 503 when the database fails.
void queue_batch(const httplib::Request& req, httplib::Response& res, const BatchRequest& batch) {
    if (!queue_available()) return reply_error(res, 400, queue_unavailable_text());
    std::string asked = form_field(req, "priority");
    // The form's priority wins; only an empty or absent one falls back to the settings. Settings
    // that are not a JSON object are read as an empty object.
    if (asked.empty()) {
        const Json posted = parse_posted_json_or_discarded(batch.settings_text);
        asked = read_analysis_settings(posted.is_object() ? posted : Json::object()).lot.batch_priority.value;
    }
    const auto priority = storage::queue_priority(asked);
    if (!priority) return reply_error(res, 400, "priority must be normal or urgent");
    try {
        const std::string id = enqueue_batch(batch, *priority);
        reply_json(res, 202, Json{{"batch_id", id}, {"total", batch.samples.size()}, {"queued", true},
                                  {"status_url", "/api/batch/" + id}});
    } catch (const storage::DatabaseError& e) {
        log_line(std::string("Error queueing the batch: ") + e.what());
        reply_error(res, 503, "Database unavailable");
    } catch (const std::invalid_argument& e) {
        reply_error(res, 400, e.what());
    }
}

/// A queued batch's progress, or nullopt when the queue (if any) holds no such batch.
std::optional<Json> queued_progress(const std::string& id) {
    if (!queue_available()) return std::nullopt;
    try {
        return queued_batch_progress(id);
    } catch (const std::exception& e) {
        // A queue that cannot be read counts as not holding the batch, so the progress route goes
        // on to the history instead of failing.
        log_line(std::string("Error reading the batch queue: ") + e.what());
        return std::nullopt;
    }
}

/// The CSV or summary of a queued batch, made from its finished rows; false when the queue
/// holds no such batch.
bool serve_queued_file(const httplib::Request& req, httplib::Response& res, bool summary,
                       const std::optional<CsvForm>& form) {
    const std::string id = req.matches[1];
    // False means that res is untouched and the caller must still answer; true means that a reply,
    // possibly a 404, has been written.
    if (!is_progress_id(id) || !queue_available()) return false;
    std::optional<QueuedResult> q;
    try {
        q = queued_batch_result(id, summary);
    } catch (const std::exception& e) {
        log_line(std::string("Error reading the batch queue: ") + e.what());
        return false;
    }
    if (!q) return false;
    // The queue knows this batch but it has no files yet, so the search ends here with a 404.
    if (!q->finished) {
        reply_error(res, 404, "Batch file not found");
        return true;
    }
    if (!summary) {
        res.set_content(batch_csv(q->result, form.value_or(CsvForm{})), "text/csv; charset=utf-8");
        res.set_header("Content-Disposition", attachment_disposition("batch_" + id.substr(0, 8) + ".csv"));
        return true;
    }
    std::error_code ec;
    // A fresh random name keeps two simultaneous requests for the same summary out of each other's
    // folder. Under batches_root, a folder left behind is also within reach of the 24 hour sweep.
    const fs::path dir = batches_root() / ("summary-" + uuid_v4());
    fs::create_directories(dir, ec);
    const std::string name = write_batch_summary(q->result, dir, q->lang, q->offset);
    // Stays empty when no summary was written or it could not be read back; both cases end in the
    // 404 below, after the folder is removed.
    std::optional<std::string> pdf;
    if (!name.empty()) {
        try {
            pdf = read_input_file(dir / name, ~0ULL);
        } catch (const std::exception&) {
        }
    }
    // The PDF is already in memory, so the folder can go before the reply is sent.
    fs::remove_all(dir, ec);
    if (!pdf) {
        reply_error(res, 404, "Batch file not found");
        return true;
    }
    res.set_content(std::move(*pdf), "application/pdf");
    res.set_header("Content-Disposition", attachment_disposition(name));
    return true;
}

// Refuses bad input first, before a job slot, folder or thread is taken, so those early returns
// have nothing to undo. The samples are not opened as pictures here.
void start_batch(const httplib::Request& req, httplib::Response& res) {
    if (!req.is_multipart_form_data()) return reply_error(res, 400, "Missing images");
    BatchRequest batch;
    if (!has_upload(req, "ref_image")) return reply_error(res, 400, "Missing reference image");
    const auto& ref = req.get_file_value("ref_image");
    batch.reference_name = ref.filename;
    batch.reference_bytes = ref.content;
    // Parts sharing a field name keep their posted order, so the samples line up with the rows by
    // position. Parts without a file name are left out and do not count as pieces.
    const auto range = req.files.equal_range("sample_image");
    for (auto it = range.first; it != range.second; ++it)
        if (!it->second.filename.empty())
            batch.samples.push_back({it->second.filename, {}, it->second.content});
    if (batch.samples.empty()) return reply_error(res, 400, "Missing sample images");
    if (!valid_utf8(batch.reference_name) ||
        std::any_of(batch.samples.begin(), batch.samples.end(),
                    [](const BatchSample& s) { return !valid_utf8(s.name); }))
        return reply_error(res, 400, "File names must be valid UTF-8");
    if (batch.samples.size() > kMaxPieces)
        return reply_error(res, 400, "Too many pieces: at most " + std::to_string(kMaxPieces));
    // Each piece is checked as it comes up; a reference no piece could be analysed against is
    // refused now.
    if (pictures_refused(res, {{"Reference image", batch.reference_bytes}})) return;
    batch.settings_text = form_field(req, "settings", "{}");
    batch.region_text = form_field(req, "region_data", "{}");
    // Broken JSON comes back as a discarded value instead of an exception, and turns into a 400
    // here. Absent fields were already replaced by "{}", so they pass.
    const Json posted_settings = parse_posted_json_or_discarded(batch.settings_text);
    const Json posted_region = parse_posted_json_or_discarded(batch.region_text);
    if (posted_settings.is_discarded() || posted_region.is_discarded())
        return reply_error(res, 400, "Invalid JSON data");
    // Settings every piece would be refused for are refused for the batch.
    if (auto refusal = request_over_limits(posted_settings, posted_region))
        return reply_error(res, 400, *refusal);
    // The id is chosen before the paths part, so a queued batch and a local one both carry it.
    batch.batch_id = uuid_v4();
    if (queued_batch_asked(req, batch.settings_text)) return queue_batch(req, res, batch);

    auto job = std::make_shared<BatchJob>();
    job->id = batch.batch_id;
    job->total = static_cast<int>(batch.samples.size());
    // One null row per piece, sized up front so that the thread can fill rows by index in whatever
    // order pieces finish.
    job->rows.assign(batch.samples.size(), nullptr);
    {
        // Making room and inserting happen under one lock; otherwise two requests could both claim
        // the last free slot.
        std::lock_guard lock(jobs_mu);
        if (!make_room_locked()) {
            res.set_header("Retry-After", "30");
            return reply_error(res, 503, "Service busy");
        }
        jobs[job->id] = job;
    }
    fs::path root;
    try {
        root = batches_root();
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(jobs_mu);
            // The slot was taken before the folder was known to exist. Without this erase the job
            // would stay "running" with no thread behind it and hold its slot for good.
            jobs.erase(job->id);
        }
        log_line(std::string("ERROR: ") + e.what());
        return reply_error(res, 500, "No private folder for the batch");
    }
    sweep_old_batch_folders(root);
    job->folder = root / job->id;
    batch.out_dir = job->folder;

    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Held until the new thread is in the list, so stop_batches cannot run in between and miss it.
    // Ended threads are joined here, which keeps the list from growing with each batch.
    std::lock_guard threads_lock(threads_mu);
    reap_threads_locked();
    // The lambda owns the batch and shares the job and the ended flag, so nothing it uses depends
    // on the request, which is gone long before the batch ends.
    std::thread thread([job, ended, batch = std::move(batch)] {
        std::optional<UnfinishedWork> unfinished(std::in_place, job->folder);
        try {
            BatchResult result = run_batch(
                batch,
                [&](int done, int, const BatchRow& row) {
                    // Progress requests read the same fields from other threads, so the count and
                    // its row change together. Pieces are numbered from 1: piece 3 fills rows[2].
                    std::lock_guard lock(job->mu);
                    job->done = done;
                    job->rows[row.piece - 1] = batch_row_json(row);
                },
                &job->cancel);
            std::lock_guard lock(job->mu);
            // The final rows carry the shade groups, known only once every piece is in.
            for (const BatchRow& row : result.rows) job->rows[row.piece - 1] = batch_row_json(row);
            job->summary_pdf = result.summary_pdf;
            // The flag is read once the run is over, so a cancel that arrives after the last piece
            // but before this line still gives "cancelled".
            job->state = job->cancel ? "cancelled" : "finished";
            // Moved last, because the rows and the summary name above are taken from result first.
            job->result = std::move(result);
        } catch (const std::exception& e) {
            log_trace(std::string("Batch failed: ") + e.what(), "POST /api/batch", e.what());
            // An exception leaving a thread would end the whole program, so it is turned into a
            // failed state here. Rows already filled stay readable.
            std::lock_guard lock(job->mu);
            job->state = "failed";
            job->error = e.what();
        }
        // A batch cut short by the shutdown is of no use to anyone: its folder goes.
        if (stopping()) {
            std::error_code ec;
            fs::remove_all(job->folder, ec);
        }
        // Released explicitly, so that its destructor has run before the flag below reports the
        // thread as ended.
        unfinished.reset();
        *ended = true;
    });
    threads.push_back({job, ended, std::move(thread)});
    reply_json(res, 202, Json{{"batch_id", job->id}, {"total", job->total},
                              {"status_url", "/api/batch/" + job->id}});
}

/// The job of a route's id; answers 404 and gives nullptr when there is none.
std::shared_ptr<BatchJob> job_of(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    auto job = is_progress_id(id) ? find_job(id) : nullptr;
    if (!job) reply_error(res, 404, "Batch not found");
    return job;
}

// Serves the CSV or the summary. A format parameter asks for a CSV built afresh in that form;
// without one, the batch.csv in the job's folder is sent. The format is checked first, so a bad
// one gives 400 even for an unknown batch.
void serve_batch_file(const httplib::Request& req, httplib::Response& res, bool summary) {
    std::optional<CsvForm> form;
    if (!summary && req.has_param("format")) {
        try {
            form = csv_form(req.get_param_value("format"), req.get_param_value("lang"));
        } catch (const std::invalid_argument& e) {
            return reply_error(res, 400, e.what());
        }
    }
    const std::string id = req.matches[1];
    // The queue is asked only about ids this service does not hold. When it has no answer either,
    // job_of below writes the 404.
    if (!(is_progress_id(id) && find_job(id)) && serve_queued_file(req, res, summary, form)) return;
    const auto job = job_of(req, res);
    if (!job) return;
    std::string name;
    std::optional<std::string> data;
    {
        std::lock_guard lock(job->mu);
        // An empty name stands for no file yet: the CSV while the batch runs, the summary until
        // the thread has stored its name.
        name = summary ? job->summary_pdf : (job->state == "running" ? "" : "batch.csv");
        // Built under the lock because result belongs to the batch thread until it is set; the
        // text is sent after the lock is released.
        if (form && !name.empty() && job->result) data = batch_csv(*job->result, *form);
    }
    if (data) {
        res.set_content(std::move(*data), "text/csv; charset=utf-8");
    } else if (name.empty() || !reply_file(req, res, job->folder / name,
                                            summary ? "application/pdf" : "text/csv; charset=utf-8")) {
        return reply_error(res, 404, "Batch file not found");
    }
    // The CSV is offered under the first 8 characters of the id, since every batch stores it under
    // the same name, batch.csv.
    const std::string offered = summary ? name : "batch_" + job->id.substr(0, 8) + ".csv";
    res.set_header("Content-Disposition", attachment_disposition(offered));
}

/// A batch this service does not hold (run by another station or before a restart), from the
/// history: its record and the analyses of its pieces.
std::optional<Json> recorded_batch(const std::string& id) {
    try {
        history::Database db(storage::configured_target(history::default_folder()));
        const auto batch = db.get_batch(id);
        if (!batch) return std::nullopt;
        history::Filter f;
        f.batch_id = id;
        // Matches kMaxPieces, so one page is enough for the largest batch that can be posted.
        f.page_size = 500;
        Json rows = Json::array();
        for (const auto& e : db.find(f).entries) rows.push_back(history::entry_to_json(e));
        return Json{{"batch_id", batch->batch_id}, {"state", batch->state},
                    {"done", batch->pieces},       {"total", batch->pieces},
                    {"failed", batch->failed},     {"station", batch->station},
                    {"created_at", batch->created_at}, {"reference", batch->reference_name},
                    {"rows", rows}};
    } catch (const std::exception& e) {
        // A history that cannot be read is logged and treated as having no such batch, so the
        // client gets a 404.
        log_line(std::string("Error reading the batch from the history: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace

void stop_batches() {
    std::lock_guard lock(threads_mu);
    // All batches are flagged before the first join, so they wind down together and the wait is
    // not the sum of one after another.
    for (BatchThread& t : threads) t.job->cancel = true;
    for (BatchThread& t : threads) t.thread.join();
    threads.clear();
}

void register_batch_routes(httplib::Server& server) {
    server.Post("/api/batch", start_batch);
    // The pattern takes no slash, so the csv and summary addresses do not land here. Memory is
    // asked first because it holds the live rows, then the queue, then the history.
    server.Get(R"(/api/batch/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        if (const auto job = is_progress_id(id) ? find_job(id) : nullptr) return reply_json(res, 200, job_json(*job));
        if (const auto queued = is_progress_id(id) ? queued_progress(id) : std::nullopt)
            return reply_json(res, 200, *queued);
        if (const auto kept = is_progress_id(id) ? recorded_batch(id) : std::nullopt) return reply_json(res, 200, *kept);
        reply_error(res, 404, "Batch not found");
    });
    server.Delete(R"(/api/batch/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        // Only ids unknown in memory go to the queue. If nothing is cancelled there, the code
        // falls through to job_of, which answers 404.
        if (is_progress_id(id) && !find_job(id) && queue_available()) {
            try {
                if (cancel_queued_batch(id)) return reply_json(res, 200, Json{{"success", true}});
            } catch (const std::exception& e) {
                log_line(std::string("Error cancelling the queued batch: ") + e.what());
                return reply_error(res, 503, "Database unavailable");
            }
        }
        const auto job = job_of(req, res);
        if (!job) return;
        // Only raises the flag and answers at once; the state stays "running" until the thread
        // notices. On a batch that has already ended it changes nothing visible.
        job->cancel = true;
        reply_json(res, 200, Json{{"success", true}});
    });
    server.Get(R"(/api/batch/([^/]+)/csv)", [](const httplib::Request& req, httplib::Response& res) {
        serve_batch_file(req, res, false);
    });
    server.Get(R"(/api/batch/([^/]+)/summary)", [](const httplib::Request& req, httplib::Response& res) {
        serve_batch_file(req, res, true);
    });
}

}  // namespace tintora::service
