#pragma once
/// An analysis's files as the command line leaves them in its output folder.
#include <filesystem>
#include <vector>

#include "common/json.hpp"

namespace tintora::service {

/// Moves the analysis's files from their session names to the names the reply offers them
/// under (the `fn_*` fields; the cover as "<report ID>_cover.pdf"); result images keep their
/// image name after the report ID. Then writes the reply as "reply.json". Answers the files
/// placed, reply.json among them.
std::vector<std::filesystem::path> file_outputs_by_report_names(const std::filesystem::path& dir,
                                                                const Json& reply);

}  // namespace tintora::service
