/*
 * Stores analyses with their reports, sign-offs and batches in a database, and reads them back as
 * entries, CSV or JSON. One list of column names builds the SQL for analyses, and the code that
 * binds and reads values follows its order by position. Recording puts report files into a folder
 * per session with SQLite, or into rows of chunks on a server, and undoes its work when a step
 * fails. Searches turn a filter into one clause per SQL dialect with shared parameters. Reports
 * that are page ranges are cut from the merged report only when read.
 */
#include "history/history.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/analysis_settings.hpp"
#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/local_time.hpp"
#include "common/paths.hpp"
#include "common/sha256.hpp"
#include "pdf/merge.hpp"
#include "storage/schema.hpp"

namespace tintora::history {

namespace fs = std::filesystem;

namespace {

/// Kept reports: one folder per analysis, named by its session id.
constexpr const char* kReportsFolder = "history";
/// A report stored in a server is split into rows of this size, so that neither writing nor
/// reading one holds more than a chunk in a statement.
constexpr size_t kChunkBytes = 1 << 20;

// The order here is a contract: values_of binds its 31 values and read_entry counts through the
// result by position, without looking at names. A new column needs the same place in all three, or
// values land in their neighbours' fields. The CSV header has an order of its own.
constexpr const char* kColumnNames[] = {
    "session_id", "report_id", "batch_id", "created_at", "created_utc", "operator", "language",
    "mode", "alignment", "reference_name", "reference_sha256", "sample_name", "sample_sha256",
    "article", "lot", "piece", "color_score", "color_status", "pattern_score", "pattern_status",
    "decision", "mean_de00", "mean_de_cmc", "shade_number", "settings_json", "station",
    "customer", "order_no", "standard_code", "standard_version", "standard_state"};

// A separator goes in front of each piece except the first, which is recognised by the text still
// being empty, so `each` must not return an empty string. With "?" and "," the result is "?,?,?"
// and so on, one mark per column.
std::string joined(const char* sep, const std::function<std::string(const char*)>& each) {
    std::string out;
    for (const char* name : kColumnNames) {
        if (!out.empty()) out += sep;
        out += each(name);
    }
    return out;
}

const std::string& columns() {
    static const std::string text = joined(", ", [](const char* n) { return std::string(n); });
    return text;
}

/// An insert that replaces the record of the same session (a queued record sent again, a copy
/// run twice) instead of adding a second one.
const std::string& upsert_sql() {
    // Built once and kept for the life of the program, so the pointer record takes from it stays
    // valid. `excluded` is the row that was about to be inserted; on a conflict its values
    // overwrite the listed columns, while a column outside the list, such as `id`, keeps what it
    // had.
    static const std::string text =
        "INSERT INTO analyses (" + columns() + ") VALUES (" +
        joined(",", [](const char*) { return std::string("?"); }) +
        ") ON CONFLICT (session_id) DO UPDATE SET " +
        joined(", ", [](const char* n) { return std::string(n) + " = excluded." + n; });
    return text;
}

std::vector<storage::Value> values_of(const Entry& e) {
    // Same order as kColumnNames. Empty settings are stored as "{}" so that the column holds an
    // object, and a missing standard version goes in as an empty Value, which read_entry
    // recognises with is_null.
    return {e.session_id,  e.report_id,       e.batch_id,        e.created_at,
            e.created_utc, e.operator_name,   e.language,        e.mode,
            e.alignment,   e.reference_name,  e.reference_sha256, e.sample_name,
            e.sample_sha256, e.article,       e.lot,             e.piece,
            storage::optional_number(e.color_score), e.color_status,
            storage::optional_number(e.pattern_score), e.pattern_status, e.decision,
            storage::optional_number(e.mean_de00), storage::optional_number(e.mean_de_cmc),
            e.shade_number, e.settings_json.empty() ? std::string("{}") : e.settings_json,
            e.station, e.customer, e.order_no, e.standard_code,
            e.standard_version ? storage::Value(*e.standard_version) : storage::Value(),
            e.standard_state};
}

// Expects rows selected with columns(): `c` moves one column per field, so a read left out or
// swapped shifts the fields after it.
Entry read_entry(const storage::Rows& rows, size_t r) {
    Entry e;
    int c = 0;
    e.session_id = rows.text(r, c++);
    e.report_id = rows.text(r, c++);
    e.batch_id = rows.text(r, c++);
    e.created_at = rows.text(r, c++);
    e.created_utc = rows.integer(r, c++);
    e.operator_name = rows.text(r, c++);
    e.language = rows.text(r, c++);
    e.mode = rows.text(r, c++);
    e.alignment = rows.text(r, c++);
    e.reference_name = rows.text(r, c++);
    e.reference_sha256 = rows.text(r, c++);
    e.sample_name = rows.text(r, c++);
    e.sample_sha256 = rows.text(r, c++);
    e.article = rows.text(r, c++);
    e.lot = rows.text(r, c++);
    e.piece = rows.text(r, c++);
    e.color_score = rows.real(r, c++);
    e.color_status = rows.text(r, c++);
    e.pattern_score = rows.real(r, c++);
    e.pattern_status = rows.text(r, c++);
    e.decision = rows.text(r, c++);
    e.mean_de00 = rows.real(r, c++);
    e.mean_de_cmc = rows.real(r, c++);
    e.shade_number = rows.text(r, c++);
    e.settings_json = rows.text(r, c++);
    e.station = rows.text(r, c++);
    e.customer = rows.text(r, c++);
    e.order_no = rows.text(r, c++);
    e.standard_code = rows.text(r, c++);
    // The index moves on separately, because a NULL version must leave the field unset and still
    // use up its column.
    if (!rows.is_null(r, c)) e.standard_version = rows.integer(r, c);
    ++c;
    e.standard_state = rows.text(r, c++);
    return e;
}

/// The decision of an analysis's latest sign-off, as a sub-query of the analyses table.
constexpr const char* kLatestSignoff =
    "SELECT so.decision FROM signoffs so WHERE so.session_id = analyses.session_id "
    "ORDER BY so.signed_utc DESC, so.id DESC LIMIT 1";

/// Every sign-off of a session, oldest first.
std::vector<Signoff> signoffs_of(storage::Connection& db, const std::string& session_id) {
    // Uses the same two keys as kLatestSignoff in the opposite direction, so the last element here
    // is the decision the `signoff` filter compares. csv and entry_to_json take back() as the
    // governing one and depend on this.
    const storage::Rows r = db.run({"SELECT decision, signed_by, comment, signed_at FROM signoffs "
                                    "WHERE session_id = ? ORDER BY signed_utc, id"},
                                   {session_id});
    std::vector<Signoff> out;
    for (size_t i = 0; i < r.size(); ++i) out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3)});
    return out;
}

