/*
 * Turns one posted JSON record into typed settings by walking a table whose rows tie a dotted key
 * to the members it fills and to its schema and form texts. read_analysis_settings looks up each
 * key and hands the value, or null when absent, to the row's binder, which notes presence, the
 * echoed form, a value and the text of a refusal. Refusals mostly wait in the Setting until a
 * reader asks for it, so one bad value need not stop the others. Some binders use what earlier
 * rows stored, so row order matters. The same table also yields the default bounds.
 */
#include "common/analysis_settings.hpp"

#include "common/limits.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "common/cli_args.hpp"
#include "common/ids.hpp"
#include "common/settings.hpp"

namespace tintora {

namespace {

// ---- reading one posted value into a Setting ------------------------------------------------

// The lenient reading of each type: what a refused value leaves as `value`.
void fill(Setting<double>& s, const Json* v) {
    // The shared readers take a record and a key, so the bare value is wrapped under the key "v",
    // with the current s.value as the fallback. A null pointer means the key was not posted and
    // leaves the member's default alone.
    if (v) s.value = read_number_lenient(Json{{"v", *v}}, "v", s.value);
}
// read_int throws on a value it refuses; the lenient reading catches that and leaves s.value as it
// was. Only std::invalid_argument is caught, so an exception of another type would still leave the
// whole reading.
void fill(Setting<long long>& s, const Json* v) {
    if (!v) return;
    try {
        s.value = read_int(Json{{"v", *v}}, "v", s.value);
    } catch (const std::invalid_argument&) {
        // Keeps the default; a strict reading reports it.
    }
}
void fill(Setting<bool>& s, const Json* v) {
    // A switch: JSON true or false; anything else keeps the default.
    if (v && v->is_boolean()) s.value = v->get<bool>();
}
// A value that is not text is kept in its JSON form rather than dropped: 12 becomes "12", true
// becomes "true", and JSON null becomes the word "null", which bind_profile has to undo.
void fill(Setting<std::string>& s, const Json* v) {
    if (v) s.value = v->is_string() ? v->get<std::string>() : v->dump();
}
void fill(Setting<std::vector<std::string>>& s, const Json* v) {
    if (v) s.value = read_text_list(Json{{"v", *v}}, "v", s.value);
}
// A list is no record either and ends as {} here, which is why bind_points writes the posted value
// back after this has run.
void fill(Setting<Json>& s, const Json* v) {
    // Records: anything but a record reads as an empty one.
    if (v) s.value = v->is_object() ? *v : Json::object();
}

long long converted_int(const Json& v, const std::string& key) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number()) {
        const double d = v.get<double>();
        // Has to come before the range test: NaN compares false with any bound, so it would pass
        // the next check, and casting it to an integer is undefined behaviour.
        if (!std::isfinite(d)) throw std::invalid_argument(key + " must be a finite number");
        // The bound is 2^63, the first double above the range of long long, so the cast below
        // stays defined. Testing the magnitude turns away -2^63 as well.
        if (std::abs(d) >= 9223372036854775808.0)
            throw std::invalid_argument(key + " is out of range");
        return static_cast<long long>(std::trunc(d));
    }
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        // All-blank text needs no case of its own: find_first_not_of returns npos, so the first
        // erase removes everything, and the second then computes npos + 1 = 0 and erases from 0.
        s.erase(0, s.find_first_not_of(" \t\r\n"));
        s.erase(s.find_last_not_of(" \t\r\n") + 1);
        long long n = 0;
        const char* end = s.data() + s.size();
        // std::from_chars skips no blanks and accepts a minus sign but no plus sign, hence the
        // trimming above and the step over a leading '+'. Overflow is reported through ec, not by
        // a wrapped number.
        const auto [ptr, ec] = std::from_chars(s.data() + (!s.empty() && s[0] == '+'), end, n);
        // ptr == end demands that the whole text was used: for "7.5" the parser stops at the point
        // with 7 in n, and the text is refused instead of being cut.
        if (ec == std::errc() && ptr == end && !s.empty()) return n;
    }
    throw std::invalid_argument(key + " must be an integer");
}

// The strict and converted readings of a posted value; they throw the refusal.
template <class T>
T read_as(const Json& v, const std::string& key, Reading reading) {
    // The readers look a value up by key, so it is put back under its own name, which lets a
    // refusal name the setting.
    const Json rec{{key, v}};
    if constexpr (std::is_same_v<T, double>) {
        // The 0.0 is a fallback for an absent key and has no effect here, since rec was just built
        // with that key.
        return reading == Reading::Strict ? read_number(rec, key, 0.0) : to_number(v);
    } else if constexpr (std::is_same_v<T, long long>) {
        return reading == Reading::Strict ? read_int(rec, key, 0) : converted_int(v, key);
    } else if constexpr (std::is_same_v<T, std::string>) {
        // Texts have a single reading: Strict and Converted behave alike for them.
        return read_string(rec, key, "");
    } else {
        // The condition depends on T, so it is evaluated only when read_as is instantiated for a
        // type the branches above leave out; the build then stops with this message.
        static_assert(std::is_same_v<T, double>, "only numbers, integers and texts are strict");
    }
}

// Refusals name the last part of a dotted path: "thresholds.cmc.pass" gives "pass", and a key
// without a dot, such as "cmc_l", comes back whole.
std::string leaf_of(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

/// What documents echo for an absent key.
Json shown_default(const SettingSpec& row) { return row.shown_def.is_null() ? row.def : row.shown_def; }

// Fills the four fields of a Setting from one posted value. The lenient reading runs first and a
// stricter one then replaces its result, so after a refusal value still holds the lenient reading
// while error holds the reason. With a null v, value is not touched: the member must still hold
// its default, present becomes false and shown takes the default that documents echo.
template <class T>
void take(Setting<T>& s, const Json* v, const std::string& leaf, Json shown_def, Reading reading) {
    s.present = v != nullptr;
    s.shown = v ? *v : std::move(shown_def);
    s.error.clear();
    fill(s, v);
    // Switches, lists and records have no stricter reading: the requested one is ignored and error
    // stays empty unless the binder sets it afterwards. if constexpr also keeps read_as from being
    // instantiated for those types, where its static_assert would fail.
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, long long> ||
                  std::is_same_v<T, std::string>) {
        if (!v || reading == Reading::Lenient) return;
        try {
            s.value = read_as<T>(*v, leaf, reading);
        } catch (const std::invalid_argument& e) {
            // The refusal is stored, not thrown, so the rows after this one are still read and a
            // reader that does not need this setting is not stopped by it.
            s.error = e.what();
        }
    }
}

// The form most binders use: the name for messages and the echoed default both come from the row.
template <class T>
void take(Setting<T>& s, const Json* v, const SettingSpec& row, Reading reading) {
    take(s, v, leaf_of(row.key), shown_default(row), reading);
}

/// The value under a dotted path; a parent that is not a record hides its children.
const Json* lookup(const Json& rec, const std::string& path) {
    // For "thresholds.cmc.pass" the walk goes through "thresholds", then "cmc", then "pass". Each
    // part is a key of its own, so a flat posted key spelled "thresholds.pass" is not found.
    const Json* cur = &rec;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        // substr takes npos as "to the end", so the last part needs no length; an inner part is
        // dot - start characters long.
        cur = find_key(*cur, path.substr(start, dot == std::string::npos ? dot : dot - start));
        // Null has to be tested before the next round dereferences cur. At the last part cur is
        // the answer, found or not.
        if (!cur || dot == std::string::npos) return cur;
        start = dot + 1;
    }
}

// Overload resolution prefers this plain function to the template below, so a record's default is
// returned as it is and not passed through a conversion.
Json default_json(const Setting<Json>& s) { return s.value; }
template <class T>
Json default_json(const Setting<T>& s) {
    return Json(s.value);
}

using Bind = SettingSpec::Bind;
using DefaultOf = Json (*)();

// What a row needs from its member: how to fill it and what its default is. def is called while
// the Row is built; it may be null, and then the row's default is JSON null.
struct Binding {
    Bind bind;
    DefaultOf def;
};

/// Binds a table row to a member of one option struct of AnalysisSettings.
template <auto Group, auto Member>
Binding field() {
    // (s.*Group).*Member picks the option struct first and the member inside it second, so one
    // template serves each row that fills a single member, with take choosing the reading by the
    // member's type.
    return {[](AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading reading) {
                take((s.*Group).*Member, v, row, reading);
            },
            [] {
                // The default comes from a freshly built AnalysisSettings, so the member's
                // initialiser stays its source and the table follows a change there, unless the
                // row sets its own with def(). The lambda must capture nothing, because DefaultOf
                // is a plain function pointer.
                const AnalysisSettings d;
                return default_json((d.*Group).*Member);
            }};
}

