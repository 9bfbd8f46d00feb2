#pragma once
/// The alignment replies: the figures of an alignment as the analysis and preview replies give
/// them, the studio's previews and the mode table.
#include "alignment/alignment.hpp"
#include "common/json.hpp"

namespace tintora::service {

/// The record of `m`, its keys in its kind's order (see alignment::AlignmentMetrics::Kind).
Json alignment_metrics_json(const alignment::AlignmentMetrics& m);

/// The previews as a record: ref_source, then ref_cropped when there is one, then aligned.
Json preview_images_json(const alignment::PreviewImages& p);

/// The mode table as a list in table order, each row with the eight fields id, name, name_tr,
/// description, description_tr, icon, category, handles (the mode-list route wraps it as
/// {"modes": [...]}).
Json alignment_modes_json();

}  // namespace tintora::service
