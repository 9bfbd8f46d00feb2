/*
 * Runs job slots that take pieces of queued batches from a shared PostgreSQL database, analyse
 * them and write the outcome back. Each slot is a thread with its own connection: it claims a
 * piece, registers its token, lets a keeper thread renew the lease, waits for room in the memory
 * budget and then analyses. The piece is finished inside the transaction that records the
 * analysis, so a lost lease discards both. Slots share the held tokens and the prepared reference
 * sides, each behind its own mutex. Once the stop flag is set, release_held_pieces can hand
 * claimed pieces back before the slots have ended.
 */
#include "service/worker.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "history/history.hpp"
#include "service/admission.hpp"
#include "service/batch.hpp"
#include "service/history_hook.hpp"
#include "service/pipeline.hpp"
#include "service/private_folder.hpp"
#include "service/progress.hpp"
#include "storage/database_url.hpp"
#include "storage/engines.hpp"
#include "storage/queue_store.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

/// The leases this process holds, given back at once when it is told to stop.
std::mutex held_mu;
std::set<std::string> held;
// Guarded by held_mu like the tokens; run_workers sets it before the first slot starts, so a token
// in `held` has a database to be returned to.
storage::Target held_target;

// Keeps a token in `held` for exactly the lifetime of this object, so the entry also goes when the
// analysis ends with an exception.
class Held {
  public:
    explicit Held(const std::string& token) : token_(token) {
        std::lock_guard lock(held_mu);
        held.insert(token_);
    }
    ~Held() {
        std::lock_guard lock(held_mu);
        held.erase(token_);
    }

  private:
    std::string token_;
};

// Reads a positive whole number from the environment. The text must be used up entirely: "250"
// gives 250, while "250ms", "0", "-5", an empty value or an unset variable give the fallback.
long long env_ms(const char* name, long long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return *end == '\0' && n > 0 ? n : fallback;
}

/// Sleeps up to `ms`, waking early once `stop` is set.
void nap(const std::atomic<bool>& stop, long long ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in slices of at most 20 ms, so a nap of 1000 ms notices the stop after about one
    // slice instead of at its end.
    while (!stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(ms, 20)));
}

/// Renews a lease every quarter of it on a connection of its own until told to end; `lost`
/// once the lease is no longer held.
class LeaseKeeper {
  public:
    LeaseKeeper(const storage::Target& target, const storage::ClaimedPiece& piece, long long lease_ms)
        : thread_([this, target, piece, lease_ms] {
              std::unique_ptr<storage::Connection> c;
              std::unique_lock lock(mu_);
              // The wait doubles as the timer: it returns false after a quarter of the lease (15 s
              // of the default 60 s), which means renew, and true once the destructor has set
              // done_, which ends the loop.
              while (!cv_.wait_for(lock, std::chrono::milliseconds(lease_ms / 4), [this] { return done_; })) {
                  // The database is called without the mutex, so `done_` can be set during a slow
                  // renewal; the predicate is checked again before the next wait, so that signal
                  // is not missed.
                  lock.unlock();
                  try {
                      if (!c) c = storage::connect(target);
                      if (!storage::renew(*c, piece, lease_ms)) lost_ = true;
                  } catch (const std::exception& e) {
                      // A server that went away is tried again at the next renewal.
                      log_line(std::string("Error renewing a lease: ") + e.what());
                      // A failed call does not count as a lost lease. Dropping the connection
                      // makes the next round open a new one; only a renewal that answers false
                      // sets lost_.
                      c.reset();
                  }
                  lock.lock();
                  if (lost_) return;
              }
          }) {}
    // Joining means the keeper may outlast a renewal in progress, but the thread never touches
    // members that are already destroyed.
    ~LeaseKeeper() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool lost() const { return lost_; }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    // Atomic because the slot reads it through lost() without taking mu_.
    std::atomic<bool> lost_{false};
    // Declared last, so the mutex, the condition variable and both flags exist before the thread
    // that uses them starts.
    std::thread thread_;
};