/// The WHERE clause of a filter and its parameters, in order.
struct Where {
    // Both texts share one parameter list, so each clause must have the same placeholders in the
    // same order in both dialects.
    std::string sql_sqlite, sql_postgresql;
    std::vector<storage::Value> params;
};

// Clauses are joined with AND, the first one opening with WHERE; an empty filter gives empty text
// and so matches all records. Values go in as parameters and only fixed text enters the SQL. With
// `q` and `article` set, the clause is a bracket of twelve LIKE tests followed by " AND article =
// ?", with 13 parameters.
Where where_of(const Filter& f) {
    Where w;
    auto add = [&](const std::string& clause, const std::string& value) {
        const char* joint = w.sql_sqlite.empty() ? " WHERE " : " AND ";
        w.sql_sqlite += joint + clause;
        w.sql_postgresql += joint + clause;
        w.params.push_back(value);
    };
    if (!f.q.empty()) {
        // The bracket keeps the ORs together. Without it AND would bind tighter, and a hit in one
        // of the first columns would get past the filters that follow.
        const char* joint = w.params.empty() ? " WHERE (" : " AND (";
        w.sql_sqlite += joint;
        w.sql_postgresql += joint;
        const char* fields[] = {"report_id", "operator", "article", "lot", "piece",
                                "reference_name", "sample_name", "decision", "batch_id",
                                "customer", "order_no", "standard_code"};
        bool first = true;
        for (const char* field : fields) {
            const std::string sep = first ? "" : " OR ";
            first = false;
            // SQLite's LIKE ignores the case of ASCII letters; PostgreSQL's ILIKE does that.
            w.sql_sqlite += sep + field + " LIKE ? ESCAPE '\\'";
            w.sql_postgresql += sep + field + " ILIKE ? ESCAPE '\\'";
            w.params.push_back(storage::like_pattern(f.q));
        }
        w.sql_sqlite += ")";
        w.sql_postgresql += ")";
    }
    if (!f.operator_name.empty()) add("operator = ?", f.operator_name);
    if (!f.decision.empty()) add("decision = ?", f.decision);
    if (!f.article.empty()) add("article = ?", f.article);
    if (!f.batch_id.empty()) add("batch_id = ?", f.batch_id);
    if (!f.reference.empty()) {
        // The clause has two placeholders but add binds only one value, so the second is pushed
        // right after it, before another clause can add its own.
        add("(reference_name = ? OR reference_sha256 = ?)", f.reference);
        w.params.push_back(f.reference);
    }
    if (!f.customer.empty()) add("customer = ?", f.customer);
    if (!f.standard.empty()) add("standard_code = ?", f.standard);
    if (f.signoff == "none") {
        // This clause has no parameter, so it cannot go through add, which binds one value per
        // clause.
        const std::string clause = std::string(w.params.empty() && w.sql_sqlite.empty() ? " WHERE " : " AND ") +
            "NOT EXISTS (SELECT 1 FROM signoffs so WHERE so.session_id = analyses.session_id)";
        w.sql_sqlite += clause;
        w.sql_postgresql += clause;
    } else if (!f.signoff.empty()) {
        // For an analysis without a sign-off the sub-query gives NULL, and NULL = ? is not true,
        // so unsigned records do not match a decision.
        add(std::string("(") + kLatestSignoff + ") = ?", f.signoff);
    }
    // The first ten characters are the date, and dates written year first sort as text in calendar
    // order. Cutting the time off makes `to` inclusive: a record at 23:59:59 on that day compares
    // equal, while its full text would sort after the bare date.
    if (!f.from.empty()) add("substr(created_at, 1, 10) >= ?", f.from);
    if (!f.to.empty()) add("substr(created_at, 1, 10) <= ?", f.to);
    return w;
}

