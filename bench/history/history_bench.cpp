// The history on each engine: records written per second (10 000 analyses' records, without
// reports) and search latency at 10 000 and 100 000 rows for every filter the history offers.
// PostgreSQL runs when TINTORA_BENCH_DATABASE_URL names a server (a database is made for each
// run), e.g. one started with tests/support/pg_cluster.sh.
#include <benchmark/benchmark.h>
// Designated initialisers of filters name only the fields a search sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "common/ids.hpp"
#include "history/history.hpp"
#include "storage/engines.hpp"

using namespace tintora;
namespace fs = std::filesystem;

namespace {

// Times writing and searching a history of invented analyses. `entry` derives its fields from the
// row number, apart from a random session id, so the spread of values stays the same from run to
// run. `fresh_target` gives both benchmarks an empty place to write. The write benchmark stores
// its rows through `Database::record` in a new database per iteration. The search benchmark takes
// its databases from `filled`, which inserts by SQL and keeps them for later runs.
const char* const kOperators[] = {"Ayşe", "Mehmet", "Elif", "Can", "Deniz", "Zeynep", "Emre", "Selin"};
const char* const kDecisions[] = {"ACCEPT", "CONDITIONAL", "REJECT"};

history::Entry entry(long long i) {
    history::Entry e;
    e.session_id = uuid_v4();
    e.report_id = "TNTR_" + std::to_string(i);
    e.created_utc = 1766300000 + i * 60;
    char day[32];
    // Dividing by 100 and 3000 makes the day change every 100 rows and the month every 3000. Row
    // 4242 becomes "2026-02-15 10:42:00". Days stay within 1 to 28, so the date exists in February
    // too.
    std::snprintf(day, sizeof day, "2026-%02lld-%02lld 10:%02lld:00", 1 + (i / 3000) % 12, 1 + (i / 100) % 28, i % 60);
    e.created_at = day;
    e.operator_name = kOperators[i % 8];
    e.station = "station-" + std::to_string(i % 5);
    e.decision = kDecisions[i % 3];
    e.article = "ART-" + std::to_string(i % 400);
    e.lot = "L" + std::to_string(i % 2000);
    e.reference_name = "standard_" + std::to_string(i % 150) + ".png";
    // The letters run from a to f, so the 64 characters have the shape of a hexadecimal SHA-256
    // digest.
    e.reference_sha256 = std::string(64, char('a' + i % 6));
    e.sample_name = "piece_" + std::to_string(i) + ".png";
    // The three scores must be set here, because `filled` dereferences them when it binds the
    // insert.
    e.color_score = 80 + double(i % 200) / 10;
    e.pattern_score = 70 + double(i % 300) / 10;
    e.mean_de00 = double(i % 500) / 100;
    e.settings_json = R"({"report_lang":"en","thresholds":{"pass":2.0,"conditional":5.0}})";
    return e;
}

/// A target of `engine` with nothing in it; false when no server is configured.
bool fresh_target(storage::Engine engine, storage::Target& t) {
    t = {};
    t.engine = engine;
    t.folder = fs::temp_directory_path() / ("tintora-history-bench-" + uuid_v4());
    // SQLite needs nothing beyond the folder, so `url` stays empty for it.
    if (engine == storage::Engine::sqlite) return true;
    const char* server = std::getenv("TINTORA_BENCH_DATABASE_URL");
    if (!server || !*server) return false;
    std::string name = "bench_" + uuid_v4();
    // CREATE DATABASE gets the name without quotes, and a hyphen is not allowed in an unquoted SQL
    // identifier.
    for (char& c : name)
        if (c == '-') c = '_';
    storage::open_postgresql(server)->run_script("CREATE DATABASE " + name);
    const std::string base = server;
    // Whatever follows the last slash of the server URL is replaced, so a URL ending in
    // "/postgres" then ends in "/bench_" and the id. The setting must therefore end in a database
    // name.
    t.url = base.substr(0, base.rfind('/') + 1) + name;
    return true;
}

void BM_Record10000(benchmark::State& state) {
    const auto engine = storage::Engine(state.range(0));
    for (auto _ : state) {
        // Making the target and opening the database stay outside the measured time.
        state.PauseTiming();
        storage::Target t;
        if (!fresh_target(engine, t)) {
            state.SkipWithError("TINTORA_BENCH_DATABASE_URL is not set");
            return;
        }
        history::Database db(t);
        state.ResumeTiming();
        // Building each entry, its random id included, counts in the time along with the write.
        for (long long i = 0; i < 10000; ++i) db.record(entry(i));
        state.PauseTiming();
        fs::remove_all(t.folder);
        // The timer has to run again before the iteration ends. `db` is destroyed after this line,
        // so closing the database is measured.
        state.ResumeTiming();
    }
    // kIsRate divides the total by the elapsed time: one iteration taking 2 s gives 5000 records
    // per second.
    state.counters["records_per_s"] =
        benchmark::Counter(10000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Record10000)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/// One database per engine and size, filled once (in transactions of 1 000 rows).
history::Database* filled(storage::Engine engine, long long rows) {
    static std::map<std::pair<int, long long>, std::unique_ptr<history::Database>> made;
    // The first request for a key inserts a null pointer. Without a server it stays null, and the
    // next call tries again.
    auto& db = made[{int(engine), rows}];
    if (db) return db.get();
    storage::Target t;
    if (!fresh_target(engine, t)) return nullptr;
    db = std::make_unique<history::Database>(t);
    auto c = storage::connect(t);
    for (long long start = 0; start < rows; start += 1000) {
        storage::Transaction tx(*c);
        // The upper bound is cut to `rows`, so a count that is no multiple of 1000 ends with a
        // shorter batch.
        for (long long i = start; i < std::min(rows, start + 1000); ++i) {
            const history::Entry e = entry(i);
            // Values are bound by position. The 16 of them must follow the column list, where
            // `created_at` comes before `created_utc`.
            c->run({"INSERT INTO analyses (session_id, report_id, created_at, created_utc, operator, "
                    "station, decision, article, lot, reference_name, reference_sha256, sample_name, "
                    "color_score, pattern_score, mean_de00, settings_json) "
                    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"},
                   {e.session_id, e.report_id, e.created_at, e.created_utc, e.operator_name, e.station,
                    e.decision, e.article, e.lot, e.reference_name, e.reference_sha256, e.sample_name,
                    *e.color_score, *e.pattern_score, *e.mean_de00, e.settings_json});
        }
        tx.commit();
    }
    // ANALYZE gathers the statistics the query planner works from. Without it, searches after such
    // a bulk load could run on poorly chosen plans.
    c->run_script(engine == storage::Engine::sqlite ? "ANALYZE" : "ANALYZE analyses");
    return db.get();
}

// The position is the benchmark's third argument and also picks the label in `kSearchNames`, so
// both arrays change together. Among 10 000 rows, "piece_4242" occurs in one sample name; among
// 100 000 it occurs in 11, as 42420 to 42429 contain it too. The three combined values meet in
// every 1200th row, starting at row 3.
const history::Filter kSearches[] = {
    {},                                                   // newest page, no filter
    {.operator_name = "Elif"},
    {.decision = "REJECT"},
    {.article = "ART-17"},
    {.reference = "standard_42.png"},
    {.from = "2026-03-05", .to = "2026-03-06"},
    {.q = "piece_4242"},                                  // substring over every text field
    {.operator_name = "Can", .decision = "ACCEPT", .article = "ART-3"},
};
const char* const kSearchNames[] = {"all",  "operator", "decision", "article",
                                    "reference", "dates", "text", "combined"};

void BM_Search(benchmark::State& state) {
    const auto engine = storage::Engine(state.range(0));
    const long long rows = state.range(1);
    const history::Filter& f = kSearches[state.range(2)];
    // Filling happens before the timed loop, so the first search on a new database does not pay
    // for it.
    history::Database* db = filled(engine, rows);
    if (!db) {
        state.SkipWithError("TINTORA_BENCH_DATABASE_URL is not set");
        return;
    }
    long long found = 0;
    for (auto _ : state) found = db->find(f).total;
    state.SetLabel(std::string(storage::engine_name(engine)) + " " + kSearchNames[state.range(2)] +
                   " (" + std::to_string(found) + " found)");
}
// These 32 combinations share four databases, one for each engine and size. A new search needs its
// index added to the last list.
BENCHMARK(BM_Search)
    ->ArgsProduct({{0, 1}, {10000, 100000}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
