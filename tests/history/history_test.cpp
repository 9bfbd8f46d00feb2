/*
 * Takes history::Database through storing, searching, exporting, migrating and concurrent writing,
 * and compares what comes back. A database case opens target_, records entries built by entry(),
 * some with files from write_report(), then reads them through find, get, read_report or csv. The
 * fixture gives it a temporary folder with an upload side, where reports come from, and a data
 * side for the engine. Records are keyed by session id: recording one entry twice replaces it,
 * while two calls of entry() make two records even under one report id.
 */
#include <gtest/gtest.h>
// Designated initialisers of filters name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/sha256.hpp"
#include "history/history.hpp"
#include "storage/engines.hpp"
#include "storage/schema.hpp"
#include "support/pg_server.hpp"

using namespace tintora;
namespace fs = std::filesystem;

namespace {

/// Every case runs on both engines: the embedded SQLite file and a PostgreSQL server.
class HistoryTest : public ::testing::TestWithParam<storage::Engine> {
  protected:
    // The random uuid keeps cases and parallel test processes apart. The data folder is not made
    // here; its path is just handed to target_for.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tintora_history_" + uuid_v4());
        fs::create_directories(dir_ / "upload");
        target_ = test::target_for(GetParam(), dir_ / "data");
    }
    bool sqlite() const { return GetParam() == storage::Engine::sqlite; }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary, closed at the end of its statement, so the bytes are written out
    // before the path is returned.
    fs::path write_report(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / "upload" / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // Gives a new session id on each call. The day is 10 + utc % 10, which stays within 10 to 19
    // for utc from 0 up, so it has two digits and dates sort as text: utc 3 gives 2026-12-13.
    history::Entry entry(const std::string& report_id, long long utc, const std::string& op,
                         const std::string& decision, const std::string& article) {
        history::Entry e;
        e.session_id = uuid_v4();
        e.report_id = report_id;
        e.created_utc = utc;
        e.created_at = "2026-12-" + std::to_string(10 + utc % 10) + " 10:00:00";
        e.operator_name = op;
        e.decision = decision;
        e.article = article;
        e.color_score = 80.5;
        e.mean_de00 = 1.25;
        return e;
    }

    fs::path dir_;
    storage::Target target_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, HistoryTest,
                         ::testing::Values(storage::Engine::sqlite, storage::Engine::postgresql),
                         test::engine_label);

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the padding spills into a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding takes a block of its own.
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The steps share one database and depend on their order: the searches need all three records, and
// the reopened database must hold the two left after the removal.
TEST_P(HistoryTest, StoresSearchesAndRemovesWithKeptReports) {
    {
        history::Database db(target_);
        EXPECT_EQ(db.schema_version(), storage::current_schema_version());
        auto a = entry("TNTR_1", 1, "Ayşe", "ACCEPT", "DENIM-7");
        a.reports = {{"merged", write_report(a.session_id + "_report.pdf", "%PDF-a"), "TNTR_1_EN.pdf"}};
        auto b = entry("TNTR_2", 2, "Mehmet", "REJECT", "DENIM-7");
        auto c = entry("TNTR_3", 3, "Ayşe", "CONDITIONAL", "POPLIN, white");
        // Both % and _ are wildcards in SQL LIKE. Unescaped, the query "%" would match all three
        // records instead of this one.
        c.sample_name = "100%_cotton.png";
        for (const auto* e : {&a, &b, &c}) db.record(*e);

        struct Case { history::Filter f; std::vector<std::string> want; };
        // Both date bounds are included as whole days: the record of 2026-12-13 10:00:00 is still
        // found with that day as the upper bound.
        const Case cases[] = {
            {{}, {"TNTR_3", "TNTR_2", "TNTR_1"}},  // newest first
            {{.operator_name = "Ayşe"}, {"TNTR_3", "TNTR_1"}},
            {{.decision = "REJECT"}, {"TNTR_2"}},
            {{.article = "DENIM-7"}, {"TNTR_2", "TNTR_1"}},
            {{.q = "poplin"}, {"TNTR_3"}},           // case-insensitive substring
            {{.q = "100%"}, {"TNTR_3"}},             // % is a plain character
            {{.q = "%"}, {"TNTR_3"}},
            {{.from = "2026-12-12", .to = "2026-12-13"}, {"TNTR_3", "TNTR_2"}},
            {{.q = "x' OR '1'='1"}, {}},
        };
        for (const auto& c : cases) {
            const auto page = db.find(c.f);
            std::vector<std::string> got;
            for (const auto& e : page.entries) got.push_back(e.report_id);
            EXPECT_EQ(got, c.want) << c.f.q << c.f.operator_name << c.f.decision;
            EXPECT_EQ(page.total, static_cast<long long>(c.want.size()));
        }
        // Pages count from 1. Page 1 holds TNTR_3 and TNTR_2, page 2 the remaining TNTR_1, and
        // total still counts all three matches.
        const auto paged = db.find({.page = 2, .page_size = 2});
        ASSERT_EQ(paged.entries.size(), 1u);
        EXPECT_EQ(paged.total, 3);
        EXPECT_EQ(paged.entries[0].report_id, "TNTR_1");

        // The kept copy outlives the upload folder.
        fs::remove_all(dir_ / "upload");
        // get is given the report id; read_report and remove go by session id.
        const auto got = db.get("TNTR_1");
        ASSERT_TRUE(got);
        ASSERT_EQ(got->reports.size(), 1u);
        EXPECT_EQ(db.read_report(got->session_id, "merged").value_or(""), "%PDF-a");
        // A kind not stored for the session gives an empty result, not an exception.
        EXPECT_FALSE(db.read_report(got->session_id, "color"));
        EXPECT_EQ(got->reports[0].name, "TNTR_1_EN.pdf");
        EXPECT_EQ(got->operator_name, "Ayşe");
        EXPECT_EQ(*got->mean_de00, 1.25);

        // remove tells whether there was a record, so the second call returns false. The kept
        // report goes with it.
        EXPECT_TRUE(db.remove(a.session_id));
        EXPECT_FALSE(db.remove(a.session_id));
        EXPECT_FALSE(fs::exists(dir_ / "data" / "history" / a.session_id));
        EXPECT_FALSE(db.read_report(a.session_id, "merged"));
    }
    // Reopened: still there, schema not migrated twice.
    history::Database again(target_);
    EXPECT_EQ(again.schema_version(), storage::current_schema_version());
    EXPECT_EQ(again.find({}).total, 2);
}

TEST_P(HistoryTest, ReportIdsOfOneSecondLeadToTheNextSuffix) {
    history::Database db(target_);
    // Claims are remembered by the process: each engine's run takes a second of its own.
    const int second = sqlite() ? 101010 : 111010;
    auto id_of = [](int s) { return "TNTR_261221_" + std::to_string(s); };
    const std::string base = id_of(second);
    // Three near misses surround the two wanted ids: a longer number with the same start, the next
    // second, and a shorter id. In a LIKE pattern an unescaped _ would match the extra 0.
    for (const std::string& id : std::vector<std::string>{base, base + "_2", base + "0", id_of(second + 1), "TNTR_26122"})
        db.record(entry(id, 1, "op", "ACCEPT", ""));
    // Sorting makes the check independent of the order returned; the base comes first, being a
    // prefix of the other.
    auto ids = db.report_ids_from(base);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{base, base + "_2"}));
    EXPECT_TRUE(db.report_ids_from(id_of(second + 2)).empty());
    // A fresh process (no claims of its own) goes on after what the history holds.
    EXPECT_EQ(claim_report_id(base, ids), base + "_3");
}