/// The reference sides of the latest batches, shared by the slots of this process: made once by
/// the first slot that needs one, waited for by the others. A few only (each holds its pictures).
class PreparedReferences {
  public:
    // Returns the reference side of the batch, making it if this caller is the first to ask. The
    // future is listed under the lock before the work starts, so slots asking later find it and
    // wait on it instead of repeating the work. The result is null when making it failed, and that
    // null is kept for later callers too.
    std::shared_ptr<const PreparedReference> of(const storage::QueuedBatch& batch) {
        std::shared_future<std::shared_ptr<const PreparedReference>> ready;
        std::promise<std::shared_ptr<const PreparedReference>> making;
        bool mine = false;
        {
            std::lock_guard lock(mu_);
            auto it = std::find_if(kept_.begin(), kept_.end(),
                                   [&](const auto& k) { return k.first == batch.batch_id; });
            if (it != kept_.end()) {
                ready = it->second;
            } else {
                ready = making.get_future().share();
                mine = true;
                // The entry added first goes, whether or not it was used lately. Slots still
                // waiting on it hold their own copy of the shared future, so they get their result
                // all the same.
                if (kept_.size() >= kKept) kept_.erase(kept_.begin());
                kept_.emplace_back(batch.batch_id, ready);
            }
        }
        // Made outside the mutex, so that other slots can look up other batches during the long
        // work.
        if (mine) {
            std::shared_ptr<const PreparedReference> p;
            try {
                // Under the asking piece's own place in the memory budget.
                p = charged_reference(prepare_reference(piece_input(reference_of(batch), {}, {}, {})));
            } catch (...) {
                // Stopping, or a reference the pieces refuse on their own.
            }
            // Reached after a failure as well: without a value the waiting slots would get a
            // broken promise instead of null.
            making.set_value(std::move(p));
        }
        return ready.get();
    }

    /// The batch's reference side when it is already made; nothing while it is being made.
    std::shared_ptr<const PreparedReference> made(const std::string& batch_id) {
        std::lock_guard lock(mu_);
        // The zero wait only polls, so the mutex is never held while a reference is being made. A
        // reference whose making failed also comes back as null.
        for (const auto& [id, ready] : kept_)
            if (id == batch_id && ready.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                return ready.get();
        return nullptr;
    }

    // Leaves `prepared` unset; analyse fills it in once it knows whether the shared reference side
    // exists.
    static BatchReference reference_of(const storage::QueuedBatch& batch) {
        BatchReference r;
        r.name = batch.reference_name;
        r.bytes = batch.reference;
        r.settings_text = batch.settings_json;
        r.region_text = batch.region_json;
        r.standard = batch.standard;
        r.batch_id = batch.batch_id;
        return r;
    }

  private:
    static constexpr size_t kKept = 2;
    std::mutex mu_;
    std::vector<std::pair<std::string, std::shared_future<std::shared_ptr<const PreparedReference>>>> kept_;
};

// One instance for the whole process, built on first use; the language makes that first call safe
// across threads.
PreparedReferences& prepared_references() {
    static PreparedReferences kept;
    return kept;
}

/// Marks the piece failed with `error` in a transaction of its own.
void fail_piece(storage::Connection& c, const storage::ClaimedPiece& p, const BatchRow& row) {
    storage::Transaction tx(c);
    // When finish answers false the transaction ends without a commit, so the row of a piece this
    // worker no longer holds is not written.
    if (storage::finish(c, p, row.error, batch_row_record(row).dump())) tx.commit();
}

/// Once no piece of the batch waits or runs, the batch's record joins the history.
void record_batch_when_complete(storage::Connection& c, const storage::QueuedBatch& batch) {
    history::BatchRecord r;
    for (const auto& p : storage::piece_states(c, batch.batch_id)) {
        // One open piece is enough to leave without a record; the slot that ends a later piece
        // asks again.
        if (p.state == "waiting" || p.state == "running") return;
        ++r.pieces;
        // Every ended state other than "done" counts as failed: three pieces in the states done,
        // done and failed give pieces 3 and failed 1.
        if (p.state != "done") ++r.failed;
    }
    r.batch_id = batch.batch_id;
    r.created_at = batch.created_at;
    r.created_utc = batch.created_utc / 1000;
    r.station = batch.station;
    r.reference_name = batch.reference_name;
    // Read afresh, because `batch` is the slot's cached copy and would not show a cancellation
    // made after it was loaded.
    const auto now = storage::queued_batch(c, batch.batch_id, false);
    r.state = now && now->state == "cancelled" ? "cancelled" : "finished";
    record_batch_in_history({}, r);
}

// One job slot, used by a single thread. Its connection and batch cache therefore need no lock.
class Slot {
  public:
    Slot(const WorkerOptions& o, const storage::Target& target, std::string name, fs::path scratch)
        : o_(o), target_(target), name_(std::move(name)), scratch_(std::move(scratch)) {}

