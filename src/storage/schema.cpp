/*
 * Creates and upgrades the database's tables, on SQLite or PostgreSQL, by running numbered lists
 * of SQL statements in order. The database keeps one number, its version, which is how many of
 * those lists it has been through; the length of the whole list is the version this program knows.
 * migrate compares the two, runs the missing lists under a lock and stores the new number in the
 * same transaction. A database with a higher number than the program knows is refused and left as
 * it is.
 */
#include "storage/schema.hpp"

#include <string>

namespace tintora::storage {

// The position in the outer list is the version: entry 0 takes a database from version 0 to 1,
// entry 4 from 4 to 5. Databases store only that number, so an entry that has already run
// somewhere is not run there again; changing, removing or reordering one would leave old and new
// databases with different tables. A change to the tables is a new entry at the end. Within an
// entry the statements run from top to bottom, so a table comes before the indexes and foreign
// keys that name it.
const std::vector<std::vector<Sql>>& migrations() {
    // In a pair the first text is SQLite's and the second PostgreSQL's; a single text serves both.
    // The pairs differ where the types do: PostgreSQL's INTEGER has 32 bits and its REAL is single
    // precision, so times in milliseconds need BIGINT and scores DOUBLE PRECISION, and BLOB
    // becomes BYTEA. "SELECT 1" fills a side with nothing to do, as for rowid, which PostgreSQL
    // lacks. A NOT NULL column added to a table that may hold rows needs its DEFAULT, which those
    // rows then take. Both tables of a pair must keep the same column names, since later
    // statements with a single text rely on them.
    static const std::vector<std::vector<Sql>> steps = {
        // 1: the analyses and the reports kept with them.
        {
            {R"sql(CREATE TABLE analyses (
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
            ))sql",
             R"sql(CREATE TABLE analyses (
                id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
                session_id TEXT NOT NULL UNIQUE,
                report_id TEXT NOT NULL,
                batch_id TEXT NOT NULL DEFAULT '',
                created_at TEXT NOT NULL,
                created_utc BIGINT NOT NULL,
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
                color_score DOUBLE PRECISION,
                color_status TEXT NOT NULL DEFAULT '',
                pattern_score DOUBLE PRECISION,
                pattern_status TEXT NOT NULL DEFAULT '',
                decision TEXT NOT NULL DEFAULT '',
                mean_de00 DOUBLE PRECISION,
                mean_de_cmc DOUBLE PRECISION,
                shade_number TEXT NOT NULL DEFAULT '',
                settings_json TEXT NOT NULL DEFAULT '{}'
            ))sql"},
            {"CREATE INDEX analyses_created ON analyses(created_utc)"},
            {"CREATE INDEX analyses_report ON analyses(report_id)"},
            {"CREATE INDEX analyses_article ON analyses(article)"},
            {R"sql(CREATE TABLE reports (
                session_id TEXT NOT NULL REFERENCES analyses(session_id) ON DELETE CASCADE,
                kind TEXT NOT NULL,
                file_name TEXT NOT NULL,
                PRIMARY KEY (session_id, kind)
            ))sql"},
        },
        // 2: the station of each analysis, the reports' order, the files of the reports where
        // they live in the database (a shared server), batches, and an index for every filter.
        {
            {"ALTER TABLE analyses ADD COLUMN station TEXT NOT NULL DEFAULT ''"},
            {"ALTER TABLE reports ADD COLUMN position INTEGER NOT NULL DEFAULT 0"},
            {"UPDATE reports SET position = rowid", "SELECT 1"},
            {R"sql(CREATE TABLE report_chunks (
                session_id TEXT NOT NULL,
                kind TEXT NOT NULL,
                seq INTEGER NOT NULL,
                data BLOB NOT NULL,
                PRIMARY KEY (session_id, kind, seq),
                FOREIGN KEY (session_id, kind) REFERENCES reports(session_id, kind) ON DELETE CASCADE
            ))sql",
             R"sql(CREATE TABLE report_chunks (
                session_id TEXT NOT NULL,
                kind TEXT NOT NULL,
                seq INTEGER NOT NULL,
                data BYTEA NOT NULL,
                PRIMARY KEY (session_id, kind, seq),
                FOREIGN KEY (session_id, kind) REFERENCES reports(session_id, kind) ON DELETE CASCADE
            ))sql"},
            {R"sql(CREATE TABLE batches (
                batch_id TEXT PRIMARY KEY,
                created_at TEXT NOT NULL,
                created_utc INTEGER NOT NULL,
                station TEXT NOT NULL DEFAULT '',
                reference_name TEXT NOT NULL DEFAULT '',
                pieces INTEGER NOT NULL DEFAULT 0,
                failed INTEGER NOT NULL DEFAULT 0,
                state TEXT NOT NULL DEFAULT ''
            ))sql",
             R"sql(CREATE TABLE batches (
                batch_id TEXT PRIMARY KEY,
                created_at TEXT NOT NULL,
                created_utc BIGINT NOT NULL,
                station TEXT NOT NULL DEFAULT '',
                reference_name TEXT NOT NULL DEFAULT '',
                pieces INTEGER NOT NULL DEFAULT 0,
                failed INTEGER NOT NULL DEFAULT 0,
                state TEXT NOT NULL DEFAULT ''
            ))sql"},
            {"CREATE INDEX analyses_operator ON analyses(operator)"},
            {"CREATE INDEX analyses_decision ON analyses(decision)"},
            {"CREATE INDEX analyses_reference_name ON analyses(reference_name)"},
            {"CREATE INDEX analyses_reference_sha ON analyses(reference_sha256)"},
            {"CREATE INDEX analyses_day ON analyses(substr(created_at, 1, 10))",
             "CREATE INDEX analyses_day ON analyses((substr(created_at, 1, 10)))"},
            {"CREATE INDEX analyses_batch ON analyses(batch_id)"},
            {"CREATE INDEX analyses_station ON analyses(station)"},
        },
        // 3: work details, the standard each analysis was judged against, the standards
        // library (every version kept, each picture stored once) and the sign-offs.
        {
            {"ALTER TABLE analyses ADD COLUMN customer TEXT NOT NULL DEFAULT ''"},
            {"ALTER TABLE analyses ADD COLUMN order_no TEXT NOT NULL DEFAULT ''"},
            {"ALTER TABLE analyses ADD COLUMN standard_code TEXT NOT NULL DEFAULT ''"},
            {"ALTER TABLE analyses ADD COLUMN standard_version INTEGER"},
            {"ALTER TABLE analyses ADD COLUMN standard_state TEXT NOT NULL DEFAULT ''"},
            {"CREATE INDEX analyses_standard ON analyses(standard_code)"},
            {"CREATE INDEX analyses_customer ON analyses(customer)"},
            {R"sql(CREATE TABLE standard_pictures (
                sha256 TEXT PRIMARY KEY,
                bytes BLOB NOT NULL
            ))sql",
             R"sql(CREATE TABLE standard_pictures (
                sha256 TEXT PRIMARY KEY,
                bytes BYTEA NOT NULL
            ))sql"},
            {R"sql(CREATE TABLE standards (
                id INTEGER PRIMARY KEY,
                code TEXT NOT NULL,
                version INTEGER NOT NULL,
                name TEXT NOT NULL DEFAULT '',
                customer TEXT NOT NULL DEFAULT '',
                article TEXT NOT NULL DEFAULT '',
                colour_name TEXT NOT NULL DEFAULT '',
                notes TEXT NOT NULL DEFAULT '',
                state TEXT NOT NULL DEFAULT 'draft',
                approved_by TEXT NOT NULL DEFAULT '',
                approved_at TEXT NOT NULL DEFAULT '',
                approval_comment TEXT NOT NULL DEFAULT '',
                created_at TEXT NOT NULL DEFAULT '',
                picture_sha256 TEXT NOT NULL REFERENCES standard_pictures(sha256),
                picture_name TEXT NOT NULL DEFAULT '',
                region_json TEXT NOT NULL DEFAULT '{}',
                measurement_json TEXT NOT NULL DEFAULT '{}',
                tolerance_json TEXT NOT NULL DEFAULT '{}',
                UNIQUE (code, version)
            ))sql",
             R"sql(CREATE TABLE standards (
                id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
                code TEXT NOT NULL,
                version INTEGER NOT NULL,
                name TEXT NOT NULL DEFAULT '',
                customer TEXT NOT NULL DEFAULT '',
                article TEXT NOT NULL DEFAULT '',
                colour_name TEXT NOT NULL DEFAULT '',
                notes TEXT NOT NULL DEFAULT '',
                state TEXT NOT NULL DEFAULT 'draft',
                approved_by TEXT NOT NULL DEFAULT '',
                approved_at TEXT NOT NULL DEFAULT '',
                approval_comment TEXT NOT NULL DEFAULT '',
                created_at TEXT NOT NULL DEFAULT '',
                picture_sha256 TEXT NOT NULL REFERENCES standard_pictures(sha256),
                picture_name TEXT NOT NULL DEFAULT '',
                region_json TEXT NOT NULL DEFAULT '{}',
                measurement_json TEXT NOT NULL DEFAULT '{}',
                tolerance_json TEXT NOT NULL DEFAULT '{}',
                UNIQUE (code, version)
            ))sql"},
            {R"sql(CREATE TABLE signoffs (
                id INTEGER PRIMARY KEY,
                session_id TEXT NOT NULL REFERENCES analyses(session_id) ON DELETE CASCADE,
                decision TEXT NOT NULL,
                signed_by TEXT NOT NULL,
                comment TEXT NOT NULL DEFAULT '',
                signed_at TEXT NOT NULL,
                signed_utc INTEGER NOT NULL
            ))sql",
             R"sql(CREATE TABLE signoffs (
                id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
                session_id TEXT NOT NULL REFERENCES analyses(session_id) ON DELETE CASCADE,
                decision TEXT NOT NULL,
                signed_by TEXT NOT NULL,
                comment TEXT NOT NULL DEFAULT '',
                signed_at TEXT NOT NULL,
                signed_utc BIGINT NOT NULL
            ))sql"},
            {"CREATE INDEX signoffs_session ON signoffs(session_id)"},
        },
        // 4: the shared queue of batch pieces that workers on any station take one at a time
        // (used with a server only; the pictures travel in the rows).
        {
            {R"sql(CREATE TABLE queue_batches (
                batch_id TEXT PRIMARY KEY,
                created_at TEXT NOT NULL,
                created_utc INTEGER NOT NULL,
                station TEXT NOT NULL DEFAULT '',
                priority INTEGER NOT NULL DEFAULT 0,
                state TEXT NOT NULL DEFAULT 'queued',
                reference_name TEXT NOT NULL DEFAULT '',
                reference BLOB NOT NULL,
                standard TEXT NOT NULL DEFAULT '',
                settings_json TEXT NOT NULL DEFAULT '{}',
                region_json TEXT NOT NULL DEFAULT '{}',
                pieces INTEGER NOT NULL DEFAULT 0
            ))sql",
             R"sql(CREATE TABLE queue_batches (
                batch_id TEXT PRIMARY KEY,
                created_at TEXT NOT NULL,
                created_utc BIGINT NOT NULL,
                station TEXT NOT NULL DEFAULT '',
                priority INTEGER NOT NULL DEFAULT 0,
                state TEXT NOT NULL DEFAULT 'queued',
                reference_name TEXT NOT NULL DEFAULT '',
                reference BYTEA NOT NULL,
                standard TEXT NOT NULL DEFAULT '',
                settings_json TEXT NOT NULL DEFAULT '{}',
                region_json TEXT NOT NULL DEFAULT '{}',
                pieces INTEGER NOT NULL DEFAULT 0
            ))sql"},
            {R"sql(CREATE TABLE queue_pieces (
                batch_id TEXT NOT NULL REFERENCES queue_batches(batch_id) ON DELETE CASCADE,
                piece INTEGER NOT NULL,
                file_name TEXT NOT NULL,
                picture BLOB NOT NULL,
                state TEXT NOT NULL DEFAULT 'waiting',
                worker TEXT NOT NULL DEFAULT '',
                lease_token TEXT NOT NULL DEFAULT '',
                lease_until INTEGER NOT NULL DEFAULT 0,
                attempts INTEGER NOT NULL DEFAULT 0,
                error TEXT NOT NULL DEFAULT '',
                row_json TEXT NOT NULL DEFAULT '',
                PRIMARY KEY (batch_id, piece)
            ))sql",
             R"sql(CREATE TABLE queue_pieces (
                batch_id TEXT NOT NULL REFERENCES queue_batches(batch_id) ON DELETE CASCADE,
                piece INTEGER NOT NULL,
                file_name TEXT NOT NULL,
                picture BYTEA NOT NULL,
                state TEXT NOT NULL DEFAULT 'waiting',
                worker TEXT NOT NULL DEFAULT '',
                lease_token TEXT NOT NULL DEFAULT '',
                lease_until BIGINT NOT NULL DEFAULT 0,
                attempts INTEGER NOT NULL DEFAULT 0,
                error TEXT NOT NULL DEFAULT '',
                row_json TEXT NOT NULL DEFAULT '',
                PRIMARY KEY (batch_id, piece)
            ))sql"},
            {"CREATE INDEX queue_pieces_state ON queue_pieces(state, piece)"},
        },
        // 5: reports that are page ranges of the analysis's merged report, cut out when read.
        {
            {"ALTER TABLE reports ADD COLUMN first_page INTEGER NOT NULL DEFAULT 0"},
            {"ALTER TABLE reports ADD COLUMN last_page INTEGER NOT NULL DEFAULT 0"},
        },
    };
    // The list is built once, on the first call, and lives until the program ends, so callers may
    // keep the reference.
    return steps;
}

