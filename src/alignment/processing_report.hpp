#pragma once
/// The calibration report: the PDF record of the alignment modes tried in the studio — a cover
/// with the inputs and an overview, one page per tried technique (status, images with the
/// applied shift, rotation and crop drawn on the result, parameters) and a comparison page.
#include <filesystem>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "common/json.hpp"

namespace tintora::alignment {

/// Writes the calibration report to `output_path` and returns `output_path`.
/// `tested_techniques`: technique id → the metrics record the preview returned (may hold
/// `processing_time_ms`). `preview_images`: id → Base64 PNG of the aligned preview, and
/// id + "_ref_cropped" → Base64 PNG of the cropped reference. Empty images mean "not given".
/// `report_lang` "tr" gives Turkish, anything else English. `region_data` is not printed.
/// Throws when the file cannot be written or a metrics value cannot be formatted.
std::filesystem::path generate_processing_report(
    const std::filesystem::path& output_path, const Json& tested_techniques,
    std::string_view saved_technique = "direct", const cv::Mat& ref_img = {},
    const cv::Mat& sample_img = {}, const Json& region_data = Json(nullptr),
    std::string_view report_lang = "en", double timezone_offset = 3.0,
    const Json& preview_images = Json::object());

/// Display name of a technique id: the mode table's name (Turkish name for "tr"), or the id
/// itself for an id the table lacks.
std::string technique_display_name(std::string_view technique_id, std::string_view report_lang);

/// The display name cut to 22 characters and "..." when longer than 25 characters.
std::string technique_short_name(std::string_view technique_id, std::string_view report_lang);

/// One-line key metric of a metrics record ("-", the reason, "rot=…, shift=(…), cc=…" or
/// "Applied").
std::string key_metric_text(const Json& metrics);

/// `processing_time_ms` as shown: from 1000 on seconds with two decimals ("1.53s"), else the
/// value as it came and "ms" ("999ms").
std::string format_processing_time(const Json& value);

/// A value in its plain text form: integers plain, reals in their shortest form
/// ("58.9", "100.0"), booleans "True"/"False", null "None", texts as they are.
std::string format_plain(const Json& value);

/// A parameter-table value: fractions with 4 decimals below magnitude 1 and 2 otherwise,
/// records as "k=v, …", booleans "True"/"False", integers and texts as they are.
std::string format_parameter_value(const Json& value);

/// The aligned preview (8-bit RGB) annotated with the applied shift (arrow), rotation (arc) and
/// crop (frame with corner marks), labels stacked from the lower right corner. Returns a copy;
/// unchanged when `applied` is not true.
cv::Mat annotate_aligned_preview(const cv::Mat& rgb, const Json& metrics,
                                 std::string_view report_lang);

}  // namespace tintora::alignment
