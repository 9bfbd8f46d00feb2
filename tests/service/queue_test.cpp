// The shared batch queue on the tests' PostgreSQL server, with real worker processes: every piece
// is analysed exactly once and as a single analysis with its seed is, a worker killed mid-piece
// loses nothing, SIGTERM gives the piece back at once, cancel stops the hand-out, and urgent and
// small batches are not kept waiting.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/numbers.hpp"
#include "history/history.hpp"
#include "service/batch.hpp"
#include "storage/database_url.hpp"
#include "storage/engines.hpp"
#include "storage/queue_store.hpp"
#include "storage/schema.hpp"
#include "support/pg_server.hpp"
#include "support/service_harness.hpp"
#include "support/station_process.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the file is complete before another
// process is started on it. Binary mode keeps picture bytes as they are.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The empty braces stand for the end-of-stream iterator. A file that cannot be opened reads as an
// empty string, so a check on its text fails rather than throws.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own folder and a fresh database. db_ is the test's own connection to that
// database: it watches, and at times claims from, the same queue the worker processes use, so what
// they did is read from the tables and not from their output.
class Queue : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tintora-queue-" + uuid_v4());
        fs::create_directories(root_);
        url_ = test::fresh_database();
        db_ = storage::open_postgresql(url_);
        // The tables have to exist before the first process connects or a batch is queued
        // directly.
        storage::migrate(*db_);
    }
    void TearDown() override {
        // The process objects go before the folder that holds their logs and data.
        workers_.clear();
        fs::remove_all(root_);
    }

    // Each name gets a folder of its own, so processes share the database and no local files.
    // Polling every 50 ms keeps idle workers quick to notice work; the lease is a minute unless a
    // test needs it to run out or to last.
    std::map<std::string, std::string> env(const std::string& name, long long lease_ms = 60000) const {
        auto vars = station_env(url_, name, root_ / name);
        vars["TINTORA_QUEUE_POLL_MS"] = "50";
        vars["TINTORA_QUEUE_LEASE_MS"] = std::to_string(lease_ms);
        return vars;
    }

    // One job at a time, so a worker holds at most one piece. The returned reference stays valid
    // when more workers are added, because the vector moves the pointers and not the objects.
    TintoraProcess& start_worker(const std::string& name, long long lease_ms = 60000) {
        workers_.push_back(std::make_unique<TintoraProcess>(std::vector<std::string>{"worker", "--jobs", "1"},
                                                     env(name, lease_ms), root_ / (name + ".log")));
        return *workers_.back();
    }

    /// `tintora ARGS` run to its end; its output and status.
    std::string run(const std::vector<std::string>& args, int* status, const std::string& name = "cli") {
        // Output goes to a file that is read after the process has ended, so nothing is cut off.
        // The name also picks the process's folder, so calls that should not share state need
        // different names.
        TintoraProcess p(args, env(name), root_ / (name + ".out"));
        *status = p.wait();
        return read_file(root_ / (name + ".out"));
    }

    /// Queues the pictures (written as files) with `tintora batch --queue`; the batch id.
    std::string queue_batch(const std::string& ref, const std::vector<std::pair<std::string, std::string>>& pieces,
                            const std::string& seed = "7") {
        // A new folder for each call, so two batches in one test can use the same picture names.
        const fs::path dir = root_ / ("in-" + uuid_v4());
        fs::create_directories(dir);
        write_file(dir / "ref.png", ref);
        // --samples comes last because the piece files are appended after it.
        std::vector<std::string> args = {"batch", "--queue", "--ref", (dir / "ref.png").string(), "--seed", seed,
                                         "--samples"};
        for (const auto& [name, bytes] : pieces) {
            write_file(dir / name, bytes);
            args.push_back((dir / name).string());
        }
        int status = 0;
        const std::string out = run(args, &status);
        EXPECT_EQ(status, 0) << out;
        // The batch id is the last line printed. Trailing newlines are cut first, then the text
        // after the last remaining newline is taken: "a line\nid\n" becomes "a line\nid", then
        // "id". With a single line find_last_of gives npos, and npos + 1 wraps to 0, which keeps
        // the whole line.
        std::string last = out.substr(0, out.find_last_not_of('\n') + 1);
        last = last.substr(last.find_last_of('\n') + 1);
        // The length of a UUID in text form; a message printed in its place would be caught here.
        EXPECT_EQ(last.size(), 36u) << out;
        return last;
    }

    // States that no piece is in are missing from the map, but reading them with [] gives 0, so
    // callers can ask for any state.
    std::map<std::string, int> counts(const std::string& batch) {
        std::map<std::string, int> n;
        for (const auto& p : storage::piece_states(*db_, batch)) ++n[p.state];
        return n;
    }

    /// Waits (without a deadline of its own: ctest's holds) until `done` says so.
    template <class F>
    void wait_until(F done) {
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    fs::path root_;
    std::string url_;
    std::unique_ptr<storage::Connection> db_;
    std::vector<std::unique_ptr<TintoraProcess>> workers_;
};

