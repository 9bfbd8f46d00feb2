#pragma once
/// The analysis settings, described once. `settings_table()` lists every key an analysis reads
/// (type, default, range, EN/TR label, how strictly it is read); `read_analysis_settings` turns
/// the posted record into the typed `AnalysisSettings` once per analysis, and every unit, report
/// and reply takes that record. The service serves the table as the settings form's schema.
///
/// Each row declares how its key is read (`Reading`: lenient, strict, converted) and
/// `read_analysis_settings` reads every key once by it. A key that is absent gives the default;
/// a value the reading refuses leaves the lenient value in `value` and the refusal in `error`,
/// which `get()` throws: the step that needs the value fails with the same text at the same
/// point as ever. Where two readers of one key really differ, the record holds two members
/// (`verdict_pass` beside `pass`, `single_region_count` beside `region_count`, ...).
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace tintora {

/// How a table row reads its posted value into the typed record.
enum class Reading {
    Lenient,    ///< a value of the wrong type gives the default
    Strict,     ///< numbers and booleans for a number, integral numbers for an integer, text
                ///< for a text; anything else is refused ("setting '<key>' must be a number,
                ///< got <value>", integer and text likewise)
    Converted,  ///< numbers, booleans and numeric text for a number (else "could not convert
                ///< to a number: <value>"); for an integer also numbers truncated toward zero
                ///< and integer text (else "<key> must be an integer")
};

/// One setting as the analysis saw it, read once by its table row.
template <class T>
struct Setting {
    Setting() = default;
    Setting(T def) : value(std::move(def)) {}  // NOLINT: a default reads naturally as `{2.0}`

    T value{};  ///< the posted value as its row reads it, else the default (also when refused)
    Json shown;  ///< as the documents echo it: as posted, else the table's default
    bool present = false;  ///< the key was posted (for documents that list only what was set)
    std::string error;     ///< why the row's reading refused the posted value ("": it did not)

    /// `value`, or, when the row's reading refused the posted value, std::invalid_argument with
    /// the refusal: the step that needs the value fails with it.
    const T& get() const {
        if (!error.empty()) throw std::invalid_argument(error);
        return value;
    }
};

/// The on/off switches of the `sections` record.
struct Sections {
    std::map<std::string, bool, std::less<>> given;  ///< truthiness of each posted key
    /// The switch, or `def` when the key was not posted.
    bool on(std::string_view key, bool def = true) const;
};

/// `thresholds` → method name: the pass and conditional bounds of one pattern method.
struct MethodBounds {
    bool present = false;    ///< the method has an entry
    bool is_record = false;  ///< the entry is a record
    Setting<double> pass, conditional;
};

/// General and report keys.
struct ReportOptions {
    Setting<std::string> operator_name{"Operator"};
    Setting<double> timezone_offset{3.0};
    /// The receipt's reading of `timezone_offset`: a JSON number only.
    Setting<double> receipt_timezone_offset{3.0};
    Setting<std::string> report_lang{"en"};
    /// The merged report's footers read "Page x of N" over the whole document (its parts then
    /// number their own pages the same way).
    Setting<bool> merged_page_numbers{false};
    /// Turkish documents translate also the texts printed in English in both languages
    /// (chart texts, method names, status words of the tables).
    Setting<bool> translate_all{false};
    /// The single-image reply carries its points' measurements (`measurements`), for the
    /// window to show them beside the report.
    Setting<bool> single_measurements{false};
    /// Times in the names of files and folders made for the user (the calibration report's
    /// download name, the thesis run folder) end with their zone.
    Setting<bool> zone_in_names{false};
    Setting<std::string> primary_illuminant{"D65"};
    Setting<std::vector<std::string>> test_illuminants{{"D65", "D50", "TL84"}};
    /// The colour report's list of `test_illuminants`: "D65" alone when absent.
    Setting<std::vector<std::string>> report_illuminants{{"D65"}};
    /// The receipt's: texts only (one text is a list of one), none when absent.
    Setting<std::vector<std::string>> receipt_illuminants{{}};
    Sections sections;
    bool turkish() const { return report_lang.value == "tr"; }
    /// Every text of the documents in Turkish: Turkish chosen and `translate_all` on.
    bool all_turkish() const { return turkish() && translate_all.value; }
};

/// Colour keys.
struct ColorOptions {
    Setting<std::string> scoring_method{"delta_e"};
    /// The shade uniformity's reading of `color_scoring_method`: "cmc" when absent.
    Setting<std::string> uniformity_method{"cmc"};
    Setting<Json> thresholds{Json::object()};  ///< the whole `thresholds` record (see below)
    Setting<double> pass{2.0};                 ///< `thresholds` → `pass`
    Setting<double> conditional{5.0};          ///< `thresholds` → `conditional`
    /// The comparison's reading of `thresholds` → `pass` / `conditional`: required, numeric
    /// text read.
    Setting<double> verdict_pass{2.0}, verdict_conditional{5.0};
    /// `color_threshold_pass` / `_conditional`; absent: `thresholds` → `pass` / `conditional`.
    Setting<double> findings_pass{2.0};
    Setting<double> findings_conditional{5.0};
    Setting<double> global_threshold_de{5.0};
    Setting<double> csi_good{90.0}, csi_warn{70.0};
    Setting<double> lab_dl{1.0}, lab_da{1.0}, lab_db{1.0}, lab_magnitude{2.0};
    /// Textile tolerances: CMC l:c (2:1 judges acceptability), its bounds on the mean ΔE CMC,
    /// the CIEDE2000 factors kL:kC:kH (1:1:1 is the plain formula; 2:1:1 the textile choice)
    /// and the shade-number step in CIELAB units.
    Setting<double> cmc_l{2.0}, cmc_c{1.0};
    Setting<double> cmc_pass{1.0}, cmc_conditional{2.0};  ///< `thresholds` → `cmc`
    Setting<std::array<double, 3>> de2000_weights{{1.0, 1.0, 1.0}};  ///< [kL, kC, kH]
    Setting<double> shade_step{1.0};
    /// `lab_precision`: "8bit" reads a region's CIELAB from OpenCV's 8-bit conversion of its
    /// truncated mean colour (earlier replies reproduce); "exact" converts the floating-point
    /// mean with srgb_to_xyz and xyz_to_lab (D65) in double precision.
    Setting<std::string> lab_precision{"8bit"};
    /// True for "exact"; "8bit" gives false, any other value throws std::invalid_argument.
    bool exact_lab() const;
    /// Prints judged colour by colour: `color_mode` "solid" or "print", the number of colours
    /// (`print_colors`, 2..12 or "auto") and the ΔE2000 within which "auto" merges colours.
    Setting<std::string> color_mode{"solid"};
    Setting<int> print_colors{0};  ///< 0: "auto"
    Setting<double> print_merge_de{3.0};
    /// Shade within one piece (`sections` → `uniformity`): the selvedges' direction in the
    /// picture, the cells along the length and the tolerance on their differences.
    Setting<std::string> selvedge{"vertical"};
    Setting<long long> uniformity_rows{5};
    Setting<double> uniformity_tolerance{1.0};
};

/// The most colours `print_colors` may ask for.
inline constexpr int kMaxPrintColors = 12;

/// The global pattern threshold when neither of its keys is posted.
inline constexpr double kGlobalPatternThreshold = 75.0;
/// How far below the global pattern threshold a score stays CONDITIONAL, when no method bound
/// says otherwise.
inline constexpr double kPatternConditionalBand = 15.0;
/// The dial of the difference boundaries when its key is not posted or not a number.
inline constexpr double kBoundarySensitivity = 8.0;

/// Pattern keys.
struct PatternOptions {
    Setting<std::string> scoring_method{"all"};
    Setting<double> global_pattern_threshold{kGlobalPatternThreshold};
    Setting<double> global_threshold{kGlobalPatternThreshold};
    /// The boundary dials: numbers and numeric text (surrounding blanks allowed); anything
    /// else gives the default.
    Setting<double> gradient_boundary_sensitivity{kBoundarySensitivity};
    Setting<double> phase_boundary_sensitivity{kBoundarySensitivity};
    std::map<std::string, MethodBounds, std::less<>> methods;  ///< `thresholds` by method name

    /// The global pattern threshold every reader uses: `global_pattern_threshold`, else
    /// `global_threshold`, else kGlobalPatternThreshold (numeric text is read; other text
    /// throws like `Setting::converted`).
    double global() const;
    /// `global()` without failing: the lenient readers' value.
    double global_lenient() const;
    /// The global threshold as posted (`global_pattern_threshold`, else `global_threshold`),
    /// else its default.
    Json global_shown() const;
    /// Pass and conditional bounds of `method`: its `thresholds` entry, each missing bound (or a
    /// missing entry) falling back to the global threshold and kPatternConditionalBand below it.
    std::pair<double, double> bounds(std::string_view method) const;
    /// `bounds(method)` in their posted form where posted (an absent pass bound shows the
    /// global threshold as posted).
    std::pair<Json, Json> bounds_shown(std::string_view method) const;
};

/// Sampling keys, with the region keys the service writes.
struct SamplingOptions {
    Setting<long long> region_count{5};
    /// The single-image unit's reading of `region_count` (numbers truncated, integer text).
    Setting<long long> single_region_count{5};
    Setting<std::string> mode{"random"};
    Setting<Json> points;  ///< `sampling_points`, as posted (null when absent)
    /// `sampling_seed`: replays the points of an earlier analysis; absent → drawn from entropy.
    Setting<long long> seed{0};
    /// The seed this analysis draws its points with (`resolve_sampling_seed`); none: a fresh
    /// entropy-seeded generator, as for callers that pass no typed record.
    std::optional<unsigned long long> draw_seed;
    /// The full picture's size the points are given in; NaN (absent): the picture's own.
    Setting<double> original_width{std::numeric_limits<double>::quiet_NaN()};
    Setting<double> original_height{std::numeric_limits<double>::quiet_NaN()};
    Setting<double> crop_offset_x{0.0}, crop_offset_y{0.0};
    Json region_geometry;  ///< null or the shape record written by the service
};

/// Alignment keys.
struct AlignmentOptions {
    Setting<std::string> mode{"direct"};
};

/// Colour management keys.
struct CalibrationOptions {
    /// `calibration_profile`: the name of a stored camera calibration profile; "" for none.
    Setting<std::string> profile{""};
};

/// Keys that file an analysis with its lot (kept in the history, shown by batches).
struct LotOptions {
    Setting<std::string> article{""}, lot{""}, piece{""};
    /// `customer` and `order`: the work details the reports print beside article, lot, piece.
    Setting<std::string> customer{""}, order{""};
    /// `standard`: null, or the record the service posts when the sample is judged against a
    /// stored standard (code, name, version, state, tolerance, the standard's measured colour).
    /// The analysis judges by its context's copy, beside the sample's colour.
    Json standard;
    /// `shade_group_tolerance`: ΔE CMC(2:1) within which batch pieces share a shade group.
    Setting<double> shade_group_tolerance{1.0};
    /// `batch_queue`: a posted batch goes to the shared queue of a PostgreSQL database, for the
    /// workers of any station; `batch_priority`: "normal" or "urgent" (handed out first).
    Setting<bool> batch_queue{false};
    Setting<std::string> batch_priority{"normal"};
};

/// The typed settings record of one analysis.
struct AnalysisSettings {
    ReportOptions report;
    ColorOptions color;
    PatternOptions pattern;
    SamplingOptions sampling;
    AlignmentOptions alignment;
    CalibrationOptions calibration;
    LotOptions lot;
    /// True when the posted record was a non-empty object (units use their default
    /// configuration when given nothing).
    bool given = false;
};

/// How a key is read.
enum class Strictness {
    Strict,   ///< the wrong type fails the analysis
    Lenient,  ///< the wrong type gives the default
    Mixed,    ///< lenient at some readers, strict at others (the entry's note says where)
};

/// Kind of value, as the form edits it.
enum class SettingType { Number, Integer, Text, Choice, TextList, Record, Boolean };

/// One control of the settings form, editing a row's value or a part of it. Rows without one
/// are not on the form; the form posts each control's value under the row's key (and `also`).
struct FormField {
    std::string id;      ///< control name: element "set-<id>" and key of the saved form values
    std::string part;    ///< part of the row's value: "" the whole, a record key, a list index
    std::string panel;   ///< form panel (`form_panels()`): general, color, pattern, sections
    std::string widget;  ///< text, number, integer, select, checks, sections; "page": set by
                         ///< another view (region points, calibration), no control here
    int order = 0;       ///< place on the form, across rows
    std::string layout;  ///< "" a line of its own, else a `form_layouts()` id
    std::string caption_en, caption_tr;  ///< caption inside a layout ("ΔL*", "Pass at")
    Json def;            ///< the form's default where it is not the row's (null: the row's)
    std::vector<std::string> also;  ///< further keys the same value is posted under
    std::string at_most;            ///< id of a control this one must not exceed
    std::size_t at_least = 0;       ///< fewest entries a list control may hold
    std::string message_en, message_tr;  ///< refusal when `at_most`/`at_least` fails ({f}: label)
    std::string bundle;    ///< posted only while this `form_bundles()` entry is asked for
    bool optional = false;  ///< an empty control posts nothing
};

/// One row of the settings table.
struct SettingSpec {
    std::string key;  ///< posted key; "a.b" for key b of record a
    std::string group;  ///< general, color, pattern, sampling, alignment, report
    SettingType type = SettingType::Number;
    Json def;  ///< default as JSON (null: none)
    std::optional<double> min, max;  ///< valid range of a number, for the form
    std::optional<double> step;
    std::vector<std::string> choices;
    /// EN and TR captions of `choices` on the form (empty: the choice as posted).
    std::vector<std::pair<std::string, std::string>> choice_labels;
    std::string label_en, label_tr;
    Strictness strictness = Strictness::Strict;
    std::string note;           ///< where readers differ
    std::string receipt_label;  ///< translation key of its receipt line ("" when not printed)
    /// The most one request may ask for (a count, or the entries of a list): beyond it the
    /// service refuses the request before any work starts (common/limits.hpp).
    std::optional<std::int64_t> request_limit;
    /// A posted value that is not one of `choices` refuses the request before any work starts.
    bool only_choices = false;
    std::vector<FormField> form;  ///< its controls on the settings form (none: not shown)
    /// How `bind` reads the posted value into the typed record.
    Reading reading = Reading::Lenient;
    /// What documents echo when the key is absent (null: `def`).
    Json shown_def;
    /// Reads the posted value (nullptr when absent) into the typed record.
    using Bind = void (*)(AnalysisSettings&, const Json* posted, const SettingSpec& row,
                          Reading reading);
    Bind bind = nullptr;
    /// A second member read from the same key by another rule (a reader that really differs).
    Bind second = nullptr;
    Reading second_reading = Reading::Lenient;
};

/// The table, in form order.
const std::vector<SettingSpec>& settings_table();

/// The table row of `key`, or nullptr.
const SettingSpec* find_setting(std::string_view key);

/// The typed record of a posted settings record (not an object: every default).
AnalysisSettings read_analysis_settings(const Json& posted);

/// Fixes the seed of the sampling points: the posted `sampling_seed`, else a fresh one from
/// entropy. A posted seed that is not an integer from 0 to 2^53 − 1 throws
/// std::invalid_argument. Returns the seed.
unsigned long long resolve_sampling_seed(SamplingOptions& sampling);


/// Section keys of the reports, with the default each unit applies when a key is absent.
struct SectionSpec {
    std::string key;
    bool color = false, pattern = false, single = false;
    bool def = true;
    std::string label_en, label_tr;  ///< its check box on the settings form
    /// Posted only while switched on (a section newer than the stored settings records).
    bool posted_when_on = false;
};
const std::vector<SectionSpec>& section_table();

}  // namespace tintora