/// A statement built at run time in both engines' forms.
struct BuiltSql {
    // sql() hands out pointers into these two strings, so the object must stay alive and unchanged
    // until the statement has run.
    std::string sqlite, postgresql;
    storage::Sql sql() const { return {sqlite.c_str(), postgresql.c_str()}; }
};

/// A report kind or file name as it may appear in a folder: the last component, no controls.
std::string plain_name(const fs::path& p) {
    // "a/b.pdf" becomes "b.pdf", while "." and ".." become empty, so callers must check for an
    // empty result before adding it to a path. The bytes are read as unsigned so that UTF-8
    // letters, which are negative in a signed char, are not dropped as controls.
    std::string name = p.filename().string();
    std::string out;
    for (unsigned char ch : name)
        if (ch >= 0x20 && ch != '/' && ch != '\\') out += char(ch);
    if (out == "." || out == "..") out.clear();
    return out;
}

}  // namespace

Database::Database(const fs::path& folder) : Database(storage::target_of("", folder)) {}

Database::Database(const storage::Target& target) : folder_(target.folder) {
    // Only SQLite keeps files, so a server target never touches the folder. The call creates the
    // missing parents too, so the data folder exists before the database in it is opened.
    if (target.engine == storage::Engine::sqlite) {
        std::error_code ec;
        fs::create_directories(folder_ / kReportsFolder, ec);
        if (ec) throw std::runtime_error("History folder cannot be created: " + ec.message());
    }
    db_ = storage::connect(target);
    // Runs on each opening and before the constructor returns, so the other methods can count on
    // the current tables.
    storage::migrate(*db_);
}

Database::~Database() = default;

int Database::schema_version() const { return storage::schema_version(*db_); }
storage::Engine Database::engine() const { return db_->engine(); }
std::string Database::engine_version() const { return db_->server_version(); }
std::string Database::location() const { return db_->location(); }

