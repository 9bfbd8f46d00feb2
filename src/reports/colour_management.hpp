#pragma once
/// The report lines that say how the pictures' colours were read: the embedded colour profile
/// of each picture and the camera calibration applied. The analysis records them
/// (`AnalysisContext::color_management`) only when either applies; without them there are no
/// colour-management lines in the reports.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/analysis_settings.hpp"
#include "common/json.hpp"

namespace tintora::reports {

/// (label, value) rows of a colour-management record in the report language, empty for null.
std::vector<std::pair<std::string, std::string>> colour_management_rows(const Json& color_management,
                                                                        std::string_view lang);

/// The row saying how the regions' CIELAB was measured ("Lab: exact" / "Lab: 8-bit,
/// compatible"), in the report language; none unless `lab_precision` was posted, so earlier
/// analyses print as they always did.
std::vector<std::pair<std::string, std::string>> lab_precision_rows(
    const AnalysisSettings& settings, std::string_view lang);

}  // namespace tintora::reports
