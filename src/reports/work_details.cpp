/*
 * Turns an analysis's lot data and colour standard into translated label and value pairs, plus a
 * notice for a draft standard. The three functions are independent: each builds its own
 * `Translator` from `lang`, reads the settings or context without changing them, and leaves out
 * what is absent, so they can be called in any order.
 */
#include "reports/work_details.hpp"

#include "common/numbers.hpp"
#include "reports/translations.hpp"

namespace tintora::reports {

std::vector<std::pair<std::string, std::string>> work_detail_rows(const AnalysisSettings& settings,
                                                                  const AnalysisContext& context,
                                                                  std::string_view lang) {
    const Translator t(lang);
    const LotOptions& lot = settings.lot;
    std::vector<std::pair<std::string, std::string>> rows;
    // The list holds pointers into `settings.lot`, so values are copied only when a row is made.
    // Its order is the row order.
    for (const auto& [key, value] :
         {std::pair{"work_customer", &lot.customer.value}, {"work_order", &lot.order.value},
          {"work_article", &lot.article.value}, {"work_lot", &lot.lot.value},
          {"work_piece", &lot.piece.value}})
        if (!value->empty()) rows.emplace_back(t(key), *value);
    // The type is checked before `get`, so a name that is null or not text gives no row.
    if (const Json& names = context.picture_names; names.is_object())
        for (const auto& [key, label] : {std::pair{"reference", "work_reference_file"}, {"sample", "work_sample_file"}})
            if (names.contains(key) && names[key].is_string() && !names[key].get<std::string>().empty())
                rows.emplace_back(t(label), names[key].get<std::string>());
    return rows;
}

// Without a standard object that has a `code`, the result is empty.
std::vector<std::pair<std::string, std::string>> standard_rows(const AnalysisContext& context,
                                                               std::string_view lang) {
    const Json& s = context.standard;
    if (!s.is_object() || !s.contains("code")) return {};
    const Translator t(lang);
    const std::string state = s.value("state", "draft");
    // Code "A1", version 3 and name "Blue" give "A1 – <version label> 3 – Blue (<state>)"; an
    // empty name drops its dash too.
    std::string standard = s.value("code", "") + " – " + t("standard_version_label") + " " +
                           std::to_string(s.value("version", 0));
    if (!s.value("name", "").empty()) standard += " – " + s.value("name", "");
    // The key is built from the data, so a new state needs its own text; until then
    // "standard_state_old" reads "Standard State Old".
    standard += " (" + t("standard_state_" + state) + ")";
    std::vector<std::pair<std::string, std::string>> rows{{t("standard_label"), standard}};
    if (state == "approved" && !s.value("approved_by", "").empty())
        rows.emplace_back(t("standard_approved_by"),
                          s.value("approved_by", "") + ", " + s.value("approved_at", "") +
                              (s.value("zone", "").empty() ? "" : " " + s.value("zone", "")));
    const Json tol = s.value("tolerance", Json::object());
    if (tol.is_object() && tol.contains("label")) {
        // A limit that is missing or not a number prints as the no-limit text, never as zero.
        auto num = [&](const char* key) {
            return tol.contains(key) && tol[key].is_number() ? fixed(tol[key].get<double>(), 2)
                                                             : t("standard_no_limit");
        };
        rows.emplace_back(t("standard_tolerance_method"),
                          tol.value("label", "") + ": " + num("pass") + " / " + num("conditional"));
        if (!tol["dl"].is_null() || !tol["dc"].is_null() || !tol["dh"].is_null())
            rows.emplace_back(t("standard_box_limits"), num("dl") + " / " + num("dc") + " / " + num("dh"));
    }
    return rows;
}

// An empty string means there is no notice to show.
std::string draft_standard_notice(const AnalysisContext& context, std::string_view lang) {
    const Json& s = context.standard;
    return s.is_object() && s.value("state", "") == "draft" ? Translator(lang)("draft_standard_notice") : "";
}

}  // namespace tintora::reports