TEST_P(HistoryTest, CsvQuotesFieldsAsRfc4180) {
    history::Database db(target_);
    auto e = entry("TNTR_9", 9, "O\"Brien, Jr.", "ACCEPT", "line1\nline2");
    e.mean_de_cmc = 0.5;
    db.record(e);
    const std::string csv = db.csv({});
    const auto header_end = csv.find("\r\n");
    // Stops the case if no line end is found: npos + 2 would wrap round to 1 and cut the row from
    // the wrong place.
    ASSERT_NE(header_end, std::string::npos);
    EXPECT_EQ(csv.substr(0, 10), "report_id,");
    const std::string row = csv.substr(header_end + 2);
    // The inner quote is doubled, and the quotes around the field keep its comma from splitting
    // the row.
    EXPECT_NE(row.find(",\"O\"\"Brien, Jr.\","), std::string::npos) << row;
    EXPECT_NE(row.find(",\"line1\nline2\","), std::string::npos) << row;
    EXPECT_NE(row.find(",80.5,"), std::string::npos) << row;
    EXPECT_EQ(row.substr(row.size() - 2), "\r\n");
}

// A failed record must leave neither a row nor a report. The readable file stands first in the
// list, so copying in that order has something to undo when the missing one is reached.
TEST_P(HistoryTest, FailedReportCopyStoresNothing) {
    history::Database db(target_);
    auto e = entry("TNTR_5", 5, "A", "ACCEPT", "");
    e.reports = {{"merged", write_report("ok.pdf", "%PDF-ok"), ""},
                 {"color", dir_ / "upload" / "missing.pdf", ""}};
    EXPECT_THROW(db.record(e), std::runtime_error);
    EXPECT_EQ(db.find({}).total, 0);
    EXPECT_EQ(db.counts().reports, 0);
    // SQLite keeps report copies as files under data/history, so the disk is checked too. is_empty
    // throws for a missing path, so the folder itself must exist.
    if (sqlite()) {
        EXPECT_TRUE(fs::is_empty(dir_ / "data" / "history"));
    }
}