// Derived from the list, so appending an entry raises the version without a second number to
// maintain. With the five entries above it is 5.
int current_schema_version() { return int(migrations().size()); }

// Reads the version without changing the database or taking migrate's lock, so another station may
// raise it right after. 0 means that no migration is recorded: the version table is absent or has
// no row.
int schema_version(Connection& c) {
    // The table is looked up in the catalogue first, because selecting from a missing table would
    // be an error, and a new database is a normal case here. On PostgreSQL the search is limited
    // to the current schema, so a table of the same name in another schema of the same database is
    // not counted.
    const Rows exists = c.run({"SELECT count(*) FROM sqlite_master WHERE name = 'schema_version'",
                               "SELECT count(*) FROM information_schema.tables WHERE table_name = "
                               "'schema_version' AND table_schema = current_schema()"});
    // count(*) gives one row even when nothing matches, so row 0 can be read without a check for
    // an empty result.
    if (exists.integer(0, 0) == 0) return 0;
    // migrate keeps a single row in this table, so no ordering or maximum is needed.
    const Rows v = c.run({"SELECT version FROM schema_version"});
    return v.empty() ? 0 : int(v.integer(0, 0));
}

namespace {

// Does not return, so a caller needs no return of its own after it. migrate uses it for both of
// its version checks: before the lock and again under it.
[[noreturn]] void refuse(Connection& c, int version, int known) {
    throw DatabaseError("The database " + c.location() + " is at schema version " +
                        std::to_string(version) + "; this program knows up to version " +
                        std::to_string(known) + ": update the program on this station");
}

}  // namespace