void Database::record(const Entry& e, const std::function<void(storage::Connection&)>& within) {
    if (e.session_id.empty()) throw std::invalid_argument("History entry without a session id");
    const std::string folder_name = plain_name(e.session_id);
    // The session id names a folder, so an id that plain_name would alter is refused instead of
    // being cleaned: "a/b" would turn into "b" and could share the folder of another session.
    if (folder_name != e.session_id) throw std::invalid_argument("History entry with a bad session id");
    const bool in_files = db_->engine() == storage::Engine::sqlite;

    // With SQLite, copy the reports first into a scratch folder, move it into place, then store
    // the record; a failure on the way removes the copies, and a crash leaves at most an
    // unreferenced folder. With a server, the reports go into the same transaction as the record.
    const fs::path final_dir = folder_ / kReportsFolder / folder_name;
    // The scratch folder lies beside the final one so that the rename stays within one file
    // system. The fresh UUID keeps two processes that record the same session out of each other's
    // copies.
    const fs::path scratch = folder_ / kReportsFolder / ("." + folder_name + "." + uuid_v4());
    // kept, sources and pages run in parallel: index i is the same report in all three, and also
    // its stored `position`. A report without a usable name or kind is left out of all of them.
    std::vector<std::pair<std::string, std::string>> kept;
    std::vector<fs::path> sources;  // empty for a part of the merged report
    std::vector<std::pair<int, int>> pages;
    std::error_code ec;
    const bool merged_kept = std::any_of(e.reports.begin(), e.reports.end(), [](const KeptReport& r) {
        return r.kind == "merged" && !r.is_part();
    });
    for (const KeptReport& r : e.reports) {
        const std::string name = plain_name(r.name.empty() ? r.path : fs::path(r.name));
        if (name.empty() || r.kind.empty()) continue;
        // A part has no bytes of its own, so it is accepted only beside a merged report it can be
        // cut from, and its range must not run backwards: pages 3 to 2 are refused, 3 to 3 is a
        // single page. This throws before a file or row is written.
        if (r.is_part() && (!merged_kept || r.kind == "merged" || r.last_page < r.first_page))
            throw std::invalid_argument("History report " + r.kind + " is no page range of a kept merged report");
        kept.emplace_back(r.kind, name);
        sources.push_back(r.is_part() ? fs::path() : r.path);
        pages.emplace_back(r.first_page, r.last_page);
    }
    if (in_files) {
        try {
            fs::create_directories(scratch);
            for (size_t i = 0; i < kept.size(); ++i)
                if (!sources[i].empty())
                    fs::copy_file(sources[i], scratch / kept[i].second, fs::copy_options::overwrite_existing);
            // Renaming onto a folder that has files in it fails, so the copies from an earlier
            // recording of this session have to go first.
            fs::remove_all(final_dir, ec);
            fs::rename(scratch, final_dir);
        } catch (const std::exception& ex) {
            fs::remove_all(scratch, ec);
            throw std::runtime_error(std::string("History reports cannot be kept: ") + ex.what());
        }
    } else {
        // Looks for the files before the transaction begins, so a missing one is reported by name
        // with nothing written. With the error_code form, a path that cannot be examined counts as
        // missing too.
        for (const fs::path& p : sources)
            if (!p.empty() && !fs::is_regular_file(p, ec))
                throw std::runtime_error("History reports cannot be kept: " + p.filename().string() +
                                         " is missing");
    }

    try {
        storage::Transaction tx(*db_);
        db_->run({upsert_sql().c_str()}, values_of(e));
        // The upsert replaces the analysis row but not its list of reports; without this, kinds
        // from an earlier recording that are no longer present would stay listed.
        db_->run({"DELETE FROM reports WHERE session_id = ?"}, {e.session_id});
        for (size_t i = 0; i < kept.size(); ++i) {
            db_->run({"INSERT INTO reports (session_id, kind, file_name, position, first_page, last_page) "
                      "VALUES (?,?,?,?,?,?)"},
                     {e.session_id, kept[i].first, kept[i].second, (long long)i,
                      (long long)pages[i].first, (long long)pages[i].second});
            // Parts end here: their row with the two page numbers is all that is stored. With
            // SQLite the files are already in place.
            if (in_files || sources[i].empty()) continue;
            std::ifstream in(sources[i], std::ios::binary);
            std::string chunk(kChunkBytes, '\0');
            // A file of 2.5 MiB gives chunks 0, 1 and 2, the last one short, which ends the loop.
            // One of exactly 1 MiB fills chunk 0, and the next read gets nothing and stops. An
            // empty file still stores one empty chunk, because stream_report takes a report
            // without chunks as not found.
            for (long long seq = 0;; ++seq) {
                in.read(chunk.data(), std::streamsize(chunk.size()));
                const auto got = size_t(in.gcount());
                if (got == 0 && seq > 0) break;
                db_->run({"INSERT INTO report_chunks (session_id, kind, seq, data) VALUES (?,?,?,?)"},
                         {e.session_id, kept[i].first, seq, storage::Blob{chunk.substr(0, got)}});
                if (got < chunk.size()) break;
            }
            // A read error ends the loop just as the end of the file does. Only badbit tells them
            // apart, and the throw keeps a truncated copy from being committed.
            if (in.bad()) throw std::runtime_error("History reports cannot be kept: " +
                                                   sources[i].filename().string() + " cannot be read");
        }
        if (within) within(*db_);
        tx.commit();
    } catch (...) {
        if (in_files) fs::remove_all(final_dir, ec);
        throw;
    }
}

