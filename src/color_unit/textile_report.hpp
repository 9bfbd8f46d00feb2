#pragma once
/// The "Textile tolerances" block of the colour report: per-region ΔE CMC(l:c), ΔE94 textile
/// and grey-scale grade, the shade number and the bounds used, drawn from ColorResults::textile.
#include <string_view>
#include <vector>

#include "color_unit/color_types.hpp"
#include "pdf/pdf.hpp"

namespace tintora::color_unit {

/// The block's heading, tables and notes in `lang` ("tr" or English). `decision_metric` says
/// that the colour verdict is judged by ΔE CMC (`color_scoring_method` "cmc"). Empty without
/// regions.
std::vector<pdf::BlockPtr> textile_tolerance_blocks(const ColorResults& res, std::string_view lang,
                                                    bool decision_metric);

/// Weights as "2:1" or "1:1:1".
std::string weights_text(std::initializer_list<double> weights);

}  // namespace tintora::color_unit
