/*
 * Runs the database subcommands: showing the state, opening the configured database, sending
 * waiting records to the server and copying one database into another. db_main parses the options
 * and turns the outcome into an exit status. sync and copy share copy_entries and copy_batches,
 * which store records in the target and then call a hook; sync uses that hook to empty the local
 * queue, while copy leaves its source as it was.
 */
#include "service/db_command.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/cli_args.hpp"
#include "common/log.hpp"
#include "common/progress_bar.hpp"
#include "history/history.hpp"
#include "service/history_hook.hpp"
#include "storage/database_url.hpp"
#include "storage/schema.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

// Gives 2, the status for a wrong command line, so callers can simply return usage().
int usage() {
    std::fprintf(stderr,
                 "usage: tintora db status\n"
                 "       tintora db migrate\n"
                 "       tintora db sync\n"
                 "       tintora db copy --from sqlite:PATH --to postgresql://...\n");
    return 2;
}

/// Calls `each(entry, n, total)` for every record of `from`, page by page.
template <class F>
long long for_each_entry(const history::Database& from, F&& each) {
    // With 1200 records the pages hold 500, 500 and 200. The source must not lose records during
    // the walk: if the first 500 were removed, page 2 would start at what was record 1001 and skip
    // 500.
    history::Filter f;
    f.page_size = 500;
    long long seen = 0;
    const long long total = from.find({}).total;
    for (f.page = 1; seen < total; ++f.page) {
        const history::Page p = from.find(f);
        // The total is read once at the start, so an empty page must also end the loop, or it
        // would never finish if records disappeared meanwhile.
        if (p.entries.empty()) break;
        for (const history::Entry& e : p.entries) each(e, ++seen, total);
    }
    return seen;
}

/// Copies every record of `from` into `to` (the same session replaces its record, so a second
/// run adds nothing), with a progress bar; `after` runs once each record is safely stored.
template <class F>
long long copy_entries(const history::Database& from, history::Database& to, const char* label,
                       F&& after) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<history::Entry> done;
    const long long n = for_each_entry(from, [&](const history::Entry& e, long long i, long long total) {
        to.record(e);
        // Kept so that the hook can run after the walk; removing records while paging would shift
        // the pages. The price is that all the records are in memory at once.
        done.push_back(e);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        set_status_line(progress_bar_text(double(i) / double(total),
                                          std::string(label) + " " + std::to_string(i) + " of " +
                                              std::to_string(total),
                                          elapsed));
    });
    set_status_line("");
    // Reached only when every record has been stored. If one fails, the exception skips this loop,
    // the source keeps everything and a later run starts over.
    for (const history::Entry& e : done) after(e);
    return n;
}

/// Copies every batch record of `from` into `to` (replacing the same batch); `after` runs for
/// each once stored.
template <class F>
size_t copy_batches(const history::Database& from, history::Database& to, F&& after) {
    // The full list is read before the loop, so the hook may remove batches from the source as it
    // goes.
    const auto all = from.batches();
    for (const history::BatchRecord& b : all) {
        to.record_batch(b);
        after(b);
    }
    return all.size();
}

/// A SQLite data folder from "sqlite:PATH", PATH the folder or its history.sqlite.
fs::path sqlite_folder(const std::string& from) {
    const storage::Target t = storage::target_of(from, history::default_folder());
    // The prefix is tested as well as the engine, so a bare path is refused even if it would be
    // taken for SQLite.
    if (t.engine != storage::Engine::sqlite || from.rfind("sqlite:", 0) != 0)
        throw std::invalid_argument("--from needs sqlite:PATH");
    // A path ending in .sqlite names the file, so its parent is the data folder:
    // /data/t/history.sqlite gives /data/t.
    return t.folder.extension() == ".sqlite" ? t.folder.parent_path() : t.folder;
}