/// A boundary dial: a number, or text read as a number with blanks around it; anything else
/// (a boolean, other text, a list, text beyond a double's range) gives the default.
double dial_of(const Json& v, double def) {
    try {
        if (v.is_number()) return v.get<double>();
        if (v.is_string()) {
            const std::string text = v.get<std::string>();
            std::size_t used = 0;
            // std::stod throws for text without a number and for one beyond a double's range; the
            // catch below turns both into def. It also stops without a word at the first foreign
            // character, so used is needed to see how far it read.
            const double d = std::stod(text, &used);
            // Only blanks may follow the number: "7 " gives 7, while "7x" falls through to def. No
            // range is applied here, so 50 comes back as 50.
            if (text.find_first_not_of(" \t\n\r", used) == std::string::npos) return d;
        }
    } catch (const std::exception&) {
    }
    return def;
}

/// Binds a dial row to its member, read by `dial_of`.
template <auto Group, auto Member>
Binding dial() {
    return {[](AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading reading) {
                Setting<double>& d = (s.*Group).*Member;
                // take sets presence and echo as for other rows; its number is then replaced by
                // that of dial_of, which therefore has to run second.
                take(d, v, row, reading);
                // An absent key keeps the member's own default. A posted value that is no number,
                // such as true, gives kBoundarySensitivity instead of whatever the lenient reading
                // made of it.
                if (v) d.value = dial_of(*v, kBoundarySensitivity);
            },
            field<Group, Member>().def};
}

/// One form control under construction: `Control(id, panel, order)` then the optional parts.
struct Control {
    // The setters return the object itself so that calls chain. A repeated call overwrites the
    // earlier one, except also(), which collects.
    FormField f;
    Control(std::string id, std::string panel, int order) {
        f.id = std::move(id);
        f.panel = std::move(panel);
        f.order = order;
    }
    Control& part(std::string p) {
        f.part = std::move(p);
        return *this;
    }
    Control& widget(std::string w) {
        f.widget = std::move(w);
        return *this;
    }
    Control& layout(std::string id, std::string caption_en = "", std::string caption_tr = "") {
        f.layout = std::move(id);
        f.caption_en = std::move(caption_en);
        f.caption_tr = std::move(caption_tr);
        return *this;
    }
    Control& def(Json d) {
        f.def = std::move(d);
        return *this;
    }
    // One more key that carries the same value: the control of thresholds.pass, for example, lists
    // color_threshold_pass here.
    Control& also(std::string key) {
        f.also.push_back(std::move(key));
        return *this;
    }
    // Names the control whose value this one must not exceed. The messages go into the same fields
    // that at_least fills, so a control can carry the text of one of the two rules; the later call
    // wins.
    Control& at_most(std::string id, std::string en, std::string tr) {
        f.at_most = std::move(id);
        f.message_en = std::move(en);
        f.message_tr = std::move(tr);
        return *this;
    }
    Control& at_least(std::size_t n, std::string en, std::string tr) {
        f.at_least = n;
        f.message_en = std::move(en);
        f.message_tr = std::move(tr);
        return *this;
    }
    Control& bundle(std::string b) {
        f.bundle = std::move(b);
        return *this;
    }
    Control& optional() {
        f.optional = true;
        return *this;
    }
};

/// The form's widget for a value of this type.
std::string widget_for(SettingType t) {
    // There is no default label, so a compiler can warn when SettingType gains an enumerator. The
    // return after the switch answers for a value outside the enumeration.
    switch (t) {
        case SettingType::Integer: return "integer";
        case SettingType::Text: return "text";
        case SettingType::Choice: return "select";
        case SettingType::TextList: return "checks";
        case SettingType::Boolean: return "check";
        case SettingType::Number:
        case SettingType::Record: return "number";  // a record's parts are numbers
    }
    return "text";
}

/// One row under construction: `Row(...)` then the optional parts.
struct Row {
    SettingSpec spec;
    Row(std::string key, std::string group, SettingType type, Binding b, std::string en,
        std::string tr) {
        spec.key = std::move(key);
        spec.group = std::move(group);
        spec.type = type;
        spec.bind = b.bind;
        // Works out the default once, while the table is built; a later def() call replaces it.
        // The four method records of the pattern unit pass no function and so get JSON null.
        spec.def = b.def ? b.def() : Json();
        spec.label_en = std::move(en);
        spec.label_tr = std::move(tr);
    }
    Row& range(double lo, double hi, double step) {
        // Describes the setting to the schema and the form. The binders here do not compare a
        // posted value with these numbers, so a bound that must hold needs a check where the value
        // is read. For a record the range counts for each part, as for the three weights of
        // de2000_weights.
        spec.min = lo, spec.max = hi, spec.step = step;
        return *this;
    }
    Row& choices(std::vector<std::string> c) {
        spec.choices = std::move(c);
        return *this;
    }
    Row& lenient(std::string note = "") {
        // Strictness is what the schema tells; how a value is really read is set by reads(). The
        // note is replaced even when no text is passed, so a note() call has to come after this
        // one.
        spec.strictness = Strictness::Lenient;
        spec.note = std::move(note);
        return *this;
    }
    Row& mixed(std::string note) {
        // For a key whose readers differ. The note has no default here, as the word alone would
        // not tell which reader does what.
        spec.strictness = Strictness::Mixed;
        spec.note = std::move(note);
        return *this;
    }
    Row& note(std::string n) {
        spec.note = std::move(n);
        return *this;
    }
    Row& request_limit(std::int64_t most) {
        spec.request_limit = most;
        return *this;
    }
    Row& only_choices() {
        spec.only_choices = true;
        return *this;
    }
    Row& receipt(std::string label_key) {
        spec.receipt_label = std::move(label_key);
        return *this;
    }
    /// What documents echo for an absent key, where it is not the default's JSON form
    /// ("2:1", not "2.0:1.0").
    Row& shown(Json d) {
        // Kept apart from def because the two print differently: the default of cmc_l is a double,
        // while shown(2) echoes an integer. While this stays null, shown_default falls back to
        // def.
        spec.shown_def = std::move(d);
        return *this;
    }
    /// How the posted value is read (lenient unless said).
    Row& reads(Reading r) {
        spec.reading = r;
        return *this;
    }
    /// A second member read from the same key by `r` (a reader that really differs).
    Row& second(Binding b, Reading r) {
        // Only bind is taken from the binding; its def is dropped, so callers may pass nullptr
        // there. The default shown for the key stays the one of the first binding.
        spec.second = b.bind;
        spec.second_reading = r;
        return *this;
    }
    Row& def(Json d) {
        // Replaces what the binding worked out, as for sampling_seed, whose row shows null in
        // place of the integer its member starts with.
        spec.def = std::move(d);
        return *this;
    }
    /// A control of the settings form (one per part for a record edited part by part).
    Row& form(Control c) {
        // The widget follows from the row's type unless the control names one. The sections row
        // has to name its own, since a record would otherwise be given "number".
        if (c.f.widget.empty()) c.f.widget = widget_for(spec.type);
        spec.form.push_back(std::move(c.f));
        return *this;
    }
    /// EN and TR captions of the choices on the form, in the order of `choices`.
    Row& choice_labels(std::vector<std::pair<std::string, std::string>> labels) {
        spec.choice_labels = std::move(labels);
        return *this;
    }
};

// Records and lists read as a whole by a custom binding.
void bind_thresholds(AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading reading) {
    // Reads the record twice over: whole into s.color.thresholds, and entry by entry into
    // s.pattern.methods. Later rows rely on it: the verdict bounds look at thresholds.present and
    // the CMC bounds at thresholds.shown.
    take(s.color.thresholds, v, row, reading);
    // fill has already turned a value that is no record into {}, which looks like a record without
    // bounds; the error keeps the two cases apart for readers.
    if (v && !v->is_object()) s.color.thresholds.error = "setting 'thresholds' must be a record";
    // Cleared before the early return, so an absent or refused record leaves no entries from
    // before.
    s.pattern.methods.clear();
    if (!v || !v->is_object()) return;
    for (auto it = v->begin(); it != v->end(); ++it) {
        // Each key becomes an entry, so "pass", "conditional" and "cmc" land here beside the
        // method names. PatternOptions::bounds asks by method name and does not meet them.
        MethodBounds& m = s.pattern.methods[it.key()];
        m.present = true;
        // A number such as "pass": 2.0 gives false, and bounds() then treats the entry as if it
        // were absent.
        m.is_record = it->is_object();
        // Read as Converted and echoed as JSON null when absent. A refusal names just "pass" or
        // "conditional", without the method it belongs to.
        take(m.pass, find_key(*it, "pass"), "pass", Json(), Reading::Converted);
        take(m.conditional, find_key(*it, "conditional"), "conditional", Json(),
             Reading::Converted);
    }
}

