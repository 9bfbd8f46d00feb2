/*
 * Runs the program's statements on a PostgreSQL server through one libpq connection, held for as
 * long as the object lives. run numbers the placeholders, binds the values and copies every cell
 * out as text or raw bytes, while scripts, BEGIN and COMMIT go through run_script. Both paths end
 * in check, which turns a failed result into UniqueViolation or DatabaseError with the password
 * masked.
 */
#include "storage/engines.hpp"

#include <libpq-fe.h>

#include <cstring>

#include "common/numbers.hpp"
#include "storage/database_url.hpp"

namespace tintora::storage {

namespace {

/// SQLSTATE classes of failures that mean the server is out of reach, not that it refused.
bool connection_state(const char* sqlstate) {
    // For example 57P01, a server being shut down, counts as out of reach, but 57014, a cancelled
    // query, does not. A missing SQLSTATE gives false.
    return sqlstate && (std::strncmp(sqlstate, "08", 2) == 0 || std::strncmp(sqlstate, "57P", 3) == 0);
}

class PostgresConnection final : public Connection {
  public:
    explicit PostgresConnection(const std::string& url) : location_(masked_url(url)) {
        // A server that does not answer is given up after 10 s unless the URL says otherwise
        // (the URL's own parameters come after the default and win).
        const char* keys[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"10", url.c_str(), nullptr};
        // The final 1 makes libpq expand `dbname`, which is how a whole URL or key=value text can
        // be passed in that one place.
        conn_ = PQconnectdbParams(keys, values, 1);
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            const std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
            // The destructor does not run when a constructor throws, so the handle is released
            // here, after its message has been copied. PQfinish accepts null.
            PQfinish(conn_);
            throw DatabaseError("Database server " + location_ + " cannot be reached: " +
                                    masked_message(trimmed(why), url),
                                true);
        }
        // Kept so that check can mask the password in later messages.
        url_ = url;
        // Notices (e.g. "relation already exists, skipping") are not the program's log.
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }
    ~PostgresConnection() override { PQfinish(conn_); }

    Engine engine() const override { return Engine::postgresql; }

    Rows run(const Sql& sql, const std::vector<Value>& params) override {
        const std::string text = numbered_placeholders(sql.text(Engine::postgresql));
        // Owns the text that `values` points to. It has its full size from the start, because
        // growing it could move the strings and leave the pointers dangling.
        std::vector<std::string> held(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
        for (size_t i = 0; i < params.size(); ++i) {
            const Value& v = params[i];
            // The pointer stays null, which libpq sends as SQL NULL.
            if (std::holds_alternative<std::monostate>(v)) continue;
            if (const auto* n = std::get_if<long long>(&v)) held[i] = std::to_string(*n);
            else if (const auto* d = std::get_if<double>(&v)) held[i] = shortest_repr(*d);
            else if (const auto* t = std::get_if<std::string>(&v)) held[i] = *t;
            else if (const auto* b = std::get_if<Blob>(&v)) {
                // Bytes go in binary format with an explicit length, so zero bytes survive and no
                // escaping is needed. The pointer refers to `params`, which outlives the call.
                values[i] = b->bytes.data();
                lengths[i] = int(b->bytes.size());
                formats[i] = 1;
                continue;
            }
            values[i] = held[i].c_str();
            lengths[i] = int(held[i].size());
        }
        // Passing no types lets the server infer them from the statement; the last 0 asks for
        // results as text.
        PGresult* res = PQexecParams(conn_, text.c_str(), int(params.size()), nullptr, values.data(),
                                     lengths.data(), formats.data(), 0);
        // Frees the result on every way out, including a throw from check or unescaped.
        struct Clear {
            PGresult* r;
            ~Clear() { PQclear(r); }
        } guard{res};
        check(res);
        Rows rows;
        const int n = PQntuples(res), cols = PQnfields(res);
        for (int r = 0; r < n; ++r) {
            std::vector<std::optional<std::string>> row(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                if (PQgetisnull(res, r, c)) continue;
                const char* cell = PQgetvalue(res, r, c);
                // In a text result a bytea cell arrives in escaped form and has to be decoded;
                // other types are copied as they come.
                if (PQftype(res, c) == kByteaOid) row[size_t(c)] = unescaped(cell);
                else row[size_t(c)] = std::string(cell, size_t(PQgetlength(res, r, c)));
            }
            rows.add(std::move(row));
        }
        return rows;
    }

    // PQexec, unlike the call in run, accepts several statements in one text but takes no
    // parameters.
    void run_script(const std::string& sql) override {
        PGresult* res = PQexec(conn_, sql.c_str());
        struct Clear {
            PGresult* r;
            ~Clear() { PQclear(r); }
        } guard{res};
        check(res);
    }

    void begin() override { run_script("BEGIN"); }
    void commit() override { run_script("COMMIT"); }
    void rollback() noexcept override {
        // The result is dropped because this must not throw. On a lost connection nothing is sent,
        // as the server ends the open transaction itself.
        if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
    }
    std::string server_version() override {
        // From version 10 on, 160004 gives 160004 / 10000 = 16 and remainder 4, so "16.4".
        const int v = PQserverVersion(conn_);
        return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
    }
    std::string location() const override { return location_; }

  private:
    static constexpr unsigned kByteaOid = 17;

    static std::string trimmed(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }

    static std::string unescaped(const char* cell) {
        size_t n = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(cell), &n);
        if (!bytes) throw DatabaseError("Database: a stored file cannot be read back");
        // Copied by length, since the bytes may contain zeros; the buffer belongs to libpq and is
        // freed after the copy.
        std::string out(reinterpret_cast<const char*>(bytes), n);
        PQfreemem(bytes);
        return out;
    }

    void check(PGresult* res) {
        // libpq may return no result at all, for instance when the connection fails, and that is
        // treated as a fatal error.
        const auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        const std::string why = masked_message(trimmed(PQerrorMessage(conn_)), url_);
        const bool lost = PQstatus(conn_) != CONNECTION_OK || connection_state(state);
        // 23505 is the SQLSTATE for a broken unique constraint. It gets its own type so that
        // callers can tell a taken key from other failures, as the standards store does for
        // Duplicate and Stale.
        if (state && std::strcmp(state, "23505") == 0) throw UniqueViolation("Database: " + why);
        throw DatabaseError("Database: " + why, lost);
    }

    std::string location_, url_;
    PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Connection> open_postgresql(const std::string& url) {
    return std::make_unique<PostgresConnection>(url);
}

}  // namespace tintora::storage