/// The pieces' verdict fields, to compare a queued row with a single analysis.
std::string verdict(const service::BatchRow& r) {
    // A missing value becomes "-", so it cannot pass for a measured 0.
    auto n = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("-"); };
    return r.decision + " " + r.color_status + " " + r.pattern_status + " " + n(r.color_score) + " " +
           n(r.pattern_score) + " " + n(r.mean_de00) + " " + n(r.mean_de_cmc) + " " + r.shade_number;
}

// The same fields read from an analysis reply, rounded as the batch lists them.
std::string verdict(const Json& reply) {
    // A batch row holds rounded values and the reply holds full ones, so scores are rounded to 2
    // places and colour differences to 4 before both are written as text. Without this, equal
    // results would differ in the last digits.
    auto n = [](const Json& v, int places) {
        return v.is_number() ? std::to_string(round_to(v.get<double>(), places)) : std::string("-");
    };
    const Json none;
    // CMC values sit two levels down and may be absent, so both levels are checked; a missing mean
    // gives null, which prints as "-".
    const Json& cmc = reply.contains("de_statistics") && reply["de_statistics"].contains("cmc")
                          ? reply["de_statistics"]["cmc"].value("mean", none) : none;
    const Json& shade = reply.value("shade_number", none);
    return reply.value("decision", "") + " " + reply.value("color_status", "") + " " +
           reply.value("pattern_status", "") + " " + n(reply.value("color_score", none), 2) + " " +
           n(reply.value("pattern_score", none), 2) + " " + n(reply.value("mean_de00", none), 4) + " " +
           n(cmc, 4) + " " + (shade.is_string() ? shade.get<std::string>() : "");
}

}  // namespace

TEST_F(Queue, ThreeWorkersAnalyseSixtyPiecesEachOnceAsSingleAnalysesWithTheSeedDo) {
    const auto pair = make_weave_pair({640, 480});
    const std::string ref = png_bytes(pair.ref);
    // Three different pieces, twenty copies of each.
    std::vector<std::string> kinds;
    // Cast, shift and seed all change with k, so the three kinds give different measurements and a
    // mixed-up result would show.
    for (int k = 0; k < 3; ++k) {
        WeaveOptions o;
        o.cast_bgr = {2.0 * k, 1.0, 4.0 - k};
        o.shift = {0.3 * k, 0.2};
        o.seed = unsigned(10 + k);
        kinds.push_back(png_bytes(make_weave({640, 480}, o)));
    }
    std::vector<std::pair<std::string, std::string>> pieces;
    // Kinds take turns: piece_1, piece_4 and so on are kind 0, piece_2 and piece_5 kind 1. The
    // comparison at the end counts on this order.
    for (int i = 0; i < 60; ++i) pieces.emplace_back("piece_" + std::to_string(i + 1) + ".png", kinds[size_t(i % 3)]);
    const std::string batch = queue_batch(ref, pieces);
    for (int w = 1; w <= 3; ++w) start_worker("worker-" + std::to_string(w));
    // Failed pieces count too; otherwise one failure would keep the test waiting for a total that
    // cannot come.
    wait_until([&] { return counts(batch)["done"] + counts(batch)["failed"] == 60; });
    // By now the workers have nothing to do, and an idle one must also leave with status 0 on
    // SIGTERM.
    for (auto& w : workers_) EXPECT_EQ(w->signal_and_wait(SIGTERM), 0);

    const auto states = storage::piece_states(*db_, batch);
    ASSERT_EQ(states.size(), 60u);
    std::set<std::string> sessions, workers;
    std::vector<service::BatchRow> rows;
    for (const auto& p : states) {
        EXPECT_EQ(p.state, "done") << p.piece << " " << p.error;
        // One attempt means the piece was handed out once and no lease ran out on the way.
        EXPECT_EQ(p.attempts, 1) << p.piece;
        rows.push_back(service::batch_row_from_record(Json::parse(p.row_json)));
        sessions.insert(rows.back().session_id);
        workers.insert(p.worker);
    }
    // Sixty different ids: no two pieces share an analysis, although many have identical pictures.
    EXPECT_EQ(sessions.size(), 60u);
    // At least two and not three, because a worker that starts slowly may find the queue already
    // empty.
    EXPECT_GE(workers.size(), 2u);
    // Exactly one history record per piece, each the one its row names.
    history::Database history(storage::target_of(url_, root_ / "reader"));
    history::Filter f;
    f.batch_id = batch;
    // Larger than the 60 expected records, so one page holds them all.
    f.page_size = 100;
    const auto page = history.find(f);
    EXPECT_EQ(page.total, 60);
    for (const auto& e : page.entries) {
        // With a total of 60 and 60 different session ids in the rows, this ties the history to
        // the pieces and leaves no room for a stray record.
        EXPECT_TRUE(sessions.count(e.session_id)) << e.session_id;
        EXPECT_TRUE(history.read_report(e.session_id, "merged").has_value());
    }
    ASSERT_TRUE(history.get_batch(batch).has_value());
    EXPECT_EQ(history.get_batch(batch)->pieces, 60);

    // Each kind as `tintora analyze --seed 7` gives it.
    write_file(root_ / "ref.png", ref);
    for (int k = 0; k < 3; ++k) {
        const fs::path sample = root_ / ("single_" + std::to_string(k) + ".png");
        write_file(sample, kinds[size_t(k)]);
        int status = 0;
        // Seed 7 is also the default of queue_batch; with another seed the comparison below would
        // not be like for like.
        const std::string out = run({"analyze", "--ref", (root_ / "ref.png").string(), "--sample", sample.string(),
                                     "--seed", "7", "--out", (root_ / ("single_" + std::to_string(k))).string()},
                                    &status, "single-" + std::to_string(k));
        ASSERT_EQ(status, 0) << out;
        const Json single = Json::parse(read_file(root_ / ("single_" + std::to_string(k)) / "reply.json"));
        // Steps through every third row: for k = 1 these are rows 1, 4, up to 58, the pieces 2, 5,
        // up to 59. Twenty rows, done by different workers, must all match the one single
        // analysis.
        for (size_t i = size_t(k); i < rows.size(); i += 3) EXPECT_EQ(verdict(rows[i]), verdict(single)) << i + 1;
    }
}

