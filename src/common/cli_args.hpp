#pragma once
/// Command-line options of the form "--key value" and bare "--flag".
#include <filesystem>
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

/// The verdict bounds the settings form starts from (colour score and each pattern method),
/// taken from the settings table; a command line that gives no settings posts them so it still
/// reaches a verdict.
Json default_thresholds();

/// The settings of a command line: `defaults` with the record in the file at `path` merged over
/// them key by key (records inside merged the same way; a null removes a key), so a file that
/// sets one bound keeps every other default. Throws std::invalid_argument naming the file and
/// the fault when it cannot be read, is not JSON or is not a record.
Json settings_file_over(const std::filesystem::path& path, Json defaults);

/// The region record in the file at `path`, checked for the shape the analysis reads: a
/// record whose `type` is "full", "rect" or "circle" (absent: "rect"), a rectangle or circle
/// with `x`, `y`, `width` and `height` as numbers, and `use_crop` true or false when given.
/// Throws std::invalid_argument naming the file and what is wrong.
Json region_file(const std::filesystem::path& path);

/// The usage text of one command (`command` "" for the whole program).
std::string command_usage(const std::string& command);

}  // namespace tintora
