// The standards library's statements, all parametrised and kept here in one place.
#include <chrono>

#include "common/base64.hpp"
#include "common/local_time.hpp"
#include "common/sha256.hpp"
#include "history/history.hpp"
#include "standards/standards.hpp"
#include "storage/sql.hpp"

namespace tintora::standards {

namespace {

using storage::Connection;
using storage::Rows;

/// The stored columns after `id`, in the order of the inserts.
constexpr const char* kFields =
    "code, version, name, customer, article, colour_name, notes, state, approved_by, "
    "approved_at, approval_comment, created_at, picture_sha256, picture_name, region_json, "
    "measurement_json, tolerance_json";

// Puts `tail` into the statement as it stands, so callers pass fixed SQL only and bind every value
// as a parameter. The row starts with `id` and goes on in kFields order, which is what
// read_standard counts on.
std::string select_from(const std::string& tail) {
    return std::string("SELECT id, ") + kFields + " FROM standards " + tail;
}

// A word other than "approved" or "retired" reads as Draft without an error, so import_standard
// checks the word itself before it calls this.
State state_of(const std::string& word) {
    if (word == "approved") return State::Approved;
    if (word == "retired") return State::Retired;
    return State::Draft;
}

// Parsing is told not to throw: text that is not JSON comes back as a discarded value and is
// swapped for `fallback`. Valid JSON of another kind, such as a list, is returned as it is.
Json json_or(const std::string& text, Json fallback) {
    Json j = Json::parse(text, nullptr, false);
    return j.is_discarded() ? fallback : j;
}

// Reads the cells by position, with `c` stepping through them in the order of select_from. A new
// column has to be added at the same place in kFields, here and in insert_version, or the later
// fields take each other's values.
Standard read_standard(const Rows& rows, size_t r) {
    Standard d;
    int c = 0;
    d.id = rows.integer(r, c++);
    d.code = rows.text(r, c++);
    d.version = int(rows.integer(r, c++));
    d.details.name = rows.text(r, c++);
    d.details.customer = rows.text(r, c++);
    d.details.article = rows.text(r, c++);
    d.details.colour_name = rows.text(r, c++);
    d.details.notes = rows.text(r, c++);
    d.state = state_of(rows.text(r, c++));
    d.approved_by = rows.text(r, c++);
    d.approved_at = rows.text(r, c++);
    d.approval_comment = rows.text(r, c++);
    d.created_at = rows.text(r, c++);
    d.picture_sha256 = rows.text(r, c++);
    d.picture_name = rows.text(r, c++);
    // Text that does not parse becomes an empty record, so one bad cell does not stop a whole list
    // from being read.
    d.region = json_or(rows.text(r, c++), Json::object());
    d.measurement = json_or(rows.text(r, c++), Json::object());
    d.tolerance = color_unit::tolerance_from_json(json_or(rows.text(r, c++), Json::object()));
    return d;
}

std::vector<Standard> read_all(const Rows& rows) {
    std::vector<Standard> out;
    for (size_t i = 0; i < rows.size(); ++i) out.push_back(read_standard(rows, i));
    return out;
}

// Binds 17 values in kFields order. `id` is not among them, and the new row's id is not handed
// back, so callers that need it read the standard again.
void insert_version(Connection& db, const Standard& d) {
    static const std::string sql = std::string("INSERT INTO standards (") + kFields +
                                   ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    db.run({sql.c_str()},
           {d.code, (long long)d.version, d.details.name, d.details.customer, d.details.article,
            d.details.colour_name, d.details.notes, state_word(d.state), d.approved_by, d.approved_at,
            d.approval_comment, d.created_at, d.picture_sha256, d.picture_name, d.region.dump(),
            d.measurement.dump(), color_unit::tolerance_to_json(d.tolerance).dump()});
}

/// Rewrites the mutable fields of one stored version.
void rewrite_version(Connection& db, const Standard& d) {
    // Code, version, `created_at` and the picture columns are not in the SET list, so a change to
    // them in `d` is not written. The row is found by `d.id`; callers run still_as_read first in
    // the same transaction, so that this is still the latest version.
    db.run({"UPDATE standards SET name = ?, customer = ?, article = ?, colour_name = ?, notes = ?, "
            "state = ?, approved_by = ?, approved_at = ?, approval_comment = ?, region_json = ?, "
            "measurement_json = ?, tolerance_json = ? WHERE id = ?"},
           {d.details.name, d.details.customer, d.details.article, d.details.colour_name,
            d.details.notes, state_word(d.state), d.approved_by, d.approved_at, d.approval_comment,
            d.region.dump(), d.measurement.dump(), color_unit::tolerance_to_json(d.tolerance).dump(),
            d.id});
}

// The digest is the key, so two standards with the same picture share one row and a second insert
// does nothing. `sha` must be the digest of `bytes`, as nothing here checks it.
void store_picture(Connection& db, const std::string& sha, const std::string& bytes) {
    db.run({"INSERT INTO standard_pictures (sha256, bytes) VALUES (?, ?) ON CONFLICT (sha256) DO NOTHING"},
           {sha, storage::Blob{bytes}});
}

std::string now_text() { return library_time_now(); }

// find_standard also accepts a row id, so the code is compared again. If "12" is only the id of a
// version of "RED-1", this throws NotFound instead of letting a caller change that version.
Standard latest_or_throw(history::Database& db, const std::string& code) {
    auto d = find_standard(db, code);
    if (!d || d->code != code) throw NotFound();
    return *d;
}

/// Inside a transaction: the latest version, locked against other writers, must still be the
/// one `read` describes (SQLite's write transaction already keeps others out).
void still_as_read(Connection& db, const Standard& read) {
    static const std::string sqlite = select_from("WHERE code = ? ORDER BY version DESC LIMIT 1");
    // FOR UPDATE keeps the row locked until the transaction ends, so the check holds only when the
    // caller's write follows in the same transaction.
    static const std::string postgresql = sqlite + " FOR UPDATE";
    const Rows rows = db.run({sqlite.c_str(), postgresql.c_str()}, {read.code});
    // Comparing revisions and not just version numbers also catches a draft that was rewritten in
    // place, where the version stays the same.
    if (rows.empty() || revision_of(read_standard(rows, 0)) != revision_of(read)) throw Stale();
}

/// The revision an edit names (empty: none named); an edit made from an older one is stale.
void check_revision(const Standard& latest, const std::string& named) {
    // This compares against the state the user started from, which may be long past. The gap
    // between the caller's own read and its write is covered by still_as_read.
    if (!named.empty() && named != revision_of(latest)) throw Stale();
}

bool code_taken(Connection& db, const std::string& code) {
    return !db.run({"SELECT 1 FROM standards WHERE code = ? LIMIT 1"}, {code}).empty();
}

// A missing or null key keeps `current`, while an empty string is a real value and clears the
// field. Any other JSON type is refused, and text has to pass checked_text with its default limit
// of 1000 bytes.
std::string text_field(const Json& rec, const char* key, const std::string& current) {
    const auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) return current;
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be text");
    return checked_text(it->get<std::string>(), key);
}

}  // namespace