TEST_F(Queue, APieceOfAWorkerKilledMidwayIsRunAgainByAnotherAfterItsLease) {
    // Large pictures, so that an analysis lasts long enough to be caught running by a check every
    // 25 ms.
    const auto pair = make_weave_pair({1600, 1200});
    const std::string batch = queue_batch(png_bytes(pair.ref), {{"a.png", png_bytes(pair.sample)},
                                                                {"b.png", png_bytes(pair.sample)}});
    // A lease of 1.5 seconds keeps the wait short after the kill.
    TintoraProcess& first = start_worker("doomed", 1500);
    int piece = 0;
    wait_until([&] {
        for (const auto& p : storage::piece_states(*db_, batch))
            if (p.state == "running") piece = p.piece;
        // Pieces are numbered from 1, so 0 means none has been seen running yet.
        return piece > 0;
    });
    // SIGKILL cannot be caught, so the worker has no chance to give its piece back; the lease
    // running out is the one way it gets free.
    first.signal_and_wait(SIGKILL);
    // The piece it held is still leased to it: found again after the kill.
    std::string held_by;
    // Between the wait above and the kill the worker may have finished the first piece and begun
    // the other, so the number is read again rather than reused.
    for (const auto& p : storage::piece_states(*db_, batch))
        if (p.state == "running") {
            piece = p.piece;
            held_by = p.worker;
        }
    ASSERT_FALSE(held_by.empty());
    start_worker("rescuer", 1500);
    wait_until([&] { return counts(batch)["done"] + counts(batch)["failed"] == 2; });
    for (const auto& p : storage::piece_states(*db_, batch)) {
        EXPECT_EQ(p.state, "done") << p.error;
        if (p.piece == piece) {
            // One attempt by the killed worker and one by the second. The other piece is not
            // checked for this.
            EXPECT_EQ(p.attempts, 2);
            EXPECT_NE(p.worker, held_by);
        }
    }
    history::Database history(storage::target_of(url_, root_ / "reader"));
    history::Filter f;
    f.batch_id = batch;
    // The broken-off attempt must not leave a history record beside the one from the complete run.
    EXPECT_EQ(history.find(f).total, 2);
}

