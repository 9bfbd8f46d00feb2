// Several services (separate processes, as stations are) on one PostgreSQL server, over real
// HTTP: every record lands once, every report is readable from every station, a killed service
// leaves no partial record, and a server that goes away loses nothing.
#include <gtest/gtest.h>
// Designated initialisers of filters name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "common/ids.hpp"
#include "common/json.hpp"
#include "history/history.hpp"
#include "storage/database_url.hpp"
#include "support/pg_server.hpp"
#include "support/service_harness.hpp"
#include "support/service_suite.hpp"
#include "support/station_process.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = tintora_program();

/// The first characters of the password of a test server's URL
/// ("postgresql://tintora:PASSWORD@…"), which no output may show.
std::string password_part(const std::string& url) { return url.substr(21, 8); }

/// One station: `tintora serve` in a process of its own with its own data and temporary folders.
class Station {
  public:
    Station(const std::string& url, const std::string& name, const fs::path& root)
        : dir_(root / name),
          port_(free_port()),
          process_({"serve", "--port", std::to_string(port_)}, station_env(url, name, dir_),
                   dir_ / "service.log") {
        // Ready once it answers (it binds its port after opening the database).
        for (int i = 0; process_.running() && i < 600; ++i) {
            if (auto res = client().Get("/api/database"); res && res->status == 200) return;
            if (process_.ended()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << name << " did not start";
    }
    void kill9() { process_.signal_and_wait(SIGKILL); }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(300, 0);
        c.set_connection_timeout(5, 0);
        return c;
    }
    const fs::path& dir() const { return dir_; }

    /// Posts one analysis, asking again while the service answers 503 (its queue is full).
    Json analyze(const std::string& ref, const std::string& sample, const std::string& lot) const {
        const std::string settings = with_keys(Json::parse(default_settings()), {{"lot", lot}}).dump();
        for (;;) {
            auto res = client().Post("/api/analyze", pair_analysis_form(ref, sample, settings));
            if (res && res->status == 503) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            if (!res || res->status != 200) return Json{{"error", res ? res->body : "no reply"}};
            return Json::parse(res->body, nullptr, false);
        }
    }

  private:
    fs::path dir_;
    int port_;
    TintoraProcess process_;
};

/// What a shell command prints (both streams), and its exit status in `status`.
std::string command_output(const std::string& command, int* status = nullptr) {
    const std::string cmd = command + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = p ? pclose(p) : -1;
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

/// `tintora db ARGS` with the station's environment; its output.
std::string db_command(const std::string& url, const fs::path& data, const std::string& args,
                       int* status = nullptr) {
    return command_output("TINTORA_DATABASE_URL='" + url + "' XDG_DATA_HOME='" + data.string() + "' '" +
                              kProgram + "' db " + args,
                          status);
}

class SharedDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tintora-shared-" + uuid_v4());
        fs::create_directories(root_);
        const auto pair = make_weave_pair({160, 120});
        ref_ = png_bytes(pair.ref);
        sample_ = png_bytes(pair.sample);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    std::string ref_, sample_;
};

bool whole_pdf(const std::string& bytes) {
    return bytes.rfind("%PDF", 0) == 0 && bytes.find("%%EOF", bytes.size() > 64 ? bytes.size() - 64 : 0) != std::string::npos;
}

}  // namespace

