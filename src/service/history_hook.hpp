#pragma once
/// Keeps every completed analysis in the user's history database.
#include <filesystem>

#include "common/json.hpp"
#include "service/pipeline.hpp"

namespace tintora::service {

/// Records a completed analysis (its reply, what was posted, and copies of its reports in
/// `folder`) in the history. A failure prints one line beginning with "Error" and is not
/// passed on: the analysis itself succeeded.
void record_in_history(const AnalysisInput& input, const Json& reply,
                       const std::filesystem::path& folder);

}  // namespace tintora::service