/// The comparison's bound: required (with the record it sits in), numeric text read.
template <auto Member>
void bind_verdict_bound(AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading) {
    // The second reading of a key that the row's first binding reads strictly: here the verdict's
    // own member is filled, the row's reading is ignored in favour of Converted, and a missing key
    // is an error instead of a default.
    Setting<double>& b = s.color.*Member;
    take(b, v, row, Reading::Converted);
    // Comes after take, which clears error. The missing record is tested first, because v is null
    // in that case too and the second message would then hide the real cause. Neither branch
    // touches b.value, which keeps its default.
    if (!s.color.thresholds.present)
        b.error = "configuration has no 'thresholds'";
    else if (!v)
        b.error = "configuration has no 'thresholds' → '" + leaf_of(row.key) + "'";
}

/// A findings bound: as posted, else the colour bound `Fallback` (with its refusal).
template <auto Member, auto Fallback>
void bind_findings_bound(AnalysisSettings& s, const Json* v, const SettingSpec& row,
                         Reading reading) {
    // With thresholds.pass at 1.5 and no color_threshold_pass, findings_pass becomes 1.5; a posted
    // color_threshold_pass of 1.0 wins over it. After the fallback present stays false and shown
    // stays the row's default, not the borrowed number.
    Setting<double>& b = s.color.*Member;
    take(b, v, row, reading);
    if (!v) {
        // The row of the Fallback member must stand earlier in the table, or its default would be
        // copied here. The refusal travels with the number, so a findings reader fails on a bad
        // thresholds.pass too.
        b.value = (s.color.*Fallback).value;
        b.error = (s.color.*Fallback).error;
    }
}

/// The ΔE CMC bounds sit in the record `thresholds` → `cmc`, which must be one.
template <auto Member>
void bind_cmc_bound(AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading reading) {
    Setting<double>& b = s.color.*Member;
    take(b, v, row, reading);
    // A "cmc" that is no record, such as "cmc": 3, hides its children from lookup, so v is null
    // and the default would stand without a word. Looking at the parent itself turns that into an
    // error on both bounds. The thresholds row must have been read by now.
    const Json* cmc = find_key(s.color.thresholds.shown, "cmc");
    if (cmc && !cmc->is_object()) b.error = "setting 'thresholds' → 'cmc' must be a record";
}

// The test illuminants as the tables list them, as the colour report lists them ("D65" alone
// when absent) and as the receipt prints them (texts only).
void bind_test_illuminants(AnalysisSettings& s, const Json* v, const SettingSpec& row,
                           Reading reading) {
    ReportOptions& r = s.report;
    // One key fills three members because their readers treat absence differently: take leaves the
    // value alone when the key is absent, so the first two keep their own defaults, while the
    // receipt's list is emptied below.
    take(r.test_illuminants, v, row, reading);
    take(r.report_illuminants, v, row, reading);
    take(r.receipt_illuminants, v, row, reading);
    // The lenient reading that take made is dropped and the list built again entry by entry,
    // because the receipt has to report an entry that is not text. For an absent key the empty
    // list is the final answer.
    r.receipt_illuminants.value.clear();
    if (!v) return;
    // A single text counts as a list of one, so "D50" goes through the loop as ["D50"].
    const Json list = v->is_string() ? Json::array({*v}) : *v;
    if (list.is_array()) {
        for (const Json& name : list) {
            if (!name.is_string()) {
                // The entries before the bad one stay in value: ["D65", 5] leaves "D65" there
                // beside the error, so error has to be looked at before the list is used.
                r.receipt_illuminants.error = "test_illuminants must hold texts, got " + name.dump();
                return;
            }
            r.receipt_illuminants.value.push_back(name.get<std::string>());
        }
    } else if (!list.is_null()) {
        // JSON null passes without an error and gives an empty list, as an absent key does; a
        // number, a switch or a record is refused.
        r.receipt_illuminants.error = "setting 'test_illuminants' must be a list";
    }
}

// The receipt's time zone: a JSON number only.
void bind_receipt_timezone(AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading) {
    Setting<double>& t = s.report.receipt_timezone_offset;
    // Lenient whatever the row asks for, so that take stores no refusal of its own and the rule
    // below is the only one.
    take(t, v, row, Reading::Lenient);
    // Testing shown instead of v covers both cases at once: for an absent key it holds the row's
    // echoed default, the number 3, and for a posted one the value itself. The text "3" is refused
    // here without a try at converting it.
    if (t.shown.is_number())
        t.value = t.shown.get<double>();
    else
        t.error = "setting 'timezone_offset' must be a number, got " + t.shown.dump();
}

// "auto" (0) or a whole number of colours from 2 to 12.
void bind_print_colors(AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading) {
    Setting<int>& n = s.color.print_colors;
    // No fill exists for an int, so take cannot be used; the fields are set by hand with the same
    // meaning as there.
    n.present = v != nullptr;
    n.shown = v ? *v : shown_default(row);
    n.error.clear();
    n.value = 0;
    // 0 is the answer for "auto" and for an absent key. It also stays in value beside a refusal,
    // so a reader that skips error would take a refused value for "auto".
    if (!v || (v->is_string() && v->get<std::string>() == "auto")) return;
    // Whatever is no number becomes NaN, for which each comparison below is false. One test thus
    // refuses a list, other text, 1 and 2.5 alike, while 7.0 passes and gives 7.
    const double d = v->is_number() ? v->get<double>() : std::nan("");
    if (d >= 2 && d <= kMaxPrintColors && d == std::floor(d))
        n.value = static_cast<int>(d);
    else
        n.error = "setting 'print_colors' must be \"auto\" or a whole number from 2 to 12, got " +
                  v->dump();
}

// Three positive numbers [kL, kC, kH].
void bind_de2000_weights(AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading) {
    Setting<std::array<double, 3>>& w = s.color.de2000_weights;
    w.present = v != nullptr;
    w.shown = v ? *v : shown_default(row);
    w.error.clear();
    // Set before any check, so each early return below leaves the neutral weights beside its
    // error.
    w.value = {1.0, 1.0, 1.0};
    if (!v) return;
    if (!v->is_array() || v->size() != 3) {
        w.error = "setting 'de2000_weights' must be a list [kL, kC, kH]";
        return;
    }
    // The weights are collected here first: with [2, 1, 0] the third one fails, and w.value stays
    // 1, 1, 1 instead of holding part of the posted list.
    std::array<double, 3> k{};
    for (std::size_t i = 0; i < 3; ++i) {
        try {
            // Wrapped under the setting's own key, so that a refusal can name de2000_weights
            // although the entry has only a position.
            k[i] = read_number(Json{{"de2000_weights", (*v)[i]}}, "de2000_weights", 1.0);
        } catch (const std::invalid_argument& e) {
            w.error = e.what();
            return;
        }
        // Zero is refused along with the negatives, because the CIEDE2000 formula divides by these
        // weights.
        if (!std::isfinite(k[i]) || k[i] <= 0.0) {
            w.error = "setting 'de2000_weights' must be a positive number";
            return;
        }
    }
    // Reached only when all three entries passed.
    w.value = k;
}

// The operator's points as posted; null when absent.
void bind_points(AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading reading) {
    Setting<Json>& p = s.sampling.points;
    take(p, v, row, reading);
    // fill empties anything but a record, and the points come as a list, so the posted value is
    // written over its result. The entries are not looked at here.
    p.value = v ? *v : Json();
}

// A profile name; JSON null names none.
void bind_profile(AnalysisSettings& s, const Json* v, const SettingSpec& row, Reading reading) {
    take(s.calibration.profile, v, row, reading);
    // fill has written JSON null as the text "null", which would be taken for the name of a
    // profile; the empty text means none.
    if (v && v->is_null()) s.calibration.profile.value.clear();
}