// Brings the database up to `target`, or up to the newest known version when `target` is out of
// range. It only moves forward: a database already past `target` keeps its tables and its number.
// A version above the known one throws even when `target` is lower, because this program cannot
// tell what those later steps changed. Calling it again on a database that is up to date does
// nothing.
void migrate(Connection& c, int target) {
    const int known = current_schema_version();
    // With five steps, -1 and 9 both become 5, while 3 stays 3. This also bounds the loop below,
    // which uses numbers under `target` as indexes into the list.
    if (target < 0 || target > known) target = known;
    // The common case, a database already at this version, takes no lock.
    if (const int now = schema_version(c); now > known) refuse(c, now, known);
    else if (now == target) return;
    // From here the version row, the new tables and the final number belong to one transaction,
    // and both engines can roll back CREATE and ALTER TABLE. If a step throws, the commit is not
    // reached, so a half-upgraded database is not left behind under the old number. PostgreSQL's
    // advisory lock is tied to the transaction too and ends with it, so there is no unlock call.
    Transaction tx(c);
    // Stations starting together wait for the first one's migration (SQLite: BEGIN IMMEDIATE
    // already holds the write lock).
    c.run({"SELECT 1", "SELECT pg_advisory_xact_lock(7386421)"});
    // IF NOT EXISTS covers both a new database and one whose version table is there from an
    // earlier run. It comes after the lock, so stations starting together on a new server do not
    // try to create the table at the same moment.
    c.run({"CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"});
    // The version is read a second time because the first reading was made without the lock: while
    // this station waited, another may have finished the same migration. Only this reading decides
    // which steps run.
    const Rows rows = c.run({"SELECT version FROM schema_version"});
    int version = 0;
    // A new table gets its one row here, since the UPDATE at the end changes an existing row and
    // would store nothing in an empty table.
    if (rows.empty()) c.run({"INSERT INTO schema_version VALUES (0)"});
    else version = int(rows.integer(0, 0));
    // Repeated under the lock, as a station with a newer program may have upgraded the database
    // past the known version during the wait.
    if (version > known) refuse(c, version, known);
    // Reached when another station did the work meanwhile, or when the database was already past a
    // lower `target`. Without this return, the UPDATE below would set the number back in the
    // second case, and a later run would repeat steps whose tables exist.
    if (version >= target) return;
    // The step that leads from version v to v + 1 is at index v. From version 3 to target 5, v
    // takes 3 and 4, which are the entries marked 4 and 5 above; from a new database to 5 all five
    // run. The order matters, as later entries alter or refer to tables made by earlier ones.
    for (int v = version; v < target; ++v)
        for (const Sql& step : migrations()[size_t(v)]) c.run(step);
    // Written once after the last step, not after each one: the steps succeed or fail together, so
    // a number in between would not be seen by other stations.
    c.run({"UPDATE schema_version SET version = ?"}, {(long long)target});
    // The new tables and the new number become visible to other stations together, and a station
    // waiting for the lock goes on from here and finds nothing left to do for the same target.
    tx.commit();
}

}  // namespace tintora::storage