namespace {

// Appends to e.reports, so it expects an entry fresh from read_entry. Only whole files kept with
// SQLite get a path; parts and reports on a server leave it empty and have to be read through
// stream_report or read_report.
void attach_reports(storage::Connection& db, const fs::path& folder, Entry& e) {
    const storage::Rows r = db.run(
        {"SELECT kind, file_name, first_page, last_page FROM reports WHERE session_id = ? "
         "ORDER BY position, kind"},
        {e.session_id});
    const bool in_files = db.engine() == storage::Engine::sqlite;
    for (size_t i = 0; i < r.size(); ++i) {
        KeptReport k{r.text(i, 0), fs::path(), r.text(i, 1), int(r.integer(i, 2)), int(r.integer(i, 3))};
        if (in_files && !k.is_part()) k.path = folder / kReportsFolder / e.session_id / k.name;
        e.reports.push_back(std::move(k));
    }
}

}  // namespace

// Page numbers below 1 become 1, and a size below 1 becomes 50. The count runs as its own
// statement with the same clause, so `total` covers all pages. Each entry then costs two more
// queries, for its reports and its sign-offs: a full page of 500 takes 1,002 statements.
Page Database::find(const Filter& f) const {
    Page page;
    page.page = f.page < 1 ? 1 : f.page;
    page.page_size = f.page_size < 1 ? 50 : (f.page_size > 500 ? 500 : f.page_size);
    const Where w = where_of(f);
    {
        const BuiltSql count{"SELECT count(*) FROM analyses" + w.sql_sqlite,
                             "SELECT count(*) FROM analyses" + w.sql_postgresql};
        const storage::Rows rows = db_->run(count.sql(), w.params);
        if (!rows.empty()) page.total = rows.integer(0, 0);
    }
    // The row id settles the order of records made in the same second; without it they could
    // change places between two pages, and one would show twice and another not at all.
    const std::string tail = " ORDER BY created_utc DESC, id DESC LIMIT ? OFFSET ?";
    const BuiltSql select{"SELECT " + columns() + " FROM analyses" + w.sql_sqlite + tail,
                          "SELECT " + columns() + " FROM analyses" + w.sql_postgresql + tail};
    std::vector<storage::Value> params = w.params;
    params.emplace_back((long long)page.page_size);
    // The placeholders of the tail come last in the text, so these two follow the filter's
    // parameters. Page 3 at 50 a page skips 100 rows. Widening before the multiplication keeps a
    // large page number from overflowing int.
    params.emplace_back((long long)(page.page - 1) * page.page_size);
    const storage::Rows rows = db_->run(select.sql(), params);
    for (size_t i = 0; i < rows.size(); ++i) page.entries.push_back(read_entry(rows, i));
    for (Entry& e : page.entries) {
        attach_reports(*db_, folder_, e);
        e.signoffs = signoffs_of(*db_, e.session_id);
    }
    return page;
}

std::optional<Entry> Database::get(const std::string& id) const {
    // ?1 is one parameter used three times. The comparison in ORDER BY sorts true before false, so
    // a record whose session id matches wins over one that merely has the same text as its report
    // ID.
    const std::string sql = "SELECT " + columns() +
                            " FROM analyses WHERE session_id = ?1 OR report_id = ?1"
                            " ORDER BY (session_id = ?1) DESC, created_utc DESC, id DESC LIMIT 1";
    const storage::Rows rows = db_->run({sql.c_str()}, {id});
    if (rows.empty()) return std::nullopt;
    Entry e = read_entry(rows, 0);
    attach_reports(*db_, folder_, e);
    e.signoffs = signoffs_of(*db_, e.session_id);
    return e;
}

