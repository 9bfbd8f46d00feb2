#pragma once
/// The report lines that say how the pictures' colours were read: the embedded colour profile
/// of each picture and the camera calibration applied. The analysis writes them into the
/// settings record as `color_management` only when either applies; without it there are no
/// colour-management lines in the reports.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/analysis_settings.hpp"
#include "common/json.hpp"

namespace tintora::reports {

/// (label, value) rows in the report language, empty without `color_management`.
std::vector<std::pair<std::string, std::string>> colour_management_rows(const Json& settings,
                                                                        std::string_view lang);
/// The same from the typed settings.
std::vector<std::pair<std::string, std::string>> colour_management_rows(
    const AnalysisSettings& settings, std::string_view lang);

/// The row saying how the regions' CIELAB was measured ("Lab: exact" / "Lab: 8-bit,
/// compatible"), in the report language; none unless `lab_precision` was posted, so earlier
/// analyses print as they always did.
std::vector<std::pair<std::string, std::string>> lab_precision_rows(
    const AnalysisSettings& settings, std::string_view lang);

}  // namespace tintora::reports