// `d` goes in and out: the digest and, if empty, the creation time are filled in, and at the end
// it is replaced by the stored row, which carries the new id.
void add_standard(history::Database& db, Standard& d, const std::string& picture_bytes) {
    checked_code(d.code);
    d.picture_sha256 = sha256_hex(picture_bytes);
    if (d.created_at.empty()) d.created_at = now_text();
    Connection& c = db.connection();
    // The picture and the version are committed together; a throw before the commit below commits
    // neither.
    storage::Transaction tx(c);
    // Catches the usual duplicate before anything is written. Two stations can both pass this
    // check, so the insert below still has to handle a unique violation.
    if (code_taken(c, d.code)) throw Duplicate();
    store_picture(c, d.picture_sha256, picture_bytes);
    try {
        insert_version(c, d);
    } catch (const storage::UniqueViolation&) {
        throw Duplicate();  // another station took the code meanwhile
    }
    tx.commit();
    d = latest_or_throw(db, d.code);
}

std::optional<Standard> find_standard(history::Database& db, const std::string& code_or_id) {
    // A code match sorts ahead of an id match. If "42" is both a code and the id of another
    // standard's row, the latest version of code "42" is returned. The id is compared as text, so
    // a code with letters causes no failed number conversion, and "042" does not find id 42.
    static const std::string sql = select_from(
        "WHERE code = ?1 OR CAST(id AS TEXT) = ?1 ORDER BY (code = ?1) DESC, version DESC LIMIT 1");
    const Rows rows = db.connection().run({sql.c_str()}, {code_or_id});
    if (rows.empty()) return std::nullopt;
    return read_standard(rows, 0);
}

std::optional<Standard> find_version(history::Database& db, const std::string& code, int version) {
    static const std::string sql = select_from("WHERE code = ? AND version = ?");
    const Rows rows = db.connection().run({sql.c_str()}, {code, (long long)version});
    if (rows.empty()) return std::nullopt;
    return read_standard(rows, 0);
}