std::vector<std::string> Database::report_ids_from(const std::string& base) const {
    // From `base` on along the report index (the IDs of one second are the newest there), the
    // ID itself and those that continue it with "_". No byte above the text's own range is
    // needed as an upper bound, so a server's UTF-8 checks and collations are content.
    const storage::Rows rows = db_->run(
        {"SELECT report_id FROM analyses WHERE report_id >= ?1 AND (report_id = ?1 OR "
         "substr(report_id, 1, length(?1) + 1) = ?1 || '_')"},
        {base});
    std::vector<std::string> ids;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string id = rows.text(i, 0);
        // Tests the length and the byte after `base`; the prefix itself was matched by the SQL.
        // With base "R1", both "R1" and "R1_2" stay and "R12" does not. The size is compared first
        // so that the index is within the text.
        if (id == base || (id.size() > base.size() && id[base.size()] == '_')) ids.push_back(std::move(id));
    }
    return ids;
}

// Accepts what get accepts but deletes by the session id it found, so of several records that
// share a report ID only the newest goes. The row is committed before the folder is deleted: if
// deleting files fails, the error is ignored and the folder is left without a record, not a record
// without its files.
bool Database::remove(const std::string& id) {
    const auto e = get(id);
    if (!e) return false;
    {
        storage::Transaction tx(*db_);
        db_->run({"DELETE FROM analyses WHERE session_id = ?"}, {e->session_id});
        tx.commit();
    }
    std::error_code ec;
    const std::string name = plain_name(e->session_id);
    // With an empty name the path would be the reports folder itself, and remove_all would take
    // the reports of all analyses.
    if (db_->engine() == storage::Engine::sqlite && !name.empty())
        fs::remove_all(folder_ / kReportsFolder / name, ec);
    return true;
}

// A part or a file kept with SQLite reaches `sink` in one call, whose answer is ignored as there
// is nothing left to stop. From a server it is called once per chunk, in order.
bool Database::stream_report(const std::string& session_id, const std::string& kind,
                             const std::function<bool(const std::string&)>& sink) const {
    const storage::Rows r = db_->run(
        {"SELECT file_name, first_page, last_page FROM reports WHERE session_id = ? AND kind = ?"},
        {session_id, kind});
    if (r.empty()) return false;
    // Cutting pages needs the whole merged report in memory, on a server too. The nested read
    // comes back into this method with kind "merged", which never takes this branch, so it goes
    // one level deep.
    if (const int first = int(r.integer(0, 1)); first > 0 && kind != "merged") {
        const std::optional<std::string> merged = read_report(session_id, "merged");
        if (!merged) return false;
        sink(pdf::pdf_page_range(*merged, first, int(r.integer(0, 2))));
        return true;
    }
    if (db_->engine() == storage::Engine::sqlite) {
        const std::string name = plain_name(session_id);
        if (name.empty()) return false;
        auto data = read_file(folder_ / kReportsFolder / name / r.text(0, 0));
        if (!data) return false;
        sink(*data);
        return true;
    }
    for (long long seq = 0;; ++seq) {
        const storage::Rows chunk = db_->run(
            {"SELECT data FROM report_chunks WHERE session_id = ? AND kind = ? AND seq = ?"},
            {session_id, kind, seq});
        // The first number without a row marks the end. If that is already number 0, no bytes were
        // stored and the report counts as not found. A stop asked for by `sink` returns true,
        // since the report was there.
        if (chunk.empty()) return seq > 0;
        if (!sink(chunk.text(0, 0))) return true;
    }
}

std::optional<std::string> Database::read_report(const std::string& session_id,
                                                 const std::string& kind) const {
    std::string out;
    if (!stream_report(session_id, kind, [&](const std::string& part) {
            out += part;
            return true;
        }))
        return std::nullopt;
    return out;
}

void Database::record_batch(const BatchRecord& b) {
    storage::Transaction tx(*db_);
    db_->run({"INSERT INTO batches (batch_id, created_at, created_utc, station, reference_name, "
              "pieces, failed, state) VALUES (?,?,?,?,?,?,?,?) ON CONFLICT (batch_id) DO UPDATE SET "
              "created_at = excluded.created_at, created_utc = excluded.created_utc, "
              "station = excluded.station, reference_name = excluded.reference_name, "
              "pieces = excluded.pieces, failed = excluded.failed, state = excluded.state"},
             {b.batch_id, b.created_at, b.created_utc, b.station, b.reference_name,
              (long long)b.pieces, (long long)b.failed, b.state});
    tx.commit();
}

