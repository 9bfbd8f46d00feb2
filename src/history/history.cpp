#include "history/history.hpp"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "common/analysis_settings.hpp"
#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/numbers.hpp"
#include "common/paths.hpp"
#include "common/sha256.hpp"

namespace tintora::history {

namespace fs = std::filesystem;

namespace {

// Migration i takes the schema from version i to i + 1. Never edit a released step: add one.
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE analyses (
        id INTEGER PRIMARY KEY,
        session_id TEXT NOT NULL UNIQUE,
        report_id TEXT NOT NULL,
        batch_id TEXT NOT NULL DEFAULT '',
        created_at TEXT NOT NULL,
        created_utc INTEGER NOT NULL,
        operator TEXT NOT NULL DEFAULT '',
        language TEXT NOT NULL DEFAULT '',
        mode TEXT NOT NULL DEFAULT '',
        alignment TEXT NOT NULL DEFAULT '',
        reference_name TEXT NOT NULL DEFAULT '',
        reference_sha256 TEXT NOT NULL DEFAULT '',
        sample_name TEXT NOT NULL DEFAULT '',
        sample_sha256 TEXT NOT NULL DEFAULT '',
        article TEXT NOT NULL DEFAULT '',
        lot TEXT NOT NULL DEFAULT '',
        piece TEXT NOT NULL DEFAULT '',
        color_score REAL,
        color_status TEXT NOT NULL DEFAULT '',
        pattern_score REAL,
        pattern_status TEXT NOT NULL DEFAULT '',
        decision TEXT NOT NULL DEFAULT '',
        mean_de00 REAL,
        mean_de_cmc REAL,
        shade_number TEXT NOT NULL DEFAULT '',
        settings_json TEXT NOT NULL DEFAULT '{}'
    );
    CREATE INDEX analyses_created ON analyses(created_utc);
    CREATE INDEX analyses_report ON analyses(report_id);
    CREATE INDEX analyses_article ON analyses(article);
    CREATE TABLE reports (
        session_id TEXT NOT NULL REFERENCES analyses(session_id) ON DELETE CASCADE,
        kind TEXT NOT NULL,
        file_name TEXT NOT NULL,
        PRIMARY KEY (session_id, kind)
    );
    )sql",
};
/// Kept reports: one folder per analysis, named by its session id.
constexpr const char* kReportsFolder = "history";

constexpr int kSchemaVersion = int(std::size(kMigrations));

constexpr const char* kColumns =
    "session_id, report_id, batch_id, created_at, created_utc, operator, language, mode, "
    "alignment, reference_name, reference_sha256, sample_name, sample_sha256, article, lot, "
    "piece, color_score, color_status, pattern_score, pattern_status, decision, mean_de00, "
    "mean_de_cmc, shade_number, settings_json";

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error("History database: " + what + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("History database: " + text);
    }
}

/// A prepared statement that finalises itself.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            fail(db, "prepare");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int i, const std::string& text) {
        sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, long long v) { sqlite3_bind_int64(stmt_, i, v); }
    void bind(int i, const std::optional<double>& v) {
        if (v) sqlite3_bind_double(stmt_, i, *v);
        else sqlite3_bind_null(stmt_, i);
    }
    /// true while rows come; throws on failure.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, "step");
    }
    std::string text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    long long integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::optional<double> real(int col) const {
        if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(stmt_, col);
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

/// BEGIN IMMEDIATE … COMMIT, rolled back when the scope is left by an exception.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, "COMMIT");
        done_ = true;
    }

  private:
    sqlite3* db_;
    bool done_ = false;
};

Entry read_entry(const Statement& s) {
    Entry e;
    int c = 0;
    e.session_id = s.text(c++);
    e.report_id = s.text(c++);
    e.batch_id = s.text(c++);
    e.created_at = s.text(c++);
    e.created_utc = s.integer(c++);
    e.operator_name = s.text(c++);
    e.language = s.text(c++);
    e.mode = s.text(c++);
    e.alignment = s.text(c++);
    e.reference_name = s.text(c++);
    e.reference_sha256 = s.text(c++);
    e.sample_name = s.text(c++);
    e.sample_sha256 = s.text(c++);
    e.article = s.text(c++);
    e.lot = s.text(c++);
    e.piece = s.text(c++);
    e.color_score = s.real(c++);
    e.color_status = s.text(c++);
    e.pattern_score = s.real(c++);
    e.pattern_status = s.text(c++);
    e.decision = s.text(c++);
    e.mean_de00 = s.real(c++);
    e.mean_de_cmc = s.real(c++);
    e.shade_number = s.text(c++);
    e.settings_json = s.text(c++);
    return e;
}