std::vector<Standard> list_standards(history::Database& db, const std::string& query,
                                     bool include_retired) {
    // SQLite's LIKE ignores the case of ASCII letters; PostgreSQL's ILIKE does that.
    auto build = [](const char* like) {
        std::string match;
        // Builds one OR chain over five columns, each reusing the same bound pattern ?2. ESCAPE
        // makes the backslash the character that turns % and _ in the pattern into plain ones.
        for (const char* field : {"code", "name", "customer", "article", "colour_name"})
            match += std::string(match.empty() ? "" : " OR ") + field + " " + like + " ?2 ESCAPE '\\'";
        // The latest version is chosen before its state is looked at: if version 3 is retired, the
        // code is left out even when version 2 is approved. The brackets around `match` are needed
        // because AND binds tighter than OR; without them a hit on a later column would skip the
        // first two conditions.
        return select_from("s WHERE version = (SELECT max(version) FROM standards v WHERE v.code = s.code)"
                           " AND (?1 = 1 OR state <> 'retired') AND (" + match + ") ORDER BY code");
    };
    // Both texts are built once, on the first call, and the connection picks the one for its
    // engine.
    static const std::string sqlite = build("LIKE"), postgresql = build("ILIKE");
    return read_all(db.connection().run({sqlite.c_str(), postgresql.c_str()},
                                        {(long long)(include_retired ? 1 : 0), storage::like_pattern(query)}));
}

std::vector<Standard> standard_versions(history::Database& db, const std::string& code) {
    static const std::string sql = select_from("WHERE code = ? ORDER BY version");
    return read_all(db.connection().run({sql.c_str()}, {code}));
}

std::string standard_picture(history::Database& db, const std::string& sha256) {
    const Rows rows = db.connection().run({"SELECT bytes FROM standard_pictures WHERE sha256 = ?"}, {sha256});
    if (rows.empty()) throw NotFound();
    return rows.text(0, 0);
}

// Works in three stages: merge the changes into a copy, measure again if needed, then write in a
// transaction. `d` stays as it was read, because the comparisons and still_as_read below need the
// old values. Bad input or a failed measurement throws before the transaction begins.
Standard update_standard(history::Database& db, const std::string& code, const Json& changes,
                         Measure measure) {
    if (!changes.is_object()) throw std::invalid_argument("The changes must be a JSON record");
    Standard d = latest_or_throw(db, code);
    // Without a `revision` key this passes an empty text, which skips the check.
    check_revision(d, text_field(changes, "revision", ""));
    Standard next = d;
    next.details.name = text_field(changes, "name", d.details.name);
    next.details.customer = text_field(changes, "customer", d.details.customer);
    next.details.article = text_field(changes, "article", d.details.article);
    next.details.colour_name = text_field(changes, "colour_name", d.details.colour_name);
    next.details.notes = text_field(changes, "notes", d.details.notes);
    // The posted tolerance is read on its own and takes the place of the old one; it is not merged
    // with the stored fields.
    if (const auto it = changes.find("tolerance"); it != changes.end() && !it->is_null())
        next.tolerance = color_unit::tolerance_from_json(*it);
    if (const auto it = changes.find("region"); it != changes.end() && !it->is_null()) {
        if (!it->is_object()) throw std::invalid_argument("region must be a record");
        next.region = *it;
    }
    // Only a different region or illuminant list changes what is measured, so an edit of names or
    // bounds keeps the stored measurement. Measuring comes before the transaction, so the picture
    // work does not hold up other writers.
    if (next.region != d.region || next.tolerance.illuminants != d.tolerance.illuminants)
        next.measurement = measure(standard_picture(db, d.picture_sha256), next.region,
                                   next.tolerance.illuminants);
    Connection& c = db.connection();
    storage::Transaction tx(c);
    still_as_read(c, d);
    // A draft keeps its row, id and version number.
    if (d.state == State::Draft) {
        rewrite_version(c, next);
    } else {
        // Editing approved version 2 inserts version 3 as a draft without approval and leaves row
        // 2 untouched. The copy still holds the old id, which does no harm because insert_version
        // does not write it. The picture digest is carried over.
        next.version = d.version + 1;
        next.state = State::Draft;
        next.approved_by.clear();
        next.approved_at.clear();
        next.approval_comment.clear();
        next.created_at = now_text();
        try {
            insert_version(c, next);
        } catch (const storage::UniqueViolation&) {
            throw Stale();  // another station made the next version meanwhile
        }
    }
    tx.commit();
    // Reading again gives the caller the id of a newly inserted version.
    return latest_or_throw(db, code);
}

// Drafts and already approved versions are both accepted; approving again overwrites the earlier
// name, comment and time in the same row, with no new version.
Standard approve_standard(history::Database& db, const std::string& code, const std::string& by,
                          const std::string& comment, const std::string& at,
                          const std::string& revision) {
    Standard d = latest_or_throw(db, code);
    check_revision(d, revision);
    // The copy has to be taken before `d` is altered. Otherwise still_as_read would compare the
    // stored row with the new approval and report an ordinary approval as stale.
    const Standard read = d;
    if (d.state == State::Retired) throw StateConflict("A retired standard cannot be approved");
    if (by.empty()) throw std::invalid_argument("Approval needs the name of who approves (by)");
    d.state = State::Approved;
    d.approved_by = checked_text(by, "by", 200);
    d.approval_comment = checked_text(comment, "comment");
    // An empty `at` means now, in the library's own time.
    d.approved_at = at.empty() ? now_text() : at;
    storage::Transaction tx(db.connection());
    still_as_read(db.connection(), read);
    rewrite_version(db.connection(), d);
    tx.commit();
    return d;
}

