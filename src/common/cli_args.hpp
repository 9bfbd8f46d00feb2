#pragma once
/// Command-line options of the form "--key value" and bare "--flag".
#include <map>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace tintora {

/// The options in `args`; `known` tells for each option whether it takes a value. A bare flag
/// maps to "1"; a repeated option keeps its last value. Throws std::invalid_argument for an
/// unknown option or one missing its value.
std::map<std::string, std::string> parse_options(const std::vector<std::string>& args,
                                                 const std::map<std::string, bool>& known);

/// The front end's default verdict bounds (colour score and each pattern technique), used when
/// a command line gives no settings so it still reaches a verdict.
Json default_thresholds();

}  // namespace tintora