TEST_P(HistoryTest, RecordingASessionAgainReplacesItAndKeepsBigReportsWhole) {
    history::Database db(target_);
    auto e = entry("TNTR_6", 6, "A", "ACCEPT", "");
    // Over two chunks of a server's report rows, with every byte value.
    std::string big(2 * (1 << 20) + 12345, '\0');
    // 7919 is odd, so i * 7919 modulo 256 takes each of the 256 values once in 256 consecutive
    // bytes. A copy that stops at a zero byte would show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) % 256);
    e.reports = {{"merged", write_report("big.pdf", big), "TNTR_6_EN.pdf"}};
    db.record(e);
    // e keeps its session id, so the second record call replaces the first: one entry remains,
    // with the new decision and both reports.
    e.decision = "REJECT";
    e.reports.push_back({"receipt", write_report("r.pdf", "%PDF-r"), ""});
    db.record(e);
    const auto page = db.find({});
    ASSERT_EQ(page.total, 1);
    EXPECT_EQ(page.entries[0].decision, "REJECT");
    ASSERT_EQ(page.entries[0].reports.size(), 2u);
    EXPECT_EQ(page.entries[0].reports[0].kind, "merged");
    // The receipt was recorded with an empty name and takes the file name from its path.
    EXPECT_EQ(page.entries[0].reports[1].name, "r.pdf");
    // EXPECT_EQ would print two megabytes of binary on a mismatch.
    EXPECT_TRUE(db.read_report(e.session_id, "merged") == big);
    size_t pieces = 0;
    // The callback counts a piece and returns true to go on. 2 × 1,048,576 + 12,345 bytes make two
    // full pieces of 1 MiB and a short third on the server.
    db.stream_report(e.session_id, "merged", [&](const std::string&) { return ++pieces, true; });
    EXPECT_EQ(pieces, sqlite() ? 1u : 3u);
}

TEST_P(HistoryTest, BatchesAndCounts) {
    history::Database db(target_);
    history::BatchRecord b{"B-1", "2026-12-21 10:00:00", "lab", "ref.png", "finished", 1766300000, 3, 1};
    db.record_batch(b);
    b.state = "cancelled";
    // A batch recorded under a known id is updated, so B-1 is listed once below.
    db.record_batch(b);
    const auto got = db.get_batch("B-1");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->state, "cancelled");
    EXPECT_EQ(got->pieces, 3);
    EXPECT_EQ(got->station, "lab");
    EXPECT_FALSE(db.get_batch("B-2"));
    // Stored after B-1 but with the earlier time, 1766200000 against 1766300000, so the order
    // checked below cannot come from insertion.
    db.record_batch({"B-0", "2026-12-20 10:00:00", "lab", "ref.png", "finished", 1766200000, 2, 0});
    const auto all = db.batches();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].batch_id, "B-1");  // newest first
    db.remove_batch("B-0");
    EXPECT_FALSE(db.get_batch("B-0"));
    auto e = entry("TNTR_7", 7, "A", "ACCEPT", "");
    e.batch_id = "B-1";
    e.station = "station 2";
    db.record(e);
    EXPECT_EQ(db.get("TNTR_7")->station, "station 2");
    EXPECT_EQ(db.find({.q = "B-1"}).total, 1);
    const auto n = db.counts();
    EXPECT_EQ(n.analyses, 1);
    EXPECT_EQ(n.batches, 1);
}