// Without a record nothing is stored, and Sections::on then answers each question with its
// caller's default. Names are not compared with section_table, so an unknown one is stored as
// well.
void bind_sections(AnalysisSettings& s, const Json* v, const SettingSpec&, Reading) {
    s.report.sections.given.clear();
    if (!v || !v->is_object()) return;
    for (auto it = v->begin(); it != v->end(); ++it)
        s.report.sections.given[it.key()] = is_truthy(*it);
}

// Stored as posted and outside a Setting: no presence, echo or refusal is kept, and an absent key
// gives JSON null.
void bind_region_geometry(AnalysisSettings& s, const Json* v, const SettingSpec&, Reading) {
    s.sampling.region_geometry = v ? *v : Json();
}

// Handled like the region geometry: the record goes through unread, and a reader tells "no
// standard" by the null.
void bind_standard(AnalysisSettings& s, const Json* v, const SettingSpec&, Reading) {
    s.lot.standard = v ? *v : Json();
}

// For rows that are there for their schema, form or receipt entry. The method records, such as
// "thresholds.Structural SSIM", have already been read by bind_thresholds; picture_names and
// color_management leave nothing in the settings.
void bind_nothing(AnalysisSettings&, const Json*, const SettingSpec&, Reading) {}

using A = AnalysisSettings;
using T = SettingType;
// A function's own static: the table may be built while other files' statics are being set up
// (a test's default settings), before a namespace-scope list here would be.
const std::vector<std::string>& illuminant_choices() {
    static const std::vector<std::string> names = {"D65", "D50", "A", "C", "F2", "CWF", "TL84"};
    return names;
}

// The pass or conditional bound of one pattern method on the form's method grid. The form
// starts at 85 / 70 (the receipt's defaults) and also posts them under `pattern_settings`, so
// stored records keep the shape they always had.
Control method_bound(const std::string& method, const std::string& role, int order) {
    // For "ssim" and "conditional" this gives the control ssim_cond with the default 70, posted
    // under pattern_settings.ssim_cond as well. A role other than "pass" counts as conditional,
    // but part keeps the role's own text, and default_thresholds uses that text as a JSON key.
    const bool pass = role == "pass";
    const std::string id = method + (pass ? "_pass" : "_cond");
    Control c = Control(id, "pattern", order)
                    .part(role)
                    .layout("methods", pass ? "Pass at" : "Conditional at",
                            pass ? "Geçme" : "Koşullu")
                    .def(pass ? 85.0 : 70.0)
                    .also("pattern_settings." + id);
    // The rule sits on the conditional control alone, so a wrong pair gives one message. It finds
    // its partner by id, so the "_pass" written here has to match the ending used above.
    if (!pass)
        c.at_most(method + "_pass", "{f}: conditional bound must not exceed the pass bound.",
                  "{f}: koşullu sınır geçme sınırını aşmamalı.");
    return c;
}

