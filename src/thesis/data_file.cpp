// The technique data file: the whole analysis reply of one technique in a fixed structure.
#include <fstream>
#include <set>
#include <stdexcept>

#include "common/numbers.hpp"
#include "thesis/thesis.hpp"

namespace tintora::thesis {

namespace {

// Links to the files saved beside the data file; never copied.
const std::set<std::string, std::less<>> kUrlFields = {"images", "pdf_url", "receipt_url",
                                                       "color_report_url", "pattern_report_url"};

// Reply keys that have a place of their own in the file.
const std::set<std::string, std::less<>> kMappedKeys = {"fn_full",
                                                        "success",
                                                        "decision",
                                                        "fn_color",
                                                        "operator",
                                                        "csi_value",
                                                        "glcm_data",
                                                        "mean_de00",
                                                        "report_id",
                                                        "fn_pattern",
                                                        "fn_receipt",
                                                        "session_id",
                                                        "color_score",
                                                        "report_date",
                                                        "report_size",
                                                        "report_time",
                                                        "color_status",
                                                        "fourier_data",
                                                        "lab_analysis",
                                                        "color_regions",
                                                        "de_statistics",
                                                        "overall_score",
                                                        "pattern_score",
                                                        "alignment_mode",
                                                        "color_averages",
                                                        "color_findings",
                                                        "pattern_scores",
                                                        "pattern_status",
                                                        "illuminant_data",
                                                        "pattern_details",
                                                        "structural_meta",
                                                        "image_dimensions",
                                                        "pattern_findings",
                                                        "alignment_metrics",
                                                        "color_report_size",
                                                        "pattern_composite",
                                                        "color_method_label",
                                                        "pattern_report_size",
                                                        "color_sampling_count",
                                                        "color_scoring_method",
                                                        "sampling_seed",
                                                        "pattern_final_status",
                                                        "pattern_method_label",
                                                        "color_conclusion_text",
                                                        "color_sampling_points",
                                                        "color_sampling_radius",
                                                        "pattern_scoring_method",
                                                        "color_conclusion_status",
                                                        "pattern_conclusion_text",
                                                        "pattern_conclusion_status",
                                                        "shade_number",
                                                        "grey_scale_grade",
                                                        "grey_scale_step"};

// The reply's value for `key`, or `fallback` when the reply lacks it.
Json get(const Json& result, const char* key, Json fallback) {
    // A key that is present wins even when its value is null; the fallback covers only a missing
    // key or a reply that is not an object. The value is returned as a copy, so the reply stays
    // unchanged.
    if (result.is_object()) {
        auto it = result.find(key);
        if (it != result.end()) return *it;
    }
    return fallback;
}

Json text_list(const std::vector<std::string>& names) {
    // Starts as an explicit array because a default Json is null: with no names the file then
    // holds [] and not null.
    Json list = Json::array();
    for (const auto& n : names) list.push_back(n);
    return list;
}

// Only null is replaced, so settings or region data that were not given appear as {}. Any other
// value passes through unchanged.
Json record_or_empty(const Json& v) {
    return v.is_null() ? Json::object() : v;
}

}  // namespace

// Sorts the flat reply into named sections and adds what the reply cannot know: the technique's
// mode and label, the measured duration, the image names and the lists of files saved. Missing
// keys get defaults, so the same sections and fields appear whatever the reply held. Nothing is
// written here; the record goes to write_json_file.
Json build_data_json(const Json& result, std::string_view mode, std::string_view label,
                     double duration_seconds, const std::string& ref_name,
                     const std::string& sample_name, const std::vector<std::string>& pdfs_saved,
                     const std::vector<std::string>& images_saved, const Json& settings,
                     const Json& region_data) {
    // The two typed defaults: `empty` stands in for a missing record and `none` for a missing
    // list, so a reader of the file can look up or loop without first testing for null.
    const Json empty = Json::object();
    const Json none = Json::array();
    // Mode and label are the caller's, not the reply's. The duration is rounded to two decimals,
    // so 12.3456 seconds is stored as 12.35. The PDF names under pdf_filenames are those the
    // service reported, while pdfs_saved lists the files the caller stored.
    Json metadata = {
        {"alignment_mode", mode},
        {"alignment_label", label},
        {"report_id", get(result, "report_id", "")},
        {"report_date", get(result, "report_date", "")},
        {"report_time", get(result, "report_time", "")},
        {"operator", get(result, "operator", "")},
        {"software_version", kSoftwareVersion},
        {"duration_seconds", round_to(duration_seconds, 2)},
        {"images_used", {{"reference", ref_name}, {"sample", sample_name}}},
        {"image_dimensions", get(result, "image_dimensions", empty)},
        {"pdfs_saved", text_list(pdfs_saved)},
        {"images_saved", text_list(images_saved)},
        {"pdf_filenames",
         {{"full", get(result, "fn_full", "")},
          {"color", get(result, "fn_color", "")},
          {"pattern", get(result, "fn_pattern", "")},
          {"receipt", get(result, "fn_receipt", "")}}},
        {"report_sizes",
         {{"full", get(result, "report_size", "")},
          {"color", get(result, "color_report_size", "")},
          {"pattern", get(result, "pattern_report_size", "")}}},
    };
    // A missing number is stored as 0 and a missing text as an empty string, so a 0 here can mean
    // either a real zero or a reply without that score.
    Json scores = {
        {"color_score", get(result, "color_score", 0)},
        {"pattern_score", get(result, "pattern_score", 0)},
        {"overall_score", get(result, "overall_score", 0)},
        {"decision", get(result, "decision", "")},
        {"color_status", get(result, "color_status", "")},
        {"pattern_status", get(result, "pattern_status", "")},
        {"color_scoring_method", get(result, "color_scoring_method", "")},
        {"color_method_label", get(result, "color_method_label", "")},
        {"pattern_scoring_method", get(result, "pattern_scoring_method", "")},
        {"pattern_method_label", get(result, "pattern_method_label", "")},
    };
    // Several fields are renamed on the way: color_sampling_radius becomes sampling_radius_px and
    // color_sampling_count becomes sampling_count. The seed, shade number and grey scale fields
    // default to null instead of 0, which keeps an absent value apart from a real zero.
    Json color = {
        {"mean_de00", get(result, "mean_de00", 0)},
        {"csi_value", get(result, "csi_value", 0)},
        {"sampling_radius_px", get(result, "color_sampling_radius", 0)},
        {"sampling_count", get(result, "color_sampling_count", 0)},
        {"sampling_points", get(result, "color_sampling_points", none)},
        {"color_regions", get(result, "color_regions", none)},
        {"color_averages", get(result, "color_averages", empty)},
        {"de_statistics", get(result, "de_statistics", empty)},
        {"lab_analysis", get(result, "lab_analysis", empty)},
        {"illuminant_data", get(result, "illuminant_data", none)},
        {"sampling_seed", get(result, "sampling_seed", Json())},
        {"shade_number", get(result, "shade_number", nullptr)},
        {"grey_scale_grade", get(result, "grey_scale_grade", nullptr)},
        {"grey_scale_step", get(result, "grey_scale_step", nullptr)},
    };
    // Also renames: pattern_scores is stored as individual_scores and pattern_details as
    // metric_details. A key used in any of these sections must be in kMappedKeys too, or its value
    // appears a second time under extra_api_fields.
    Json pattern = {
        {"composite_score", get(result, "pattern_composite", 0)},
        {"final_status", get(result, "pattern_final_status", "")},
        {"individual_scores", get(result, "pattern_scores", empty)},
        {"metric_details", get(result, "pattern_details", empty)},
        {"structural_meta", get(result, "structural_meta", empty)},
    };
    // The reply's *_conclusion_text keys lose their suffix here, while the status keys keep their
    // names.
    Json recommendations = {
        {"color_findings", get(result, "color_findings", none)},
        {"pattern_findings", get(result, "pattern_findings", none)},
        {"color_conclusion", get(result, "color_conclusion_text", "")},
        {"color_conclusion_status", get(result, "color_conclusion_status", "")},
        {"pattern_conclusion", get(result, "pattern_conclusion_text", "")},
        {"pattern_conclusion_status", get(result, "pattern_conclusion_status", "")},
    };
    // Collects what no section takes, so a field newly added to the reply still reaches the file
    // without a change here. A reply that is not an object leaves this an empty record.
    Json extra = Json::object();
    if (result.is_object()) {
        for (auto it = result.begin(); it != result.end(); ++it) {
            // For example, pdf_url is dropped as a link, color_score is skipped because it already
            // stands under scores, and an unlisted key is copied under its own name. The keys
            // success and session_id count as mapped but are put in no section, so the file does
            // not hold them.
            if (kUrlFields.count(it.key()) || kMappedKeys.count(it.key())) continue;
            extra[it.key()] = it.value();
        }
    }
    // The sections are moved in, so they must not be read after this point. The alignment mode is
    // taken from the reply when it names one, and only otherwise from the mode that was asked for;
    // metadata keeps the requested mode, so the two can differ.
    return Json{
        {"metadata", std::move(metadata)},
        {"scores", std::move(scores)},
        {"color_analysis", std::move(color)},
        {"pattern_analysis", std::move(pattern)},
        {"fourier_analysis", get(result, "fourier_data", empty)},
        {"glcm_analysis", get(result, "glcm_data", empty)},
        {"alignment",
         {{"mode", get(result, "alignment_mode", mode)},
          {"metrics", get(result, "alignment_metrics", empty)}}},
        {"recommendations", std::move(recommendations)},
        {"settings_used", record_or_empty(settings)},
        {"region_data", record_or_empty(region_data)},
        {"extra_api_fields", std::move(extra)},
    };
}

void write_json_file(const fs::path& path, const Json& record) {
    // The text is complete before the file is opened, so an error while building it cannot leave
    // an existing file truncated. Invalid UTF-8 is replaced, where the default handler would
    // throw.
    const std::string text = record.dump(2, ' ', false, Json::error_handler_t::replace);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << text;
    // Output is buffered, so a full disk may show only at the flush. The check after it turns that
    // into an exception; the destructor's own close would hide the failure.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tintora::thesis