    void run(const std::atomic<bool>& stop) {
        while (!stop) {
            try {
                // Empty on the first round and after a database error, so this line is both the
                // first connect and the reconnect.
                if (!c_) c_ = storage::connect(target_);
                storage::expire_leases(*c_);
                auto piece = storage::claim(*c_, name_, o_.lease_ms);
                if (!piece) {
                    nap(stop, o_.poll_ms);
                    continue;
                }
                // Registered before the stop flag is looked at. With the flag set before
                // release_held_pieces runs, either that call finds the token or the check below
                // sees the flag.
                const Held holding(piece->token);
                // A stop that gave the held pieces back before this one was held missed it.
                if (stop) {
                    storage::release(*c_, piece->token);
                    break;
                }
                analyse(*piece, stop);
            } catch (const storage::DatabaseError& e) {
                log_line(std::string("Error in the batch queue: ") + e.what());
                // The connection may be broken, so it is dropped, and the nap keeps a server that
                // is down from being asked in a tight loop.
                c_.reset();
                nap(stop, o_.poll_ms);
            }
        }
    }

  private:
    // Loads a batch once and serves its further pieces from memory. The reference stays valid
    // until the cache is cleared, which only a later call can do; analyse calls this once and is
    // done with the reference before the next piece.
    const storage::QueuedBatch& batch_of(const std::string& id) {
        auto it = batches_.find(id);
        if (it == batches_.end()) {
            auto b = storage::queued_batch(*c_, id, true);
            if (!b) throw storage::DatabaseError("Queued batch " + id + " is gone");
            // Bounds the memory held by reference pictures: with nine batches cached, the tenth
            // empties the map and is stored alone.
            if (batches_.size() > 8) batches_.clear();
            it = batches_.emplace(id, std::move(*b)).first;
        }
        return it->second;
    }

    // Takes one claimed piece to its end. Success is committed from within run_analysis, a stop
    // releases the piece, a database error goes up to run, and any other exception marks the piece
    // failed with its text.
    void analyse(const storage::ClaimedPiece& p, const std::atomic<bool>& stop) {
        const storage::QueuedBatch& batch = batch_of(p.batch_id);
        // Created before the wait for memory, so the lease is renewed while the piece queues for
        // its place as well as while it runs.
        const LeaseKeeper keeper(target_, p, o_.lease_ms);
        BatchRow row;
        row.piece = p.piece;
        row.file = p.file_name;
        const fs::path dir = scratch_ / p.token;
        std::error_code ec;
        bool lost = false;
        try {
            // Pieces share this process's memory budget with every other analysis; one that
            // finds the reference side made is charged without it.
            BatchReference shared = PreparedReferences::reference_of(batch);
            // Looked up before the cost is worked out, since the cost depends on whether the
            // reference side is already there.
            shared.prepared = prepared_references().made(batch.batch_id);
            const auto cost = piece_cost(shared, p.picture);
            // A piece larger than the whole budget would wait forever below; throwing marks it
            // failed with the refusal as its error.
            if (auto refusal = analysis_gate().over_budget(cost)) throw std::invalid_argument(*refusal);
            auto ticket = analysis_gate().enter(cost);
            while (!ticket) {
                if (stop) throw ServiceStopping();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (auto t = analysis_gate().enter(cost)) ticket.emplace(std::move(*t));
            }
            fs::create_directories(dir);
            // Only asked for once the ticket is held, so that making the reference side falls
            // under this piece's charge.
            if (!shared.prepared) shared.prepared = prepared_references().of(batch);
            AnalysisInput in = piece_input(shared, p.picture, p.file_name, dir);
            // The row, the record and its reports are committed with the piece marked done, or
            // not at all.
            in.record_within = [&](storage::Connection& tx, const AnalysisFigures& figures) {
                fill_batch_row(row, figures);
                // finish has the last word inside the transaction; the keeper's flag only spares
                // that call. Throwing here undoes the record along with the piece, and `lost`
                // tells the code below that this was no ordinary storage failure.
                if (keeper.lost() || !storage::finish(tx, p, "", batch_row_record(row).dump())) {
                    lost = true;
                    throw storage::DatabaseError("The lease of piece " + std::to_string(p.piece) + " was lost");
                }
            };
            const Json reply = run_analysis(in).reply;
            const auto h = reply.find("history");
            // A reply without "history" counts as recorded, but a "history" entry without
            // "recorded" counts as not recorded.
            const bool recorded = h == reply.end() || h->value("recorded", false);
            if (!recorded && !lost) {
                row.error = "The result cannot be kept: " + h->value("error", std::string("unknown"));
                fail_piece(*c_, p, row);
            }
        } catch (const ServiceStopping&) {
            storage::release(*c_, p.token);
        } catch (const storage::DatabaseError&) {
            // Cleans up itself because rethrowing skips the removal below. Standing before the
            // general handler, it keeps a database failure from marking the piece failed.
            fs::remove_all(dir, ec);
            throw;
        } catch (const std::exception& e) {
            row.error = e.what();
            fail_piece(*c_, p, row);
        }
        fs::remove_all(dir, ec);
        if (lost) log_line("The lease of piece " + std::to_string(p.piece) + " of batch " + p.batch_id +
                           " ran out: its result is discarded");
        else record_batch_when_complete(*c_, batch);
    }