TEST_F(Queue, SigtermGivesThePieceBackAtOnce) {
    const auto pair = make_weave_pair({1600, 1200});
    const std::string batch = queue_batch(png_bytes(pair.ref), {{"a.png", png_bytes(pair.sample)}});
    // A lease of an hour: only the worker's own release can free the piece.
    TintoraProcess& worker = start_worker("stopping", 3600 * 1000);
    // The signal has to arrive in the middle of the analysis, so the test waits until the piece is
    // marked running.
    wait_until([&] { return counts(batch)["running"] == 1; });
    EXPECT_EQ(worker.signal_and_wait(SIGTERM), 0);
    const auto states = storage::piece_states(*db_, batch);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, "waiting");
    // Giving a piece back takes the attempt back as well, so stopping workers does not use up the
    // tries a piece has before it fails.
    EXPECT_EQ(states[0].attempts, 0);
    // Claimable straight away, with an hour left on the old lease.
    EXPECT_TRUE(storage::claim(*db_, "test", 1000).has_value());
}

TEST_F(Queue, ACancelledBatchHandsOutNoMorePiecesAndAnyStationReadsIt) {
    ::setenv("TINTORA_DATABASE_URL", url_.c_str(), 1);
    const ServiceRunner service;
    auto client = service.client();
    const auto pair = make_weave_pair({160, 120});
    // With the queue field the pieces go into the database and no worker is running, so the test
    // itself can play the workers' part below.
    httplib::MultipartFormDataItems form = {file_part("ref_image", png_bytes(pair.ref), "ref.png"),
                                            text_part("queue", "true")};
    for (int i = 0; i < 5; ++i)
        form.push_back(file_part("sample_image", png_bytes(pair.sample), "s" + std::to_string(i) + ".png"));
    auto res = client.Post("/api/batch", form);
    // 202 because the batch is accepted, not analysed; the reply carries the id that the other
    // routes need.
    ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "");
    const std::string batch = Json::parse(res->body).at("batch_id");

    // One piece taken and finished by hand, one running, then the cancel.
    auto taken = storage::claim(*db_, "hand", 60000);
    ASSERT_TRUE(taken);
    service::BatchRow row;
    row.piece = taken->piece;
    row.file = taken->file_name;
    row.decision = "ACCEPT";
    // Writes the result as a worker would. It returns true because the claim is still held.
    ASSERT_TRUE(storage::finish(*db_, *taken, "", service::batch_row_record(row).dump()));
    auto running = storage::claim(*db_, "hand", 60000);
    ASSERT_TRUE(running);
    Json progress = Json::parse(client.Get(("/api/batch/" + batch).c_str())->body);
    EXPECT_EQ(progress["state"], "running");
    // Five pieces less one done and one running.
    EXPECT_EQ(progress["queue"]["waiting"], 3);
    EXPECT_EQ(progress["queue"]["workers"][0]["worker"], "hand");
    EXPECT_EQ(progress["rows"][0]["decision"], "ACCEPT");
    // The running piece keeps its place in the list as null, so row numbers still match piece
    // numbers.
    EXPECT_TRUE(progress["rows"][1].is_null());

    res = client.Delete(("/api/batch/" + batch).c_str());
    ASSERT_TRUE(res && res->status == 200);
    // Three pieces were still waiting, yet none is handed out once the batch is cancelled.
    EXPECT_FALSE(storage::claim(*db_, "late", 60000).has_value());
    // A released piece of a cancelled batch does not go back to waiting.
    storage::release(*db_, running->token);
    progress = Json::parse(client.Get(("/api/batch/" + batch).c_str())->body);
    EXPECT_EQ(progress["state"], "cancelled");
    // The three that were waiting plus the one just released. The finished piece stays done and
    // keeps its result.
    EXPECT_EQ(progress["queue"]["cancelled"], 4);
    EXPECT_EQ(progress["queue"]["done"], 1);
    EXPECT_EQ(progress["rows"][4]["error"], "Analysis cancelled");

    res = client.Get(("/api/batch/" + batch + "/csv").c_str());
    ASSERT_TRUE(res && res->status == 200);
    // One line for each of the five pieces and one more for the heading: cancelled pieces are
    // listed too.
    EXPECT_EQ(std::count(res->body.begin(), res->body.end(), '\n'), 6);
    EXPECT_NE(res->body.find("ACCEPT"), std::string::npos);
    res = client.Get(("/api/batch/" + batch + "/summary").c_str());
    ASSERT_TRUE(res && res->status == 200);
    // rfind with position 0 tests for a prefix, and a PDF begins with these characters.
    EXPECT_EQ(res->body.rfind("%PDF", 0), 0u);
    ::unsetenv("TINTORA_DATABASE_URL");
}

