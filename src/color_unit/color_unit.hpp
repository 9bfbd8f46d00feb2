#pragma once
/// The colour unit's public face: records, colorimetry, sampling and the comparison.
#include "color_unit/color_types.hpp"
#include "color_unit/colorimetry.hpp"
#include "color_unit/comparison.hpp"
#include "color_unit/sampling.hpp"
#include "color_unit/textile_tolerances.hpp"
