/*
 * Builds the JSON that describes the settings form, from the settings and section tables and the
 * form's own static tables. settings_schema() is the outermost builder: it walks the rows, has
 * form_fields_json() describe the controls of rows that have some, walks the sections, and
 * attaches form_schema() for the panels, layouts, bundles and posting order. The four static
 * tables are built on first call and handed out by const reference. Most optional members are left
 * out when empty, so a reader has to take a missing key as "not set".
 */
#include "service/settings_form.hpp"

namespace tintora::service {

// The ids are matched as plain text. form_schema() compares against "sections" to attach the two
// lists of switches, so renaming that id here alone would drop them from the schema.
const std::vector<FormPanel>& form_panels() {
    static const std::vector<FormPanel> panels = {
        {"general", "General", "Genel", true},
        {"color", "Colour", "Renk", true},
        {"pattern", "Pattern", "Desen", false},
        {"sections", "Report sections", "Rapor bölümleri", false},
    };
    return panels;
}

// The pairs have empty labels, which form_schema() turns into no `label` member at all. The
// decision rests on the English text, so a layout needs that one for its label to appear.
const std::vector<FormLayout>& form_layouts() {
    static const std::vector<FormLayout> layouts = {
        {"de", "pair", "", ""},
        {"csi", "pair", "", ""},
        {"lab", "quad", "Lab bounds (ΔL*, Δa*, Δb*, |ΔE|)", "Lab sınırları (ΔL*, Δa*, Δb*, |ΔE|)"},
        {"cmc_lc", "pair", "", ""},
        {"cmc", "pair", "", ""},
        {"de2000", "quad", "CIEDE2000 weights (kL, kC, kH)", "CIEDE2000 ağırlıkları (kL, kC, kH)"},
        {"methods", "grid", "Method bounds (%)", "Yöntem sınırları (%)"},
    };
    return layouts;
}

// An empty `when_field` or `when_section` means that the bundle lacks that condition: "textile"
// has both, "print" has the field alone and "uniformity" the section alone.
const std::vector<FormBundle>& form_bundles() {
    // The textile tolerances: asked for by the ΔE CMC method, the textile report block or any
    // textile value changed.
    static const std::vector<FormBundle> bundles = {
        {"textile", "color_scoring_method", "cmc", "textile_tolerances"},
        // Print mode: asked for by choosing it; the shade map by its report section.
        {"print", "color_mode", "print", ""},
        {"uniformity", "", "", "uniformity"},
    };
    return bundles;
}

// The position in this list is the information, and form_schema() sends it unchanged. A new key
// belongs where it should be posted; sorting the list would change the records.
const std::vector<std::string>& form_post_order() {
    static const std::vector<std::string> order = {
        "operator",
        "report_lang",
        "timezone_offset",
        "primary_illuminant",
        "test_illuminants",
        "alignment_mode",
        "color_scoring_method",
        "thresholds",
        "color_threshold_pass",
        "color_threshold_conditional",
        "global_threshold_de",
        "csi_good",
        "csi_warn",
        "csi_thresholds",
        "lab_thresholds",
        "lab_precision",
        "region_count",
        "sampling_mode",
        "sampling_points",
        "pattern_scoring_method",
        "global_threshold",
        "global_pattern_threshold",
        "gradient_boundary_sensitivity",
        "phase_boundary_sensitivity",
        "pattern_settings",
        "sections",
        "cmc_l",
        "cmc_c",
        "de2000_weights",
        "shade_step",
        "calibration_profile",
        "sampling_seed",
        "merged_page_numbers",
        "translate_all",
        "single_measurements",
        "zone_in_names",
    };
    return order;
}

namespace {

Json labels(const std::string& en, const std::string& tr) {
    return {{"en", en}, {"tr", tr}};
}

}  // namespace

// Controls come out in the order of `spec.form`. The id, panel, widget, order and default are sent
// for each control; the rest appear when they hold something.
Json form_fields_json(const SettingSpec& spec) {
    Json out = Json::array();
    for (const FormField& f : spec.form) {
        Json j = {{"id", f.id}, {"panel", f.panel}, {"widget", f.widget}, {"order", f.order}};
        if (!f.part.empty()) j["part"] = f.part;
        if (!f.layout.empty()) j["layout"] = f.layout;
        // The English text alone decides whether a caption is sent; an empty Turkish text beside
        // it still goes out as "". The message further down follows the same rule.
        if (!f.caption_en.empty()) j["caption"] = labels(f.caption_en, f.caption_tr);
        // The form's starting value: its own, else the row's (or the row's part of it).
        Json def = f.def;
        // A control with a part starts from that piece of the row's default: a record is looked up
        // by key, a list by position. With a row default of [2, 1], part "1" gives 1, while part
        // "5" lies outside the list and leaves the default null.
        if (def.is_null() && !f.part.empty()) {
            if (spec.def.is_object() && spec.def.contains(f.part)) def = spec.def[f.part];
            if (spec.def.is_array()) {
                // std::stoul throws when the text does not start with a number, so the parts of a
                // row with a list default must be numeric, counted from 0.
                const std::size_t i = std::stoul(f.part);
                if (i < spec.def.size()) def = spec.def[i];
            }
        } else if (def.is_null()) {
            // Without a part the control stands for the whole row and takes its full default, even
            // when that is a record or a list.
            def = spec.def;
        }
        j["default"] = def;
        if (!f.also.empty()) j["also"] = f.also;
        if (!f.at_most.empty()) j["at_most"] = f.at_most;
        // Zero stands for "no minimum count" and is not sent.
        if (f.at_least > 0) j["at_least"] = f.at_least;
        if (!f.message_en.empty()) j["message"] = labels(f.message_en, f.message_tr);
        if (!f.bundle.empty()) j["bundle"] = f.bundle;
        if (f.optional) j["optional"] = true;
        out.push_back(std::move(j));
    }
    return out;
}

Json form_schema() {
    Json panels = Json::array();
    for (const FormPanel& p : form_panels()) {
        Json j = {{"id", p.id}, {"label", labels(p.label_en, p.label_tr)}, {"open", p.open}};
        // The report-section panel lists the colour report's and the pattern report's switches.
        if (p.id == "sections")
            j["lists"] = Json::array(
                {{{"unit", "color"}, {"label", labels("Colour report", "Renk raporu")}},
                 {{"unit", "pattern"}, {"label", labels("Pattern report", "Desen raporu")}}});
        panels.push_back(std::move(j));
    }
    Json layouts = Json::array();
    for (const FormLayout& l : form_layouts()) {
        Json j = {{"id", l.id}, {"kind", l.kind}};
        if (!l.label_en.empty()) j["label"] = labels(l.label_en, l.label_tr);
        layouts.push_back(std::move(j));
    }
    Json bundles = Json::array();
    for (const FormBundle& b : form_bundles()) {
        // The conditions are separate records, the field first. "textile" gives [{"field":
        // "color_scoring_method", "is": "cmc"}, {"section": "textile_tolerances"}].
        Json when = Json::array();
        if (!b.when_field.empty()) when.push_back({{"field", b.when_field}, {"is", b.when_value}});
        if (!b.when_section.empty()) when.push_back({{"section", b.when_section}});
        bundles.push_back({{"id", b.id}, {"when", when}});
    }
    return {{"panels", panels},
            {"layouts", layouts},
            {"bundles", bundles},
            {"post_order", form_post_order()}};
}

namespace {

// These words are part of the schema's format, so changing one changes what readers must
// understand. The return after the switch answers for a value outside the listed enumerators.
const char* type_name(SettingType t) {
    switch (t) {
        case SettingType::Number: return "number";
        case SettingType::Integer: return "integer";
        case SettingType::Text: return "text";
        case SettingType::Choice: return "choice";
        case SettingType::TextList: return "list";
        case SettingType::Record: return "record";
        case SettingType::Boolean: return "boolean";
    }
    return "text";
}

const char* strictness_name(Strictness s) {
    switch (s) {
        case Strictness::Strict: return "strict";
        case Strictness::Lenient: return "lenient";
        case Strictness::Mixed: return "mixed";
    }
    return "strict";
}

}  // namespace

// Settings and sections keep the order of their tables. The result is built anew on each call, so
// a caller may change its copy freely.
Json settings_schema() {
    Json rows = Json::array();
    for (const SettingSpec& s : settings_table()) {
        Json r = {{"key", s.key},
                  {"group", s.group},
                  {"type", type_name(s.type)},
                  {"default", s.def},
                  {"label", {{"en", s.label_en}, {"tr", s.label_tr}}},
                  {"strictness", strictness_name(s.strictness)}};
        // The bounds and the step are tested for presence, not for value, so a minimum of 0 is
        // still sent.
        if (s.min) r["min"] = *s.min;
        if (s.max) r["max"] = *s.max;
        if (s.step) r["step"] = *s.step;
        if (!s.choices.empty()) r["choices"] = s.choices;
        // The captions carry no choice value of their own, so they can be matched to `choices`
        // only by position; the two lists have to stay in step.
        if (!s.choice_labels.empty()) {
            Json captions = Json::array();
            for (const auto& [en, tr] : s.choice_labels)
                captions.push_back({{"en", en}, {"tr", tr}});
            r["choice_labels"] = std::move(captions);
        }
        if (!s.note.empty()) r["note"] = s.note;
        if (!s.form.empty()) r["form"] = form_fields_json(s);
        rows.push_back(std::move(r));
    }
    Json sections = Json::array();
    for (const SectionSpec& s : section_table()) {
        // A section may belong to several units: one with `color` and `single` set gets ["color",
        // "single"]. The words "color" and "pattern" also name the lists that form_schema() gives
        // the section panel, so the spelling must agree.
        Json units = Json::array();
        if (s.color) units.push_back("color");
        if (s.pattern) units.push_back("pattern");
        if (s.single) units.push_back("single");
        sections.push_back({{"key", s.key},
                            {"units", units},
                            {"default", s.def},
                            {"label", {{"en", s.label_en}, {"tr", s.label_tr}}},
                            {"posted", s.posted_when_on ? "when_on" : "always"}});
    }
    return {{"settings", rows}, {"sections", sections}, {"form", form_schema()}};
}

}  // namespace tintora::service