// For each older version a separate database is built up to that version and then opened through
// history::Database, which must migrate the rest and keep the old row. Afterwards target_ is
// marked as newer than the program knows, and opening it must fail.
TEST_P(HistoryTest, MigratesFromEveryEarlierSchemaVersionAndRefusesANewerOne) {
    for (int from = 0; from < storage::current_schema_version(); ++from) {
        SCOPED_TRACE(from);
        const fs::path folder = dir_ / ("v" + std::to_string(from));
        const storage::Target t = test::target_for(GetParam(), folder);
        {
            // The block closes this connection before Database opens the same target.
            auto c = storage::connect(t);
            storage::migrate(*c, from);
            EXPECT_EQ(storage::schema_version(*c), from);
            // The insert needs the analyses table, there from version 1 on; for version 0 the
            // checks of the old row are left out as well.
            if (from >= 1)
                c->run({"INSERT INTO analyses (session_id, report_id, created_at, created_utc, "
                        "operator, color_score) VALUES ('s-old', 'TNTR_OLD', '2026-01-02 03:04:05', "
                        "5, 'old', 91.25)"});
        }
        history::Database db(t);
        EXPECT_EQ(db.schema_version(), storage::current_schema_version());
        if (from >= 1) {
            const auto old = db.get("TNTR_OLD");
            ASSERT_TRUE(old);
            EXPECT_EQ(old->operator_name, "old");
            EXPECT_EQ(*old->color_score, 91.25);
            EXPECT_EQ(old->station, "");
        }
        db.record(entry("TNTR_NEW", 9, "new", "ACCEPT", ""));
        // One day as both bounds still covers the old row at 03:04:05. The new entry has utc 9,
        // hence 2026-12-19, and falls outside.
        EXPECT_EQ(db.find({.from = "2026-01-02", .to = "2026-01-02"}).total, from >= 1 ? 1 : 0);
    }
    {
        auto c = storage::connect(target_);
        storage::migrate(*c);
        // The schema is otherwise current, so the version number is the sole reason to refuse it.
        c->run({"UPDATE schema_version SET version = ?"},
               {(long long)storage::current_schema_version() + 1});
    }
    try {
        history::Database db(target_);
        ADD_FAILURE() << "a newer schema was opened";
    } catch (const storage::DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("is at schema version " +
                                             std::to_string(storage::current_schema_version() + 1)),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("update the program"), std::string::npos);
    }
}

// Four processes write at once while a fifth is killed at work. The schema is created and that
// Database closed before the first fork: children inherit no open connection from this case and
// need not compete to create tables.
TEST_P(HistoryTest, ConcurrentWritersAndAKilledWriterLeaveItIntact) {
    const fs::path data = dir_ / "data";
    { history::Database db(target_); }
    constexpr int kWriters = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            try {
                history::Database db(target_);
                // Each entry has its own session id, so records sharing the report id TNTR_W add
                // up instead of replacing one another.
                for (int i = 0; i < kEach; ++i) db.record(entry("TNTR_W", i, "w", "ACCEPT", ""));
                // _exit skips destructors and the rest of the test; a child that went on would act
                // as a second test runner and delete the shared folder in TearDown. A record must
                // therefore be stored by the time record returns.
                _exit(0);
            } catch (...) {
                _exit(1);
            }
        }
        children.push_back(pid);
    }
    // One more writer is killed while it writes without end.
    const pid_t victim = fork();
    if (victim == 0) {
        history::Database db(target_);
        for (int i = 0;; ++i) db.record(entry("TNTR_K", i, "k", "ACCEPT", ""));
    }
    // The victim is killed after this loop, so it competes with the writers until they finish. A
    // writer that threw ends with status 1 and fails here.
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // SIGKILL cannot be caught, so the victim cannot roll back or clean up. waitpid makes sure it
    // is gone before the database is opened again.
    kill(victim, SIGKILL);
    waitpid(victim, nullptr, 0);

    history::Database db(target_);
    // No write may be lost to a lock conflict: 4 × 25 makes 100. total counts all matches, not
    // just the page returned.
    EXPECT_EQ(db.find({.operator_name = "w"}).total, kWriters * kEach);
    // The killed writer's records are whole: each has its row and nothing else half-written.
    for (const auto& e : db.find({.operator_name = "k", .page_size = 500}).entries)
        EXPECT_EQ(e.report_id, "TNTR_K");
    if (!sqlite()) return;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((data / "history.sqlite").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(raw);
}