TEST_F(SharedDatabase, ThreeStationsRecordEveryAnalysisOnceAndReadEachOthersReports) {
    const std::string url = test::fresh_database();
    std::vector<std::unique_ptr<Station>> stations;
    for (int s = 1; s <= 3; ++s)
        stations.push_back(std::make_unique<Station>(url, "station-" + std::to_string(s), root_));
    constexpr int kEach = 20, kClientsPerStation = 4;
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int s = 0; s < 3; ++s)
        for (int c = 0; c < kClientsPerStation; ++c)
            clients.emplace_back([&, s, c] {
                for (int i = c; i < kEach; i += kClientsPerStation) {
                    const Json reply = stations[size_t(s)]->analyze(ref_, sample_, std::to_string(s) + "-" + std::to_string(i));
                    EXPECT_TRUE(reply.contains("session_id")) << reply.dump().substr(0, 300);
                    EXPECT_EQ(reply.value("history", Json()).value("recorded", false), true) << reply.value("history", Json());
                    ok += reply.contains("session_id");
                }
            });
    for (auto& t : clients) t.join();
    ASSERT_EQ(ok.load(), 60);

    history::Database db(storage::target_of(url, root_ / "reader"));
    const auto page = db.find({.page_size = 100});
    EXPECT_EQ(page.total, 60);
    std::set<std::string> lots, sessions, names;
    for (const auto& e : page.entries) {
        lots.insert(e.lot);
        sessions.insert(e.session_id);
        names.insert(e.station);
    }
    EXPECT_EQ(lots.size(), 60u);
    EXPECT_EQ(sessions.size(), 60u);
    EXPECT_EQ(names, (std::set<std::string>{"station-1", "station-2", "station-3"}));
    // Any station opens any station's report.
    for (size_t s = 0; s < stations.size(); ++s) {
        auto cli = stations[s]->client();
        for (const auto& e : page.entries) {
            auto res = cli.Get("/api/history/" + e.session_id + "/report/merged");
            ASSERT_TRUE(res && res->status == 200) << e.session_id;
            EXPECT_TRUE(whole_pdf(res->body));
        }
    }
    const Json state = Json::parse(stations[0]->client().Get("/api/database")->body);
    EXPECT_EQ(state["engine"], "postgresql");
    EXPECT_EQ(state["station"], "station-1");
    EXPECT_EQ(state["location"].get<std::string>().find(password_part(url)), std::string::npos)
        << "password shown";
}

TEST_F(SharedDatabase, AServiceKilledMidWriteLeavesNoPartialRecord) {
    const std::string url = test::fresh_database();
    Station station(url, "victim", root_);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; !stop; ++i) station.analyze(ref_, sample_, std::to_string(c) + "-" + std::to_string(i));
        });
    history::Database db(storage::target_of(url, root_ / "reader"));
    // Killed once records are arriving, while more analyses are on their way.
    while (db.find({}).total < 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    station.kill9();
    stop = true;
    for (auto& t : clients) t.join();

    const auto page = db.find({.page_size = 500});
    ASSERT_GE(page.total, 3);
    for (const auto& e : page.entries) {
        ASSERT_EQ(e.reports.size(), 4u) << e.session_id;
        for (const auto& r : e.reports) EXPECT_TRUE(whole_pdf(db.read_report(e.session_id, r.kind).value_or("")));
    }
}

TEST_F(SharedDatabase, ServerStoppedMidRunRepliesStillSucceedAndSyncDeliversOnce) {
    test::ScratchServer server;
    const std::string url = test::fresh_database(server.url());
    Station station(url, "lab", root_);
    EXPECT_EQ(station.analyze(ref_, sample_, "before")["history"]["recorded"], true);

    server.stop();
    for (const char* lot : {"during-1", "during-2"}) {
        const Json reply = station.analyze(ref_, sample_, lot);
        ASSERT_TRUE(reply.contains("session_id")) << reply.dump().substr(0, 300);
        EXPECT_EQ(reply["history"]["recorded"], false);
        EXPECT_FALSE(reply["history"].value("error", "").empty());
        EXPECT_EQ(reply["history"]["error"].get<std::string>().find(password_part(url)), std::string::npos);
        // The reports of the analysis itself are served as ever.
        auto res = station.client().Get(reply["pdf_url"].get<std::string>());
        EXPECT_TRUE(res && res->status == 200);
    }
    const Json waiting = Json::parse(station.client().Get("/api/database")->body);
    EXPECT_EQ(waiting["waiting"], 2);
    EXPECT_EQ(waiting["reachable"], false);

    server.start();
    const fs::path data = station.dir() / "data";
    int status = -1;
    EXPECT_NE(db_command(url, data, "sync", &status).find("2 records sent"), std::string::npos);
    EXPECT_EQ(status, 0);
    EXPECT_NE(db_command(url, data, "sync").find("0 records sent"), std::string::npos);
    history::Database db(storage::target_of(url, root_ / "reader"));
    const auto page = db.find({});
    EXPECT_EQ(page.total, 3);
    for (const auto& e : page.entries) {
        ASSERT_EQ(e.reports.size(), 4u);
        EXPECT_TRUE(whole_pdf(db.read_report(e.session_id, "merged").value_or("")));
    }
    EXPECT_EQ(Json::parse(station.client().Get("/api/database")->body)["waiting"], 0);
    const std::string st = db_command(url, data, "status");
    EXPECT_NE(st.find("engine: postgresql"), std::string::npos) << st;
    EXPECT_NE(st.find("analyses: 3"), std::string::npos) << st;
    EXPECT_NE(st.find("records waiting: 0"), std::string::npos) << st;
    EXPECT_EQ(st.find(password_part(url)), std::string::npos) << "password shown";
}