std::string like_pattern(const std::string& text) {
    std::string out = "%";
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "%";
}

/// The WHERE clause of a filter and its parameters, in order.
struct Where {
    std::string sql;
    std::vector<std::string> params;
};

Where where_of(const Filter& f) {
    Where w;
    auto add = [&](const std::string& clause, const std::string& value) {
        w.sql += w.sql.empty() ? " WHERE " : " AND ";
        w.sql += clause;
        w.params.push_back(value);
    };
    if (!f.q.empty()) {
        w.sql += w.sql.empty() ? " WHERE " : " AND ";
        w.sql += "(";
        const char* fields[] = {"report_id", "operator", "article", "lot", "piece",
                                "reference_name", "sample_name", "decision", "batch_id"};
        bool first = true;
        for (const char* field : fields) {
            if (!first) w.sql += " OR ";
            first = false;
            w.sql += std::string(field) + " LIKE ? ESCAPE '\\'";
            w.params.push_back(like_pattern(f.q));
        }
        w.sql += ")";
    }
    if (!f.operator_name.empty()) add("operator = ?", f.operator_name);
    if (!f.decision.empty()) add("decision = ?", f.decision);
    if (!f.article.empty()) add("article = ?", f.article);
    if (!f.reference.empty()) {
        add("(reference_name = ? OR reference_sha256 = ?)", f.reference);
        w.params.push_back(f.reference);
    }
    if (!f.from.empty()) add("substr(created_at, 1, 10) >= ?", f.from);
    if (!f.to.empty()) add("substr(created_at, 1, 10) <= ?", f.to);
    return w;
}

void bind_all(Statement& s, const std::vector<std::string>& params) {
    for (size_t i = 0; i < params.size(); ++i) s.bind(int(i + 1), params[i]);
}

/// A report kind or file name as it may appear in a folder: the last component, no controls.
std::string plain_name(const fs::path& p) {
    std::string name = p.filename().string();
    std::string out;
    for (unsigned char ch : name)
        if (ch >= 0x20 && ch != '/' && ch != '\\') out += char(ch);
    if (out == "." || out == "..") out.clear();
    return out;
}

std::string number_text(const std::optional<double>& v) { return v ? shortest_repr(*v) : ""; }

std::string text_of(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<double> number_of(const Json& j) {
    if (j.is_number()) return j.get<double>();
    return std::nullopt;
}

std::optional<double> number_of(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() ? number_of(*it) : std::nullopt;
}

}  // namespace