namespace {

// read_batch reads these eight columns by fixed index, 0 to 7, so a change of order here has to be
// made there as well.
constexpr const char* kBatchColumns =
    "batch_id, created_at, created_utc, station, reference_name, pieces, failed, state";

BatchRecord read_batch(const storage::Rows& r, size_t i) {
    BatchRecord b;
    b.batch_id = r.text(i, 0);
    b.created_at = r.text(i, 1);
    b.created_utc = r.integer(i, 2);
    b.station = r.text(i, 3);
    b.reference_name = r.text(i, 4);
    b.pieces = int(r.integer(i, 5));
    b.failed = int(r.integer(i, 6));
    b.state = r.text(i, 7);
    return b;
}

}  // namespace

std::optional<BatchRecord> Database::get_batch(const std::string& batch_id) const {
    const std::string sql = std::string("SELECT ") + kBatchColumns + " FROM batches WHERE batch_id = ?";
    const storage::Rows r = db_->run({sql.c_str()}, {batch_id});
    if (r.empty()) return std::nullopt;
    return read_batch(r, 0);
}

std::vector<BatchRecord> Database::batches() const {
    const std::string sql = std::string("SELECT ") + kBatchColumns + " FROM batches ORDER BY created_utc DESC";
    const storage::Rows r = db_->run({sql.c_str()});
    std::vector<BatchRecord> out;
    for (size_t i = 0; i < r.size(); ++i) out.push_back(read_batch(r, i));
    return out;
}

void Database::remove_batch(const std::string& batch_id) {
    db_->run({"DELETE FROM batches WHERE batch_id = ?"}, {batch_id});
}

Counts Database::counts() const {
    // Three sub-queries in one statement give a single row, with the counts all taken from the
    // same state of the database. A part of a merged report has its own row and is counted as a
    // report.
    const storage::Rows r = db_->run({"SELECT (SELECT count(*) FROM analyses), "
                                      "(SELECT count(*) FROM reports), (SELECT count(*) FROM batches)"});
    return {r.integer(0, 0), r.integer(0, 1), r.integer(0, 2)};
}

std::string Database::csv(const Filter& filter, const CsvForm& form) const {
    std::string out = csv_start(form);
    // These 33 names must stay in step with the cells written for each entry below, since nothing
    // ties them together but their order. The settings record is not exported.
    out += csv_record(
        std::vector<CsvCell>{"report_id", "session_id", "batch_id", "created_at", "operator",
                             "language", "mode", "alignment", "reference_name", "reference_sha256",
                             "sample_name", "sample_sha256", "article", "lot", "piece",
                             "color_score", "color_status", "pattern_score", "pattern_status",
                             "decision", "mean_de00", "mean_de_cmc", "shade_number", "station",
                             "customer", "order", "standard_code", "standard_version",
                             "standard_state", "signoff_decision", "signoff_by", "signoff_at",
                             "signoff_comment"},
        form);
    Filter f = filter;
    // Replaces the caller's page and size. 500 is the most find returns per page; a larger number
    // here would make the end test below count rows that were never fetched and stop early.
    f.page_size = 500;
    for (f.page = 1;; ++f.page) {
        const Page p = find(f);
        for (const Entry& e : p.entries) {
            const Signoff* latest = e.signoffs.empty() ? nullptr : &e.signoffs.back();
            // Scores and colour differences at the two decimals the reports print.
            out += csv_record(
                {e.report_id, e.session_id, e.batch_id, e.created_at, e.operator_name, e.language,
                 e.mode, e.alignment, e.reference_name, e.reference_sha256, e.sample_name,
                 e.sample_sha256, e.article, e.lot, e.piece, CsvCell::number(e.color_score, 2),
                 e.color_status, CsvCell::number(e.pattern_score, 2), e.pattern_status, e.decision,
                 CsvCell::number(e.mean_de00, 2), CsvCell::number(e.mean_de_cmc, 2),
                 e.shade_number, e.station, e.customer, e.order_no, e.standard_code,
                 e.standard_version ? std::to_string(*e.standard_version) : std::string(),
                 e.standard_state, latest ? latest->decision : "", latest ? latest->by : "",
                 latest ? latest->at : "", latest ? latest->comment : ""},
                form);
        }
        // With 1,200 matches the loop ends after page 3, as 1,500 covers them. With none it ends
        // after the first page, leaving only the header.
        if (static_cast<long long>(f.page) * f.page_size >= p.total) break;
    }
    return out;
}