TEST_F(SharedDatabase, CopyMovesAStationsHistoryOnceAndASchemaTooNewIsRefusedAtStart) {
    // A station's own history, made by a service without a server.
    const fs::path data = root_ / "own";
    {
        history::Database own(data / "tintora");
        for (int i = 0; i < 3; ++i) {
            history::Entry e;
            e.session_id = uuid_v4();
            e.report_id = "TNTR_" + std::to_string(i);
            e.created_at = "2026-12-21 10:00:0" + std::to_string(i);
            e.created_utc = i;
            own.record(e);
        }
        own.record_batch({"B-7", "2026-12-21 10:00:00", "lab", "ref.png", "finished", 7, 3, 0});
    }
    const std::string url = test::fresh_database();
    for (int run = 0; run < 2; ++run) {
        int status = -1;
        const std::string out =
            db_command(url, data, "copy --from 'sqlite:" + (data / "tintora").string() + "' --to '" + url + "'", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("3 records copied"), std::string::npos) << out;
        EXPECT_EQ(out.find(password_part(url)), std::string::npos) << "password shown";
    }
    history::Database db(storage::target_of(url, root_ / "reader"));
    EXPECT_EQ(db.find({}).total, 3);
    ASSERT_TRUE(db.get_batch("B-7"));
    EXPECT_EQ(db.get_batch("B-7")->pieces, 3);

    {
        auto c = storage::connect(storage::target_of(url, root_));
        c->run({"UPDATE schema_version SET version = 99"});
    }
    int status = -1;
    const std::string out = db_command(url, data, "migrate", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("is at schema version 99"), std::string::npos) << out;
    // The service refuses to start on it, saying why.
    const std::string serve = "TINTORA_DATABASE_URL='" + url + "' XDG_DATA_HOME='" + data.string() + "' '" +
                              kProgram + "' serve --port " + std::to_string(free_port()) + " > '" +
                              (root_ / "serve.log").string() + "' 2>&1";
    EXPECT_NE(std::system(serve.c_str()), 0);
    const std::string log = [&] {
        std::ifstream in(root_ / "serve.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(log.find("CRITICAL: The database"), std::string::npos) << log;
}

TEST_F(SharedDatabase, LibpqPasswordFileServiceFileAndTheConfigurationFileAreHonoured) {
    const std::string url = test::fresh_database();
    // postgresql://tintora:PASSWORD@127.0.0.1:PORT/NAME
    const auto at = url.find('@'), colon = url.find(':', at), slash = url.find('/', at);
    const std::string password = url.substr(21, at - 21), port = url.substr(colon + 1, slash - colon - 1),
                      name = url.substr(slash + 1);
    std::ofstream(root_ / "pgpass") << "127.0.0.1:" << port << ":*:tintora:" << password << "\n";
    fs::permissions(root_ / "pgpass", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(root_ / "services") << "[qc]\nhost=127.0.0.1\nport=" << port << "\nuser=tintora\ndbname=" << name << "\n";
    fs::create_directories(root_ / "config" / "tintora");
    std::ofstream(root_ / "config" / "tintora" / "tintora.conf")
        << "# the shared server\ndatabase_url = service=qc\nstation = dye-lab\n";
    const std::string env = "PGPASSFILE='" + (root_ / "pgpass").string() + "' PGSERVICEFILE='" +
                            (root_ / "services").string() + "' XDG_CONFIG_HOME='" + (root_ / "config").string() +
                            "' XDG_DATA_HOME='" + (root_ / "data").string() + "' ";
    const std::string st =
        command_output("env -u TINTORA_DATABASE_URL -u TINTORA_STATION " + env + "'" + kProgram + "' db status");
    EXPECT_NE(st.find("engine: postgresql"), std::string::npos) << st;
    EXPECT_NE(st.find("station: dye-lab"), std::string::npos) << st;
    EXPECT_EQ(st.find(password.substr(0, 8)), std::string::npos) << "password shown";
    // The environment's URL wins over the file's.
    const std::string out = command_output("TINTORA_DATABASE_URL='sqlite:" + (root_ / "own").string() + "' " +
                                           env + "'" + kProgram + "' db status");
    EXPECT_NE(out.find("engine: sqlite"), std::string::npos) << out;
}
