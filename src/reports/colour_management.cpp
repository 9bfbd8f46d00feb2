#include "reports/colour_management.hpp"

#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "reports/translations.hpp"

namespace tintora::reports {

std::vector<std::pair<std::string, std::string>> colour_management_rows(const Json& settings,
                                                                        std::string_view lang) {
    std::vector<std::pair<std::string, std::string>> rows;
    const Json* cm = find_key(settings, "color_management");
    if (!cm || !cm->is_object()) return rows;
    const Translator tr(lang);
    auto text = [](const Json& j, const char* key) {
        const Json* v = find_key(j, key);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    const std::string ref = text(*cm, "ref_profile"), sample = text(*cm, "sample_profile");
    if (!sample.empty()) {
        std::string value;
        if (!ref.empty()) value = tr("reference") + ": " + ref + "; ";
        value += tr("sample") + ": " + sample;
        rows.emplace_back(tr("colour_profile"), value);
    }
    if (const Json* cal = find_key(*cm, "calibration"); cal && cal->is_object()) {
        const Json* mean = find_key(*cal, "mean_de00");
        const double de = mean && mean->is_number() ? mean->get<double>() : 0.0;
        rows.emplace_back(
            tr("camera_calibration"),
            text(*cal, "name") + " (" + tr("mean_residual_de00") + " " + fixed(de, 2) + ")");
    }
    return rows;
}

std::vector<std::pair<std::string, std::string>> colour_management_rows(
    const AnalysisSettings& settings, std::string_view lang) {
    const Json& cm = settings.calibration.color_management;
    return colour_management_rows(cm.is_null() ? Json() : Json{{"color_management", cm}}, lang);
}

}  // namespace tintora::reports
