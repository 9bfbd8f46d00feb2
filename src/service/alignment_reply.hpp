#pragma once
/// The figures of an alignment as the analysis and preview replies give them.
#include "alignment/alignment.hpp"
#include "common/json.hpp"

namespace tintora::service {

/// The record of `m`, its keys in its kind's order (see alignment::AlignmentMetrics::Kind).
Json alignment_metrics_json(const alignment::AlignmentMetrics& m);

}  // namespace tintora::service
