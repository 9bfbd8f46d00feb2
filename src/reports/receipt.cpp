/*
 * Turns one analysis into a compact PDF receipt holding the settings it ran with, the report
 * sections switched on, thumbnails of the pictures and the outcome. The JSON overload of
 * `generate_receipt` parses the settings and hands over to the typed one, which gathers inputs,
 * language and styles in a `Receipt` that the part builders read by reference. Strictly read
 * values are fetched first; the builders then add blocks to one `story` in print order, and
 * `Document::build` writes it last. The settings block is driven by row tables, so a new line
 * usually means a new row, while optional groups depend on the `*_in_use` tests.
 */
#include "reports/receipt.hpp"

#include "reports/work_details.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/analysis_settings.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "reports/colour_management.hpp"
#include "reports/page_kit.hpp"
#include "reports/translations.hpp"

namespace tintora::reports {

namespace {

using pdf::kMm;

// Receipt geometry: narrow margins, tables 180 mm wide.
constexpr double kMarginSide = 8 * kMm;
// The footer line is drawn at this same distance from the bottom edge, so changing the margin
// moves the footer with it.
constexpr double kMarginTopBottom = 6 * kMm;
// Two halves make up `kFull`. A4 is 210 mm wide and the side margins take 16, so a 180 mm table
// leaves 7 mm free on each side within the 194 mm of text width.
constexpr double kHalf = 90 * kMm;
constexpr double kFull = 180 * kMm;
// The rule is ordinary text set in the `header_info` style, so its printed length follows that
// style's font and size.
const std::string kRule(60, '=');

// Each entry serves both as the switch looked up in `report.sections` and as the translation key
// of its label, and the array order is the print order. "textile_tolerances" and "uniformity" are
// left out because the checklist adds them only when in use.
const char* const kColorSections[] = {"color_spaces",
                                      "rgb",
                                      "lab",
                                      "xyz",
                                      "cmyk",
                                      "diff_metrics",
                                      "stats",
                                      "detailed_lab",
                                      "visualizations",
                                      "spectral",
                                      "histograms",
                                      "visual_diff",
                                      "illuminant_analysis",
                                      "csi_under_heatmap",
                                      "recommendations_color"};
const char* const kPatternSections[] = {"ssim",
                                        "gradient",
                                        "phase",
                                        "structural",
                                        "fourier",
                                        "glcm",
                                        "gradient_boundary",
                                        "phase_boundary",
                                        "recommendations_pattern"};
// The list for single-image mode, which has one undivided checklist: "fourier" therefore stands
// here among the colour entries.
const char* const kSingleSections[] = {"rgb",
                                       "lab",
                                       "xyz",
                                       "cmyk",
                                       "visualizations",
                                       "spectral",
                                       "histograms",
                                       "fourier",
                                       "recommendations_color"};

struct Styles {
    pdf::ParagraphStyle title, company, header_info, section, item, item_bold, box_label, box_value;
};

// Derives the receipt's small type from the engine's style sheet instead of the kit's styles.
// `derive` takes its base by value, so the shared sheet is not altered, and it sets just font,
// size and alignment; spacing, leading and colour stay as in the base unless changed below.
Styles receipt_styles() {
    const pdf::StyleSheet& base = style_sheet();
    auto derive = [](pdf::ParagraphStyle s, bool bold, double size, pdf::Align a) {
        s.font_name = bold ? PDF_FONT_BOLD : PDF_FONT_REGULAR;
        s.font_size = size;
        s.alignment = a;
        return s;
    };
    Styles s;
    s.title = derive(base.heading1, true, 12, pdf::Align::Center);
    s.title.space_before = 0;
    s.title.space_after = 1 * kMm;
    s.company = derive(base.normal, true, 9, pdf::Align::Center);
    s.company.space_after = 0;
    s.header_info = derive(base.normal, false, 7, pdf::Align::Center);
    s.section = derive(base.normal, true, 8, pdf::Align::Center);
    s.section.space_before = 2 * kMm;
    s.section.space_after = 0.5 * kMm;
    s.item = derive(base.normal, false, 6.5, pdf::Align::Left);
    // `derive` leaves the leading of the base style in place, so the 6.5 pt lines get their own;
    // the long settings columns and checklists depend on it to stay short.
    s.item.leading = 7.5;
    s.item_bold = derive(base.normal, true, 6.5, pdf::Align::Left);
    s.item_bold.leading = 7.5;
    s.box_label = derive(base.normal, true, 7, pdf::Align::Center);
    s.box_label.text_color = pdf::colors::grey;
    s.box_value = derive(base.normal, true, 10, pdf::Align::Center);
    return s;
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because `toupper` is undefined for negative values,
    // which plain char can hold for bytes above 127. The work goes byte by byte, so it suits ASCII
    // text such as the company name.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The receipt prints in the plain named colours, not the report kit's palette.
pdf::Color decision_color(const std::optional<Decision>& decision) {
    // Black goes with the "PENDING" text that `decision_text` gives for the same empty value.
    if (!decision) return pdf::colors::black;
    switch (*decision) {
        case Decision::Accept:
            return pdf::colors::green;
        case Decision::Conditional:
            return pdf::colors::orange;
        // Reject leaves the switch and shares the final return, which also gives the function a
        // result for a value outside the enumeration.
        case Decision::Reject:
            break;
    }
    return pdf::colors::red;
}

}  // namespace

// Formats a JSON value for print by its stored type. Strings are taken out with `get` because
// `dump` would put quotes round them; booleans and null become True, False and None; arrays and
// objects fall through to `dump` and appear as JSON text. The integer 2 prints as "2", while a
// float goes through `shortest_repr`.
std::string receipt_value(const Json& value) {
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return shortest_repr(value.get<double>());
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_null()) return "None";
    return value.dump();
}

namespace {

/// What one receipt line prints.
struct LineContext {
    // Held by reference, so a context must not outlive the settings it was made from.
    const AnalysisSettings& s;
    // A function object lets the row tables translate text without knowing `Receipt`, which is
    // declared further down.
    std::function<std::string(std::string_view)> txt;
};

/// One line of the settings block: a section head, a dash, or a setting whose label comes from
/// the settings table (`receipt_label` of `key`) and whose value `value` prints.
struct ReceiptRow {
    enum Kind { Head, Dash, Line } kind;
    const char* key;  ///< head: translation key; line: settings key
    // May stay null for heads, dashes and the two keys that `settings_block` handles by name,
    // "test_illuminants" and "timezone_offset". Any other Line row needs a function here, since it
    // is called without a null check. The lambdas in the tables capture nothing, which is what
    // lets them convert to this plain pointer.
    std::string (*value)(const LineContext&) = nullptr;
    bool bold = false;
};

std::string pct(std::string v) { return v + "%"; }

// A setting as the receipt prints it: as posted, else the table's default (`shown`).
template <class T>
const Json& shown(const Setting<T>& setting) {
    // Printing the JSON form instead of the typed value keeps the number's own kind: a threshold
    // posted as the integer 2 prints as "2" even where the setting is held as a double.
    return setting.shown;
}

// Prints one bound of one pattern method with a percent sign. Index and bound are template
// arguments so that each combination is a plain function that fits `ReceiptRow::value`:
// `method_line<1, false>` is the conditional bound of "Gradient Similarity".
template <int Index, bool Pass>
std::string method_line(const LineContext& c) {
    // These names are the lookup keys for `bounds_shown`, and their order fixes what the index in
    // `kPatternRows` means. Reordering them would print bounds under the wrong label.
    static const char* const kNames[] = {"Structural SSIM", "Gradient Similarity",
                                         "Phase Correlation", "Structural Match"};
    const auto [pass, cond] = c.s.pattern.bounds_shown(kNames[Index]);
    return pct(receipt_value(Pass ? pass : cond));
}

std::string sampling_mode_line(const LineContext& c) {
    const std::string& m = c.s.sampling.mode.value;
    // "random" and "manual" are translation keys as they stand, "grid" is looked up as
    // "grid_sampling", and any other mode is printed untranslated.
    return m == "random" || m == "manual" || m == "grid" ? c.txt(m == "grid" ? "grid_sampling" : m)
                                                         : m;
}

// The settings block, column by column, in print order.
const ReceiptRow kGeneralRows[] = {
    {ReceiptRow::Head, "general_settings"},
    {ReceiptRow::Line, "primary_illuminant",
     [](const LineContext& c) {
         return receipt_value(shown(c.s.report.primary_illuminant));
     }},
    {ReceiptRow::Line, "test_illuminants", nullptr},  // dual mode, non-empty list only
    {ReceiptRow::Line, "timezone_offset", nullptr},   // checked and formed up front
    {ReceiptRow::Line, "report_lang",
     [](const LineContext& c) { return c.txt("report_language_name"); }},
};
const ReceiptRow kSamplingRows[] = {
    {ReceiptRow::Line, "sampling_mode", sampling_mode_line},
    {ReceiptRow::Line, "region_count",
     [](const LineContext& c) { return receipt_value(shown(c.s.sampling.region_count)); }},
    {ReceiptRow::Line, "sampling_seed",
     [](const LineContext& c) {
         // With no seed drawn the optional is empty and must not be dereferenced. The empty string
         // returned instead tells `settings_block` to leave the line out.
         return c.s.sampling.draw_seed ? std::to_string(*c.s.sampling.draw_seed) : std::string();
     }},
};
// Joins the two weights as l:c, so 2 and 1 give "2:1". The scoring method line and the textile
// group both use it, which keeps the two places in step.
std::string cmc_weights_line(const LineContext& c) {
    return receipt_value(shown(c.s.color.cmc_l)) + ":" + receipt_value(shown(c.s.color.cmc_c));
}

const ReceiptRow kColorRows[] = {
    {ReceiptRow::Head, "color_unit_settings"},
    {ReceiptRow::Line, "color_scoring_method",
     [](const LineContext& c) {
         const std::string& m = c.s.color.scoring_method.value;
         if (m == "cmc") return "ΔE CMC(" + cmc_weights_line(c) + ")";
         // The last branch is the fallback: a method other than "cmc", "csi2000" and "csi" is
         // labelled as ΔE 2000.
         return c.txt(m == "csi2000" ? "csi2000_method" : m == "csi" ? "csi_method" : "delta_e_2000");
     },
     true},
    {ReceiptRow::Line, "thresholds.pass",
     [](const LineContext& c) { return receipt_value(shown(c.s.color.pass)); }},
    {ReceiptRow::Line, "thresholds.conditional",
     [](const LineContext& c) { return receipt_value(shown(c.s.color.conditional)); }},
    {ReceiptRow::Line, "global_threshold_de",
     [](const LineContext& c) {
         return receipt_value(shown(c.s.color.global_threshold_de));
     }},
    // Printed only when posted.
    {ReceiptRow::Line, "lab_precision",
     [](const LineContext& c) {
         const Setting<std::string>& p = c.s.color.lab_precision;
         // The wording follows `exact_lab()`, not the posted string. When nothing was posted the
         // empty result makes `settings_block` skip the line.
         return p.present ? c.txt(c.s.color.exact_lab() ? "lab_exact" : "lab_8bit") : std::string();
     }},
};
// Printed once any textile setting is posted or the ΔE CMC method chosen (see textile_in_use).
const ReceiptRow kTextileRows[] = {
    {ReceiptRow::Line, "cmc_l", cmc_weights_line},
    {ReceiptRow::Line, "thresholds.cmc.pass",
     [](const LineContext& c) {
         // Both CMC limits share one line under the pass threshold's label. The signs differ on
         // purpose: pass is shown as strictly below its limit, conditional as up to and including
         // its own.
         return c.txt("pass") + " < " + receipt_value(shown(c.s.color.cmc_pass)) + ", " +
                c.txt("conditional") + " ≤ " +
                receipt_value(shown(c.s.color.cmc_conditional));
     }},
    {ReceiptRow::Line, "de2000_weights",
     [](const LineContext& c) {
         const Json& w = shown(c.s.color.de2000_weights);
         // A value that is not a list is printed as it is. A list is joined with colons, so [2, 1,
         // 1] becomes "2:1:1".
         if (!w.is_array()) return receipt_value(w);
         std::string out;
         for (const Json& k : w) out += (out.empty() ? "" : ":") + receipt_value(k);
         return out;
     }},
    {ReceiptRow::Line, "shade_step",
     [](const LineContext& c) { return receipt_value(shown(c.s.color.shade_step)); }},
};

// Decides both the textile rows and the textile box in the checklist, so the two appear together.
// It tests whether a setting was posted, not whether it differs from the default. For the section
// it only asks if the name is in `sections.given`; whether the box is ticked is decided separately
// by `sections.on`.
bool textile_in_use(const AnalysisSettings& s) {
    const ColorOptions& c = s.color;
    return c.scoring_method.value == "cmc" || c.cmc_l.present || c.cmc_c.present ||
           c.cmc_pass.present || c.cmc_conditional.present || c.de2000_weights.present ||
           c.shade_step.present || s.report.sections.given.count("textile_tolerances");
}

// Printed once print mode is chosen or a print setting posted.
const ReceiptRow kPrintRows[] = {
    {ReceiptRow::Line, "color_mode",
     [](const LineContext& c) {
         return c.txt(c.s.color.color_mode.value == "print" ? "color_mode_print" : "color_mode_solid");
     }},
    {ReceiptRow::Line, "print_colors",
     [](const LineContext& c) { return receipt_value(shown(c.s.color.print_colors)); }},
    {ReceiptRow::Line, "print_merge_de",
     [](const LineContext& c) { return receipt_value(shown(c.s.color.print_merge_de)); }},
};

bool print_in_use(const AnalysisSettings& s) {
    const ColorOptions& c = s.color;
    // Posting the colour mode counts whatever its value, so an explicit solid mode also brings in
    // the three print rows. Print mode has no entry in the section checklist, hence no section
    // test here.
    return c.color_mode.present || c.print_colors.present || c.print_merge_de.present;
}

// Printed once the shade uniformity is asked for or one of its settings posted.
const ReceiptRow kUniformityRows[] = {
    {ReceiptRow::Line, "selvedge",
     [](const LineContext& c) {
         // Any value other than "horizontal" is printed as vertical.
         return c.txt(c.s.color.selvedge.value == "horizontal" ? "uniformity_selvedge_horizontal"
                                                               : "uniformity_selvedge_vertical");
     }},
    {ReceiptRow::Line, "uniformity_rows",
     [](const LineContext& c) { return receipt_value(shown(c.s.color.uniformity_rows)); }},
    {ReceiptRow::Line, "uniformity_tolerance",
     [](const LineContext& c) {
         return receipt_value(shown(c.s.color.uniformity_tolerance));
     }},
};

// Used in both single and dual mode, for the settings rows as well as for the checklist box, so
// that the two agree.
bool uniformity_in_use(const AnalysisSettings& s) {
    const ColorOptions& c = s.color;
    return c.selvedge.present || c.uniformity_rows.present || c.uniformity_tolerance.present ||
           s.report.sections.given.count("uniformity");
}

const ReceiptRow kCsiRows[] = {
    {ReceiptRow::Line, "csi_good",
     [](const LineContext& c) { return receipt_value(shown(c.s.color.csi_good)); }},
    {ReceiptRow::Line, "csi_warn",
     [](const LineContext& c) { return receipt_value(shown(c.s.color.csi_warn)); }},
};
const ReceiptRow kPatternRows[] = {
    {ReceiptRow::Head, "pattern_unit_settings"},
    {ReceiptRow::Line, "pattern_scoring_method",
     [](const LineContext& c) {
         // The four known method names each have their own label; everything else is shown as all
         // methods combined.
         const std::string& pm = c.s.pattern.scoring_method.value;
         return c.txt(pm == "ssim"         ? "pattern_method_ssim"
                      : pm == "gradient"   ? "pattern_method_gradient"
                      : pm == "phase"      ? "pattern_method_phase"
                      : pm == "structural" ? "pattern_method_structural"
                                           : "pattern_method_all");
     },
     true},
    {ReceiptRow::Line, "thresholds.Structural SSIM", method_line<0, true>},
    {ReceiptRow::Line, "ssim_cond", method_line<0, false>},
    {ReceiptRow::Dash, ""},
    {ReceiptRow::Line, "thresholds.Gradient Similarity", method_line<1, true>},
    {ReceiptRow::Line, "grad_cond", method_line<1, false>},
    {ReceiptRow::Dash, ""},
    {ReceiptRow::Line, "thresholds.Phase Correlation", method_line<2, true>},
    {ReceiptRow::Line, "phase_cond", method_line<2, false>},
    {ReceiptRow::Dash, ""},
    {ReceiptRow::Line, "thresholds.Structural Match", method_line<3, true>},
    {ReceiptRow::Line, "structural_cond", method_line<3, false>},
    {ReceiptRow::Dash, ""},
    {ReceiptRow::Line, "global_threshold",
     [](const LineContext& c) {
         const PatternOptions& p = c.s.pattern;
         return pct(receipt_value(p.global_shown()));
     }},
};

/// The receipt label of a line: the settings table's, else the key itself (a translation key).
std::string_view label_key(const char* key) {
    // A key missing from the settings table, or an entry without a receipt label, falls back to
    // the key itself. The result is a view into the table entry or into `key`, so the text behind
    // it has to stay alive while the label is used.
    const SettingSpec* spec = find_setting(key);
    return spec && !spec->receipt_label.empty() ? std::string_view(spec->receipt_label)
                                                : std::string_view(key);
}

}  // namespace

void generate_receipt(const std::filesystem::path& pdf_path, const Json& settings,
                      const AnalysisContext& context, const ReceiptData& data) {
    // The parsed settings are a temporary that lives until this whole call returns, which is long
    // enough for the references `Receipt` keeps to them.
    generate_receipt(pdf_path, read_analysis_settings(settings), context, data);
}

namespace {

/// What every part of one receipt reads.
struct Receipt {
    // The first three members are references to the caller's objects, so a `Receipt` is valid only
    // during the `generate_receipt` call that made it.
    const AnalysisSettings& settings;
    const AnalysisContext& context;
    const ReceiptData& data;
    std::string lang;
    bool single;
    Styles st;

