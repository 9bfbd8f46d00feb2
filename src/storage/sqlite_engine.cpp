#include "storage/engines.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <system_error>

#include "common/numbers.hpp"

namespace tintora::storage {

namespace fs = std::filesystem;

namespace {

class SqliteConnection final : public Connection {
  public:
    explicit SqliteConnection(const fs::path& file) : file_(file) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec) throw DatabaseError("Database folder cannot be created: " + ec.message());
        if (sqlite3_open_v2(file.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            // The destructor does not run when a constructor throws, and SQLite can hand back a
            // handle even for a failed open, so it is closed here, after its message is copied.
            sqlite3_close(db_);
            throw DatabaseError("Database cannot be opened: " + why);
        }
        // The history is its user's alone, also when an older run left it open to others.
        ::chmod(file.c_str(), 0600);
        try {
            // Several services and command-line runs may write at once: wait for each other.
            sqlite3_busy_timeout(db_, 10000);
            run_script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
        } catch (...) {
            sqlite3_close(db_);
            throw;
        }
    }
    ~SqliteConnection() override { sqlite3_close(db_); }

    Engine engine() const override { return Engine::sqlite; }

    Rows run(const Sql& sql, const std::vector<Value>& params) override {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.text(Engine::sqlite), -1, &stmt, nullptr) != SQLITE_OK)
            fail("prepare");
        struct Finalise {
            sqlite3_stmt* s;
            ~Finalise() { sqlite3_finalize(s); }
        } guard{stmt};
        // SQLite counts parameters from 1: params[0] fills the first placeholder.
        for (size_t i = 0; i < params.size(); ++i) bind(stmt, int(i + 1), params[i]);
        Rows rows;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                // Primary-key conflicts have a code of their own and count as unique violations
                // too. The message is copied into the exception before the guard finalises the
                // statement.
                if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE ||
                    sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY)
                    throw UniqueViolation(std::string("Database: ") + sqlite3_errmsg(db_));
                fail("step");
            }
            const int n = sqlite3_column_count(stmt);
            std::vector<std::optional<std::string>> row(static_cast<size_t>(n));
            for (int c = 0; c < n; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) continue;
                if (sqlite3_column_type(stmt, c) == SQLITE_FLOAT) {
                    // Cells are text, so a double is written out here and parsed again by
                    // Rows::real.
                    row[size_t(c)] = shortest_repr(sqlite3_column_double(stmt, c));
                    continue;
                }
                const void* p = sqlite3_column_blob(stmt, c);
                const int bytes = sqlite3_column_bytes(stmt, c);
                // A zero-length blob comes back as a null pointer; it becomes an empty string,
                // while NULL cells were skipped above and stay nullopt.
                row[size_t(c)] = p ? std::string(static_cast<const char*>(p), size_t(bytes)) : std::string();
            }
            rows.add(std::move(row));
        }
        return rows;
    }

    void run_script(const std::string& sql) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            throw DatabaseError("Database: " + text);
        }
    }

    void begin() override { run_script("BEGIN IMMEDIATE"); }
    void commit() override { run_script("COMMIT"); }
    // Calls SQLite directly because run_script throws and this is noexcept; an error, such as no
    // open transaction, is ignored.
    void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
    std::string server_version() override { return sqlite3_libversion(); }
    std::string location() const override { return "sqlite:" + file_.string(); }

  private:
    [[noreturn]] void fail(const char* what) {
        throw DatabaseError(std::string("Database: ") + what + ": " + sqlite3_errmsg(db_));
    }

    // SQLITE_TRANSIENT makes SQLite copy text and bytes, so they need not outlive the call. The
    // monostate alternative falls through to NULL.
    static void bind(sqlite3_stmt* s, int i, const Value& v) {
        if (const auto* n = std::get_if<long long>(&v)) sqlite3_bind_int64(s, i, *n);
        else if (const auto* d = std::get_if<double>(&v)) sqlite3_bind_double(s, i, *d);
        else if (const auto* t = std::get_if<std::string>(&v))
            sqlite3_bind_text(s, i, t->data(), int(t->size()), SQLITE_TRANSIENT);
        else if (const auto* b = std::get_if<Blob>(&v))
            sqlite3_bind_blob(s, i, b->bytes.data(), int(b->bytes.size()), SQLITE_TRANSIENT);
        else sqlite3_bind_null(s, i);
    }

    fs::path file_;
    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const fs::path& file) {
    return std::make_unique<SqliteConnection>(file);
}

}  // namespace tintora::storage
