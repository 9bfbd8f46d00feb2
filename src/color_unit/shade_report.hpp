#pragma once
/// Report blocks of the print colours ("Print colours": swatch pairs, the table, the region
/// painted by colour) and of the shade uniformity (the cells as a heat map with their values,
/// listing, ending and the largest cell difference with their statuses), in English or Turkish.
/// The colour report and the single-image report print the same blocks.
#include <string_view>
#include <vector>

#include "color_unit/print_colors.hpp"
#include "color_unit/uniformity.hpp"
#include "pdf/pdf.hpp"

namespace tintora::color_unit {

/// The "Print colours" section.
std::vector<pdf::BlockPtr> print_color_blocks(const PrintAnalysis& print, std::string_view lang);

/// The "Shade uniformity" section of the picture measured (the sample).
std::vector<pdf::BlockPtr> uniformity_blocks(const Uniformity& u, std::string_view lang);

}  // namespace tintora::color_unit