// How to add a setting: give it a member (with its default) in the option struct of
// analysis_settings.hpp, then one Row here: key as posted ("a.b" for key b of record a), group,
// type, `field<&A::group, &Options::member>()`, EN and TR labels, then its range or choices,
// how it is read (`reads(Reading::Strict)`; lenient unless said) and, for the schema,
// `lenient()` or `mixed("where")` when it is not read strictly everywhere. Readers take
// `get()`, which throws the reading's refusal. The reader, the
// schema served to the front end and the receipt (`receipt("label key")`) follow from the row;
// `form(Control(id, panel, order))` puts it on the settings form, which then shows, checks and
// posts it (service/settings_form.hpp).
// Rows are read in this order; `thresholds` after both global pattern thresholds.
std::vector<SettingSpec> build_table() {
    // Later rows lean on earlier ones: "thresholds" has to precede the verdict and CMC bounds, and
    // "thresholds.pass" and "thresholds.conditional" the findings bounds that fall back on them. A
    // control's def is where the form starts and is separate from the row's default for an absent
    // key: the control of region_count starts at 16 whatever its member holds. Calls on one Row
    // that write the same field, such as lenient() and note(), count in the order written.
    const std::vector<Row> rows = {
        // General and report.
        Row("operator", "general", T::Text, field<&A::report, &ReportOptions::operator_name>(),
            "Operator", "Operatör")
            .lenient("any value that is not text is printed in its JSON form")
            .form(Control("operator", "general", 10)),
        Row("report_lang", "general", T::Choice, field<&A::report, &ReportOptions::report_lang>(),
            "Report language", "Rapor dili")
            .choices({"en", "tr"})
            .choice_labels({{"English", "İngilizce"}, {"Turkish", "Türkçe"}})
            .lenient("anything but \"tr\" gives English")
            .receipt("report_language")
            .form(Control("report_lang", "general", 20)),
        Row("merged_page_numbers", "general", T::Boolean,
            field<&A::report, &ReportOptions::merged_page_numbers>(),
            "Number the merged report's pages 1 to N", "Birleşik raporun sayfalarını 1'den N'ye numarala")
            .lenient("anything but true or false keeps the default")
            .form(Control("merged_page_numbers", "general", 21).def(true)),
        Row("translate_all", "general", T::Boolean, field<&A::report, &ReportOptions::translate_all>(),
            "Translate every text of the Turkish reports", "Türkçe raporlardaki her metni çevir")
            .lenient("anything but true or false keeps the default")
            .form(Control("translate_all", "general", 22).def(true)),
        Row("single_measurements", "general", T::Boolean,
            field<&A::report, &ReportOptions::single_measurements>(),
            "Single-image measurements in the reply", "Tek görüntü ölçümleri yanıtta")
            .lenient("anything but true or false keeps the default")
            .form(Control("single_measurements", "", 23).widget("page").def(true)),
        Row("zone_in_names", "general", T::Boolean, field<&A::report, &ReportOptions::zone_in_names>(),
            "Name the time zone in file and folder names", "Dosya ve klasör adlarında saat dilimini belirt")
            .lenient("anything but true or false keeps the default")
            .form(Control("zone_in_names", "", 24).widget("page").def(true)),
        Row("timezone_offset", "general", T::Number,
            field<&A::report, &ReportOptions::timezone_offset>(), "Time zone (hours from UTC)",
            "Saat dilimi (UTC farkı, saat)")
            .range(-12, 14, 0.5)
            .form(Control("timezone_offset", "general", 30))
            .reads(Reading::Strict)
            .second({bind_receipt_timezone, nullptr}, Reading::Strict)
            .shown(3)
            .mixed("the report times read numeric text and fall back to 3 on other text; the "
                   "receipt accepts only a JSON number and fails the analysis otherwise")
            .receipt("timezone_offset"),
        Row("primary_illuminant", "general", T::Choice,
            field<&A::report, &ReportOptions::primary_illuminant>(), "Primary illuminant",
            "Birincil aydınlatıcı")
            .choices(illuminant_choices())
            .lenient()
            .receipt("primary_illuminant")
            .form(Control("primary_illuminant", "general", 40)),
        Row("test_illuminants", "general", T::TextList,
            {bind_test_illuminants, field<&A::report, &ReportOptions::test_illuminants>().def},
            "Test illuminants",
            "Test aydınlatıcıları")
            .choices(illuminant_choices())
            .mixed("one text counts as a list of one; the colour report lists only \"D65\" when "
                   "absent; the receipt prints the line only for a non-empty list and fails on "
                   "a list entry that is not text")
            .receipt("test_illuminants")
            .form(Control("test_illuminants", "general", 50)
                      .at_least(1, "Choose at least one test illuminant.",
                                "En az bir test aydınlatıcısı seçin.")),
        Row("alignment_mode", "alignment", T::Choice, field<&A::alignment, &AlignmentOptions::mode>(),
            "Alignment", "Hizalama")
            .choices({"direct", "ai_smart_match", "bestch"})
            .choice_labels({{"Direct Pixel", "Direct Pixel"},
                            {"AI SmartMatch", "AI SmartMatch"},
                            {"BESTCH", "BESTCH"}})
            .lenient("any other value is tried as a mode and reported as not applied")
            .form(Control("alignment_mode", "general", 60)),
        Row("calibration_profile", "general", T::Text,
            {bind_profile, field<&A::calibration, &CalibrationOptions::profile>().def},
            "Camera calibration profile",
            "Kamera kalibrasyon profili")
            .lenient("the name of a stored profile, applied to both pictures after the region "
                     "crop; empty: none; a name that is not stored refuses the analysis")
            .form(Control("calibration_profile", "", 295).widget("page").optional()),
        Row("article", "general", T::Text, field<&A::lot, &LotOptions::article>(), "Article",
            "Artikel")
            .lenient("kept in the history; any value that is not text is kept in its JSON form"),
        Row("lot", "general", T::Text, field<&A::lot, &LotOptions::lot>(), "Lot", "Lot")
            .lenient("kept in the history; any value that is not text is kept in its JSON form"),
        Row("piece", "general", T::Text, field<&A::lot, &LotOptions::piece>(), "Piece", "Parça")
            .lenient("kept in the history; any value that is not text is kept in its JSON form"),
        Row("customer", "general", T::Text, field<&A::lot, &LotOptions::customer>(), "Customer",
            "Müşteri")
            .lenient("kept in the history; any value that is not text is kept in its JSON form"),
        Row("order", "general", T::Text, field<&A::lot, &LotOptions::order>(), "Order",
            "Sipariş")
            .lenient("kept in the history; any value that is not text is kept in its JSON form"),
        Row("standard", "general", T::Record, {bind_standard, [] { return Json(); }},
            "Standard", "Standart")
            .note("written by the service when the sample is judged against a stored standard; "
                  "a posted value is replaced"),
        Row("picture_names", "general", T::Record, {bind_nothing, [] { return Json(); }},
            "Picture file names", "Görüntü dosya adları")
            .note("written by the service beside work details or a standard; a posted value is "
                  "replaced"),
        Row("shade_group_tolerance", "color", T::Number,
            field<&A::lot, &LotOptions::shade_group_tolerance>(),
            "Shade group tolerance (ΔE CMC 2:1)", "Ton grubu toleransı (ΔE CMC 2:1)")
            .range(0.1, 10, 0.1)
            .lenient("read by batches only; numeric text is read, other values give 1.0"),
        Row("batch_queue", "general", T::Boolean, field<&A::lot, &LotOptions::batch_queue>(),
            "Queue the batch for the workers of every station",
            "Partiyi tüm istasyonların işçileri için kuyruğa al")
            .lenient("read by batches only; anything but true or false keeps the default"),
        Row("batch_priority", "general", T::Choice, field<&A::lot, &LotOptions::batch_priority>(),
            "Queued batch priority", "Kuyruktaki parti önceliği")
            .choices({"normal", "urgent"})
            .choice_labels({{"Normal", "Normal"}, {"Urgent", "Acil"}})
            .lenient("read by queued batches only; anything but \"urgent\" gives normal"),
        Row("sections", "report", T::Record, {bind_sections, [] { return Json::object(); }},
            "Report sections", "Rapor bölümleri")
            .lenient("a value that is not a record switches nothing off")
            .form(Control("sections", "sections", 400).widget("sections")),

        // Colour.
        Row("color_scoring_method", "color", T::Choice,
            field<&A::color, &ColorOptions::scoring_method>(), "Colour scoring",
            "Renk puanlama")
            .choices({"delta_e", "csi", "csi2000", "cmc"})
            .choice_labels({{"ΔE2000 score", "ΔE2000 puanı"},
                            {"CSI", "CSI"},
                            {"CSI + ΔE2000", "CSI + ΔE2000"},
                            {"ΔE CMC(l:c), textile", "ΔE CMC(l:c), tekstil"}})
            .lenient("any other value acts as \"delta_e\"; the reply echoes it as posted")
            .second(field<&A::color, &ColorOptions::uniformity_method>(), Reading::Lenient)
            .receipt("color_scoring_method")
            .form(Control("color_scoring_method", "color", 100)),
        Row("thresholds", "color", T::Record, {bind_thresholds, [] { return Json::object(); }},
            "Bounds", "Sınırlar")
            .mixed("a value that is not a record fails the colour analysis and the receipt"),
        Row("thresholds.pass", "color", T::Number, field<&A::color, &ColorOptions::pass>(),
            "ΔE00 pass below", "ΔE00 geçme sınırı (altı)")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .second({bind_verdict_bound<&ColorOptions::verdict_pass>, nullptr}, Reading::Converted)
            .mixed("required by the colour analysis (\"configuration has no 'thresholds' → "
                   "'pass'\"); the receipt prints 2.0 when absent")
            .receipt("pass_threshold")
            .form(Control("de_pass", "color", 110)
                      .layout("de")
                      .also("color_threshold_pass")
                      .at_most("de_cond", "ΔE00 pass bound must not exceed the conditional bound.",
                               "ΔE00 geçme sınırı koşullu sınırı aşmamalı.")),
        Row("thresholds.conditional", "color", T::Number,
            field<&A::color, &ColorOptions::conditional>(), "ΔE00 conditional up to",
            "ΔE00 koşullu sınır (dahil)")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .second({bind_verdict_bound<&ColorOptions::verdict_conditional>, nullptr},
                    Reading::Converted)
            .mixed("required by the colour analysis; the receipt prints 5.0 when absent")
            .receipt("cond_threshold")
            .form(Control("de_cond", "color", 120)
                      .layout("de")
                      .also("color_threshold_conditional")),
        Row("color_threshold_pass", "color", T::Number,
            {bind_findings_bound<&ColorOptions::findings_pass, &ColorOptions::pass>,
             field<&A::color, &ColorOptions::findings_pass>().def},
            "Findings pass bound", "Bulgular geçme sınırı")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .note("the colour findings' bound; absent: thresholds → pass, else 2.0"),
        Row("color_threshold_conditional", "color", T::Number,
            {bind_findings_bound<&ColorOptions::findings_conditional, &ColorOptions::conditional>,
             field<&A::color, &ColorOptions::findings_conditional>().def},
            "Findings conditional bound", "Bulgular koşullu sınırı")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .note("absent: thresholds → conditional, else 5.0"),
        Row("global_threshold_de", "color", T::Number,
            field<&A::color, &ColorOptions::global_threshold_de>(), "Mean ΔE00 conditional limit",
            "Ortalama ΔE00 koşullu sınırı")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .receipt("global_thresh")
            .form(Control("global_threshold_de", "color", 130)),
        Row("csi_good", "color", T::Number, field<&A::color, &ColorOptions::csi_good>(),
            "CSI pass at (%)", "CSI geçme (%)")
            .range(0, 100, 1)
            .reads(Reading::Converted)
            .note("the one CSI bound of the reply, the reports, the receipt and the cover")
            .receipt("csi_good")
            .form(Control("csi_good", "color", 140).layout("csi").also("csi_thresholds.good")),
        Row("csi_warn", "color", T::Number, field<&A::color, &ColorOptions::csi_warn>(),
            "CSI conditional at (%)", "CSI koşullu (%)")
            .range(0, 100, 1)
            .reads(Reading::Converted)
            .receipt("csi_warn")
            .form(Control("csi_warn", "color", 150)
                      .layout("csi")
                      .also("csi_thresholds.warn")
                      .at_most("csi_good", "CSI conditional bound must not exceed the pass bound.",
                               "CSI koşullu sınırı geçme sınırını aşmamalı.")),
        Row("cmc_l", "color", T::Number, field<&A::color, &ColorOptions::cmc_l>(),
            "CMC lightness weight l", "CMC açıklık ağırlığı l")
            .range(0.1, 10, 0.1)
            .reads(Reading::Strict)
            .shown(2)
            .note("must be positive")
            .receipt("cmc_weights")
            .form(Control("cmc_l", "color", 200).layout("cmc_lc").bundle("textile")),
        Row("cmc_c", "color", T::Number, field<&A::color, &ColorOptions::cmc_c>(),
            "CMC chroma weight c", "CMC kroma ağırlığı c")
            .range(0.1, 10, 0.1)
            .reads(Reading::Strict)
            .shown(1)
            .note("must be positive")
            .form(Control("cmc_c", "color", 210).layout("cmc_lc").bundle("textile")),
        Row("thresholds.cmc.pass", "color", T::Number,
            {bind_cmc_bound<&ColorOptions::cmc_pass>, field<&A::color, &ColorOptions::cmc_pass>().def},
            "Mean ΔE CMC pass below", "Ortalama ΔE CMC geçme sınırı (altı)")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .note("PASS below it, for the \"cmc\" method")
            .receipt("cmc_bounds")
            .form(Control("cmc_pass", "color", 220)
                      .layout("cmc")
                      .bundle("textile")
                      .at_most("cmc_cond",
                               "ΔE CMC pass bound must not exceed the conditional bound.",
                               "ΔE CMC geçme sınırı koşullu sınırı aşmamalı.")),
        Row("thresholds.cmc.conditional", "color", T::Number,
            {bind_cmc_bound<&ColorOptions::cmc_conditional>,
             field<&A::color, &ColorOptions::cmc_conditional>().def},
            "Mean ΔE CMC conditional up to", "Ortalama ΔE CMC koşullu sınır (dahil)")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .note("CONDITIONAL up to it; not below the pass bound")
            .form(Control("cmc_cond", "color", 230).layout("cmc").bundle("textile")),
        Row("de2000_weights", "color", T::Record,
            {bind_de2000_weights, [] { return Json::array({1.0, 1.0, 1.0}); }},
            "CIEDE2000 weights", "CIEDE2000 ağırlıkları")
            .range(0.1, 10, 0.1)
            .shown(Json::array({1, 1, 1}))
            .note("three positive numbers; weigh every ΔE2000 of the analysis")
            .receipt("de2000_weights")
            .form(Control("de2000_kl", "color", 240)
                      .part("0")
                      .layout("de2000", "kL", "kL")
                      .bundle("textile"))
            .form(Control("de2000_kc", "color", 241)
                      .part("1")
                      .layout("de2000", "kC", "kC")
                      .bundle("textile"))
            .form(Control("de2000_kh", "color", 242)
                      .part("2")
                      .layout("de2000", "kH", "kH")
                      .bundle("textile")),
        Row("shade_step", "color", T::Number, field<&A::color, &ColorOptions::shade_step>(),
            "Shade number step (CIELAB units)", "Ton numarası adımı (CIELAB birimi)")
            .range(0.1, 10, 0.1)
            .reads(Reading::Strict)
            .note("one digit of the shade number per step; must be positive")
            .receipt("shade_step")
            .form(Control("shade_step", "color", 250).bundle("textile")),
        Row("lab_precision", "color", T::Choice, field<&A::color, &ColorOptions::lab_precision>(),
            "Lab measurement", "Lab ölçümü")
            .choices({"8bit", "exact"})
            .choice_labels({{"8-bit, compatible", "8-bit, uyumlu (compatible)"},
                            {"Exact (floating point)", "Tam (exact, kayan nokta)"}})
            .note("\"8bit\": OpenCV's 8-bit CIELAB of the truncated mean colour, as earlier "
                  "analyses; \"exact\": the floating-point mean converted in double precision; "
                  "any other value refuses the request")
            .only_choices()
            .receipt("lab_precision")
            .form(Control("lab_precision", "color", 105).def("exact")),
        Row("color_mode", "color", T::Choice, field<&A::color, &ColorOptions::color_mode>(),
            "Colour judged", "Renk değerlendirmesi")
            .choices({"solid", "print"})
            .reads(Reading::Strict)
            .choice_labels({{"Solid (one colour)", "Düz (tek renk)"},
                            {"Print, colour by colour", "Baskı, renk renk"}})
            .receipt("receipt_color_mode")
            .form(Control("color_mode", "color", 260).bundle("print"))
            .note("\"print\": the reference's colours found by k-means and each judged on its own"),
        Row("print_colors", "color", T::Text, {bind_print_colors, [] { return Json("auto"); }},
            "Print colours", "Baskı renkleri")
            .receipt("receipt_print_colors")
            .form(Control("print_colors", "color", 261).bundle("print"))
            .note("\"auto\" or a whole number from 2 to 12"),
        Row("print_merge_de", "color", T::Number, field<&A::color, &ColorOptions::print_merge_de>(),
            "Print colours merge within (ΔE00)", "Baskı renkleri birleştirme (ΔE00)")
            .range(0.5, 20, 0.1)
            .reads(Reading::Strict)
            .receipt("receipt_print_merge_de")
            .form(Control("print_merge_de", "color", 262).bundle("print"))
            .note("\"auto\" keeps colours more than this apart; must be positive"),
        Row("selvedge", "color", T::Choice, field<&A::color, &ColorOptions::selvedge>(),
            "Selvedges run", "Kenarlar (kenar örgüsü) yönü")
            .choices({"vertical", "horizontal"})
            .reads(Reading::Strict)
            .choice_labels({{"Vertically", "Dikey"}, {"Horizontally", "Yatay"}})
            .receipt("receipt_selvedge")
            .form(Control("selvedge", "color", 270).bundle("uniformity"))
            .note("read by the shade uniformity section"),
        Row("uniformity_rows", "color", T::Integer,
            field<&A::color, &ColorOptions::uniformity_rows>(), "Shade rows along the length",
            "Boy boyunca ton satırı")
            .range(2, 50, 1)
            .reads(Reading::Strict)
            .receipt("receipt_uniformity_rows")
            .form(Control("uniformity_rows", "color", 271).bundle("uniformity"))
            .note("read by the shade uniformity section"),
        Row("uniformity_tolerance", "color", T::Number,
            field<&A::color, &ColorOptions::uniformity_tolerance>(), "Shade uniformity tolerance",
            "Ton düzgünlüğü toleransı")
            .range(0.1, 20, 0.1)
            .reads(Reading::Strict)
            .receipt("receipt_uniformity_tolerance")
            .form(Control("uniformity_tolerance", "color", 272).bundle("uniformity"))
            .note("PASS below it, CONDITIONAL up to twice it; must be positive"),
        Row("lab_thresholds.dl", "color", T::Number, field<&A::color, &ColorOptions::lab_dl>(),
            "ΔL* bound", "ΔL* sınırı")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .form(Control("lab_dl", "color", 160).layout("lab", "ΔL*", "ΔL*")),
        Row("lab_thresholds.da", "color", T::Number, field<&A::color, &ColorOptions::lab_da>(),
            "Δa* bound", "Δa* sınırı")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .form(Control("lab_da", "color", 170).layout("lab", "Δa*", "Δa*")),
        Row("lab_thresholds.db", "color", T::Number, field<&A::color, &ColorOptions::lab_db>(),
            "Δb* bound", "Δb* sınırı")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .form(Control("lab_db", "color", 180).layout("lab", "Δb*", "Δb*")),
        Row("lab_thresholds.magnitude", "color", T::Number,
            field<&A::color, &ColorOptions::lab_magnitude>(), "|ΔE| bound", "|ΔE| sınırı")
            .range(0, 100, 0.1)
            .reads(Reading::Strict)
            .form(Control("lab_magnitude", "color", 190).layout("lab", "|ΔE|", "|ΔE|")),

        // Sampling.
        Row("region_count", "sampling", T::Integer,
            field<&A::sampling, &SamplingOptions::region_count>(), "Number of sampling points",
            "Örnekleme noktası sayısı")
            .range(1, 100, 1)
            .reads(Reading::Strict)
            .second(field<&A::sampling, &SamplingOptions::single_region_count>(), Reading::Converted)
            .request_limit(limits::kMaxRegionCount)
            .mixed("the colour unit takes an integral number only; the single-image unit "
                   "truncates a number, reads a boolean as 1 or 0 and integer text as its number")
            .receipt("sampling_count")
            .form(Control("region_count", "color", 260).def(16)),
        Row("sampling_mode", "sampling", T::Choice, field<&A::sampling, &SamplingOptions::mode>(),
            "Sampling", "Örnekleme")
            .choices({"random", "manual", "grid"})
            .choice_labels({{"Random", "Rastgele"},
                            {"Manual (placed points only)", "Elle (yalnızca konan noktalar)"},
                            {"Grid of equal-area cells", "Eşit alanlı hücre ızgarası (grid)"}})
            .lenient("\"grid\" tiles the region into region_count equal-area cells, each "
                     "measured whole (no seed, operator points unused); any other value but "
                     "\"manual\" fills up with random points")
            .receipt("sampling_mode")
            .form(Control("sampling_mode", "color", 270).def("grid")),
        Row("sampling_points", "sampling", T::Record,
            {bind_points, [] { return Json(); }}, "Operator points",
            "Operatör noktaları")
            .def(Json::array())
            .request_limit(limits::kMaxSamplingPoints)
            .lenient("records {x, y, isManual} or pairs [x, y]; not a list: none")
            .form(Control("sampling_points", "", 290).widget("page")),
        Row("sampling_seed", "sampling", T::Integer, field<&A::sampling, &SamplingOptions::seed>(),
            "Sampling seed (empty: a new one)", "Örnekleme tohumu (boş: yeni)")
            .range(0, 9007199254740991.0, 1)
            .def(nullptr)
            .note("absent: drawn from entropy and reported; posted: the same points again")
            .receipt("sampling_seed")
            .form(Control("sampling_seed", "color", 280).def("").optional()),
        Row("original_width", "region", T::Integer,
            field<&A::sampling, &SamplingOptions::original_width>(), "Image width",
            "Görüntü genişliği")
            .def(0.0)
            .reads(Reading::Strict)
            .note("written by the service; a posted value is replaced"),
        Row("original_height", "region", T::Integer,
            field<&A::sampling, &SamplingOptions::original_height>(), "Image height",
            "Görüntü yüksekliği")
            .def(0.0)
            .reads(Reading::Strict)
            .note("written by the service"),
        Row("crop_offset_x", "region", T::Integer,
            field<&A::sampling, &SamplingOptions::crop_offset_x>(), "Crop left", "Kırpma solu")
            .reads(Reading::Strict)
            .note("written by the service"),
        Row("crop_offset_y", "region", T::Integer,
            field<&A::sampling, &SamplingOptions::crop_offset_y>(), "Crop top", "Kırpma üstü")
            .reads(Reading::Strict)
            .note("written by the service"),
        Row("region_geometry", "region", T::Record, {bind_region_geometry, [] { return Json(); }},
            "Region", "Bölge")
            .note("written by the service"),
        Row("color_management", "region", T::Record, {bind_nothing, [] { return Json(); }},
            "Colour management", "Renk yönetimi")
            .note("written by the service when a picture carried a colour profile or a camera "
                  "calibration applied; a posted value is replaced"),

        // Pattern.
        Row("pattern_scoring_method", "pattern", T::Choice,
            field<&A::pattern, &PatternOptions::scoring_method>(), "Pattern scoring",
            "Desen puanlama")
            .choices({"all", "ssim", "gradient", "phase", "structural"})
            .choice_labels({{"Composite (all methods)", "Bileşik (tüm yöntemler)"},
                            {"Structural SSIM", "Yapısal SSIM"},
                            {"Gradient similarity", "Gradyan benzerliği"},
                            {"Phase correlation", "Faz korelasyonu"},
                            {"Structural match", "Yapısal eşleşme"}})
            .lenient("any other value acts as \"all\"; the reply echoes it as posted")
            .receipt("pattern_scoring_method")
            .form(Control("pattern_scoring_method", "pattern", 300)),
        Row("global_pattern_threshold", "pattern", T::Number,
            field<&A::pattern, &PatternOptions::global_pattern_threshold>(),
            "Global pattern threshold", "Genel desen eşiği")
            .range(0, 100, 1)
            .reads(Reading::Converted)
            .note("first choice of the global pattern threshold at every reader"),
        Row("global_threshold", "pattern", T::Number,
            field<&A::pattern, &PatternOptions::global_threshold>(), "Composite pass at (%)",
            "Bileşik geçme (%)")
            .range(0, 100, 1)
            .reads(Reading::Converted)
            .note("second choice, after global_pattern_threshold; then 75.0")
            .receipt("pattern_global_threshold")
            .form(Control("global_threshold", "pattern", 310).also("global_pattern_threshold")),
        Row("thresholds.Structural SSIM", "pattern", T::Record, {bind_nothing, nullptr},
            "Structural SSIM", "Yapısal SSIM")
            .range(0, 100, 1)
            .note("record {pass, conditional}; absent bounds: the global threshold and 15 below")
            .receipt("ssim_pass")
            .form(method_bound("ssim", "pass", 320))
            .form(method_bound("ssim", "conditional", 321)),
        Row("thresholds.Gradient Similarity", "pattern", T::Record, {bind_nothing, nullptr},
            "Gradient similarity", "Gradyan benzerliği")
            .range(0, 100, 1)
            .receipt("grad_pass")
            .form(method_bound("grad", "pass", 322))
            .form(method_bound("grad", "conditional", 323)),
        Row("thresholds.Phase Correlation", "pattern", T::Record, {bind_nothing, nullptr},
            "Phase correlation", "Faz korelasyonu")
            .range(0, 100, 1)
            .receipt("phase_pass")
            .form(method_bound("phase", "pass", 324))
            .form(method_bound("phase", "conditional", 325)),
        Row("thresholds.Structural Match", "pattern", T::Record, {bind_nothing, nullptr},
            "Structural match", "Yapısal eşleşme")
            .range(0, 100, 1)
            .receipt("structural_pass")
            .form(method_bound("structural", "pass", 326))
            .form(method_bound("structural", "conditional", 327)),
        Row("gradient_boundary_sensitivity", "pattern", T::Number,
            dial<&A::pattern, &PatternOptions::gradient_boundary_sensitivity>(),
            "Gradient boundary sensitivity (1–10)", "Gradyan sınır hassasiyeti (1–10)")
            .range(1, 10, 1)
            .form(Control("gradient_boundary_sensitivity", "pattern", 340)),
        Row("phase_boundary_sensitivity", "pattern", T::Number,
            dial<&A::pattern, &PatternOptions::phase_boundary_sensitivity>(),
            "Phase boundary sensitivity (1–10)", "Faz sınır hassasiyeti (1–10)")
            .range(1, 10, 1)
            .form(Control("phase_boundary_sensitivity", "pattern", 350)),
    };
    // Row is only a builder, and the table keeps the plain specs. They are copied, not moved,
    // because rows is const; settings_table does this once and keeps the result.
    std::vector<SettingSpec> out;
    out.reserve(rows.size());
    for (const Row& r : rows) out.push_back(r.spec);
    return out;
}

}  // namespace

