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

using namespace tintora;
namespace fs = std::filesystem;

namespace {

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tintora_history_" + uuid_v4());
        fs::create_directories(dir_ / "upload");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write_report(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / "upload" / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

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
};

}  // namespace

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the padding spills into a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_F(HistoryTest, StoresSearchesAndRemovesWithKeptReports) {
    {
        history::Database db(dir_ / "data");
        EXPECT_EQ(db.schema_version(), 1);
        auto a = entry("TNTR_1", 1, "Ayşe", "ACCEPT", "DENIM-7");
        a.reports = {{"merged", write_report(a.session_id + "_report.pdf", "%PDF-a"), "TNTR_1_EN.pdf"}};
        auto b = entry("TNTR_2", 2, "Mehmet", "REJECT", "DENIM-7");
        auto c = entry("TNTR_3", 3, "Ayşe", "CONDITIONAL", "POPLIN, white");
        c.sample_name = "100%_cotton.png";
        for (const auto* e : {&a, &b, &c}) db.record(*e);

        struct Case { history::Filter f; std::vector<std::string> want; };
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
        const auto paged = db.find({.page = 2, .page_size = 2});
        ASSERT_EQ(paged.entries.size(), 1u);
        EXPECT_EQ(paged.total, 3);
        EXPECT_EQ(paged.entries[0].report_id, "TNTR_1");

        // The kept copy outlives the upload folder.
        fs::remove_all(dir_ / "upload");
        const auto got = db.get("TNTR_1");
        ASSERT_TRUE(got);
        ASSERT_EQ(got->reports.size(), 1u);
        EXPECT_EQ(read_file(got->reports[0].path).value_or(""), "%PDF-a");
        EXPECT_EQ(got->reports[0].name, "TNTR_1_EN.pdf");
        EXPECT_EQ(got->operator_name, "Ayşe");
        EXPECT_EQ(*got->mean_de00, 1.25);

        EXPECT_TRUE(db.remove(a.session_id));
        EXPECT_FALSE(db.remove(a.session_id));
        EXPECT_FALSE(fs::exists(dir_ / "data" / "history" / a.session_id));
    }
    // Reopened: still there, schema not migrated twice.
    history::Database again(dir_ / "data");
    EXPECT_EQ(again.schema_version(), 1);
    EXPECT_EQ(again.find({}).total, 2);
}

TEST_F(HistoryTest, ReportIdsOfOneSecondLeadToTheNextSuffix) {
    history::Database db(dir_ / "data");
    const std::string base = "TNTR_261221_101010";
    for (const std::string& id : std::vector<std::string>{base, base + "_2", base + "0", "TNTR_261221_101011", "TNTR_26122"})
        db.record(entry(id, 1, "op", "ACCEPT", ""));
    auto ids = db.report_ids_from(base);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{base, base + "_2"}));
    EXPECT_TRUE(db.report_ids_from("TNTR_261221_101012").empty());
    // A fresh process (no claims of its own) goes on after what the history holds.
    EXPECT_EQ(claim_report_id(base, ids), base + "_3");
}

TEST_F(HistoryTest, CsvQuotesFieldsAsRfc4180) {
    history::Database db(dir_ / "data");
    auto e = entry("TNTR_9", 9, "O\"Brien, Jr.", "ACCEPT", "line1\nline2");
    e.mean_de_cmc = 0.5;
    db.record(e);
    const std::string csv = db.csv({});
    const auto header_end = csv.find("\r\n");
    ASSERT_NE(header_end, std::string::npos);
    EXPECT_EQ(csv.substr(0, 10), "report_id,");
    const std::string row = csv.substr(header_end + 2);
    EXPECT_NE(row.find(",\"O\"\"Brien, Jr.\","), std::string::npos) << row;
    EXPECT_NE(row.find(",\"line1\nline2\","), std::string::npos) << row;
    EXPECT_NE(row.find(",80.5,"), std::string::npos) << row;
    EXPECT_EQ(row.substr(row.size() - 2), "\r\n");
}

TEST_F(HistoryTest, FailedReportCopyStoresNothing) {
    history::Database db(dir_ / "data");
    auto e = entry("TNTR_5", 5, "A", "ACCEPT", "");
    e.reports = {{"merged", dir_ / "upload" / "missing.pdf", ""}};
    EXPECT_THROW(db.record(e), std::runtime_error);
    EXPECT_EQ(db.find({}).total, 0);
    EXPECT_TRUE(fs::is_empty(dir_ / "data" / "history"));
}

TEST_F(HistoryTest, ConcurrentWritersAndAKilledWriterLeaveItIntact) {
    const fs::path data = dir_ / "data";
    { history::Database db(data); }
    constexpr int kWriters = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            try {
                history::Database db(data);
                for (int i = 0; i < kEach; ++i) db.record(entry("TNTR_W", i, "w", "ACCEPT", ""));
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
        history::Database db(data);
        for (int i = 0;; ++i) db.record(entry("TNTR_K", i, "k", "ACCEPT", ""));
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    kill(victim, SIGKILL);
    waitpid(victim, nullptr, 0);

    history::Database db(data);
    EXPECT_EQ(db.find({.operator_name = "w"}).total, kWriters * kEach);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((data / "history.sqlite").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(raw);
}

TEST(HistoryEntry, FromDualAndSingleReplies) {
    const Json dual = {{"success", true},          {"session_id", "s-1"},
                       {"color_score", 86.4},      {"pattern_score", 66.9},
                       {"decision", "CONDITIONAL"}, {"report_id", "TNTR_261221_064926"},
                       {"report_date", "2026-12-21"}, {"report_time", "06:49:26"},
                       {"operator", "Operator"},   {"mean_de00", 1.357},
                       {"color_status", "PASS"},   {"pattern_status", "CONDITIONAL"},
                       {"alignment_mode", "direct"},
                       {"de_statistics", {{"cmc", {{"mean", 0.91}}}}},
                       {"shade_number", "645"}};
    const auto e = history::entry_from_reply(dual, R"({"report_lang":"tr","article":"A-1","lot":7})",
                                             "ref.png", "abc", "sam.png", "");
    EXPECT_EQ(e.mode, "dual");
    EXPECT_EQ(e.language, "tr");
    EXPECT_EQ(e.article, "A-1");
    EXPECT_EQ(e.lot, "7");
    EXPECT_EQ(e.created_at, "2026-12-21 06:49:26");
    EXPECT_EQ(e.reference_sha256, sha256_hex("abc"));
    EXPECT_EQ(e.sample_sha256, "");
    EXPECT_EQ(*e.mean_de_cmc, 0.91);
    EXPECT_EQ(e.shade_number, "645");

    const Json single = {{"success", true}, {"decision", "COMPLETE"}, {"color_score", 0},
                         {"single_image_mode", true}, {"session_id", "s-2"}};
    const auto s = history::entry_from_reply(single, "not json", "", "", "one.png", "x");
    EXPECT_EQ(s.mode, "single");
    EXPECT_FALSE(s.color_score);
    EXPECT_EQ(s.settings_json, "not json");
    EXPECT_EQ(s.language, "en");
}
