#pragma once
/// The history of completed analyses, in the configured database (storage/): the embedded
/// SQLite file in the user's data folder with the reports of each analysis copied beside it, or
/// a PostgreSQL server shared by many stations with the reports stored in it. Either way the
/// upload folder's clean-up never takes them. Safe for several processes at once; every write
/// is one transaction.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/analysis_settings.hpp"
#include "common/csv.hpp"
#include "common/json.hpp"
#include "storage/database_url.hpp"

namespace tintora::history {

/// A report file of an analysis. When recorded, `path` is the file to copy and `name` the name
/// it is kept under (its own file name when empty); as read back, `path` is the kept copy (empty
/// when the report lives in the database: read it with Database::read_report).
struct KeptReport {
    std::string kind;  ///< "merged", "color", "pattern", "receipt", ...
    std::filesystem::path path;
    std::string name;
    /// A part of the merged report: its pages `first_page` to `last_page` (1-based), cut out of
    /// the "merged" report of the same analysis when it is read, so nothing more is kept for it
    /// (`path` unused). Both 0 for a report kept as a file of its own.
    int first_page = 0, last_page = 0;
    bool is_part() const { return first_page > 0; }
};

/// A decision on a recorded analysis for shipment: "approved", "rejected" or "hold". All are
/// kept; the latest governs.
struct Signoff {
    std::string decision;
    std::string by;
    std::string comment;
    std::string at;  ///< local date and time "YYYY-MM-DD HH:MM:SS"
};

/// One completed analysis as the history keeps it.
struct Entry {
    std::string report_id;
    std::string session_id;         ///< unique per analysis; the reports' folder is named by it
    std::string batch_id;           ///< empty outside a batch
    std::string created_at;         ///< local date and time "YYYY-MM-DD HH:MM:SS" of the report
    long long created_utc = 0;      ///< seconds since the epoch, for ordering
    std::string operator_name;
    std::string station;            ///< the station that made the analysis
    std::string language;           ///< "en" or "tr"
    std::string mode;               ///< "dual" or "single"
    std::string alignment;
    std::string reference_name, reference_sha256;
    std::string sample_name, sample_sha256;
    std::string article, lot, piece;
    std::string customer, order_no;  ///< the `customer` and `order` work details
    /// The standard the sample was judged against (empty code: a loaded reference), its
    /// version and its state then.
    std::string standard_code;
    std::optional<long long> standard_version;
    std::string standard_state;
    std::vector<Signoff> signoffs;  ///< oldest first
    std::optional<double> color_score, pattern_score, mean_de00, mean_de_cmc;
    std::string color_status, pattern_status, decision, shade_number;
    std::string settings_json;      ///< the settings record as posted
    std::vector<KeptReport> reports;
};

/// A search of the history. Empty fields do not filter; `from` and `to` are dates
/// "YYYY-MM-DD" (inclusive) of `created_at`; `q` matches any text field as a substring
/// (ASCII letters without regard to case).
struct Filter {
    std::string q, operator_name, decision, from, to, article, customer;
    std::string standard;  ///< a standard's code
    std::string signoff;   ///< the latest sign-off's decision, or "none" for not signed off
    std::string reference;  ///< the reference picture's file name or SHA-256
    int page = 1;        ///< 1-based
    int page_size = 50;  ///< capped at 500
    std::string batch_id;  ///< the pieces of one batch
};

/// One page of search results, newest first.
struct Page {
    long long total = 0;  ///< matching records in all pages
    int page = 1;
    int page_size = 50;
    std::vector<Entry> entries;  ///< `reports` hold the kept copies
};

/// A batch as the history keeps it (its pieces are analyses with its `batch_id`).
struct BatchRecord {
    std::string batch_id, created_at, station, reference_name, state;
    long long created_utc = 0;
    int pieces = 0, failed = 0;
};

/// Records of each kind, for `tintora db status`.
struct Counts {
    long long analyses = 0, reports = 0, batches = 0;
};

/// The history database. Opening creates the folder and the database and migrates the schema
/// to the current version; a database at a newer version than this program knows is refused.
class Database {
  public:
    /// Opens (or creates) `<folder>/history.sqlite`; kept reports go to
    /// `<folder>/history/<session id>/`.
    explicit Database(const std::filesystem::path& folder);
    /// Opens the given database (storage::configured_target for the configured one). Throws
    /// storage::DatabaseError (connection_lost) when a server cannot be reached.
    explicit Database(const storage::Target& target);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /// Stores one analysis and copies its reports. Either everything is stored or nothing is
    /// (throws std::runtime_error then). `within` runs in the same transaction just before it
    /// commits (a queued piece marked done with its record); what it throws undoes the record.
    void record(const Entry& entry, const std::function<void(storage::Connection&)>& within = {});