fs::path default_folder() { return user_data_dir(); }

// Leaves the session id, report ID and local time empty. The caller has to set at least the
// session id, because record refuses an entry without one.
Entry entry_for(const AnalysisSettings& settings, const std::string& settings_text, bool single,
                const std::string& reference_name, const std::string& sample_name) {
    Entry e;
    e.created_utc = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    e.station = storage::station_name();
    e.settings_json = settings_text.empty() ? "{}" : settings_text;
    e.language = settings.report.turkish() ? "tr" : "en";
    e.article = settings.lot.article.value;
    e.lot = settings.lot.lot.value;
    e.piece = settings.lot.piece.value;
    e.customer = settings.lot.customer.value;
    e.order_no = settings.lot.order.value;
    e.mode = single ? "single" : "dual";
    e.reference_name = single ? std::string() : reference_name;
    e.sample_name = sample_name;
    return e;
}

Json signoff_json(const Signoff& so) {
    return {{"decision", so.decision}, {"by", so.by}, {"comment", so.comment}, {"at", so.at}};
}

void Database::sign_off(const std::string& session_id, const Signoff& so, long long utc) {
    storage::Transaction tx(*db_);
    // Adds a row and never changes an earlier one, so the full sequence of decisions remains.
    // Order is taken from `utc` and then the row id; the local time in `at` is stored as text and
    // not used for sorting.
    db_->run({"INSERT INTO signoffs (session_id, decision, signed_by, comment, signed_at, signed_utc) "
              "VALUES (?,?,?,?,?,?)"},
             {session_id, so.decision, so.by, so.comment, so.at, utc});
    tx.commit();
}

double report_offset(const Entry& e) {
    double offset = 3.0;
    try {
        // With exceptions turned off, parse gives a discarded value for broken text instead of
        // throwing; whatever reading the settings then throws ends in the fallback below.
        offset = read_analysis_settings(Json::parse(e.settings_json, nullptr, false)).report.timezone_offset.value;
    } catch (const std::exception&) {
        offset = 3.0;  // settings the reports could not have been made with
    }
    // Guards against a number no zone can have: 5.5 is returned as it is, while 30 or a NaN gives
    // 3. Both -24 and 24 pass.
    return std::isfinite(offset) && std::abs(offset) <= 24 ? offset : 3.0;
}

Json entry_to_json(const Entry& e) {
    auto num = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
    Json reports = Json::object();
    // Keyed by kind, so if an entry held two reports of one kind, the later name would replace the
    // earlier.
    for (const KeptReport& r : e.reports) reports[r.kind] = r.name;
    Json signoffs = Json::array();
    for (const Signoff& so : e.signoffs) signoffs.push_back(signoff_json(so));
    // Numbers that were not measured become null, not 0, so a reader can tell them apart.
    // `signoff` repeats the last element of `signoffs`, or is null when there is none. The
    // settings record is left out and only serves to work out `zone`.
    return Json{{"report_id", e.report_id},
                {"session_id", e.session_id},
                {"batch_id", e.batch_id},
                {"created_at", e.created_at},
                {"zone", utc_offset_name(report_offset(e))},
                {"operator", e.operator_name},
                {"station", e.station},
                {"language", e.language},
                {"mode", e.mode},
                {"alignment", e.alignment},
                {"reference_name", e.reference_name},
                {"reference_sha256", e.reference_sha256},
                {"sample_name", e.sample_name},
                {"sample_sha256", e.sample_sha256},
                {"article", e.article},
                {"lot", e.lot},
                {"piece", e.piece},
                {"color_score", num(e.color_score)},
                {"color_status", e.color_status},
                {"pattern_score", num(e.pattern_score)},
                {"pattern_status", e.pattern_status},
                {"decision", e.decision},
                {"mean_de00", num(e.mean_de00)},
                {"mean_de_cmc", num(e.mean_de_cmc)},
                {"shade_number", e.shade_number},
                {"customer", e.customer},
                {"order", e.order_no},
                {"standard_code", e.standard_code},
                {"standard_version", e.standard_version ? Json(*e.standard_version) : Json(nullptr)},
                {"standard_state", e.standard_state},
                {"signoff", e.signoffs.empty() ? Json(nullptr) : signoff_json(e.signoffs.back())},
                {"signoffs", signoffs},
                {"reports", reports}};
}

}  // namespace tintora::history