    // Only a reference: the options must outlive the slot, which run_workers ensures by joining
    // its threads before it returns.
    const WorkerOptions& o_;
    storage::Target target_;
    std::string name_;
    fs::path scratch_;
    std::unique_ptr<storage::Connection> c_;
    std::map<std::string, storage::QueuedBatch> batches_;
};

}  // namespace

// Unset or unusable variables leave the defaults of WorkerOptions in place; `jobs` is not read
// from the environment.
WorkerOptions worker_options_from_environment() {
    WorkerOptions o;
    o.lease_ms = env_ms("TINTORA_QUEUE_LEASE_MS", o.lease_ms);
    o.poll_ms = env_ms("TINTORA_QUEUE_POLL_MS", o.poll_ms);
    o.station = storage::station_name();
    return o;
}

void run_workers(const WorkerOptions& o, const std::atomic<bool>& stop) {
    const storage::Target target = storage::configured_target(history::default_folder());
    if (target.engine != storage::Engine::postgresql)
        throw storage::DatabaseError("The batch queue needs a shared PostgreSQL database "
                                     "(TINTORA_DATABASE_URL); this station uses SQLite");
    { const history::Database schema(target); }  // brings the schema up to date
    {
        std::lock_guard lock(held_mu);
        held_target = target;
    }
    // The process id gives each worker on a machine its own folder, so the removal at the end
    // cannot take another worker's files.
    const fs::path scratch = make_private_folder(temp_dir() / "tintora_worker") / std::to_string(::getpid());
    fs::create_directories(scratch);
    // With station "lab", process 4242 and three jobs the slots are called "lab #4242/1" to "lab
    // #4242/3"; a single job is just "lab #4242".
    const std::string base = (o.station.empty() ? storage::station_name() : o.station) + " #" +
                             std::to_string(::getpid());
    std::vector<std::thread> slots;
    // A job count of zero or less still gives one slot. `i` is captured by value because the loop
    // goes on changing it; the rest is captured by reference and lives until the joins below.
    for (int i = 0; i < std::max(1, o.jobs); ++i)
        slots.emplace_back([&, i] {
            Slot slot(o, target, o.jobs > 1 ? base + "/" + std::to_string(i + 1) : base, scratch);
            slot.run(stop);
        });
    for (auto& t : slots) t.join();
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

// Copies the tokens and the target under the lock and talks to the database after letting it go,
// so slots can still register and drop tokens. It uses a new connection because the slots' own
// belong to their threads. As it locks and allocates, it must be called from an ordinary thread,
// not from inside a signal handler.
void release_held_pieces() {
    std::set<std::string> tokens;
    storage::Target target;
    {
        std::lock_guard lock(held_mu);
        tokens = held;
        target = held_target;
    }
    if (tokens.empty()) return;
    try {
        const auto c = storage::connect(target);
        for (const std::string& t : tokens) storage::release(*c, t);
    } catch (const std::exception& e) {
        log_line(std::string("Error giving pieces back to the queue: ") + e.what());
    }
}

// Returns 0 after a stop, 1 when the workers could not run and 2 for a wrong command line. Options
// given here override the environment.
int worker_main(int argc, char** argv, const std::atomic<bool>& stop) {
    WorkerOptions o = worker_options_from_environment();
    // Starts at 2, past the program name and the "worker" command.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that comes last without its value fails this test and ends in the "unknown or
        // incomplete" message.
        if ((a == "--jobs" || a == "--station") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--station") {
                o.station = v;
                continue;
            }
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // The whole text must be a number in range: "4" passes, while "4x", "0", "65" and an
            // empty value are refused.
            if (v.empty() || *end != '\0' || n < 1 || n > 64) {
                std::fprintf(stderr, "tintora: --jobs needs a number from 1 to 64\n");
                std::fputs(command_usage("worker").c_str(), stderr);
                return 2;
            }
            o.jobs = int(n);
            continue;
        }
        std::fprintf(stderr, "tintora: unknown or incomplete option '%s'\n", a.c_str());
        std::fputs(command_usage("worker").c_str(), stderr);
        return 2;
    }
    try {
        log_line("Worker " + o.station + " #" + std::to_string(::getpid()) + ": " + std::to_string(o.jobs) +
                 (o.jobs == 1 ? " job" : " jobs") + " on the batch queue");
        run_workers(o, stop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace tintora::service