int status() {
    const storage::Target target = storage::configured_target(history::default_folder());
    history::Database db(target);
    const history::Counts n = db.counts();
    std::printf("engine: %s %s\n", storage::engine_name(db.engine()), db.engine_version().c_str());
    std::printf("database: %s\n", db.location().c_str());
    std::printf("schema version: %d (this program: %d)\n", db.schema_version(),
                storage::current_schema_version());
    std::printf("station: %s\n", storage::station_name().c_str());
    std::printf("analyses: %lld\nreports: %lld\nbatches: %lld\n", n.analyses, n.reports, n.batches);
    if (target.engine == storage::Engine::postgresql) {
        std::error_code ec;
        long long waiting = 0;
        // Records wait locally only when a server is configured. The file is looked for before the
        // queue is opened, and a missing one counts as 0.
        if (fs::exists(local_queue_folder() / "history.sqlite", ec))
            waiting = history::Database(local_queue_folder()).counts().analyses;
        std::printf("records waiting: %lld\n", waiting);
    }
    return 0;
}

// Opening the database is the only action here; the version printed is the one found afterwards.
int migrate() {
    history::Database db(storage::configured_target(history::default_folder()));
    std::printf("%s is at schema version %d\n", db.location().c_str(), db.schema_version());
    return 0;
}

int sync() {
    const storage::Target target = storage::configured_target(history::default_folder());
    if (target.engine != storage::Engine::postgresql) {
        std::printf("No database server is configured: nothing to send\n");
        return 0;
    }
    std::error_code ec;
    // No queue file means nothing was ever set aside, which is a success with 0 records.
    if (!fs::exists(local_queue_folder() / "history.sqlite", ec)) {
        std::printf("0 records sent\n");
        return 0;
    }
    history::Database queue(local_queue_folder());
    history::Database server(target);
    // A record leaves the queue only once the server holds it; sent twice (a crash between the
    // two), the server keeps one record of the session.
    const long long n = copy_entries(queue, server, "sending",
                                     [&](const history::Entry& e) { queue.remove(e.session_id); });
    copy_batches(queue, server, [&](const history::BatchRecord& b) { queue.remove_batch(b.batch_id); });
    std::printf("%lld records sent to %s\n", n, server.location().c_str());
    return 0;
}

int copy(const std::map<std::string, std::string>& o) {
    // Both options are required; a missing one prints the usage and gives status 2.
    if (!o.count("--from") || !o.count("--to")) return usage();
    const fs::path folder = sqlite_folder(o.at("--from"));
    std::error_code ec;
    // Checked before opening, so a mistyped path is reported to the user. The exception reaches
    // db_main and gives status 2.
    if (!fs::exists(folder / "history.sqlite", ec))
        throw std::invalid_argument("No history database in " + folder.string());
    history::Database from(folder);
    history::Database to(storage::target_of(o.at("--to"), history::default_folder()));
    // The hook is empty, so the source keeps its records and the copy can be repeated.
    const long long n = copy_entries(from, to, "copying", [](const history::Entry&) {});
    const size_t batches = copy_batches(from, to, [](const history::BatchRecord&) {});
    std::printf("%lld records copied from %s to %s\n", n, from.location().c_str(), to.location().c_str());
    if (batches) std::printf("%zu batches copied\n", batches);
    return 0;
}

}  // namespace

int db_main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string sub = argv[2];
    std::map<std::string, std::string> o;
    try {
        // With argc at 3 the range is empty, and the check above rules out anything shorter. Only
        // copy declares options, both listed by name.
        o = parse_options(std::vector<std::string>(argv + 3, argv + argc),
                          sub == "copy" ? std::map<std::string, bool>{{"--from", true}, {"--to", true}}
                                        : std::map<std::string, bool>{});
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return usage();
    }
    try {
        if (sub == "status") return status();
        if (sub == "migrate") return migrate();
        if (sub == "sync") return sync();
        if (sub == "copy") return copy(o);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }
    // Reached only by a subcommand that matched none of the four.
    return usage();
}

}  // namespace tintora::service