// The default is the caller's, so the default column of section_table has an effect only where a
// caller passes it in.
bool Sections::on(std::string_view key, bool def) const {
    auto it = given.find(key);
    return it == given.end() ? def : it->second;
}

// The row reads this key leniently, so a wrong word is not refused while the settings are read;
// the refusal comes from here, when the precision is asked for. The message quotes shown, so the
// value appears in its posted JSON form.
bool ColorOptions::exact_lab() const {
    const std::string& v = lab_precision.value;
    if (v == "exact") return true;
    if (v == "8bit") return false;
    throw std::invalid_argument("setting 'lab_precision' must be \"8bit\" or \"exact\", got " +
                                lab_precision.shown.dump());
}

double PatternOptions::global() const {
    // Presence decides, not validity: a posted but refused value throws from get() and does not
    // pass on to the next choice. With 80 posted here and 70 under global_threshold, the result is
    // 80.
    if (global_pattern_threshold.present) return global_pattern_threshold.get();
    if (global_threshold.present) return global_threshold.get();
    return kGlobalPatternThreshold;
}

// Follows the order of global() but needs no constant at the end: with neither key posted,
// global_threshold.shown already holds the default of its row.
Json PatternOptions::global_shown() const {
    return global_pattern_threshold.present ? global_pattern_threshold.shown : global_threshold.shown;
}

