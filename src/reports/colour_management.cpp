/*
 * Turns a colour-management record and the Lab precision setting into translated (label, value)
 * pairs that a report can print as table rows. Entries of the JSON record are looked up by key and
 * type-checked before they are read, so a missing or mistyped one becomes empty text or 0.0. Each
 * public function builds its own Translator from the language it is given, and no state is kept
 * between calls.
 */
#include "reports/colour_management.hpp"

#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "reports/translations.hpp"

namespace tintora::reports {

namespace {

/// The correction model in the report language, from the record's type, curve and gamma.
std::string model_text(const Json& cal, const Translator& tr) {
    const Json* type = find_key(cal, "model_type");
    const std::string t = type && type->is_string() ? type->get<std::string>() : "";
    if (t == "none") return tr("calibration_model_none");
    const Json* lin = find_key(cal, "linearization");
    const Json* gamma = find_key(cal, "gamma");
    // The gamma is read just for a curve other than "srgb" and printed with two decimals, so 2.2
    // becomes "2.20" and a gamma that is not a number becomes "0.00".
    const std::string curve =
        lin && lin->is_string() && lin->get<std::string>() == "srgb"
            ? tr("calibration_srgb_curve")
            : tr("calibration_gamma") + " " + fixed(gamma && gamma->is_number() ? gamma->get<double>() : 0.0, 2);
    // A type other than "none" and "affine", a missing one included, is worded as the 3x3 model.
    return tr(t == "affine" ? "calibration_model_affine" : "calibration_model_3x3") + ", " + curve;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> colour_management_rows(const Json& color_management,
                                                                        std::string_view lang) {
    std::vector<std::pair<std::string, std::string>> rows;
    const Json* cm = &color_management;
    if (!cm->is_object()) return rows;
    const Translator tr(lang);
    auto text = [](const Json& j, const char* key) {
        const Json* v = find_key(j, key);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    const std::string ref = text(*cm, "ref_profile"), sample = text(*cm, "sample_profile");
    // The sample's profile decides whether there is a row: a reference profile alone adds none.
    // With both, the reference comes first.
    if (!sample.empty()) {
        std::string value;
        if (!ref.empty()) value = tr("reference") + ": " + ref + "; ";
        value += tr("sample") + ": " + sample;
        rows.emplace_back(tr("colour_profile"), value);
    }
    if (const Json* cal = find_key(*cm, "calibration"); cal && cal->is_object()) {
        auto number = [&](const char* key) {
            const Json* v = find_key(*cal, key);
            return v && v->is_number() ? v->get<double>() : 0.0;
        };
        // The bracket opened here is closed when the row is added, so whatever is appended in
        // between stays inside it.
        std::string value = text(*cal, "name") + " (" + tr("mean_residual_de00") + " " +
                            fixed(number("mean_de00"), 2);
        // The presence of the key, whatever its type, switches on the cross-validation, model and
        // quality parts; a record without it shows the name and mean residual alone.
        if (find_key(*cal, "quality")) {
            value += "; " + tr("calibration_cross_validated") + " " + fixed(number("cv_mean_de00"), 2);
            value += "; " + tr("calibration_model") + ": " + model_text(*cal, tr);
            const std::string quality = text(*cal, "quality");
            value += "; " + tr("calibration_quality") + ": " + tr("calibration_quality_" + quality, quality);
            std::string reasons;
            if (const Json* list = find_key(*cal, "quality_reasons"); list && list->is_array())
                for (const Json& r : *list) {
                    if (!r.is_string()) continue;
                    std::string why = tr("calibration_reason_" + r.get<std::string>(), r.get<std::string>());
                    // A reason's text may hold one placeholder for the black patch's lightness:
                    // with 12.34 in the record, "{L}" becomes "12.3".
                    if (const size_t at = why.find("{L}"); at != std::string::npos)
                        why.replace(at, 3, fixed(number("black_patch_L"), 1));
                    // The dash leads the first reason and commas part the later ones, so an empty
                    // list adds nothing.
                    reasons += (reasons.empty() ? " — " : ", ") + why;
                }
            value += reasons;
        }
        rows.emplace_back(tr("camera_calibration"), value + ")");
    }
    return rows;
}

std::vector<std::pair<std::string, std::string>> lab_precision_rows(
    const AnalysisSettings& settings, std::string_view lang) {
    if (!settings.color.lab_precision.present) return {};
    const Translator tr(lang);
    return {{tr("lab_precision"), tr(settings.color.exact_lab() ? "lab_exact" : "lab_8bit")}};
}

}  // namespace tintora::reports
