#pragma once
/// What the documents print about the work an analysis belongs to (customer, order, article,
/// lot, piece) and the stored standard it was judged against, in the report language. Rows
/// appear only for what was given, so other analyses print as they always did.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/analysis_context.hpp"
#include "common/analysis_settings.hpp"

namespace tintora::reports {

/// (label, value) rows of the work details that were given, then the picture names.
std::vector<std::pair<std::string, std::string>> work_detail_rows(const AnalysisSettings& settings,
                                                                  const AnalysisContext& context,
                                                                  std::string_view lang);

/// (label, value) rows naming the standard, its version and state, and its tolerance; empty
/// without one.
std::vector<std::pair<std::string, std::string>> standard_rows(const AnalysisContext& context,
                                                               std::string_view lang);

/// "Draft standard – not for shipment" in the report language when judged against a draft
/// standard, else "".
std::string draft_standard_notice(const AnalysisContext& context, std::string_view lang);

}  // namespace tintora::reports
