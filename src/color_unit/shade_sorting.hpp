#pragma once
/// Shade sorting: pieces of one lot grouped so that the pieces cut into one garment match.
#include <string>
#include <vector>

#include "color_unit/color_types.hpp"

namespace tintora::color_unit {

/// Shade groups of pieces by their mean CIELAB, greedily: the pieces are taken in order of their
/// ΔE CMC(2:1) to the standard (nearest first, ties in the order given); each joins the group
/// whose centre it is nearest to, when that ΔE CMC(2:1) (centre as reference) is at most
/// `tolerance`, and otherwise opens a new group. A group's centre is the mean CIELAB of its
/// members, updated as each joins. Groups are then named "A", "B", … ("Z", "AA", "AB", …) in
/// order of their centre's ΔE CMC(2:1) to the standard. Returns each piece's group name, in the
/// order given. Throws std::invalid_argument unless `tolerance` is positive and finite.
std::vector<std::string> shade_groups(const std::vector<Triple>& pieces, const Triple& standard,
                                      double tolerance = 1.0);

/// The name of the group at `index` (0-based) in the order "A" … "Z", "AA", "AB", ….
std::string shade_group_name(size_t index);

}  // namespace tintora::color_unit