TEST_F(Queue, UrgentBatchesGoFirstAndBatchesInterleave) {
    // Puts batches straight into the store with dummy bytes as pictures, since nothing here is
    // analysed. created_at is the same for all, so created_utc sets their age: big is the oldest
    // and rush the newest.
    auto put = [&](const std::string& id, int pieces, storage::QueuePriority priority, long long utc) {
        storage::QueuedBatch b;
        b.batch_id = id;
        b.created_at = "2026-01-01 00:00:00";
        b.created_utc = utc;
        b.priority = priority;
        b.reference = "r";
        std::vector<storage::QueuedPiece> p(size_t(pieces), {"p.png", "x"});
        storage::enqueue(*db_, b, p);
    };
    put("big", 5, storage::QueuePriority::normal, 1);
    put("small", 2, storage::QueuePriority::normal, 2);
    put("rush", 2, storage::QueuePriority::urgent, 3);
    // Claims until nothing is left and finishes none, so the list is purely the order of handing
    // out.
    std::vector<std::string> order;
    while (auto p = storage::claim(*db_, "w", 60000)) order.push_back(p->batch_id + std::to_string(p->piece));
    // Both urgent pieces come first although their batch is the newest. Then the batch with fewer
    // pieces out is served, the older one on a tie: none each gives big1, one to none gives
    // small1, one each gives big2, then small2. After that big has the queue to itself.
    EXPECT_EQ(order, (std::vector<std::string>{"rush1", "rush2", "big1", "small1", "big2", "small2", "big3",
                                               "big4", "big5"}));
}

TEST_F(Queue, ALeaseThatRunsOutFourTimesFailsItsPiece) {
    storage::QueuedBatch b;
    b.batch_id = "b";
    b.created_at = "2026-01-01 00:00:00";
    b.reference = "r";
    storage::enqueue(*db_, b, {{"p.png", "x"}});
    for (int attempt = 1; attempt <= storage::kQueueAttempts; ++attempt) {
        auto p = storage::claim(*db_, "w", 1);  // a lease of a millisecond
        ASSERT_TRUE(p) << attempt;
        // The attempt is counted when the piece is claimed, so a worker that dies at once has
        // still used one up.
        EXPECT_EQ(p->attempts, attempt);
        // Returns how many leases it ended. It may need a few calls, because the millisecond has
        // to pass first.
        wait_until([&] { return storage::expire_leases(*db_) == 1; });
        // The old claim is void as soon as its lease has ended, even with no new holder. A worker
        // that was merely slow can then neither extend the lease nor file a late result.
        EXPECT_FALSE(storage::renew(*db_, *p, 1000));
        EXPECT_FALSE(storage::finish(*db_, *p, "", "{}"));
    }
    const auto states = storage::piece_states(*db_, "b");
    // The last expiry marks the piece failed instead of putting it back, so a piece that brings
    // down its worker does not go round for ever.
    EXPECT_EQ(states[0].state, "failed");
    EXPECT_NE(states[0].error.find("lease ran out"), std::string::npos);
    EXPECT_FALSE(storage::claim(*db_, "w", 1000).has_value());
}

TEST(QueueOnSqlite, IsRefusedWithAClearError) {
    const fs::path home = fs::temp_directory_path() / ("tintora-queue-sqlite-" + uuid_v4());
    fs::create_directories(home);
    const auto pair = make_weave_pair({160, 120});
    write_file(home / "ref.png", png_bytes(pair.ref));
    write_file(home / "s.png", png_bytes(pair.sample));
    // Data and configuration folders lie inside the test's own folder, so the processes neither
    // read nor change those of the user.
    std::map<std::string, std::string> vars = {{"XDG_DATA_HOME", (home / "data").string()},
                                               {"XDG_CONFIG_HOME", (home / "config").string()},
                                               {"TINTORA_DATABASE_URL", ""}};
    // Both ends of the queue are tried, adding a batch and working on one. Each has to stop with
    // status 1 and name the database it needs, rather than start and wait.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"batch", "--queue", "--ref", (home / "ref.png").string(), "--samples", (home / "s.png").string()},
             {"worker"}}) {
        TintoraProcess p(args, vars, home / "out.log");
        EXPECT_EQ(p.wait(), 1) << args[0];
        EXPECT_NE(read_file(home / "out.log").find("needs a shared PostgreSQL database"), std::string::npos)
            << read_file(home / "out.log");
    }
    fs::remove_all(home);
}