// The flag is false for a pair of pictures and true for a single one. The entry comes from
// settings alone, so color_score is empty; the number 7 posted as lot becomes text.
TEST(HistoryEntry, TakesWhatWasPostedForEitherMode) {
    const std::string posted = R"({"report_lang":"tr","article":"A-1","lot":7,"customer":"Acme"})";
    const auto e = history::entry_for(read_analysis_settings(Json::parse(posted)), posted, false,
                                      "ref.png", "sam.png");
    EXPECT_EQ(e.mode, "dual");
    EXPECT_EQ(e.language, "tr");
    EXPECT_EQ(e.article, "A-1");
    EXPECT_EQ(e.lot, "7");
    EXPECT_EQ(e.customer, "Acme");
    EXPECT_EQ(e.reference_name, "ref.png");
    EXPECT_EQ(e.sample_name, "sam.png");
    EXPECT_EQ(e.settings_json, posted);
    EXPECT_FALSE(e.color_score);

    // One picture: no reference is kept, whatever was posted beside it; unreadable settings
    // are kept as they came.
    const auto s = history::entry_for(read_analysis_settings(Json()), "not json", true, "ref.png",
                                      "one.png");
    EXPECT_EQ(s.mode, "single");
    EXPECT_EQ(s.reference_name, "");
    EXPECT_EQ(s.sample_name, "one.png");
    EXPECT_EQ(s.settings_json, "not json");
    EXPECT_EQ(s.language, "en");
    EXPECT_EQ(history::entry_for(read_analysis_settings(Json()), "", true, "", "").settings_json, "{}");
}

// Filters and the CSV go by the last sign-off: TNTR_A counts as approved and no longer as hold,
// and TNTR_B, never signed, as none.
TEST_P(HistoryTest, SignOffsAreAllKeptAndTheLatestGoverns) {
    history::Database db(target_);
    history::Entry judged = entry("TNTR_A", 1, "op", "CONDITIONAL", "DENIM");
    judged.customer = "Acme";
    judged.order_no = "PO-1";
    judged.standard_code = "DENIM-01";
    judged.standard_version = 2;
    judged.standard_state = "approved";
    db.record(judged);
    db.record(entry("TNTR_B", 2, "op", "ACCEPT", "DENIM"));
    db.sign_off(judged.session_id, {"hold", "QC", "", "2026-12-11 10:00:00"}, 10);
    db.sign_off(judged.session_id, {"approved", "Chief", "re-checked, \"fine\"", "2026-12-11 11:00:00"}, 11);

    const auto back = db.get("TNTR_A");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->signoffs.size(), 2u);
    EXPECT_EQ(back->signoffs.back().decision, "approved");
    EXPECT_EQ(back->standard_version, 2);
    EXPECT_EQ(back->order_no, "PO-1");
    EXPECT_EQ(db.find({.signoff = "approved"}).total, 1);
    EXPECT_EQ(db.find({.signoff = "hold"}).total, 0);
    EXPECT_EQ(db.find({.signoff = "none"}).total, 1);
    EXPECT_EQ(db.find({.customer = "Acme", .standard = "DENIM-01"}).total, 1);
    EXPECT_EQ(db.find({.q = "po-1"}).total, 1);
    const std::string csv = db.csv({.standard = "DENIM-01"});
    // The first "approved" is the standard's state, the second the sign-off's decision. The note
    // closes the row, quoted for its comma, with its own quotes doubled.
    EXPECT_NE(csv.find(",Acme,PO-1,DENIM-01,2,approved,approved,Chief,2026-12-11 11:00:00,"
                       "\"re-checked, \"\"fine\"\"\"\r\n"),
              std::string::npos)
        << csv;
}