// Works from any state, drafts included, and leaves the approval fields as they were. The version
// number stays too; a later update_standard makes a new draft after it.
Standard retire_standard(history::Database& db, const std::string& code,
                         const std::string& revision) {
    Standard d = latest_or_throw(db, code);
    check_revision(d, revision);
    const Standard read = d;
    d.state = State::Retired;
    storage::Transaction tx(db.connection());
    still_as_read(db.connection(), read);
    rewrite_version(db.connection(), d);
    tx.commit();
    return d;
}

Json export_standard(history::Database& db, const std::string& code) {
    const Standard d = latest_or_throw(db, code);
    Json j = standard_to_json(d);
    // The id is a row number of this database and would mean nothing in another one.
    j.erase("id");
    j.erase("revision");  // names a row of this database only
    j.erase("zone");      // every library keeps its times at the same offset
    j["format"] = "tintora-standard";
    j["format_version"] = 1;
    // The bytes travel inside the record, where import_standard decodes them and works out their
    // digest anew.
    j["picture_base64"] = base64_encode(standard_picture(db, d.picture_sha256));
    return j;
}

// Checks the whole record before opening the transaction. The version number is kept, so a
// standard exported at version 4 arrives as version 4 with no earlier rows, and editing it once
// approved makes version 5.
Standard import_standard(history::Database& db, const Json& e) {
    if (!e.is_object() || e.value("format", "") != "tintora-standard")
        throw std::invalid_argument("Not an exported standard");
    // Unlike text_field there is no earlier value to keep, so a missing or null key gives an empty
    // text. For `code` that then fails in checked_code.
    auto text = [&](const char* key) {
        const auto it = e.find(key);
        if (it == e.end() || it->is_null()) return std::string();
        if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be text");
        return checked_text(it->get<std::string>(), key);
    };
    Standard d;
    d.code = checked_code(text("code"));
    d.details = {text("name"), text("customer"), text("article"), text("colour_name"), text("notes")};
    const auto version = e.find("version");
    // The type is tested before the value is read, so "3" or 2.5 is refused. The upper limit keeps
    // the cast to int below within range.
    if (version == e.end() || !version->is_number_integer() || version->get<long long>() < 1 ||
        version->get<long long>() > 1000000)
        throw std::invalid_argument("version must be a whole number from 1");
    d.version = int(version->get<long long>());
    const std::string state = text("state");
    // Needed because state_of would quietly turn an unknown word into a draft.
    if (state != "draft" && state != "approved" && state != "retired")
        throw std::invalid_argument("state must be draft, approved or retired");
    d.state = state_of(state);
    d.approved_by = text("approved_by");
    d.approved_at = text("approved_at");
    d.approval_comment = text("approval_comment");
    d.created_at = text("created_at");
    d.picture_name = text("picture_name");
    d.tolerance = color_unit::tolerance_from_json(e.value("tolerance", Json::object()));
    // Region and measurement are required, while a missing tolerance falls back to an empty
    // record. The contains test must come first, since indexing a constant JSON record by a
    // missing key is undefined.
    for (const char* key : {"region", "measurement"})
        if (!e.contains(key) || !e[key].is_object())
            throw std::invalid_argument(std::string(key) + " must be a record");
    d.region = e["region"];
    d.measurement = e["measurement"];
    const auto picture = e.find("picture_base64");
    if (picture == e.end() || !picture->is_string())
        throw std::invalid_argument("The exported standard has no picture");
    const std::string bytes = base64_decode(picture->get<std::string>());
    if (bytes.empty()) throw std::invalid_argument("The exported standard has no picture");
    const std::string sha = sha256_hex(bytes);
    // A record without a digest is accepted, but one that names a digest must match the decoded
    // bytes. The digest that gets stored is the one computed here.
    if (!text("picture_sha256").empty() && text("picture_sha256") != sha)
        throw std::invalid_argument("The picture does not match its SHA-256");
    d.picture_sha256 = sha;
    Connection& c = db.connection();
    storage::Transaction tx(c);
    if (code_taken(c, d.code)) throw Duplicate();
    store_picture(c, sha, bytes);
    insert_version(c, d);
    tx.commit();
    return latest_or_throw(db, d.code);
}

}  // namespace tintora::standards
