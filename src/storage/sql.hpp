#pragma once
/// One connection to the program's database, whichever engine holds it: the embedded SQLite
/// file of one station or a PostgreSQL server shared by many. Statements are written once with
/// `?` placeholders (`?N` for the N-th parameter); where the engines' SQL differs, both forms
/// stand side by side in one `Sql`.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tintora::storage {

/// The engines the program speaks to.
enum class Engine { sqlite, postgresql };

/// "sqlite" or "postgresql".
const char* engine_name(Engine engine);

/// One statement: the SQLite form, and the PostgreSQL form where it differs (null: the same).
struct Sql {
    const char* sqlite;
    const char* postgresql = nullptr;
    const char* text(Engine engine) const {
        return engine == Engine::postgresql && postgresql ? postgresql : sqlite;
    }
};

/// Bytes stored as a blob (SQLite) or bytea (PostgreSQL).
struct Blob {
    std::string bytes;
};

/// A parameter of a statement.
using Value = std::variant<std::monostate, long long, double, std::string, Blob>;

/// A text parameter, or NULL when `v` is empty.
Value optional_number(const std::optional<double>& v);

/// The rows a statement returned, read column by column.
class Rows {
  public:
    size_t size() const { return cells_.size(); }
    bool empty() const { return cells_.empty(); }
    bool is_null(size_t row, int col) const { return !cells_[row][col]; }
    std::string text(size_t row, int col) const { return cells_[row][col].value_or(""); }
    long long integer(size_t row, int col) const;
    std::optional<double> real(size_t row, int col) const;

    /// For the engines: appends a row of cells (nullopt for NULL).
    void add(std::vector<std::optional<std::string>> row) { cells_.push_back(std::move(row)); }

  private:
    std::vector<std::vector<std::optional<std::string>>> cells_;
};

/// A failure of the database; `connection_lost` when the server could not be reached or went
/// away (the caller may keep the work for later), false for a refused statement.
class DatabaseError : public std::runtime_error {
  public:
    DatabaseError(const std::string& what, bool connection_lost = false)
        : std::runtime_error(what), connection_lost_(connection_lost) {}
    bool connection_lost() const { return connection_lost_; }

  private:
    bool connection_lost_;
};

/// A unique key's value that is already stored (for callers that tell a conflict apart).
class UniqueViolation : public DatabaseError {
  public:
    using DatabaseError::DatabaseError;
};

/// One open connection. Not shared between threads at once.
class Connection {
  public:
    virtual ~Connection() = default;
    virtual Engine engine() const = 0;
    /// Runs one statement with its parameters and returns its rows (none for a write).
    virtual Rows run(const Sql& sql, const std::vector<Value>& params = {}) = 0;
    /// Runs several statements without parameters (a migration step).
    virtual void run_script(const std::string& sql) = 0;
    /// Starts a transaction that writes (SQLite takes the write lock at once).
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    /// The engine's own version text, e.g. "3.40.1" or "15.18".
    virtual std::string server_version() = 0;
    /// Where this connection leads, the password masked.
    virtual std::string location() const = 0;
};

/// A transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(Connection& c) : c_(c) { c_.begin(); }
    ~Transaction() {
        if (!done_) c_.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        c_.commit();
        done_ = true;
    }

  private:
    Connection& c_;
    bool done_ = false;
};

/// The SQL text with `?` and `?N` placeholders turned into PostgreSQL's `$N` (quoted text and
/// identifiers left alone).
std::string numbered_placeholders(const std::string& sql);

/// The pattern of a LIKE search for `text` as a plain substring (with `\` as the escape).
std::string like_pattern(const std::string& text);

}  // namespace tintora::storage
