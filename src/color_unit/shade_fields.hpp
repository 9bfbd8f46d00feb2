#pragma once
/// The reply's records of the print colours and of the shade uniformity, rounded once for the
/// reply, the history and the window.
#include "color_unit/print_colors.hpp"
#include "color_unit/uniformity.hpp"
#include "common/json.hpp"

namespace tintora::color_unit {

/// One record per print colour: `index`, `ref_lab`, `sam_lab` (2 decimals), `ref_rgb`, `sam_rgb`
/// (whole numbers 0..255), `ref_share`, `sam_share`, `share_change` (percent, 2 decimals),
/// `de00`, `method_de` (4 decimals), `status`. A colour the sample lacks has null Lab and RGB.
Json print_colors_json(const PrintAnalysis& print);

/// `count`, `automatic`, `method_label`, `pass`, `conditional`, `status` and `worst` (the index
/// of the colour the verdict follows, null without colours).
Json print_summary_json(const PrintAnalysis& print);

/// `selvedge`, `rows`, `method_label`, `tolerance`, `conditional`, `cells` (rows along the
/// length, each three records {L, a, b, de}), `bands`, `side_de`, `listing_de`, `ending_de`,
/// `max_cell_de` (4 decimals) and their `listing_status`, `ending_status`, `max_cell_status`.
Json uniformity_json(const Uniformity& u);

}  // namespace tintora::color_unit