    std::string txt(std::string_view key) const { return tr()(key); }
    // A new translator is made on each call from the receipt's language and the translate-all
    // setting. Texts fetched through it follow both; code that builds a `Translator` from the
    // language alone does not see the second.
    Translator tr() const { return Translator(lang, settings.report.translate_all.value); }
    pdf::BlockPtr line(std::string_view key, const std::string& value, bool bold = false) const {
        return pdf::text_paragraph(txt(key) + ": " + value, bold ? st.item_bold : st.item);
    }
    pdf::BlockPtr head(std::string_view key) const {
        return pdf::text_paragraph("[ " + txt(key) + " ]", st.section);
    }
};

/// A thumbnail's caption ("Reference", "Sample"), in Turkish when every text is to be.
std::string image_caption(const Receipt& r, const std::string& label) {
    // The translation key is the label in lower case, so "Sample" is looked up as "sample". The
    // conversion is bytewise and meant for ASCII labels.
    std::string key;
    for (char c : label) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r.tr().kept(key, label);
}

/// The settings the receipt reads strictly, checked before anything is drawn.
struct StrictValues {
    std::string timezone;                  ///< "UTC+3"
    std::vector<std::string> illuminants;  ///< the posted test illuminants
};

StrictValues read_strict_values(const AnalysisSettings& settings) {
    StrictValues out;
    const Setting<double>& offset = settings.report.receipt_timezone_offset;
    // The plus sign is added by hand because a negative number brings its own minus: 3 gives
    // "UTC+3", 0 gives "UTC+0" and -5 gives "UTC-5". The sign is chosen from the typed value, the
    // digits come from the JSON form.
    out.timezone = std::string("UTC") + (offset.get() >= 0 ? "+" : "") + receipt_value(offset.shown);
    out.illuminants = settings.report.receipt_illuminants.get();
    // The result is dropped because the rows print the thresholds from their shown form. The call
    // is here for the strict read itself, so removing it as unused would lose that check.
    settings.color.thresholds.get();
    return out;
}

/// Logo, company, title and the operator / ID / date / version lines between two rules.
void add_header(std::vector<pdf::BlockPtr>& story, const Receipt& r) {
    // The error-code overload returns false instead of throwing when the path cannot be examined,
    // so a missing logo or folder just leaves the logo out.
    std::error_code ec;
    const auto logo = static_images_dir() / PRIMARY_LOGO;
    if (std::filesystem::is_regular_file(logo, ec))
        story.push_back(pdf::Image::from_file(logo, 15 * kMm, 15 * kMm));
    story.push_back(pdf::text_paragraph(upper(std::string(COMPANY_NAME)), r.st.company));
    story.push_back(pdf::text_paragraph(r.txt("config_report_title"), r.st.title));
    story.push_back(pdf::text_paragraph(kRule, r.st.header_info));
    const ReceiptData& d = r.data;
    const AnalysisContext& id = r.context;
    // An operator name equal to the default "Operator" is treated as a word that may be
    // translated; any other name is printed exactly as given.
    auto header = std::make_shared<pdf::Table>(
        std::vector<std::vector<pdf::Cell>>{
            {r.txt("operator") + ": " +
                 (id.operator_name == "Operator" ? r.tr().kept("operator", id.operator_name)
                                                 : id.operator_name),
             r.txt("receipt_id") + ": " + id.report_id},
            {r.txt("date") + ": " + id.report_date + " " + id.report_time,
             r.txt("version") + ": " + d.software_version}},
        std::vector<double>{kHalf, kHalf});
    pdf::TableStyle hs;
    // Ranges are given as column, then row, with -1 for the last one. Column 0 is set left and
    // column 1 right, so the two halves reach the outer edges, and zero padding keeps the two
    // lines close together.
    hs.font({0, 0}, {-1, -1}, PDF_FONT_REGULAR, 8)
        .align({0, 0}, {0, -1}, pdf::Align::Left)
        .align({1, 0}, {1, -1}, pdf::Align::Right)
        .top_padding({0, 0}, {-1, -1}, 0)
        .bottom_padding({0, 0}, {-1, -1}, 0);
    header->set_style(hs);
    story.push_back(header);
    story.push_back(pdf::text_paragraph(kRule, r.st.header_info));
    story.push_back(pdf::spacer(1.5 * kMm));
}

/// The settings in two columns, from the row tables.
std::shared_ptr<pdf::Table> settings_block(const Receipt& r, const StrictValues& strict) {
    const LineContext ctx{r.settings, [&r](std::string_view key) { return r.txt(key); }};
    // `rows` is a generic reference because the row tables are arrays of different lengths; passed
    // as plain pointers they would lose the length the loop needs.
    auto add_rows = [&](std::vector<pdf::BlockPtr>& out, const auto& rows) {
        for (const ReceiptRow& row : rows) {
            // As a string view the key is compared by its text; comparing the raw pointers would
            // test addresses.
            const std::string_view key = row.key;
            if (row.kind == ReceiptRow::Head) {
                out.push_back(r.head(row.key));
            } else if (row.kind == ReceiptRow::Dash) {
                out.push_back(pdf::text_paragraph("-", r.st.item));
            } else if (key == "timezone_offset") {
                // This key and the next are caught before the general branch because their rows
                // have no value function. Their text comes from the strict values read earlier.
                out.push_back(r.line(label_key(row.key), strict.timezone));
            } else if (key == "test_illuminants") {
                if (r.single || strict.illuminants.empty()) continue;
                std::string joined;
                for (const auto& n : strict.illuminants) joined += (joined.empty() ? "" : ", ") + n;
                out.push_back(r.line(label_key(row.key), joined));
            } else {
                const std::string value = row.value(ctx);
                // Only these two keys vanish when empty; another row with an empty value would
                // still print its label and colon. A new optional row must be added to this test.
                if ((key == "sampling_seed" || key == "lab_precision") && value.empty()) continue;
                out.push_back(r.line(label_key(row.key), value, row.bold));
            }
        }
    };

    std::vector<pdf::BlockPtr> left, right;
    add_rows(left, kGeneralRows);
    if (r.single) {
        // The sampling rows carry no head of their own. Single mode supplies one here, while in
        // dual mode they run on under the colour head.
        right.push_back(r.head("single_image_unit_settings"));
        add_rows(right, kSamplingRows);
        if (uniformity_in_use(r.settings)) add_rows(right, kUniformityRows);
    } else {
        add_rows(left, kColorRows);
        add_rows(left, kSamplingRows);
        add_rows(left, kCsiRows);
        if (textile_in_use(r.settings)) add_rows(left, kTextileRows);
        if (print_in_use(r.settings)) add_rows(left, kPrintRows);
        if (uniformity_in_use(r.settings)) add_rows(left, kUniformityRows);
        add_rows(right, kPatternRows);
    }
    // The table has one row with two cells, each holding a whole column of blocks, so the columns
    // may differ in their number of lines.
    auto block = std::make_shared<pdf::Table>(
        std::vector<std::vector<pdf::Cell>>{{pdf::Cell(left), pdf::Cell(right)}},
        std::vector<double>{kHalf, kHalf});
    pdf::TableStyle bs;
    // Top alignment starts both columns at the same height whichever is longer, and the line after
    // column 0 draws the divider between them.
    bs.valign({0, 0}, {-1, -1}, pdf::VAlign::Top)
        .left_padding({0, 0}, {-1, -1}, 1 * kMm)
        .right_padding({0, 0}, {-1, -1}, 1 * kMm)
        .line_after({0, 0}, {0, -1}, 0.5, pdf::colors::black);
    block->set_style(bs);
    return block;
}

/// The shade uniformity's box, ticked when the section is on.
pdf::BlockPtr uniformity_check(const Receipt& r) {
    // The fallback is false here and true for the fixed lists below: this section counts as off
    // unless it was asked for, the ordinary ones as on unless switched off.
    const bool on = r.settings.report.sections.on("uniformity", false);
    return pdf::text_paragraph(std::string(on ? "☑" : "☐") + " " + r.txt("uniformity_title"),
                               r.st.item);
}

/// The report sections, ticked when on, per unit.
std::shared_ptr<pdf::Table> section_checklist(const Receipt& r) {
    auto checklist = [&](const auto& keys) {
        std::vector<pdf::BlockPtr> out;
        for (const char* key : keys) {
            const bool on = r.settings.report.sections.on(key, true);
            out.push_back(
                pdf::text_paragraph(std::string(on ? "☑" : "☐") + " " + r.txt(key), r.st.item));
        }
        return out;
    };
    pdf::ParagraphStyle unit_head = r.st.item_bold;
    unit_head.alignment = pdf::Align::Center;
    std::shared_ptr<pdf::Table> checks;
    pdf::TableStyle cs;
    // Centring covers row 0 alone, the unit names; the tick lists in row 1 keep their own left
    // alignment.
    cs.valign({0, 0}, {-1, -1}, pdf::VAlign::Top).align({0, 0}, {-1, 0}, pdf::Align::Center);
    if (r.single) {
        std::vector<pdf::BlockPtr> single_checks = checklist(kSingleSections);
        if (uniformity_in_use(r.settings)) single_checks.push_back(uniformity_check(r));
        checks = std::make_shared<pdf::Table>(
            std::vector<std::vector<pdf::Cell>>{
                {pdf::text_paragraph(r.txt("single_image_unit"), unit_head)},
                {pdf::Cell(single_checks)}},
            std::vector<double>{kFull});
    } else {
        std::vector<pdf::BlockPtr> color_checks = checklist(kColorSections);
        if (textile_in_use(r.settings)) {
            const bool on = r.settings.report.sections.on("textile_tolerances", false);
            color_checks.push_back(pdf::text_paragraph(
                std::string(on ? "☑" : "☐") + " " + r.txt("textile_tolerances"), r.st.item));
        }
        if (uniformity_in_use(r.settings)) color_checks.push_back(uniformity_check(r));
        checks = std::make_shared<pdf::Table>(
            std::vector<std::vector<pdf::Cell>>{
                {pdf::text_paragraph(r.txt("color_unit"), unit_head),
                 pdf::text_paragraph(r.txt("pattern_unit"), unit_head)},
                {pdf::Cell(color_checks), pdf::Cell(checklist(kPatternSections))}},
            std::vector<double>{kHalf, kHalf});
        // Only the two-column layout gets the wide left inset, which moves each list in from the
        // edge of its 90 mm column.
        cs.left_padding({0, 0}, {-1, -1}, 10 * kMm).right_padding({0, 0}, {-1, -1}, 1 * kMm);
    }
    checks->set_style(cs);
    return checks;
}

/// The thumbnails of the processed pictures, or a line saying there are none.
pdf::BlockPtr images_log(const Receipt& r) {
    std::vector<pdf::Cell> image_cells;
    pdf::ParagraphStyle image_label = r.st.item_bold;
    image_label.alignment = pdf::Align::Center;
    for (const ReceiptImage& im : r.data.processed_images) {
        // An entry without a picture is skipped with its caption. If every entry is skipped, the
        // "no images" line below is printed.
        if (!im.block) continue;
        const double w = 32 * kMm;
        // The cast keeps the fraction that whole-number division would drop. A 1600 x 1200 picture
        // has ratio 1.333, so at 32 mm wide it is drawn 24 mm high.
        const double ratio =
            static_cast<double>(im.block->pixel_width()) / im.block->pixel_height();
        // A new block is made around the same picture, so the size and encoding set here do not
        // change the caller's block. The resolution limit is carried over from it.
        auto thumb = std::make_shared<pdf::Image>(im.block->picture(), w, w / ratio);
        thumb->set_max_dpi(im.block->max_dpi());
        // Thumbnails only show what was analysed: photographs as JPEG keep the receipt small.
        thumb->set_encoding(pdf::Image::Encoding::Jpeg, 90);
        image_cells.push_back(pdf::Cell(
            std::vector<pdf::BlockPtr>{pdf::text_paragraph(image_caption(r, im.label), image_label),
                                       thumb}));
    }
    if (image_cells.empty()) {
        // Indented to the left edge of the receipt's centred tables.
        pdf::ParagraphStyle none = r.st.item;
        // The literal 194 mm is the page width less both 8 mm side margins, giving (194 - 180) / 2
        // = 7 mm of indent. It has to change together with `kMarginSide` and `kFull`.
        none.left_indent = (194 * kMm - kFull) / 2;
        return pdf::text_paragraph(r.txt("no_images_recorded"), none);
    }
    // Each picture gets its own 50 mm column in a single row; three of them take 150 of the 194 mm
    // between the margins.
    const size_t n = image_cells.size();
    auto images = std::make_shared<pdf::Table>(std::vector<std::vector<pdf::Cell>>{image_cells},
                                               std::vector<double>(n, 50 * kMm));
    pdf::TableStyle is;
    is.valign({0, 0}, {-1, -1}, pdf::VAlign::Top).align({0, 0}, {-1, -1}, pdf::Align::Center);
    images->set_style(is);
    return images;
}

/// The decision word, in Turkish when every text is to be; PENDING while there is none.
std::string decision_text(const Receipt& r, const std::optional<Decision>& decision) {
    if (!decision) return "PENDING";
    // The language is chosen by `all_turkish()`, not by the receipt's own language, so a Turkish
    // receipt still prints the English decision word unless all texts are to be translated.
    return Translator(r.tr().all_turkish() ? "tr" : "en").decision(*decision);
}

/// The decision and the three scores, or COMPLETE for a single-image analysis.
std::shared_ptr<pdf::Table> result_table(const Receipt& r) {
    std::shared_ptr<pdf::Table> result;
    if (r.single) {
        // Converting `StyleH1` here makes a copy, so the changes stay local. The heading's tie to
        // the following block is switched off because this paragraph ends its table cell.
        pdf::ParagraphStyle complete = StyleH1;
        complete.alignment = pdf::Align::Center;
        complete.keep_with_next = false;
        result = std::make_shared<pdf::Table>(
            std::vector<std::vector<pdf::Cell>>{
                {pdf::text_paragraph(r.txt("status_label"), r.st.box_label)},
                {pdf::text_paragraph(r.txt("complete"), complete)}},
            std::vector<double>{kFull});
    } else {
        // Builds one cell with a grey label above a coloured value. The value style is copied for
        // each box because only its colour differs.
        auto box = [&](std::string_view key, const std::string& value, pdf::Color colour) {
            pdf::ParagraphStyle v = r.st.box_value;
            v.text_color = colour;
            return pdf::Cell(
                std::vector<pdf::BlockPtr>{pdf::text_paragraph(r.txt(key), r.st.box_label),
                                           pdf::spacer(1 * kMm), pdf::text_paragraph(value, v)});
        };
        const ReceiptData& d = r.data;
        // Four boxes of 42 mm make 168 mm, a little narrower than the 180 mm tables above.
        result = std::make_shared<pdf::Table>(
            std::vector<std::vector<pdf::Cell>>{
                {box("decision", decision_text(r, d.decision), decision_color(d.decision)),
                 box("color_score", fixed(d.color_score, 1), pdf::colors::black),
                 box("pattern_score", fixed(d.pattern_score, 1), pdf::colors::black),
                 box("overall_score", fixed(d.overall_score, 1), pdf::colors::black)}},
            std::vector<double>(4, 42 * kMm));
    }
    pdf::TableStyle rs;
    // The ranges run to the last cell, so one style serves both shapes: the inner grid separates
    // the four boxes in dual mode and the label from the word in single mode.
    rs.box({0, 0}, {-1, -1}, 1, pdf::colors::grey)
        .inner_grid({0, 0}, {-1, -1}, 0.5, pdf::colors::lightgrey)
        .valign({0, 0}, {-1, -1}, pdf::VAlign::Middle)
        .align({0, 0}, {-1, -1}, pdf::Align::Center)
        .top_padding({0, 0}, {-1, -1}, 2 * kMm)
        .bottom_padding({0, 0}, {-1, -1}, 2 * kMm)
        .background({0, 0}, {-1, -1}, WHITESMOKE);
    result->set_style(rs);
    return result;
}

}  // namespace

void generate_receipt(const std::filesystem::path& pdf_path, const AnalysisSettings& settings,
                      const AnalysisContext& context, const ReceiptData& data) {
    // The values are matched to the members by position, so their order must follow the
    // declaration of `Receipt`. Any mode other than "single" gives the two-unit layout.
    const Receipt r{settings, context, data, settings.report.report_lang.value, data.mode == "single",
                    receipt_styles()};
    const StrictValues strict = read_strict_values(settings);

    std::vector<pdf::BlockPtr> story;
    add_header(story, r);
    story.push_back(settings_block(r, strict));
    story.push_back(pdf::spacer((r.single ? 5 : 2) * kMm));

    story.push_back(pdf::text_paragraph(r.txt("report_sections"), r.st.section));
    story.push_back(pdf::spacer(1 * kMm));
    story.push_back(section_checklist(r));

    story.push_back(pdf::spacer(2 * kMm));
    story.push_back(pdf::text_paragraph(kRule, r.st.header_info));
    story.push_back(pdf::spacer(1 * kMm));
    story.push_back(pdf::text_paragraph(r.txt("processed_images_log"), r.st.section));
    story.push_back(images_log(r));

    // How the pictures' colours were read (only when a profile or a calibration applied).
    auto rows = colour_management_rows(context.color_management, r.lang);
    // The work and the standard judged against (only when given).
    for (auto& row : work_detail_rows(settings, context, r.lang)) rows.push_back(std::move(row));
    for (auto& row : standard_rows(context, r.lang)) rows.push_back(std::move(row));
    // The notice itself becomes the label and the translated draft state its value, so it prints
    // like the other rows. An empty notice adds nothing.
    if (const std::string notice = draft_standard_notice(context, r.lang); !notice.empty())
        rows.emplace_back(notice, Translator(r.lang)("standard_state_draft"));
    // Rows from all the sources above are printed alike, one centred line each and without a
    // heading, so nothing appears here when none of them applies.
    for (const auto& [label, value] : rows) {
        pdf::ParagraphStyle note = r.st.item;
        note.alignment = pdf::Align::Center;
        story.push_back(pdf::text_paragraph(label + ": " + value, note));
    }

    story.push_back(pdf::spacer(2 * kMm));
    story.push_back(pdf::text_paragraph(r.txt("analysis_results"), r.st.section));
    story.push_back(pdf::spacer(1 * kMm));
    story.push_back(result_table(r));

    // The receipt sets up its own document instead of calling `make_document`, because it uses
    // narrower margins and a one-line footer in place of the kit's frame, header and logo.
    pdf::Document doc;
    doc.margin_left = doc.margin_right = kMarginSide;
    doc.margin_top = doc.margin_bottom = kMarginTopBottom;
    doc.title = r.txt("config_report_title");
    doc.author = std::string(COMPANY_NAME);
    const std::string footer_tail = " | " + r.txt("report_id") + ": " + context.report_id;
    const std::string page_word = r.txt("page") + " ";
    // The footer texts are prepared once and captured by value, so the callback holds its own
    // copies and does not rely on `r` or `context` while pages are drawn. Each page adds its
    // number between them.
    doc.on_every_page([footer_tail, page_word](cairo_t* cr, const pdf::PageInfo& page) {
        pdf::draw_text(cr, page_word + std::to_string(page.number) + footer_tail, page.width / 2,
                       page.height - kMarginTopBottom, PDF_FONT_REGULAR, 6, pdf::colors::black,
                       pdf::Align::Center);
    });
    // Layout and writing happen in this call, so the margins, title, page callback and the
    // complete story must all be in place before it.
    doc.build(pdf_path, story);
}

}  // namespace tintora::reports