    /// Records matching the filter, newest first.
    Page find(const Filter& filter) const;

    /// The record of a session id or report ID (the newest when a report ID is shared).
    std::optional<Entry> get(const std::string& id) const;

    /// The report IDs kept that are `base` or begin with `base` + "_" (the IDs of one second).
    std::vector<std::string> report_ids_from(const std::string& base) const;

    /// Removes a record and its kept reports; false when nothing matched.
    bool remove(const std::string& id);

    /// Adds a sign-off to the analysis of `session_id` (which must be recorded); `utc` orders
    /// sign-offs made within one second.
    void sign_off(const std::string& session_id, const Signoff& signoff, long long utc);

    /// Every matching record (all pages) as RFC 4180 CSV with a header row.
    std::string csv(const Filter& filter, const CsvForm& form = {}) const;

    /// The bytes of a kept report (a part cut out of the merged report); nullopt when there is
    /// none of that kind.
    std::optional<std::string> read_report(const std::string& session_id, const std::string& kind) const;

    /// Hands a kept report to `sink` piece by piece (a server's copy is read a chunk at a time);
    /// false when there is none of that kind. `sink` answers false to stop.
    bool stream_report(const std::string& session_id, const std::string& kind,
                       const std::function<bool(const std::string&)>& sink) const;

    /// Stores (or replaces) the record of a batch.
    void record_batch(const BatchRecord& batch);
    std::optional<BatchRecord> get_batch(const std::string& batch_id) const;
    /// Every batch, newest first.
    std::vector<BatchRecord> batches() const;
    /// Removes a batch's record (its analyses stay).
    void remove_batch(const std::string& batch_id);

    Counts counts() const;

    /// The schema version the database is at.
    int schema_version() const;

    /// "sqlite" or "postgresql", the engine's version, and where it is (password masked).
    storage::Engine engine() const;
    std::string engine_version() const;
    std::string location() const;

    const std::filesystem::path& folder() const { return folder_; }

    /// The open connection, for the stores that share this database (standards, sign-offs).
    storage::Connection& connection() const { return *db_; }

  private:
    std::filesystem::path folder_;  ///< SQLite: the data folder
    std::unique_ptr<storage::Connection> db_;
};

/// The history folder of this user: the user's data folder.
std::filesystem::path default_folder();

/// The part of an analysis's entry that comes from what was posted: the settings record as
/// posted, the language and work details `settings` read from it, the mode, the pictures' names
/// (no reference in single-image mode), the station and the time of recording. The analysis
/// fills in the rest, the pictures' digests too.
Entry entry_for(const AnalysisSettings& settings, const std::string& settings_text, bool single,
                const std::string& reference_name, const std::string& sample_name);

/// A sign-off as the routes show it: `decision`, `by`, `comment`, `at`.
Json signoff_json(const Signoff& signoff);

/// The offset from UTC, in hours, of the analysis's times (`created_at`, its sign-offs): the
/// `timezone_offset` its reports were made with (3 where the settings give none).
double report_offset(const Entry& entry);

/// The record as JSON for the history routes (reports as names only), with `zone` naming the
/// zone of its times ("UTC+3").
Json entry_to_json(const Entry& entry);

}  // namespace tintora::history