Database::Database(const fs::path& folder) : folder_(folder) {
    std::error_code ec;
    fs::create_directories(folder_ / kReportsFolder, ec);
    if (ec) throw std::runtime_error("History folder cannot be created: " + ec.message());
    const fs::path file = folder_ / "history.sqlite";
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("History database cannot be opened: " + why);
    }
    try {
        // Several services and command-line runs may write at once: wait for each other.
        sqlite3_busy_timeout(db_, 10000);
        exec(db_, "PRAGMA journal_mode=WAL");
        exec(db_, "PRAGMA foreign_keys=ON");
        exec(db_, "PRAGMA synchronous=NORMAL");
        Transaction tx(db_);
        exec(db_, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        int version = 0;
        {
            Statement s(db_, "SELECT version FROM schema_version");
            if (s.step()) version = int(s.integer(0));
            else exec(db_, "INSERT INTO schema_version VALUES (0)");
        }
        if (version > kSchemaVersion)
            throw std::runtime_error("History database is newer than this program (schema " +
                                     std::to_string(version) + ")");
        for (int v = version; v < kSchemaVersion; ++v) exec(db_, kMigrations[v]);
        Statement up(db_, "UPDATE schema_version SET version = ?");
        up.bind(1, (long long)kSchemaVersion);
        up.step();
        tx.commit();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Database::~Database() { sqlite3_close(db_); }

int Database::schema_version() const {
    Statement s(db_, "SELECT version FROM schema_version");
    return s.step() ? int(s.integer(0)) : 0;
}

void Database::record(const Entry& e) {
    if (e.session_id.empty()) throw std::invalid_argument("History entry without a session id");
    const std::string folder_name = plain_name(e.session_id);
    if (folder_name != e.session_id) throw std::invalid_argument("History entry with a bad session id");

    // Copy the reports first into a scratch folder, move it into place, then store the record;
    // a failure on the way removes the copies, and a crash leaves at most an unreferenced folder.
    const fs::path final_dir = folder_ / kReportsFolder / folder_name;
    const fs::path scratch = folder_ / kReportsFolder / ("." + folder_name + "." + uuid_v4());
    std::vector<std::pair<std::string, std::string>> kept;
    std::error_code ec;
    try {
        fs::create_directories(scratch);
        for (const KeptReport& r : e.reports) {
            const std::string name = plain_name(r.name.empty() ? r.path : fs::path(r.name));
            if (name.empty() || r.kind.empty()) continue;
            fs::copy_file(r.path, scratch / name, fs::copy_options::overwrite_existing);
            kept.emplace_back(r.kind, name);
        }
        fs::remove_all(final_dir, ec);
        fs::rename(scratch, final_dir);
    } catch (const std::exception& ex) {
        fs::remove_all(scratch, ec);
        throw std::runtime_error(std::string("History reports cannot be kept: ") + ex.what());
    }

    try {
        Transaction tx(db_);
        Statement s(db_, std::string("INSERT OR REPLACE INTO analyses (") + kColumns +
                             ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        int c = 1;
        s.bind(c++, e.session_id);
        s.bind(c++, e.report_id);
        s.bind(c++, e.batch_id);
        s.bind(c++, e.created_at);
        s.bind(c++, e.created_utc);
        s.bind(c++, e.operator_name);
        s.bind(c++, e.language);
        s.bind(c++, e.mode);
        s.bind(c++, e.alignment);
        s.bind(c++, e.reference_name);
        s.bind(c++, e.reference_sha256);
        s.bind(c++, e.sample_name);
        s.bind(c++, e.sample_sha256);
        s.bind(c++, e.article);
        s.bind(c++, e.lot);
        s.bind(c++, e.piece);
        s.bind(c++, e.color_score);
        s.bind(c++, e.color_status);
        s.bind(c++, e.pattern_score);
        s.bind(c++, e.pattern_status);
        s.bind(c++, e.decision);
        s.bind(c++, e.mean_de00);
        s.bind(c++, e.mean_de_cmc);
        s.bind(c++, e.shade_number);
        s.bind(c++, e.settings_json.empty() ? std::string("{}") : e.settings_json);
        s.step();
        for (const auto& [kind, name] : kept) {
            Statement r(db_, "INSERT OR REPLACE INTO reports (session_id, kind, file_name) VALUES (?,?,?)");
            r.bind(1, e.session_id);
            r.bind(2, kind);
            r.bind(3, name);
            r.step();
        }
        tx.commit();
    } catch (...) {
        fs::remove_all(final_dir, ec);
        throw;
    }
}

Page Database::find(const Filter& f) const {
    Page page;
    page.page = f.page < 1 ? 1 : f.page;
    page.page_size = f.page_size < 1 ? 50 : (f.page_size > 500 ? 500 : f.page_size);
    const Where w = where_of(f);
    {
        Statement s(db_, "SELECT count(*) FROM analyses" + w.sql);
        bind_all(s, w.params);
        if (s.step()) page.total = s.integer(0);
    }
    Statement s(db_, std::string("SELECT ") + kColumns + " FROM analyses" + w.sql +
                         " ORDER BY created_utc DESC, id DESC LIMIT ? OFFSET ?");
    bind_all(s, w.params);
    s.bind(int(w.params.size() + 1), (long long)page.page_size);
    s.bind(int(w.params.size() + 2), (long long)(page.page - 1) * page.page_size);
    while (s.step()) page.entries.push_back(read_entry(s));
    for (Entry& e : page.entries) {
        Statement r(db_, "SELECT kind, file_name FROM reports WHERE session_id = ? ORDER BY rowid");
        r.bind(1, e.session_id);
        while (r.step())
            e.reports.push_back({r.text(0), folder_ / kReportsFolder / e.session_id / r.text(1), r.text(1)});
    }
    return page;
}

std::optional<Entry> Database::get(const std::string& id) const {
    Statement s(db_, std::string("SELECT ") + kColumns +
                         " FROM analyses WHERE session_id = ?1 OR report_id = ?1"
                         " ORDER BY (session_id = ?1) DESC, created_utc DESC, id DESC LIMIT 1");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    Entry e = read_entry(s);
    Statement r(db_, "SELECT kind, file_name FROM reports WHERE session_id = ? ORDER BY rowid");
    r.bind(1, e.session_id);
    while (r.step())
        e.reports.push_back({r.text(0), folder_ / kReportsFolder / e.session_id / r.text(1), r.text(1)});
    return e;
}

std::vector<std::string> Database::report_ids_from(const std::string& base) const {
    // A range on the report index: every ID with `base` as its prefix sorts below base + "\xff".
    Statement s(db_, "SELECT report_id FROM analyses WHERE report_id >= ?1 AND report_id < ?2");
    s.bind(1, base);
    s.bind(2, base + "\xff");
    std::vector<std::string> ids;
    while (s.step()) {
        std::string id = s.text(0);
        if (id == base || (id.size() > base.size() && id[base.size()] == '_')) ids.push_back(std::move(id));
    }
    return ids;
}

bool Database::remove(const std::string& id) {
    const auto e = get(id);
    if (!e) return false;
    {
        Transaction tx(db_);
        Statement s(db_, "DELETE FROM analyses WHERE session_id = ?");
        s.bind(1, e->session_id);
        s.step();
        tx.commit();
    }
    std::error_code ec;
    const std::string name = plain_name(e->session_id);
    if (!name.empty()) fs::remove_all(folder_ / kReportsFolder / name, ec);
    return true;
}

std::string Database::csv(const Filter& filter) const {
    std::string out =
        "report_id,session_id,batch_id,created_at,operator,language,mode,alignment,"
        "reference_name,reference_sha256,sample_name,sample_sha256,article,lot,piece,"
        "color_score,color_status,pattern_score,pattern_status,decision,mean_de00,mean_de_cmc,"
        "shade_number\r\n";
    Filter f = filter;
    f.page_size = 500;
    for (f.page = 1;; ++f.page) {
        const Page p = find(f);
        for (const Entry& e : p.entries) {
            const std::string fields[] = {
                e.report_id, e.session_id, e.batch_id, e.created_at, e.operator_name, e.language,
                e.mode, e.alignment, e.reference_name, e.reference_sha256, e.sample_name,
                e.sample_sha256, e.article, e.lot, e.piece, number_text(e.color_score),
                e.color_status, number_text(e.pattern_score), e.pattern_status, e.decision,
                number_text(e.mean_de00), number_text(e.mean_de_cmc), e.shade_number};
            out += csv_record(std::vector<std::string>(std::begin(fields), std::end(fields)));
        }
        if (static_cast<long long>(f.page) * f.page_size >= p.total) break;
    }
    return out;
}

fs::path default_folder() { return user_data_dir(); }

Entry entry_from_reply(const Json& reply, const std::string& settings_text,
                       const std::string& reference_name, const std::string& reference_bytes,
                       const std::string& sample_name, const std::string& sample_bytes) {
    Entry e;
    e.session_id = text_of(reply, "session_id");
    e.report_id = text_of(reply, "report_id");
    e.created_at = text_of(reply, "report_date") + " " + text_of(reply, "report_time");
    e.created_utc = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    e.operator_name = text_of(reply, "operator");
    e.settings_json = settings_text.empty() ? "{}" : settings_text;
    const AnalysisSettings settings =
        read_analysis_settings(Json::parse(e.settings_json, nullptr, false));
    e.language = settings.report.turkish() ? "tr" : "en";
    e.article = settings.lot.article.value;
    e.lot = settings.lot.lot.value;
    e.piece = settings.lot.piece.value;
    const auto flag = reply.find("single_image_mode");
    const bool single = flag != reply.end() && flag->is_boolean() && flag->get<bool>();
    e.mode = single ? "single" : "dual";
    e.alignment = text_of(reply, "alignment_mode");
    e.reference_name = single ? std::string() : reference_name;
    e.reference_sha256 = single || reference_bytes.empty() ? std::string() : sha256_hex(reference_bytes);
    e.sample_name = sample_name;
    e.sample_sha256 = sample_bytes.empty() ? std::string() : sha256_hex(sample_bytes);
    // A single-image reply carries placeholder zeros for the scores: no comparison was made.
    if (!single) {
        e.color_score = number_of(reply, "color_score");
        e.pattern_score = number_of(reply, "pattern_score");
    }
    e.color_status = text_of(reply, "color_status");
    e.pattern_status = text_of(reply, "pattern_status");
    e.decision = text_of(reply, "decision");
    e.mean_de00 = number_of(reply, "mean_de00");
    if (const auto it = reply.find("de_statistics"); it != reply.end() && it->is_object()) {
        if (const auto cmc = it->find("cmc"); cmc != it->end() && cmc->is_object() && cmc->contains("mean"))
            e.mean_de_cmc = number_of((*cmc)["mean"]);
    }
    e.shade_number = text_of(reply, "shade_number");
    return e;
}

Json entry_to_json(const Entry& e) {
    auto num = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
    Json reports = Json::object();
    for (const KeptReport& r : e.reports) reports[r.kind] = r.name;
    return Json{{"report_id", e.report_id},
                {"session_id", e.session_id},
                {"batch_id", e.batch_id},
                {"created_at", e.created_at},
                {"operator", e.operator_name},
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
                {"reports", reports}};
}

}  // namespace tintora::history