double PatternOptions::global_lenient() const {
    // A refusal of the chosen key gives the built-in constant at once; a valid value under the
    // other key is not tried.
    try {
        return global();
    } catch (const std::invalid_argument&) {
        return kGlobalPatternThreshold;
    }
}

std::pair<double, double> PatternOptions::bounds(std::string_view method) const {
    // Worked out before the method is looked up, so a refused global threshold throws even when
    // the method has both bounds of its own.
    const double g = global();
    auto it = methods.find(method);
    // An unknown method and an entry that is no record are treated alike: both bounds then come
    // from the global threshold.
    if (it == methods.end() || !it->second.is_record) return {g, g - kPatternConditionalBand};
    const MethodBounds& m = it->second;
    // Each bound falls back on its own: with a global threshold of 80 and just a pass of 90
    // posted, the conditional bound is 80 - kPatternConditionalBand, counted from the global value
    // and not from 90.
    return {m.pass.present ? m.pass.get() : g,
            m.conditional.present ? m.conditional.get() : g - kPatternConditionalBand};
}

std::pair<Json, Json> PatternOptions::bounds_shown(std::string_view method) const {
    // Called for its refusals as well as its numbers: a bound that cannot be read throws here,
    // before anything is echoed.
    const auto [pass, cond] = bounds(method);
    Json shown_pass = pass, shown_cond = cond;
    const auto it = methods.find(method);
    const bool record = it != methods.end() && it->second.is_record;
    // Without a posted conditional bound the computed double stays, because a number derived from
    // the global threshold has no posted form to echo.
    if (record && it->second.conditional.present) shown_cond = it->second.conditional.shown;
    // The pass bound is echoed as posted, from the method or else from the global threshold, so an
    // integer 80 stays an integer and does not turn into the double that bounds() returned.
    shown_pass = record && it->second.pass.present ? it->second.pass.shown : global_shown();
    return {shown_pass, shown_cond};
}

