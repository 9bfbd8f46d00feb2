#pragma once
/// The library of approved standards: the reference a customer signed off (its picture, kept
/// once by SHA-256, and region), its measured colour, its tolerance and its state. Standards
/// live in the history database beside the analyses judged against them; editing an approved
/// standard makes a new version and every version stays readable.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "color_unit/standard_tolerance.hpp"
#include "common/json.hpp"

namespace tintora::history {
class Database;
}

namespace tintora::standards {

/// Where a standard stands: drafts may be judged against but not shipped on.
enum class State { Draft, Approved, Retired };

/// "draft", "approved", "retired".
std::string state_word(State state);

/// The free-text fields of a standard.
struct Details {
    std::string name, customer, article, colour_name, notes;
};

/// One version of a standard.
struct Standard {
    long long id = 0;  ///< row of this version
    std::string code;
    int version = 1;
    Details details;
    State state = State::Draft;
    std::string approved_by, approved_at, approval_comment;
    std::string created_at;  ///< local "YYYY-MM-DD HH:MM:SS"
    std::string picture_sha256, picture_name;
    Json region = Json::object();       ///< the `RegionData` of the reference
    Json measurement = Json::object();  ///< region_colour_to_json of the region
    color_unit::Tolerance tolerance;
};

/// No standard under that code or id (the routes answer 404).
class NotFound : public std::runtime_error {
  public:
    NotFound() : std::runtime_error("Standard not found") {}
};

/// A code that is already taken (409).
class Duplicate : public std::runtime_error {
  public:
    Duplicate() : std::runtime_error("Standard code already exists") {}
};

/// An edit based on a version that has changed since it was read (409).
class Stale : public std::runtime_error {
  public:
    Stale() : std::runtime_error("Standard changed since it was read") {}
};

/// A change the standard's state does not allow (409), such as approving a retired one.
class StateConflict : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A code from outside: 1 to 64 characters of ASCII letters, digits, ".", "_" and "-",
/// beginning with a letter or digit (safe in addresses and file names). Throws
/// std::invalid_argument otherwise.
std::string checked_code(std::string_view code);

/// A text from outside: valid UTF-8, no control characters but tab, at most `max_bytes`.
/// Throws std::invalid_argument naming `what` otherwise.
std::string checked_text(std::string_view text, const std::string& what, size_t max_bytes = 1000);

/// How a standard's reference picture (encoded bytes) is measured inside a region under some
/// illuminants: the service decodes and crops it as an analysis does. Throws
/// std::invalid_argument for a picture that does not decode or a region without pixels.
using Measure = Json (*)(const std::string& picture_bytes, const Json& region,
                         const std::vector<std::string>& illuminants);

/// A digest of one version's stored fields: it changes with every edit, approval or
/// retirement, so an edit can say which state of the standard it was made from.
std::string revision_of(const Standard& standard);

/// The standard as the routes show it (without the picture).
Json standard_to_json(const Standard& standard);

/// The library's times (created, approved) are kept at this offset from UTC, whatever the
/// analyses' own zone; `standard_to_json` names it as `zone`.
inline constexpr double kLibraryOffsetHours = 3.0;

/// Now, as the library keeps its times: "YYYY-MM-DD HH:MM:SS" at kLibraryOffsetHours.
std::string library_time_now();

/// What the settings of an analysis judged against `standard` carry under `standard`.
Json judging_record(const Standard& standard);

/// The posted settings with the standard's bounds written over them: the colour bounds, the CMC
/// and CIEDE2000 weights, the illuminants and the pattern bounds; sections, language and
/// operator stay as posted.
Json settings_for_standard(const Json& posted_settings, const Standard& standard);

// ---- the library in the history database (store.cpp) ---------------------------------------

/// Adds version 1 of a new standard with its picture (its digest and `created_at` are set
/// here). Throws Duplicate for a taken code.
void add_standard(history::Database& db, Standard& standard, const std::string& picture_bytes);

/// The latest version of the standard with `code_or_id` (its code, or the numeric id of one of
/// its versions, which gives that version).
std::optional<Standard> find_standard(history::Database& db, const std::string& code_or_id);

/// One version of a code.
std::optional<Standard> find_version(history::Database& db, const std::string& code, int version);

/// The latest version of every standard, by code; `query` matches code, name, customer,
/// article or colour name (substring); retired ones only when asked.
std::vector<Standard> list_standards(history::Database& db, const std::string& query = "",
                                     bool include_retired = false);

/// Every version of a code, oldest first (empty: no such code).
std::vector<Standard> standard_versions(history::Database& db, const std::string& code);

/// The picture stored under a digest; throws NotFound when missing.
std::string standard_picture(history::Database& db, const std::string& sha256);

/// Changes a standard (`measure` measures a new region or illuminant list): the keys of `changes` (`name`, `customer`, `article`, `colour_name`,
/// `notes`, `tolerance`, `region`) replace the latest version's; a draft changes in place, an
/// approved or retired standard gets a new draft version. A new region or illuminant list is
/// measured again. A `revision` key names the revision the edit was made from: when the
/// standard has changed since, Stale is thrown and nothing is written (as when another station
/// writes between this read and write).
Standard update_standard(history::Database& db, const std::string& code, const Json& changes,
                         Measure measure);

/// Approves the latest version (by, comment, local time "YYYY-MM-DD HH:MM:SS"); a non-empty
/// `revision` must be the latest's (else Stale).
Standard approve_standard(history::Database& db, const std::string& code, const std::string& by,
                          const std::string& comment, const std::string& at,
                          const std::string& revision = "");

/// Retires the latest version; a non-empty `revision` must be the latest's (else Stale).
Standard retire_standard(history::Database& db, const std::string& code,
                         const std::string& revision = "");

/// One JSON record with the latest version and its picture embedded (Base64), for taking a
/// standard to another mill.
Json export_standard(history::Database& db, const std::string& code);

/// Adds an exported standard (its version, state and measurement kept; the picture's digest
/// checked). Throws Duplicate when the code exists, std::invalid_argument for a bad record.
Standard import_standard(history::Database& db, const Json& exported);

}  // namespace tintora::standards