// Settles the seed, stores it in draw_seed and returns it. Call it once per analysis and read
// draw_seed afterwards: without a posted seed each call draws anew, and the stored number would no
// longer be the one the first points came from.
unsigned long long resolve_sampling_seed(SamplingOptions& sampling) {
    const Setting<long long>& s = sampling.seed;
    if (!s.present) {
        sampling.draw_seed = entropy_seed();
    } else {
        // The check works on the value as posted, because s.value comes from a lenient reading, in
        // which a refused seed has already given way to the default.
        const Json& v = s.shown;
        // Three kinds of JSON number can hold a whole seed: unsigned, signed but not negative, and
        // a float without a fraction. So 42 and 42.0 pass, while -1, 1.5 and the text "42" do not.
        // isfinite is needed because infinity equals its own truncation.
        const bool integral = v.is_number_unsigned() ||
                              (v.is_number_integer() && v.get<long long>() >= 0) ||
                              (v.is_number_float() && std::isfinite(v.get<double>()) &&
                               v.get<double>() >= 0 && v.get<double>() == std::trunc(v.get<double>()));
        // For a value that is not integral no conversion is tried, as it may be text or a list;
        // -1.0 only gives d a number, and the test below already fails on integral.
        const double d = integral ? v.get<double>() : -1.0;
        // One comparison in double serves all three kinds of number. A double holds whole numbers
        // up to 2^53 exactly, and the row's upper limit of 9007199254740991 lies one below that.
        if (!integral || d > static_cast<double>(kMaxSamplingSeed))
            throw std::invalid_argument("setting 'sampling_seed' must be an integer from 0 to " +
                                        std::to_string(kMaxSamplingSeed) + ", got " + v.dump());
        // An integer is taken straight from the JSON. A float goes through d, by now tested to be
        // whole, not negative and within the limit, so the cast drops nothing.
        sampling.draw_seed = v.is_number_float() ? static_cast<unsigned long long>(d)
                                                 : v.get<unsigned long long>();
    }
    // Both branches above set draw_seed or throw, so there is a value to dereference.
    return *sampling.draw_seed;
}

// ---- table ----------------------------------------------------------------------------------

const std::vector<SettingSpec>& settings_table() {
    // Built on the first call, and once even if several threads arrive together, as the language
    // guarantees for a function's static. Because the table is const and does not grow, references
    // to its rows and the pointers from find_setting stay good while it lives.
    static const std::vector<SettingSpec> table = build_table();
    return table;
}

// Wants the full key as the row has it: "thresholds.pass" is found, "pass" is not, and an unknown
// key gives null. The first match is returned, so a second row with the same key could not be
// reached here.
const SettingSpec* find_setting(std::string_view key) {
    for (const SettingSpec& s : settings_table()) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

// In the order of the form's check boxes (and of the `sections` record it posts).
const std::vector<SectionSpec>& section_table() {
    // key, colour, pattern, single-image, default, EN and TR labels, posted only when on
    static const std::vector<SectionSpec> table = {
        {"color_spaces", true, false, false, true, "Colour spaces", "Renk uzayları"},
        {"rgb", true, false, true, true, "RGB", "RGB"},
        {"lab", true, false, true, true, "CIELAB", "CIELAB"},
        {"xyz", true, false, true, true, "XYZ", "XYZ"},
        {"cmyk", true, false, true, true, "CMYK", "CMYK"},
        {"diff_metrics", true, false, false, true, "Difference metrics", "Fark metrikleri"},
        {"stats", true, false, false, true, "Statistics", "İstatistikler"},
        {"detailed_lab", true, false, false, true, "Detailed Lab", "Ayrıntılı Lab"},
        {"csi_under_heatmap", true, false, false, true, "CSI under heat map",
         "Isı haritası altında CSI"},
        {"illuminant_analysis", true, false, false, true, "Illuminant analysis",
         "Aydınlatıcı analizi"},
        {"visualizations", true, false, true, true, "Visualisations", "Görselleştirmeler"},
        {"spectral", true, false, true, true, "Spectral proxy", "Spektral yaklaşım"},
        {"histograms", true, false, true, true, "Histograms", "Histogramlar"},
        {"visual_diff", true, false, false, true, "Visual difference", "Görsel fark"},
        {"recommendations_color", true, false, true, true, "Colour findings", "Renk bulguları"},
        {"textile_tolerances", true, false, false, false, "Textile tolerances",
         "Tekstil toleransları", true},
        {"uniformity", true, false, true, false, "Shade uniformity", "Ton düzgünlüğü", true},
        {"ssim", false, true, false, true, "SSIM", "SSIM"},
        {"gradient", false, true, false, true, "Gradient", "Gradyan"},
        {"phase", false, true, false, true, "Phase", "Faz"},
        {"structural", false, true, false, true, "Structural", "Yapısal"},
        {"gradient_boundary", false, true, false, true, "Gradient boundaries",
         "Gradyan sınırları"},
        {"phase_boundary", false, true, false, true, "Phase boundaries", "Faz sınırları"},
        {"fourier", false, true, true, true, "Fourier", "Fourier"},
        {"glcm", false, true, false, false, "Texture (GLCM)", "Doku (GLCM)"},
        {"recommendations_pattern", false, true, false, true, "Pattern findings",
         "Desen bulguları"},
        // The pattern unit runs and scores all four methods while one of these is on.
        {"summary", false, true, false, true, "Summary", "Özet"},
        {"conclusion", false, true, false, true, "Conclusion", "Sonuç"},
    };
    // textile_tolerances, uniformity and glcm start off and the other sections on; the first two
    // also carry the trailing flag that has them posted only when on.
    return table;
}

namespace {

void bind_row(AnalysisSettings& s, const Json& rec, const SettingSpec& spec) {
    // The binders run for an absent key too, with v null, since they have to set the echoed
    // default, a fallback or the error for a missing value. A new binder must therefore test v
    // before using it.
    const Json* v = lookup(rec, spec.key);
    if (spec.bind) spec.bind(s, v, spec, spec.reading);
    // Works on the same v with its own reading: region_count goes strictly into region_count and
    // converted into single_region_count, so a refusal in one does not touch the other.
    if (spec.second) spec.second(s, v, spec, spec.second_reading);
}

}  // namespace

AnalysisSettings read_analysis_settings(const Json& posted) {
    // Starts from the members' own defaults, which take relies on for absent keys; reading a
    // second record into the same object would keep values from the first.
    AnalysisSettings s;
    // A posted text, list or null counts as an empty record, so the defaults stand and given is
    // false, as it is for {}.
    const Json rec = posted.is_object() ? posted : Json::object();
    s.given = !rec.empty();
    // The order of the table is the order of reading, which the binders with a fallback or a
    // parent record need.
    for (const SettingSpec& spec : settings_table()) bind_row(s, rec, spec);
    return s;
}

// Builds the bounds that stand when none were chosen, in the shape of the posted "thresholds"
// record: pass and conditional as numbers, and beside them one record with 85 and 70 for each of
// the four pattern methods.
Json default_thresholds() {
    Json out = Json::object();
    for (const SettingSpec& s : settings_table()) {
        // rfind with position 0 can match only at the start, so this is a starts-with test. The
        // row "thresholds" itself lacks the dot and is passed over.
        if (s.key.rfind("thresholds.", 0) != 0) continue;
        // "thresholds.Structural SSIM" leaves "Structural SSIM", the same key under which
        // bind_thresholds files a posted method.
        const std::string name = s.key.substr(std::string_view("thresholds.").size());
        // A dot that is still in the name marks a deeper record, as in "cmc.pass". A row without a
        // control on the form is left out too.
        if (s.form.empty() || name.find('.') != std::string::npos) continue;  // cmc: textile only
        if (s.type != SettingType::Record) {
            // The number is the row's default, which comes from the member's initialiser, not from
            // the form control.
            out[name] = s.def;
            continue;
        }
        Json bounds = Json::object();
        // The method rows have a null default, so their numbers come from the controls that
        // method_bound made: part "pass" gives 85.0 and part "conditional" 70.0.
        for (const FormField& f : s.form) bounds[f.part] = f.def;
        out[name] = std::move(bounds);
    }
    return out;
}

}  // namespace tintora
